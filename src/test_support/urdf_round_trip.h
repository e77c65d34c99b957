#pragma once
// Checks of a written URDF against the assembly it came from, and against
// real consumers.
//
// Round trip: forward kinematics at zero joint values (KDL's URDF reader,
// urdf_fk.h) must put every visual mesh file, whose vertices are in the
// assembly's world frame, and every link's centre of mass back where the
// assembly had them. This is the classic
// failure of CAD-to-URDF tools: meshes placed in the link frame instead of
// the world frame, or joint origins given in world coordinates.

#include <Eigen/Geometry>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::test_support {

// Where one link's body must land: the world box of its visual meshes (the
// union over all its visual files) and its world centre of mass.
struct ExpectedBody {
  Eigen::Vector3d box_min = Eigen::Vector3d::Zero();
  Eigen::Vector3d box_max = Eigen::Vector3d::Zero();
  std::optional<Eigen::Vector3d> com = std::nullopt;
};

// One line per disagreement beyond `tolerance` metres: a link of `bodies`
// missing from the URDF, its visual files (binary STL, resolved against the
// URDF's folder) placed elsewhere, or its inertial elsewhere or absent. Empty
// when the round trip holds. Throws std::runtime_error when the URDF cannot
// be read or parsed, or the build has no KDL.
std::vector<std::string> round_trip_mismatches(const std::filesystem::path& urdf,
                                               const std::map<std::string, ExpectedBody>& bodies,
                                               double tolerance = 1e-6);

// The same for collision geometry: one line per link of `bodies` whose
// collision mesh files, placed by forward kinematics and their origins, do
// not span the expected world box (a convex hull or pieces that cover the
// part span exactly the part's box), or that has none. The centre of mass
// is not looked at.
std::vector<std::string> collision_mismatches(const std::filesystem::path& urdf,
                                              const std::map<std::string, ExpectedBody>& bodies,
                                              double tolerance = 1e-6);

// urdfdom's parser on the text: empty when it builds a model, else why not.
std::string urdfdom_error(const std::string& urdf_text);

// MuJoCo's compiler on the file, with the files of `mesh_dir` handed over by
// name: empty when it compiles, else its message.
std::string mujoco_error(const std::filesystem::path& urdf, const std::filesystem::path& mesh_dir);

// The file as a user loads it: MuJoCo's compiler on the path alone (meshes
// found where the file tells it), then `steps` simulation steps from rest.
// Empty when it compiles and every position and velocity stays finite, else
// what went wrong.
std::string mujoco_run_error(const std::filesystem::path& urdf, int steps = 500);

}  // namespace vantorel::test_support
