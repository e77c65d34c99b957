#pragma once
// The joints an existing URDF states, read as ground truth into joint
// records: type, parent and child link, origin, axis, position limits and
// mimic coupling as the file gives them (the file's units and frames:
// `origin_xyz`/`origin_rpy` place the child frame in the parent link's frame,
// `axis` is in the joint frame, nothing is normalised or flipped). A URDF
// cannot say which joints a motor drives, so actuation comes from the file's
// own <transmission> and <ros2_control> declarations when it has any, else
// from the default-and-naming rule the CAD conversion applies, so that one
// robot gets the same answer whichever way it entered.
//
// A record carries no joint name; consumers name a joint "j_" + its child
// link, the convention normalised descriptions follow.

#include <set>
#include <string>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::model_from_urdf {

using Joints = std::vector<models::JointPrediction>;

// The source of every record this reader makes.
inline constexpr std::string_view kGroundTruthSource = "urdf:ground-truth";

// Exactly `n` reals from a text of blank-separated numbers: the first `n`,
// missing places `fallback`; `n` copies of `fallback` for an absent (null)
// or empty text. Every piece is converted, also those past `n`, so any piece
// that is no number throws std::invalid_argument (Python's float() text).
std::vector<double> floats(const std::string* text, std::size_t n, double fallback = 0.0);

// One record per <joint> that is a direct child of `root`, in document
// order. Types "fixed" (also for a missing type), "revolute", "continuous",
// "prismatic" and "planar" only, matched exactly; with `infer_intent` the
// records' `actuated` is filled (see the header comment), else left unset.
// Throws errors::ModelFromUrdfError for any other type (floating included)
// and for a joint without <parent> or <child> (the type is examined first;
// the first bad joint ends the call), and std::invalid_argument for a number
// that does not read. Nothing else is checked: not that the links exist, nor
// the tree's shape, nor duplicate names.
Joints joints_from_urdf(const xml::Element& root, bool infer_intent = true);

// The names of the joints listed (a non-empty `name`) directly inside any
// <transmission> or <ros2_control> element at any depth, the root included.
std::set<std::string> declared_actuated_joints(const xml::Element& root);

// Sets `actuated` in place. With declarations, a revolute, continuous or
// prismatic joint is driven exactly when its name (`joint_names`, parallel
// to `joints`) is declared, and other kinds are left alone; without any,
// the default rule and then the naming rule of joints/actuation run.
void apply_imported_intent(Joints& joints, const std::vector<std::string>& joint_names,
                           const std::set<std::string>& declared);

}  // namespace vantorel::ros2::model_from_urdf

// The module at large (its place in the map, its rules and what it leans on):
//
// An existing URDF read as the workflow's robot model (`vantorel::ros2::model_from_urdf`): the
// ground-truth joint reader `joints_from_urdf` with the declared drives (`<transmission>`,
// `<ros2_control>`) or the conversion's actuation rules (`joint_reader`;
// `errors::ModelFromUrdfError`), the rest-pose link frames (`link_transforms`), the
// differential-drive and Ackermann wheel detectors over collision cylinders (`wheels`), mesh-path
// resolution with an optional containment in the search roots and a geometry's sample points
// through `mesh::load_mesh` (`geometry`: `MeshSearch`, `resolve_mesh_path`), the rest-pose world
// box `world_aabb`/`bounding_box_extents` (`world_bounds`); may use `util`, `xml`, `models`,
// `errors`, `mesh`, `parts` (wheel names), `joints` (actuation) and `ros2/schema`.
//
// Its place in the module order: an existing URDF read as joint records, its wheel layouts and
// rest-pose bounds, over `joints`' actuation rules, `parts`' wheel names and `mesh`'s loader.
