#include "test_support/box_bodies.h"

#include "test_support/meshes.h"
#include "test_support/part_tables.h"
#include "test_support/shape_fixtures.h"

namespace vantorel::test_support {

std::vector<models::AssemblyPart> box_parts(const std::vector<BoxSpec>& boxes) {
  std::vector<models::AssemblyPart> parts;
  parts.reserve(boxes.size());
  for (const BoxSpec& b : boxes) parts.push_back(make_part(b.name, box_mesh(b.size, b.center)));
  return parts;
}

std::vector<BoxSpec> ten_box_humanoid() {
  using V = models::Vec3;
  return {
      {"torso", V(0, 0, 1.0), V(0.3, 0.2, 0.5)},          {"head", V(0, 0, 1.45), V(0.2, 0.2, 0.2)},
      {"upper_arm_l", V(-0.3, 0, 1.1), V(0.08, 0.08, 0.3)}, {"upper_arm_r", V(0.3, 0, 1.1), V(0.08, 0.08, 0.3)},
      {"forearm_l", V(-0.3, 0, 0.8), V(0.07, 0.07, 0.3)},   {"forearm_r", V(0.3, 0, 0.8), V(0.07, 0.07, 0.3)},
      {"thigh_l", V(-0.1, 0, 0.55), V(0.12, 0.12, 0.4)},    {"thigh_r", V(0.1, 0, 0.55), V(0.12, 0.12, 0.4)},
      {"shank_l", V(-0.1, 0, 0.2), V(0.1, 0.1, 0.3)},       {"shank_r", V(0.1, 0, 0.2), V(0.1, 0.1, 0.3)},
  };
}

std::vector<models::JointPrediction> ten_box_joints() {
  return {joint_between("torso", "head"),          joint_between("torso", "upper_arm_l"),
          joint_between("torso", "upper_arm_r"),   joint_between("torso", "thigh_l"),
          joint_between("torso", "thigh_r"),       joint_between("upper_arm_l", "forearm_l"),
          joint_between("upper_arm_r", "forearm_r"), joint_between("thigh_l", "shank_l"),
          joint_between("thigh_r", "shank_r")};
}

std::vector<BoxSpec> standing_humanoid(double height) {
  using V = models::Vec3;
  const double h = height;
  std::vector<BoxSpec> out = {
      {"head", V(0, 0, 0.935 * h), V(0.11 * h, 0.09 * h, 0.13 * h)},
      {"torso", V(0, 0, 0.72 * h), V(0.12 * h, 0.2 * h, 0.2 * h)},
      {"pelvis", V(0, 0, 0.565 * h), V(0.11 * h, 0.18 * h, 0.09 * h)},
  };
  for (const auto& [side, s] : {std::pair{"l", 1.0}, std::pair{"r", -1.0}}) {
    const auto add = [&, side = side](const char* what, V center, V size) {
      out.push_back({std::string(what) + "_" + side, center, size});
    };
    add("upper_arm", V(0, s * 0.15 * h, 0.724 * h), V(0.05 * h, 0.05 * h, 0.17 * h));
    add("forearm", V(0, s * 0.15 * h, 0.557 * h), V(0.04 * h, 0.04 * h, 0.13 * h));
    add("hand", V(0, s * 0.15 * h, 0.43 * h), V(0.03 * h, 0.05 * h, 0.1 * h));
    add("thigh", V(0, s * 0.0955 * h, 0.41 * h), V(0.08 * h, 0.08 * h, 0.22 * h));
    add("shank", V(0, s * 0.0955 * h, 0.165 * h), V(0.06 * h, 0.06 * h, 0.22 * h));
    add("foot", V(0.04 * h, s * 0.0955 * h, 0.015 * h), V(0.15 * h, 0.055 * h, 0.03 * h));
  }
  return out;
}

std::vector<models::AssemblyPart> transformed_parts(std::vector<models::AssemblyPart> parts,
                                                    const Eigen::Isometry3d& transform) {
  for (models::AssemblyPart& p : parts) {
    for (Eigen::Index r = 0; r < p.mesh.vertices.rows(); ++r) {
      p.mesh.vertices.row(r) = (transform * p.mesh.vertices.row(r).transpose()).transpose();
    }
  }
  return parts;
}

}  // namespace vantorel::test_support
