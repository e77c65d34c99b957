#include "test_support/part_tables.h"

namespace vantorel::test_support {

int PartTable::add(const std::string& name, double bbox_volume, const models::Vec3& centroid, bool wheel) {
  models::AssemblyPart p;
  p.mesh.name = name;
  parts.push_back(std::move(p));
  shapes.push_back({bbox_volume, centroid, centroid, centroid});  // a point box at the centroid
  wheels.push_back(wheel ? 1 : 0);
  return static_cast<int>(parts.size()) - 1;
}

features::WheelTest PartTable::wheel_test() const {
  return [w = wheels](int k) { return w.at(static_cast<std::size_t>(k)) != 0; };
}

models::AssemblyPart part_from_points(const std::vector<models::Vec3>& points, const std::string& name) {
  models::AssemblyPart part;
  part.mesh.name = name;
  part.mesh.vertices.resize(static_cast<Eigen::Index>(points.size()), 3);
  for (std::size_t i = 0; i < points.size(); ++i) part.mesh.vertices.row(static_cast<Eigen::Index>(i)) = points[i];
  return part;
}

models::JointPrediction joint_between(const std::string& parent, const std::string& child, models::JointKind kind,
                                      std::optional<models::Vec3> axis, const models::Vec3& origin,
                                      const std::string& source) {
  models::JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = kind;
  j.axis = axis;
  j.origin_xyz = origin;
  j.source = source;
  return j;
}

}  // namespace vantorel::test_support
