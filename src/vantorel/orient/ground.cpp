/*
 * Works out a single offset from the parts' vertices and subtracts it from every position the
 * assembly carries, so parts, joints and ports keep their places relative to each other.
 * ground_assembly picks the offset and returns before writing anything when there is none to
 * apply. It hands the moving to shift_assembly, which also serves callers that bring their own
 * offset.
 */
#include "vantorel/orient/ground.h"

#include "vantorel/assemble/build_robot.h"
#include "vantorel/orient/common.h"

namespace vantorel::orient {

std::optional<models::Vec3> ground_assembly(std::vector<models::AssemblyPart>& parts,
                                            std::vector<models::JointPrediction>& joints,
                                            std::vector<models::PortFrame>* ports) {
  const auto box = detail::vertex_box(parts);
  if (!box) return std::nullopt;
  Eigen::RowVector3d mn = box->min;
  Eigen::RowVector3d mx = box->max;
  // Read before mn and mx are narrowed to the root part, so a foot lower than the trunk still sets
  // the floor.
  const double floor = mn.z();
  if (!joints.empty()) {
    const std::string root = assemble::root_link(parts, joints);
    for (const auto& p : parts) {
      if (p.mesh.name != root || p.mesh.vertices.rows() == 0) continue;
      mn = p.mesh.vertices.colwise().minCoeff();
      mx = p.mesh.vertices.colwise().maxCoeff();
      break;
    }
  }
  const models::Vec3 delta((mn.x() + mx.x()) / 2.0, (mn.y() + mx.y()) / 2.0, floor);
  if (!(delta.cwiseAbs().array() > 1e-9).any()) return std::nullopt;
  // A non-finite vertex gives no floor: moving by a NaN or infinite offset
  // would destroy every position.
  if (!delta.allFinite()) return std::nullopt;

  shift_assembly(parts, joints, ports, delta);
  return delta;
}

void shift_assembly(std::vector<models::AssemblyPart>& parts, std::vector<models::JointPrediction>& joints,
                    std::vector<models::PortFrame>* ports, const models::Vec3& delta) {
  const Eigen::RowVector3d d = delta.transpose();
  for (auto& p : parts) {
    auto& v = p.mesh.vertices;
    if (v.rows() > 0) v.rowwise() -= d;
    // Visual components are tested on their own, because a part without vertices can still carry
    // them.
    for (auto& c : p.mesh.visual_components) {
      if (c.vertices.rows() > 0) c.vertices.rowwise() -= d;
    }
  }
  for (auto& j : joints) j.origin_xyz -= delta;
  if (ports) {
    for (auto& port : *ports) port.xyz -= delta;
  }
}

}  // namespace vantorel::orient
