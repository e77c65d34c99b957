#pragma once
// What materially changed between two robot descriptions, with numeric
// noise ignored: links and joints added or removed, and per shared name the
// link's mass, inertia trace and mesh set and the joint's type, parent,
// child, axis, origin and limits. The diff tells a kinematic change (one
// that alters behaviour and needs a person) from a change of masses,
// inertia or meshes; it renders as a one-line summary, a JSON map and a
// Markdown report, for two URDF files or two recorded versions of a
// design-sync project (their snapshot URDFs).
//
// A change is reported when its measure is strictly above its tolerance. A
// comparison involving a non-finite value counts as a change unless both
// sides hold the same infinities: a NaN must never make a candidate read as
// unchanged. Limits have no tolerance.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/design_sync/project.h"
#include "vantorel/fleet/description.h"
#include "vantorel/util/json.h"

namespace vantorel::fleet {

inline constexpr double MASS_REL_EPS = 0.001;    // relative mass difference
inline constexpr double ORIGIN_EPS = 0.0001;     // origin distance, m; the rpy distance too, rad
inline constexpr double AXIS_EPS_DEG = 1.0;      // unsigned axis angle, degrees
inline constexpr double INERTIA_REL_EPS = 0.01;  // relative inertia-trace difference

inline constexpr const char* DIFF_SCHEMA = "vantorel.fleet.description_diff/1";
inline constexpr const char* DEFAULT_DIFF_TITLE = "Description diff";

// The joint change keys that alter behaviour: every key a joint change can
// carry.
inline constexpr std::string_view KINEMATIC_KEYS[] = {"type", "axis", "origin_xyz", "origin_rpy",
                                                      "limits", "parent", "child"};

struct DescriptionDiff {
  std::vector<std::string> links_added{}, links_removed{};  // ascending
  // {"link": name, "changes": {"mass"|"inertia"|"meshes": {"from", "to", ...}}}, ascending by name.
  std::vector<Json> link_changes{};
  std::vector<std::string> joints_added{}, joints_removed{};
  // {"joint": name, "changes": {"type"|"parent"|"child"|"axis"|"origin_xyz"|"origin_rpy"|"limits": ...}}.
  std::vector<Json> joint_changes{};
  double mass_before = 0.0;  // total link mass, rounded to 6 decimals
  double mass_after = 0.0;

  // Anything at all differs (the totals take no part).
  bool changed() const;
  // A link or joint added or removed, or a joint change with a kinematic key.
  bool kinematic_changed() const;

  // "<la> link(s) added, <lr> removed, <lc> changed; <ja> joint(s) added,
  // <jr> removed, <jc> changed; mass <before> -> <after> kg", masses with
  // four decimals.
  std::string summary() const;
  // "schema", "changed", "kinematic_changed", "summary", "mass_before",
  // "mass_after", "links" and "joints" ({"added", "removed", "changed"}).
  Json to_dict() const;
  // "# <title>", the summary, then "No differences." or the sections
  // "## Links", "## Link changes", "## Joints", "## Joint changes" present;
  // ends with a line break.
  std::string to_markdown(std::string_view title = DEFAULT_DIFF_TITLE) const;
};

// |a - b| / max(|a|, |b|, 1e-12).
double relative_difference(double a, double b);
// Euclidean distance over the pairs of components, no wrapping of angles.
double distance(std::span<const double> a, std::span<const double> b);
// Unsigned angle between two axes in degrees (0 to 90, the sign ignored);
// 0 when either is shorter than 1e-9; NaN when a component is not finite.
double axis_angle_deg(std::span<const double> a, std::span<const double> b);

// The diff from `old` to `fresh` ("from" values and mass_before are old's).
DescriptionDiff diff_descriptions(const Description& old, const Description& fresh);

// The diff of two URDF files, the old one read first; a file whose root is
// not <robot> is refused (Description::from_robot_urdf).
DescriptionDiff diff_urdfs(const std::filesystem::path& old_urdf, const std::filesystem::path& new_urdf);

struct VersionDiffResult {
  design_sync::SyncProject proj;
  std::int64_t old_version = 0;
  std::int64_t new_version = 0;
  DescriptionDiff diff;
};

// The diff between two recorded versions' snapshot URDFs. `fresh` absent:
// the highest recorded version; `old` absent: the highest one below it.
// std::invalid_argument "need two snapshotted versions to diff (have
// <[list] or none>)" when fewer than two are recorded and a bound is
// missing, and when nothing lies below `fresh`; NotFoundError for a version
// without its URDF copy.
VersionDiffResult diff_versions(const std::filesystem::path& project_dir, std::optional<std::int64_t> old = std::nullopt,
                                std::optional<std::int64_t> fresh = std::nullopt);

// versions/v<N>/robot.urdf of `proj`, or NotFoundError "version v<N> has no
// snapshot URDF (<path>); it predates version snapshots or was exported
// without a URDF" when it is not a regular file.
std::filesystem::path snapshot_urdf(const design_sync::SyncProject& proj, std::int64_t version);

}  // namespace vantorel::fleet
