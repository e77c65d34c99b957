#pragma once
// The orientation driver: picks the assembly's up axis from the best evidence
// (rotor spin axis, wheeled-vehicle floor, the waist joint, the axle
// fallback, the principal long axis), snaps it onto a CAD axis within 2
// degrees, and turns parts and joints about the world origin so that it
// points along +Z. A pure rotation keeps every relative placement.

#include <functional>
#include <optional>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/pipeline/orient_common.h"
#include "vantorel/pipeline/orient_long_axis.h"

namespace vantorel::pipeline {

using Rotation = Eigen::Matrix3d;

// The up-axis evidence the driver weighs. default_orient_sources() binds the
// real sources; tests substitute their own to reach exact thresholds.
struct OrientSources {
  std::function<std::optional<models::Vec3>(const std::vector<models::JointPrediction>&)> assembly_up_axis;
  std::function<models::Vec3(const std::vector<models::AssemblyPart>&, const std::vector<models::JointPrediction>&,
                             const models::Vec3&)>
      orient_axis_toward_chain;
  std::function<bool(const std::vector<models::JointPrediction>&)> ambiguous_root_up;
  std::function<std::optional<LongAxis>(const std::vector<models::AssemblyPart>&)> principal_long_axis;
  std::function<std::optional<models::Vec3>(const std::vector<models::AssemblyPart>&,
                                            const std::vector<models::JointPrediction>&)>
      vehicle_up_axis;
  std::function<std::optional<models::Vec3>(const std::vector<models::AssemblyPart>&,
                                            const std::vector<models::JointPrediction>&)>
      wheel_axle_up_fallback;
  std::function<models::Vec3(const std::vector<models::AssemblyPart>&, const models::Vec3&)> orient_long_axis_sign;
};
const OrientSources& default_orient_sources();

// Turns the assembly Z-up in place and returns the rotation applied, or
// nullopt when no source gives an up axis or the assembly already is Z-up
// (nothing is touched then). The first rotor spin joint (source ROTOR_SOURCE)
// decides alone; otherwise the vehicle floor, then the waist joint (unless it
// is an ambiguous pick lying across a body elongated beyond 1.25), then the
// axle fallback or the long axis. Deterministic; errors of a source propagate
// with the records untouched. The caller turns loop joints with
// apply_rotation using the returned rotation.
std::optional<Rotation> orient_assembly(std::vector<models::AssemblyPart>& parts,
                                        std::vector<models::JointPrediction>& joints,
                                        const OrientSources& sources = default_orient_sources());

// The up axis orient_assembly would turn onto +Z, snapped onto a CAD axis
// within 2 degrees, in the parts' own frame; nullopt when no source gives
// one. Touches nothing.
std::optional<models::Vec3> choose_up_axis(const std::vector<models::AssemblyPart>& parts,
                                           const std::vector<models::JointPrediction>& joints,
                                           const OrientSources& sources = default_orient_sources());

// Whether R is the identity within numpy's allclose tolerances (each element
// within 1e-8 + 1e-5 * |the identity's element|); NaN never is.
bool is_identity(const Rotation& R);

// The shortest-arc rotation taking the unit vector `u` onto +Z: the identity
// when they agree within 1e-9 in cosine, the half turn about X for -Z.
Rotation rotation_to_z(const models::Vec3& u);

// Rotates every part's vertices and visual-component vertices (V -> V R^T)
// and every joint's origin and axis (p -> R p; axes are not renormalised).
// Faces, display meshes, collision data, rpy and limits stay. An empty part
// list turns joints only (the loop joints).
void apply_rotation(std::vector<models::AssemblyPart>& parts, std::vector<models::JointPrediction>& joints,
                    const Rotation& R);

}  // namespace vantorel::pipeline
