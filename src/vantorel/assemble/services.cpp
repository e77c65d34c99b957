#include "vantorel/assemble/services.h"

#include "vantorel/collision/simplify.h"
#include "vantorel/joint_dynamics/gravity_holding.h"

namespace vantorel::assemble {

const Services& default_services() {
  static const Services services{
      .mass_properties = [](const models::PartMesh& part) { return inertia::compute_mass_properties(part); },
      .decimate_display = [](const models::Vertices& vertices, const models::Faces& faces,
                             int target) -> std::optional<DisplayMesh> {
        return collision::decimate_display(vertices, faces, target);
      },
      .robot_class =
          [](const std::vector<models::AssemblyPart>&, const std::vector<models::JointPrediction>&,
             const std::optional<std::string>&) {
            return RobotClass{"other", 0.0};
          },
      .gravity_holding_dynamics =
          [](engine::RobotBuilder& builder) { return joint_dynamics::apply_gravity_holding_dynamics(builder); },
  };
  return services;
}

}  // namespace vantorel::assemble
