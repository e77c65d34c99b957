#pragma once
// How large a URDF robot is at rest: the world-axis-aligned box around the
// collision geometry of every link the joint walk reaches (a link's visual
// geometry only when none of its collision elements gives points), each
// geometry placed by its link's rest-pose transform and its own <origin>.
// Nothing measurable gives none, never a zero-sized or guessed box.

#include <cstddef>
#include <optional>
#include <utility>

#include "vantorel/models.h"
#include "vantorel/ros2/model_from_urdf/geometry.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::model_from_urdf {

// (low corner, high corner) in metres in the root links' frame.
using Bounds = std::pair<models::Vec3, models::Vec3>;

// The box with how many of the meshes it would take gave no points (a
// reference that does not resolve, or a file that does not load): with any
// missed the box is partial. A link counts the meshes of the elements it is
// measured by: its collision elements when one gives points, else its
// visual elements when one does, else both (it then adds nothing at all).
struct BoxMeasure {
  std::optional<Bounds> box;
  std::size_t missed_meshes = 0;
};
BoxMeasure measure_world_aabb(const xml::Element& root, const MeshSearch& search = {});

// The box, or none. Mesh references resolve through `search` only (no
// roots: only box, cylinder and sphere geometry is measured). Of several
// <link> elements of one name the last counts. Throws the joint reader's
// errors (errors::ModelFromUrdfError, std::invalid_argument for a number).
// Only each geometry's per-axis extremes are kept, never its points.
std::optional<Bounds> world_aabb(const xml::Element& root, const MeshSearch& search = {});

// The box's size along x, y and z, or none.
std::optional<models::Vec3> bounding_box_extents(const xml::Element& root, const MeshSearch& search = {});

}  // namespace vantorel::ros2::model_from_urdf
