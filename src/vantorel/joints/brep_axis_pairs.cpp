// Linear-motion names, coaxial face families and the tests that tell
// telescoping rods, servo outputs, structural pivots and mating shafts apart.

#include <cmath>

#include "vantorel/features/brep.h"
#include "vantorel/joints/brep_axis.h"
#include "vantorel/parts/axis_fit.h"
#include "vantorel/parts/fasteners.h"
#include "vantorel/util/name_search.h"
#include "vantorel/util/regex.h"

namespace vantorel::joints {

using models::AssemblyPart;
using models::CylinderFeature;
using models::Vec3;

namespace {

const util::Regex& linear_name_rx() {
  static const util::Regex rx(
      R"(hydraul|hydrol|piston|\bram\b|telescop|cylinder|slider|\brail\b|)"
      R"(linear[_ ]?(rail|guide|actuator|bearing|slide)|lead[_ ]?screw|ball[_ ]?screw|\blm\d|)"
      R"(\bprismatic\b|damper|strut|shock|spring[_ ]?(rod|shaft))",
      util::Regex::kIgnoreCase);
  return rx;
}

// A modeller's or exporter's default name for a primitive ("Cylinder",
// "Cylinder.001", "cylinder_4", "Cylinder_001_Cylinder_004_2"): the shape it
// was drawn from, which says nothing of how the body moves. Per-body exports
// name every round body so, motor cans, wheels and spacers alike, and read as
// a ram each would be welded to its parent.
const util::Regex& primitive_name_rx() {
  static const util::Regex rx(R"(^[\W_\d]*cylinder(?:[\W_\d]+cylinder)*[\W_\d]*$)", util::Regex::kIgnoreCase);
  return rx;
}

// max - min of a vector, NaN when any entry is NaN (Eigen's own min/max
// would skip it and measure the rest).
template <typename Derived>
double span(const Eigen::DenseBase<Derived>& t) {
  if (t.hasNaN()) return std::nan("");
  return t.maxCoeff() - t.minCoeff();
}

}  // namespace

namespace {
// Whether the name holds a word of linear motion, a primitive's name among them.
bool has_linear_word(std::string_view name) { return !name.empty() && util::name_contains(linear_name_rx(), name); }
}  // namespace

bool name_is_linear(std::string_view name) {
  return has_linear_word(name) && !util::name_contains(primitive_name_rx(), name);
}

bool name_is_linear(std::string_view first, std::string_view second) {
  return name_is_linear(first) || name_is_linear(second);
}

bool name_may_telescope(std::string_view first, std::string_view second) {
  return has_linear_word(first) || has_linear_word(second);
}

namespace detail {

double axis_extent(const models::Vertices& vertices, const Vec3& axis_origin, const Vec3& axis_dir) {
  if (vertices.rows() == 0) return 0.0;
  const Vec3 u = parts::unit(axis_dir);
  const Eigen::VectorXd t = (vertices.rowwise() - axis_origin.transpose()) * u;
  return span(t);
}

double bbox_volume_part(const AssemblyPart& part) {
  const models::Vertices& v = part.mesh.vertices;
  if (v.size() == 0) return 0.0;
  double volume = 1.0;
  for (Eigen::Index axis = 0; axis < 3; ++axis) volume *= span(v.col(axis));
  return volume;
}

bool is_telescoping(const CylinderFeature& child_cyl, const CylinderFeature& parent_cyl,
                    const AssemblyPart& child_part, const AssemblyPart& parent_part) {
  if (child_cyl.radius <= 0.0 || parent_cyl.radius <= 0.0) return false;
  const bool thinner = child_cyl.radius < 0.92 * parent_cyl.radius;
  const double child_reach = axis_extent(child_part.mesh.vertices, child_cyl.axis_origin, child_cyl.axis_dir);
  const double parent_reach = axis_extent(parent_part.mesh.vertices, parent_cyl.axis_origin, parent_cyl.axis_dir);
  const bool child_rod = child_reach > 2.5 * (2.0 * child_cyl.radius);
  const bool parent_barrel = parent_reach > 2.0 * (2.0 * parent_cyl.radius);
  return thinner && child_rod && parent_barrel;
}

bool servo_drives_structural(const AssemblyPart& parent_part, const AssemblyPart& child_part) {
  return parts::is_servo_part(parent_part.mesh.name) && !parts::is_servo_part(child_part.mesh.name) &&
         !parts::is_fastener_name(child_part.mesh.name);
}

bool press_is_structural_pivot(const AssemblyPart& parent_part, const AssemblyPart& child_part,
                               std::optional<double> assembly_max_volume) {
  if (!assembly_max_volume || *assembly_max_volume <= 0.0) return false;
  if (parts::is_fastener_name(parent_part.mesh.name) || parts::is_fastener_name(child_part.mesh.name)) return false;
  const double parent_volume = bbox_volume_part(parent_part);
  const double child_volume = bbox_volume_part(child_part);
  const double thresh = kPivotMinVolumeFraction * *assembly_max_volume;
  const double individual_min = thresh * 0.2;
  return parent_volume + child_volume >= thresh && parent_volume >= individual_min &&
         child_volume >= individual_min;
}

bool has_mating_shaft(const models::BRepFeatures* parent_brep, const CylinderFeature& child_cyl) {
  if (parent_brep == nullptr || parent_brep->cylinders.empty()) return false;
  const double r = child_cyl.radius == 0.0 ? 1e-09 : child_cyl.radius;
  for (const auto& pc : parent_brep->cylinders) {
    if (features::axes_are_coaxial(child_cyl, pc) && std::abs(pc.radius - r) / r <= kMatingRadiusTol) return true;
  }
  return false;
}


std::vector<CylinderFeature> coaxial_family(const models::BRepFeatures* features, const CylinderFeature& seed) {
  std::vector<CylinderFeature> family;
  if (features != nullptr) {
    for (const auto& c : features->cylinders) {
      if (features::axes_are_coaxial(seed, c)) family.push_back(c);
    }
  }
  if (family.empty()) family.push_back(seed);
  return family;
}

}  // namespace detail
}  // namespace vantorel::joints
