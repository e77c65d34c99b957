#pragma once
// The hardware name vocabulary: case-insensitive tests of one part name that
// tell fasteners, bearings, servos and motors, and sensors apart. Supplier
// models arrive as solids of their own, and none but a servo's output may
// become a moving link, so every stage that must not articulate hardware asks
// these predicates. An empty name is searched as empty text; no predicate
// throws, whatever bytes the name holds.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::parts {

// Screws, bolts, nuts, washers, pins, standard numbers (ANSI B18, DIN, ISO,
// BS) and metric thread sizes such as "M3x8".
bool is_fastener_name(std::string_view name);

// The words of a robot's own name (its input file's stem, a name it was
// given): the ASCII-alphanumeric words that hold a letter, lower case, each
// once, in order. A number names no robot: "ur5_v2 2023" gives "ur5", "v2".
using OwnWords = std::vector<std::string>;
OwnWords own_name_words(std::string_view robot_name);
// The own words of a robot read from `input` (its file's stem) and the name
// it was given (empty when none): what the converter and the review's tools
// both read a part's name without.
OwnWords own_name_words(const std::filesystem::path& input, std::string_view given_name);

// What a part's name says of the part once the robot's own words are gone.
// Parts are often named after their robot ("bolt_body" in the robot "bolt"),
// and those words say whose the part is, not what it is. The rest is the
// name with every token (ASCII-alphanumeric run) equal to an own word, in any
// case, cut out with the ASCII separators after it: "bolt_body" leaves
// "body", "hex_bolt_2" leaves "hex_2"; a name without them is kept whole.
std::string without_own_words(std::string_view name, const OwnWords& own_words);

// is_fastener_name for a part of the robot whose own words are `own_words`:
// the name and its rest (without_own_words) both read as a fastener. In the
// robot "bolt", "bolt_M3x10" is one by its "M3x10"; "bolt_body" and
// "hex_bolt_2" are not.
bool is_fastener_name_for(std::string_view name, const OwnWords& own_words);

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
