#pragma once
// The orientation driver: picks the assembly's up axis from the best evidence
// (rotor spin axis, wheeled-vehicle floor, how the robot stands on its limbs
// or its base, and only when the geometry shows no stance the measured joint
// axes and the principal long axis, as a clean quarter turn), snaps it onto
// a CAD axis within 2 degrees, and turns parts and joints about the world
// origin so that it points along +Z. A pure rotation keeps every relative
// placement. An input that already stands Z-up is left as it is.

#include <functional>
#include <string>
#include <optional>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/orient/common.h"
#include "vantorel/orient/long_axis.h"
#include "vantorel/orient/stance.h"

namespace vantorel::orient {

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
  std::function<std::optional<Stance>(const std::vector<models::AssemblyPart>&,
                                      const std::vector<models::JointPrediction>&, const std::optional<models::Vec3>&)>
      find_stance;
};
const OrientSources& default_orient_sources();

// What the input file says about its frame: the up axis its format declares
// (glTF's +Y, a Collada file's up_axis), a unit vector, or nullopt.
struct OrientInput {
  std::optional<models::Vec3> declared_up = std::nullopt;
};

// The rotation applied (nullopt when none was) and the evidence that decided
// it, one phrase for the report ("standing on the ends of 4 limbs").
struct OrientDecision {
  std::optional<Rotation> rotation = std::nullopt;
  std::string evidence;
  // What the robot was found to rest on, where its stance decided up: the
  // base decision reads the same stance, so the frame line and the base
  // line of the report never disagree.
  std::optional<Support> support = std::nullopt;
};

// Turns the assembly Z-up in place. The first rotor spin joint (source
// ROTOR_SOURCE) decides alone; otherwise the vehicle floor; otherwise the
// robot's stance (find_stance: kept when it already stands Z-up, else a
// quarter turn of the input or a measured ground plane, the declared up axis
// deciding between equally good stances). Only when the geometry shows no
// stance do the joints speak: the waist axis of joints that were measured
// (learned and prior axes are left out; an ambiguous pick lying across a
// body elongated beyond 1.25 yields to the long axis), then the axle fallback
// or the long axis, and then only as a clean quarter turn (the nearest signed
// world axis within 30 degrees; none farther). Nothing is touched when no
// rotation results. Deterministic; errors of a source propagate with the
// records untouched. The caller turns loop joints with apply_rotation using
// the returned rotation.
OrientDecision decide_orientation(std::vector<models::AssemblyPart>& parts,
                                  std::vector<models::JointPrediction>& joints, const OrientInput& input = {},
                                  const OrientSources& sources = default_orient_sources());

// The root choice of decide_orientation without the turn, for a caller that
// keeps the input frame: the tree re-hung from the part the robot stands on
// or hangs from (the stance's base, the same part whichever way up the robot
// is drawn) when the tree hangs from another part. A multirotor or a wheeled
// vehicle keeps the tree its builder hung from the body. Returns the phrase
// for the report ("the tree now hangs from 'base'"), empty when nothing
// changed. Parts are not touched.
std::string hang_from_base(const std::vector<models::AssemblyPart>& parts,
                           std::vector<models::JointPrediction>& joints, const OrientInput& input = {},
                           const OrientSources& sources = default_orient_sources());

// decide_orientation without a declared up axis; the rotation alone.
std::optional<Rotation> orient_assembly(std::vector<models::AssemblyPart>& parts,
                                        std::vector<models::JointPrediction>& joints,
                                        const OrientSources& sources = default_orient_sources());

// The up axis decide_orientation would turn onto +Z (+Z itself for a robot
// that stands already), snapped onto a CAD axis within 2 degrees, in the
// parts' own frame; nullopt when no source gives one. Touches nothing.
std::optional<models::Vec3> choose_up_axis(const std::vector<models::AssemblyPart>& parts,
                                           const std::vector<models::JointPrediction>& joints,
                                           const OrientSources& sources = default_orient_sources(),
                                           const OrientInput& input = {});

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

}  // namespace vantorel::orient
