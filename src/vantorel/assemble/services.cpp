#include "vantorel/assemble/services.h"

#include "vantorel/collision/simplify.h"
#include "vantorel/joint_dynamics/gravity_holding.h"
#include "vantorel/schema/classify.h"

namespace vantorel::assemble {

const Services& default_services() {
  static const Services services{
      .mass_properties = [](const models::PartMesh& part) { return inertia::compute_mass_properties(part); },
      .decimate_display = [](const models::Vertices& vertices, const models::Faces& faces,
                             int target) -> std::optional<DisplayMesh> {
        return collision::decimate_display(vertices, faces, target);
      },
      .robot_class =
          [](const std::vector<models::AssemblyPart>& parts, const std::vector<models::JointPrediction>& joints,
             const std::optional<std::string>& robot_class) {
            return schema::classify_from_parts_and_joints(parts, joints, robot_class);
          },
      .gravity_holding_dynamics =
          [](engine::RobotBuilder& builder, const models::Vec3& up) {
            return joint_dynamics::apply_gravity_holding_dynamics(builder, up);
          },
  };
  return services;
}

}  // namespace vantorel::assemble
