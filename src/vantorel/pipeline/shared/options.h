#pragma once
// Tunable options of one conversion run, and the constants the conversion
// stages share.
//
// Every field of `PipelineOptions` and its default is listed once, in
// VANTOREL_PIPELINE_OPTIONS below; the struct, its JSON form, its printed form,
// equality, `replace` by name, the field listing (`option_fields`) and the
// Python binding are all generated from that list, so they cannot drift.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/ceilings.h"
#include "vantorel/joints/rotors.h"
#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::pipeline {

// A mounted sensor as the user gives it: {"link", "type", optional "name",
// optional "spec"}.
using SensorSpec = Json;
// Three rows of three reals when well formed; any other shape is kept as given
// and means "no rotation".
using RotationRows = std::vector<std::vector<double>>;

// X(type, name, default) in declaration order. Integers are 64-bit.
#define VANTOREL_PIPELINE_OPTIONS(X)                                    \
  X(std::optional<std::string>, robot_name, std::nullopt)               \
  X(bool, collision, true)                                              \
  X(double, coacd_threshold, 0.05)                                      \
  X(std::int64_t, max_pieces, 32)                                       \
  X(bool, write_zip, true)                                              \
  X(bool, log_dataset, true)                                            \
  X(bool, collect_uploads, true)                                        \
  X(bool, write_review, true)                                           \
  X(std::optional<std::string>, record_id, std::nullopt)                \
  X(std::optional<std::string>, robot_class, std::nullopt)              \
  X(std::optional<bool>, static_base, std::nullopt)                     \
  X(bool, use_schema, true)                                             \
  X(bool, repair_topology, true)                                        \
  X(bool, auto_segment_monolith, false)                                 \
  X(bool, normalize, true)                                              \
  X(bool, simplify_meshes, false)                                       \
  X(std::int64_t, max_faces, 8000)                                      \
  X(std::optional<bool>, visual_simplify, std::nullopt)                 \
  X(std::int64_t, visual_max_faces, 3000)                               \
  X(bool, use_library, true)                                            \
  X(std::optional<std::string>, catalog_path, std::nullopt)             \
  X(bool, drop_duplicates, true)                                        \
  X(bool, ignore_fasteners, true)                                       \
  X(bool, ignore_servo_cases, true)                                     \
  X(bool, ignore_sensors, true)                                         \
  X(bool, demote_multibolt, true)                                       \
  X(bool, consolidate_rigid, true)                                      \
  X(bool, consolidate_subassemblies, true)                              \
  X(double, subassembly_gate_max_confidence, 0.84)                      \
  X(bool, collapse_coaxial, true)                                       \
  X(bool, rigid_groups, true)                                           \
  X(bool, detect_gears, true)                                           \
  X(bool, detect_spherical, true)                                       \
  X(bool, detect_planar, true)                                          \
  X(bool, detect_screw, true)                                           \
  X(bool, detect_wheels, true)                                          \
  X(bool, detect_rotors, true)                                          \
  X(bool, ignore_structural, true)                                      \
  X(bool, use_priors, true)                                             \
  X(bool, summarize_names, true)                                        \
  X(bool, propagate_instances, true)                                    \
  X(bool, size_gated_collision, true)                                   \
  X(bool, collision_detailed, false)                                    \
  X(bool, collision_primitive, false)                                   \
  X(bool, validate_sim, true)                                           \
  X(bool, compute_mobility, true)                                       \
  X(bool, sim_demote, false)                                            \
  X(bool, sim_repair, false)                                            \
  X(bool, sim_estimate_limits, true)                                    \
  X(bool, export_ros2, false)                                           \
  X(bool, export_gazebo_control, false)                                 \
  X(std::optional<bool>, export_moveit, std::nullopt)                   \
  X(bool, export_sdf, false)                                            \
  X(bool, export_usd, false)                                            \
  X(bool, export_mjcf, false)                                           \
  X(bool, export_drake, false)                                          \
  X(bool, export_world, false)                                          \
  X(std::vector<SensorSpec>, user_sensors, {})                          \
  X(std::optional<std::string>, material, std::nullopt)                 \
  X(std::optional<std::string>, license, std::nullopt)                  \
  X(bool, auto_material_density, true)                                  \
  X(bool, write_provenance, true)                                       \
  X(bool, verify_roundtrip, false)                                      \
  X(double, max_file_mb, ceilings::DEFAULT_MAX_FILE_MB)                 \
  X(std::int64_t, max_parts, ceilings::DEFAULT_MAX_PARTS)               \
  X(std::int64_t, degrade_collision_above, 400)                         \
  X(std::int64_t, fast_collision_above, 60)                             \
  X(bool, collision_fast, false)                                        \
  X(bool, partial_on_collision_error, true)                             \
  X(bool, ground, true)                                                 \
  X(bool, orient_up, true)                                              \
  X(std::optional<RotationRows>, extra_rotation, std::nullopt)          \
  X(bool, write_original, true)                                         \
  X(bool, write_simspec, true)                                          \
  X(std::optional<std::string>, template_, std::nullopt)                \
  X(bool, calibrate_confidence, true)                                   \
  X(std::optional<std::string>, calibration_path, std::nullopt)         \
  X(bool, default_actuated, true)                                       \
  X(std::optional<bool>, vlm_assist, std::nullopt)                      \
  X(std::optional<std::string>, vlm_model, std::nullopt)              \
  X(bool, skip_unreadable_meshes, false)

