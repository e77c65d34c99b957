#include "vantorel/orient/orient.h"

#include <cmath>

#include <Eigen/Geometry>

#include "vantorel/pipeline/shared/derive_tree.h"
#include "vantorel/orient/vehicle/axle_fallback.h"
#include "vantorel/orient/joint_axis.h"
#include "vantorel/orient/vehicle/up.h"
#include "vantorel/review/gate.h"

namespace vantorel::orient {
namespace {

using models::Vec3;

// Cross-check of an ambiguous joint-derived axis: a body elongated beyond
// this, with the axis lying across it, stands along its long axis instead.
constexpr double kCrossCheckElongation = 1.25;
// |cos| below this counts as perpendicular (more than 60 degrees apart).
constexpr double kPerpendicular = 0.5;
constexpr double kSnapDeg = 2.0;
// Evidence that is no measured ground plane turns the input only onto the
// signed world axis within this of it.
constexpr double kQuarterTurnDeg = 30.0;

// The up axis snapped onto a CAD axis; nullopt for one too short to define a
// rotation.
std::optional<Vec3> snapped(const Vec3& up_in) {
  const Vec3 up = snap_to_canonical(up_in, kSnapDeg);
  if (!(up.norm() >= 1e-9)) return std::nullopt;
  return up;
}

// Rotates and reports; nullopt (nothing touched) for an up axis already
// along +Z.
std::optional<Rotation> turn_up_to_z(std::vector<models::AssemblyPart>& parts,
                                     std::vector<models::JointPrediction>& joints, const Vec3& up) {
  const Rotation R = rotation_to_z(up);
  if (is_identity(R)) return std::nullopt;
  apply_rotation(parts, joints, R);
  return R;
}

// Axes a learned model or a prior table proposed are guesses, not
// measurements: the frame never turns on them. Nor on the line a contact
// that reads no motion was guessed to turn about: every twist of it is held
// or unread, so the line is the contact's best offer, not a reading.
bool measured_axis(const models::JointPrediction& j) {
  return !j.source.starts_with("ml:") && !j.source.starts_with("corpus:") && j.source.find("prior") == std::string::npos &&
         !j.source.starts_with(review::NO_MOTION_GUESS_SOURCE);
}

// The former evidence chain, for a robot whose geometry shows no stance:
// the waist axis of measured joints (unless an ambiguous pick lies across a
// clearly elongated body), else the axle fallback or the long axis.
std::optional<Vec3> joint_and_shape_up(const std::vector<models::AssemblyPart>& parts,
                                       const std::vector<models::JointPrediction>& joints,
                                       const OrientSources& sources) {
  // The tree stays whole; only the guessed axes are left out.
  std::vector<models::JointPrediction> measured = joints;
  for (auto& j : measured) {
    if (!measured_axis(j)) j.axis.reset();
  }
  std::optional<Vec3> asm_up = sources.assembly_up_axis(measured);
  if (asm_up) asm_up = sources.orient_axis_toward_chain(parts, measured, *asm_up);
  const bool ambiguous = sources.ambiguous_root_up(measured);
  const std::optional<LongAxis> geom = sources.principal_long_axis(parts);
  const bool elongated = geom && geom->elongation > ELONGATED_RATIO;
  if (asm_up) {
    // An ambiguous multi-joint guess across a clearly elongated body (a
    // humanoid's hip axis) yields to the long axis; a clean serial arm keeps
    // its waist axis whatever the geometry says.
    const bool across = ambiguous && geom && geom->elongation > kCrossCheckElongation &&
                        std::abs(asm_up->dot(geom->axis)) < kPerpendicular;
    return across ? sources.orient_long_axis_sign(parts, geom->axis) : *asm_up;
  }
  const std::optional<Vec3> axle_up = sources.wheel_axle_up_fallback(parts, measured);
  if (!elongated) return axle_up;
  // An axle along the body means the body stands along its long axis.
  if (axle_up && std::abs(geom->axis.dot(*axle_up)) < kPerpendicular) return axle_up;
  return sources.orient_long_axis_sign(parts, geom->axis);
}

// What the evidence says, before anything is touched: the up axis to turn
// onto +Z (snapped; +Z for a robot that stands already), its evidence, and
// the stance when one decided.
struct UpChoice {
  std::optional<Vec3> up;
  std::string evidence;
  std::optional<Stance> stance;
};

UpChoice choose(const std::vector<models::AssemblyPart>& parts, const std::vector<models::JointPrediction>& joints,
                const OrientInput& input, const OrientSources& sources) {
  // A multirotor is oriented by its rotor spin axis alone, which the rotor
  // tree builder signs to point up.
  for (const auto& j : joints) {
    if (j.source == ROTOR_SOURCE && j.axis) return {snapped(*j.axis), "its rotors' spin axis", std::nullopt};
  }
  if (const std::optional<Vec3> floor = sources.vehicle_up_axis(parts, joints)) {
    return {snapped(*floor), "the floor under its wheels", std::nullopt};
  }
  if (std::optional<Stance> stance = sources.find_stance(parts, joints, input.declared_up)) {
    const Vec3 up = stance->keeps_frame ? Vec3(Vec3::UnitZ()) : stance->up;
    std::string evidence = stance->evidence;
    return {snapped(up), std::move(evidence), std::move(stance)};
  }
  // No stance: the joints and the shape may still show up, but they are no
  // measured ground plane, so they turn the input by quarter turns only.
  const std::optional<Vec3> up = joint_and_shape_up(parts, joints, sources);
  if (!up) return {std::nullopt, "no evidence of up; kept as given", std::nullopt};
  const Vec3 quarter = snap_to_canonical(*up, kQuarterTurnDeg);
  if (std::abs(quarter.cwiseAbs().maxCoeff() - 1.0) > 1e-12) {
    return {std::nullopt, "no clear up axis; kept as given", std::nullopt};
  }
  return {quarter, "its joint axes and shape", std::nullopt};
}

// A robot stands on its base: the tree hangs from it, whatever part the
// contact tree was rooted at. The phrase for the report, empty when the tree
// already hung from it.
std::string rehang(const std::vector<models::AssemblyPart>& parts, std::vector<models::JointPrediction>& joints,
                   const std::optional<Stance>& stance) {
  if (!stance || !stance->rehang) return {};
  const std::string& base = parts[static_cast<std::size_t>(stance->base)].mesh.name;
  return reroot_tree(joints, base) ? "the tree now hangs from '" + base + "'" : std::string();
}

}  // namespace

bool is_identity(const Rotation& R) {
  const Rotation I = Rotation::Identity();
  return ((R - I).cwiseAbs().array() <= 1e-8 + 1e-5 * I.cwiseAbs().array()).all();
}

const OrientSources& default_orient_sources() {
  static const OrientSources sources{
      assembly_up_axis, orient_axis_toward_chain, ambiguous_root_up,     principal_long_axis,
      vehicle_up_axis,  wheel_axle_up_fallback,   orient_long_axis_sign, find_stance,
  };
  return sources;
}

OrientDecision decide_orientation(std::vector<models::AssemblyPart>& parts,
                                  std::vector<models::JointPrediction>& joints, const OrientInput& input,
                                  const OrientSources& sources) {
  UpChoice choice = choose(parts, joints, input, sources);
  if (const std::string hung = rehang(parts, joints, choice.stance); !hung.empty()) choice.evidence += "; " + hung;
  std::optional<Support> support;
  if (choice.stance) support = choice.stance->support;
  if (!choice.up) return {std::nullopt, choice.evidence, support};
  return {turn_up_to_z(parts, joints, *choice.up), choice.evidence, support};
}

std::string hang_from_base(const std::vector<models::AssemblyPart>& parts,
                           std::vector<models::JointPrediction>& joints, const OrientInput& input,
                           const OrientSources& sources) {
  // A multirotor's and a wheeled vehicle's trees are built about their body
  // by their own builders.
  for (const auto& j : joints) {
    if (j.source == ROTOR_SOURCE && j.axis) return {};
  }
  if (sources.vehicle_up_axis(parts, joints)) return {};
  return rehang(parts, joints, sources.find_stance(parts, joints, input.declared_up));
}

std::optional<Rotation> orient_assembly(std::vector<models::AssemblyPart>& parts,
                                        std::vector<models::JointPrediction>& joints, const OrientSources& sources) {
  return decide_orientation(parts, joints, {}, sources).rotation;
}

std::optional<models::Vec3> choose_up_axis(const std::vector<models::AssemblyPart>& parts,
                                           const std::vector<models::JointPrediction>& joints,
                                           const OrientSources& sources, const OrientInput& input) {
  return choose(parts, joints, input, sources).up;
}

Rotation rotation_to_z(const Vec3& u) {
  const Vec3 z = Vec3::UnitZ();
  const double c = u.dot(z);
  if (c > 0.999999999) return Rotation::Identity();
  if (c < -0.999999999) return Vec3(1.0, -1.0, -1.0).asDiagonal();
  const Vec3 v = u.cross(z);
  const double s = v.norm();
  Rotation K;
  K << 0.0, -v.z(), v.y(), v.z(), 0.0, -v.x(), -v.y(), v.x(), 0.0;
  return Rotation::Identity() + K + (K * K) * ((1.0 - c) / (s * s));
}

void apply_rotation(std::vector<models::AssemblyPart>& parts, std::vector<models::JointPrediction>& joints,
                    const Rotation& R) {
  const Rotation Rt = R.transpose();
  for (auto& p : parts) {
    auto& v = p.mesh.vertices;
    if (v.rows() > 0) v = v * Rt;
    for (auto& c : p.mesh.visual_components) {
      if (c.vertices.rows() > 0) c.vertices = c.vertices * Rt;
    }
  }
  for (auto& j : joints) {
    j.origin_xyz = R * j.origin_xyz;
    if (j.axis) j.axis = Vec3(R * *j.axis);
  }
}

}  // namespace vantorel::orient
