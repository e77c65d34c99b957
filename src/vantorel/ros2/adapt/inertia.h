#pragma once
// Mass properties of a rescaled robot's mesh-backed links, recomputed from
// the mesh at its new scale at the material density the source file implies
// (its stated mass over the mesh's volume at the size it had before the
// rescale), so the mass follows the volume. Links of boxes, cylinders and
// spheres only, and links whose mesh does not resolve or load, keep their
// <inertial> block.

#include <span>

#include "vantorel/ros2/model_from_urdf/geometry.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::adapt {

// For each <link> directly under `root`: the first visual mesh (else the
// first collision mesh) resolved through `search`, loaded once per file per
// call with only its `scale` applied; `rescale` (the factors the tree was
// rescaled by, already folded into that scale) gives back the mesh's size
// before the rescale for the density. A stated mass <= 0, absent or no
// number, or a pre-rescale volume <= 1e-9, means the default density. The
// centre of mass and tensor are carried into the link frame through the
// holding element's <origin>. The <inertial> block (first, else appended)
// gets exactly origin (rpy "0 0 0"), mass and inertia, numbers "%.6g".
// Throws std::invalid_argument for a scale that is not one or three
// numbers, and what compute_mass_properties throws; links done before stay.
void recompute_scaled_inertia(xml::Element& root, const model_from_urdf::MeshSearch& search,
                              std::span<const double> rescale);

}  // namespace vantorel::ros2::adapt