// "Tunable options for a conversion run." A record built with no arguments
// describes the default conversion. The pipeline never changes a record it is
// handed; what it adjusts for one run it adjusts on a copy (`replace`).
// `template_` is the field named "template" everywhere outside C++ (JSON keys,
// `replace`, Python): `template` is a C++ keyword.
struct PipelineOptions {
#define VANTOREL_OPTION_MEMBER(type, name, default_value) type name = default_value;
  VANTOREL_PIPELINE_OPTIONS(VANTOREL_OPTION_MEMBER)
#undef VANTOREL_OPTION_MEMBER

  friend bool operator==(const PipelineOptions&, const PipelineOptions&) = default;
};

// The external name of a field: its C++ name without a trailing underscore.
constexpr std::string_view option_name(std::string_view member) {
  return member.ends_with('_') ? member.substr(0, member.size() - 1) : member;
}

// How a field's value is typed, for front ends that map text onto options.
enum class OptionType { Flag, FlagOrUnset, Integer, Real, TextOrUnset, SensorList, RotationOrUnset };

struct OptionField {
  std::string_view name;  // external name, e.g. "template"
  OptionType type;
  Json default_value;     // the default in the record's JSON form
};

// Every field in declaration order, with its default.
const std::vector<OptionField>& option_fields();

// JSON object with every field in declaration order; unset values are null.
void to_json(Json& j, const PipelineOptions& options);
// Fields missing from `j` keep their defaults. Throws std::invalid_argument for
// a key that names no field ("unknown option 'colision'") and
// nlohmann::json::exception for a value of the wrong type.
void from_json(const Json& j, PipelineOptions& options);

// A new record equal to `options` except for the fields named in `changes`
// (external names, JSON values as in from_json); `options` is unchanged.
// Throws as from_json; `changes` must be an object.
PipelineOptions replace(const PipelineOptions& options, const Json& changes);
// A new record equal to `options` after `change` has set fields on the copy.
PipelineOptions replace(const PipelineOptions& options, const std::function<void(PipelineOptions&)>& change);

// Printed form in declaration order, as Python prints the record:
// "PipelineOptions(robot_name=None, collision=True, coacd_threshold=0.05, ...)".
std::string repr(const PipelineOptions& options);

// The learned calibration file a run reads: options.calibration_path when
// set and non-empty, else joints::DEFAULT_CALIBRATION under `out_dir`;
// nullopt when neither is known. Touches no file.
std::optional<std::filesystem::path> calibration_file(const PipelineOptions& options,
                                                      const std::optional<std::filesystem::path>& out_dir);

// ---------------------------------------------------------------------------
// Constants the orientation and joint-derivation stages read.

// The movable joint kinds: everything but FIXED.
inline constexpr std::array<models::JointKind, 6> MOVABLE = {
    models::JointKind::REVOLUTE,  models::JointKind::CONTINUOUS, models::JointKind::PRISMATIC,
    models::JointKind::SPHERICAL, models::JointKind::PLANAR,     models::JointKind::SCREW};
constexpr bool is_movable(models::JointKind kind) { return kind != models::JointKind::FIXED; }

inline constexpr double UPRIGHT_SPREAD_FRACTION = 0.25;
inline constexpr double ELONGATED_RATIO = 1.6;
// The source tag the rotor detector puts on rotor joints.
inline constexpr std::string_view ROTOR_SOURCE = joints::ROTOR_SOURCE;

}  // namespace vantorel::pipeline
