#pragma once
// The hardware name vocabulary: case-insensitive tests of one part name that
// tell fasteners, bearings, servos and motors, and sensors apart. Supplier
// models arrive as solids of their own, and none but a servo's output may
// become a moving link, so every stage that must not articulate hardware asks
// these predicates. An empty name is searched as empty text; no predicate
// throws, whatever bytes the name holds.

#include <string>
#include <string_view>
#include <vector>

namespace vantorel::parts {

// Screws, bolts, nuts, washers, pins, standard numbers (ANSI B18, DIN, ISO,
// BS) and metric thread sizes such as "M3x8".
bool is_fastener_name(std::string_view name);

// Rolling bearings and their pieces: words in several languages, bushings,
// races, circlips, and designations such as "6202-2RS".
bool is_bearing_name(std::string_view name);

// A fastener or a bearing: standard hardware that never becomes a moving link.
bool is_hardware_name(std::string_view name);

// Lidars, laser scanners, cameras, IMUs, GPS (and satellite navigation)
// receivers, range finders and the like.
bool is_sensor_name(std::string_view name);

// What a mobile base carries bolted on: logos, bumpers, fenders, mounts and
// mounting points, and plates and rails named for what they carry ("top
// plate", "user rail"; a plate or rail alone is not one).
bool is_body_accessory_name(std::string_view name);

// What a base carries bolted on (is_body_accessory_name, its mounts among
// them), and holders and tool flanges: pieces that carry another (a gripper,
// a sensor, a motor) and that descriptions fix to what they hang from.
bool is_mount_name(std::string_view name);

// Any servo or motor piece, case and output alike ("Servo Horn" included).
bool is_servo_part(std::string_view name);

// A servo or motor case, not its rotating output: a servo word, no output
// word ("horn", "gear", "shaft", ...), and no tokens left once servo words and
// filler are removed ("Servo Mount" keeps "Mount", so it is not a case).
bool is_servo_case_name(std::string_view name);

// The name's ASCII-alphanumeric tokens, in order, without servo words (tokens
// of at most 12 characters that begin with one) and generic filler ("asm",
// "part", "v2", "case", numbers, ...). Empty when the name denotes the servo
// itself.
std::vector<std::string> identity_residue(std::string_view name);

}  // namespace vantorel::parts

// The module at large (its place in the map, its rules and what it leans on):
//
// What a part is, by its name and its shape: the hardware name vocabulary (`fasteners`), wheel
// shape measures (`wheels`), motion axes from a part's own geometry and the placeholder-limits
// test (`semantic_prior`: `derive_axis`, `is_placeholder_limits`), the area-weighted axis fit of
// cylinder faces (`axis_fit`) and a part's principal axes (`principal_axes`); may use `util`,
// `models`, `mesh` (`vantorel::parts`)
//
// `parts` says what one part is, by its name and its shape, so that contact, root choice and joint
// derivation ask the same questions.
