#pragma once
// The simulator formats an export wrote, read back by their consumers and
// compared with the assembly they came from (the round trip of every format):
// SDF and its world by libsdformat (sdformat_check.h), the USD stage by the
// export module's USDA reader, the Drake directives by yaml-cpp with the URDF
// they name by urdfdom.
//
// What must hold, with link frames placed by the URDF's frame rule (the
// root's where the robot says):
//   - every part's link at its frame origin, unrotated; its visual mesh (the
//     STL file, or the stage's points) back at the part's world vertices;
//   - every tree joint and loop joint with its parent, child, type, origin
//     (in the model frame), unit axis and limits;
//   - USD: the inertia rebuilt from principal moments and axes equal to the
//     mass properties.
// Each function returns one line per disagreement beyond `tolerance` metres
// (empty when the round trip holds).

#include <filesystem>
#include <string>
#include <vector>

#include "vantorel/export/sim/mass.h"
#include "vantorel/models.h"

namespace vantorel::test_support {

struct ExportedRobot {
  const std::vector<models::AssemblyPart>* parts;
  const std::vector<models::JointPrediction>* joints;  // a tree over the parts
  const std::vector<models::JointPrediction>* loops;
  // The mass properties the export was given.
  exporters::MassPropertiesFn mass_properties = exporters::default_mass_properties();
  // Where the root link's frame sits, and whether a joint "j_<root>" from
  // the world welds it (SDF and its world: a fixed joint whose parent is
  // "world"; USD: a fixed joint to the root alone, rooting the articulation).
  models::Vec3 root_origin = models::Vec3::Zero();
  bool welded = false;
};

std::vector<std::string> sdf_mismatches(const std::filesystem::path& sdf, const ExportedRobot& robot,
                                        double tolerance = 1e-6);
// The world loads and holds the robot's model, unmoved, and that model
// passes the checks of sdf_mismatches.
std::vector<std::string> world_mismatches(const std::filesystem::path& world, const std::string& robot_name,
                                          const ExportedRobot& robot, double tolerance = 1e-6);
std::vector<std::string> usd_mismatches(const std::filesystem::path& usd, const ExportedRobot& robot,
                                        double tolerance = 1e-6);
// yaml-cpp reads the directives, their model name is `robot_name`, the file
// they name exists beside them and urdfdom parses it.
std::vector<std::string> drake_mismatches(const std::filesystem::path& directives, const std::string& robot_name);

}  // namespace vantorel::test_support
