#pragma once
// The person's decision on a proposed split, and folding it into the final
// parts: groups of proposed parts (by their 0-based index in the proposal)
// merged and named, parts named in no group left out, the unit scale
// applied and the chosen up axis turned onto world +Z.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::ingest::segment {

// Most member references a plan may hold, over all its groups: a plan of a
// few bytes could otherwise ask for millions of copies of a part.
inline constexpr std::size_t kMaxPlanMembers = 100000;

// The span, in metres, a scaled assembly's bounding box diagonal must keep:
// a micrometre to a thousand kilometres, far past any robot either way, and
// inside what the geometry stages compute with.
inline constexpr double kMinScaledSize = 1e-6;
inline constexpr double kMaxScaledSize = 1e6;

// One final part: the proposed parts it is made of, in order (an index may
// repeat, and indices outside the proposal are skipped), and its name (empty:
// "part_<position of the group>").
struct PlanGroup {
  std::vector<std::int64_t> members;
  std::string name;
};

struct SegmentationPlan {
  std::vector<PlanGroup> groups;       // empty: every proposed part alone
  double unit_scale = 1.0;             // every coordinate is multiplied by it
  std::optional<std::string> up_axis;  // "x", "y" or "z" in any case: the upload's up

  // The plan's JSON object: "groups" (objects with "members" and "name";
  // missing, null or empty: none), "unit_scale" (a number, or text that
  // reads as one; missing, null, 0 or empty: 1.0), "up_axis" (text; missing,
  // null or empty: none). Other keys are ignored. Throws
  // std::invalid_argument naming the field for a value of the wrong kind, a
  // unit scale that is not finite and above 0, or more than kMaxPlanMembers
  // member references.
  static SegmentationPlan from_dict(const Json& d);
  // Every proposed part its own group, named names[i] (or "part_<i>" when
  // `names` is empty). Throws std::out_of_range for fewer names than parts.
  static SegmentationPlan identity(std::size_t n, const std::vector<std::string>& names = {});
};

// The rotation (4 x 4, no translation) that turns the named axis onto +Z:
// for "x" and "y" in any case, the shortest arc; none for "z", none and
// anything else ("-y", "up").
std::optional<Eigen::Matrix4d> up_axis_transform(const std::optional<std::string>& up_axis);

// One new part named `name` from the members' meshes: a single member's
// arrays and watertight flag as they are; several joined without welding,
// watertight when every edge is used by exactly two faces, merged_from their
// names. Nothing else of the members is carried over. `members` non-empty.
models::AssemblyPart merge_parts(const std::string& name, const std::vector<const models::AssemblyPart*>& members);

// The final parts, one per group that keeps a member, in group order; names
// made unique by "_1", "_2", ... after the group's own name. Scale and
// rotation about the world origin applied to the new parts' vertices; the
// proposed parts are never changed. Throws std::invalid_argument
// "Segmentation plan produced no parts (every group empty)." when no group
// keeps a member; "Segmentation plan builds <f> faces and <v> vertices in
// all, more than the proposed parts hold (<F> faces, <V> vertices)" when the
// members, counted as often as they are named, hold more faces or vertices
// than all proposed parts together, checked before anything is merged, so
// the work stays proportional to the proposal; when a scale leaves the new
// parts' bounding box diagonal infinite or outside [kMinScaledSize,
// kMaxScaledSize] metres; and as SegmentationPlan::from_dict checks for a
// plan built in code.
std::vector<models::AssemblyPart> apply_segmentation_plan(const std::vector<models::AssemblyPart>& parts,
                                                          const SegmentationPlan& plan);

}  // namespace vantorel::ingest::segment
