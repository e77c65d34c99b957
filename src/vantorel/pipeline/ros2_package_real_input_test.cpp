// Description packages of real robots: the original descriptions of panda,
// ur5 and iris (DAE and STL meshes behind package:// URIs) packaged
// directly, as the ROS 2 workspace generator packages a given URDF; and the
// same robots and the corpus's jackal converted from their rest-pose scenes
// with --ros2 --gazebo-control. Each package's URDF is read by urdfdom, its
// package:// URIs must name copied files, and ament_cmake configures,
// builds and installs it: two packages in the suite, every one in
//   build/src/vantorel_tests --gtest_also_run_disabled_tests
//     --gtest_filter='Ros2PackageRealInput.DISABLED_EveryPackageBuiltByAment'

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "test_support/ament_check.h"
#include "test_support/robot_scene.h"
#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "test_support/yaml_check.h"
#include "vantorel/export/ros2/package_meshes.h"
#include "vantorel/export/ros2/package.h"
#include "vantorel/export/urdf_text.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/real_input_fixtures_test.h"
#include "vantorel/util/files.h"
#include "vantorel/util/regex.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;

struct RealRobot {
  const char* label;
  const char* urdf;        // below the data folder
  const char* data;        // "robots" or "corpus"
  const char* mesh_dir;    // the description's mesh folder, below the data folder
  bool built_in_suite;     // built by ament in the suite (the rest only when every one is)
};

const RealRobot kDirect[] = {
    {"panda", "panda_description/urdf/panda.urdf", "robots", "panda_description/meshes", false},
    {"ur5", "ur_description/urdf/ur5_robot.urdf", "robots", "ur_description/meshes", false},
    {"iris", "iris_description/robots/iris.urdf", "robots", "iris_description/meshes", true},
};

const RealRobot kConverted[] = {
    {"panda", "panda_description/urdf/panda.urdf", "robots", "", false},
    {"ur5", "ur_description/urdf/ur5_robot.urdf", "robots", "", false},
    {"iris", "iris_description/robots/iris.urdf", "robots", "", false},
    {"jackal", "jackal_description/urdf/jackal.urdf", "corpus", "", true},
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}


// The camera framing the package's RViz file holds.
std::string framing(const fs::path& package_dir) {
  const YAML::Node view = test_support::load_yaml_file(package_dir / "rviz" / (package_dir.filename().string() + ".rviz"))
                              ["Visualization Manager"]["Views"]["Current"];
  const YAML::Node f = view["Focal Point"];
  char text[160];
  std::snprintf(text, sizeof text, "camera distance %.4f m, focal (%.3f, %.3f, %.3f)", view["Distance"].as<double>(),
                f["X"].as<double>(), f["Y"].as<double>(), f["Z"].as<double>());
  return text;
}

// The package's URDF through urdfdom; every package:// URI names a copied
// file; ament builds it when asked. Returns the number of mesh references.
std::size_t check_package(const fs::path& package_dir, const fs::path& urdf, bool build, const fs::path& work) {
  const std::string text = util::read_text_file(urdf);
  EXPECT_EQ(test_support::urdfdom_error(text), "");
  static const util::Regex uri(R"re(filename="package://([^/"]+)/([^"]+)")re");
  std::size_t count = 0;
  for (const auto& m : uri.find_all(text)) {
    ++count;
    EXPECT_EQ(*m.group(1), package_dir.filename().string());
    EXPECT_TRUE(fs::is_regular_file(package_dir / *m.group(2))) << *m.group(2);
  }
  if (!build) return count;
  const auto start = std::chrono::steady_clock::now();
  const auto built = test_support::ament_build(package_dir, work);
  if (!built.skipped.empty()) {
    std::printf("   ament: skipped (%s)\n", built.skipped.c_str());
    return count;
  }
  EXPECT_TRUE(built.ok) << built.failed_step << ":\n" << built.output;
  EXPECT_EQ(test_support::ament_warnings(built), "");
  EXPECT_TRUE(fs::is_regular_file(built.prefix / "share" / package_dir.filename() / "urdf" / urdf.filename()));
  std::printf("   ament: configured, built and installed in %.1f s\n", seconds_since(start));
  return count;
}

// Every direct package; those of the suite (or all) built by ament.
void package_directly(const fs::path& shared, bool build_all) {
  test_support::TempDir tmp;
  for (const RealRobot& robot : kDirect) {
    SCOPED_TRACE(robot.label);
    const fs::path data = shared / robot.data, urdf = data / robot.urdf;
    const auto scene = test_support::build_robot_scene(urdf, data);
    const auto joints = testing::rotor_marked_joints(
        scene, [](const std::string& child) { return child.find("rotor_") != std::string::npos; });
    // With the URDF's own folder as the mesh folder (the workspace
    // generator's default) the meshes beside urdf/ are not searched by name.
    const auto bare = exporters::export_ros2_package(tmp.path() / "bare", scene.robot_name, urdf, urdf.parent_path(),
                                                     joints, {}, {.gazebo_control = true});
    const auto package = exporters::export_ros2_package(tmp.path() / robot.label, scene.robot_name, urdf,
                                                        data / robot.mesh_dir, joints, {}, {.gazebo_control = true});
    const bool control = util::read_text_file(package.urdf).find("<ros2_control") != std::string::npos;
    std::printf("   %s: %zu mesh reference(s), %zu file(s) copied, %zu unresolved (URDF folder as mesh folder: %zu "
                "copied, %zu unresolved), %s, fixed frame %s, %s\n",
                robot.label, exporters::mesh_filenames(util::read_text_file(urdf)).size(),
                package.meshes_copied.size(), package.meshes_unresolved.size(), bare.meshes_copied.size(),
                bare.meshes_unresolved.size(), package.multirotor ? "flight plugins" : (control ? "ros2_control" : "no control block"),
                package.fixed_frame.c_str(), framing(package.package_dir).c_str());
    EXPECT_NE(package.multirotor, control);
    EXPECT_TRUE(package.meshes_unresolved.empty());
    EXPECT_TRUE(package.copy_failures.empty());
    EXPECT_EQ(package.multirotor, std::string(robot.label) == "iris");
    const std::size_t uris = check_package(package.package_dir, package.urdf, robot.built_in_suite || build_all,
                                           tmp.path() / "ament" / robot.label);
    EXPECT_GT(uris, 0u);
  }
}

PipelineOptions ros2_options() {
  PipelineOptions options = testing::quiet_options();
  options.export_ros2 = true;
  options.export_gazebo_control = true;
  return options;
}

// The robots of the suite (or all) converted, packaged and built by ament.
void convert_and_package(const fs::path& shared, bool all) {
  test_support::TempDir tmp;
  for (const RealRobot& robot : kConverted) {
    SCOPED_TRACE(robot.label);
    if (!robot.built_in_suite && !all) continue;
    const fs::path data = shared / robot.data, urdf = data / robot.urdf;
    if (!fs::exists(urdf)) {
      std::printf("   %s: missing %s\n", robot.label, urdf.c_str());
      continue;
    }
    const auto scene = test_support::build_robot_scene(urdf, data);
    const fs::path glb = tmp.path() / (scene.robot_name + ".glb");
    test_support::save_scene_glb(scene, glb);
    const auto start = std::chrono::steady_clock::now();
    const auto result = convert(glb, tmp.path() / robot.label, ros2_options());
    ASSERT_TRUE(result.ros2_package_path);
    const fs::path package_dir = *result.ros2_package_path;
    EXPECT_EQ(package_dir, tmp.path() / robot.label / exporters::ros2_package_name(result.robot_name));
    const fs::path packaged = package_dir / "urdf" / result.urdf_path.filename();
    const std::string text = util::read_text_file(packaged);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(package_dir / "meshes")) files += entry.is_regular_file() ? 1 : 0;
    std::size_t mesh_dir_files = 0;
    for (const auto& entry : fs::directory_iterator(result.mesh_dir)) mesh_dir_files += entry.is_regular_file() ? 1 : 0;
    int movable = 0;
    for (const auto& j : result.joints) movable += exporters::is_movable(j.kind) ? 1 : 0;
    std::printf("   %s: %d links, %d movable joint(s), %zu mesh files in the conversion, %zu copied, ros2_control "
                "%s, flight plugins %s, %s, converted and packaged in %.1f s\n",
                robot.label, result.num_links, movable, mesh_dir_files, files,
                text.find("<ros2_control") != std::string::npos ? "yes" : "no",
                text.find("MulticopterMotorModel") != std::string::npos ? "yes" : "no", framing(package_dir).c_str(),
                seconds_since(start));
    EXPECT_GE(files, mesh_dir_files);
    // The physics worker measured the robot: the camera pivots about its
    // middle, in the frame of its root link (on the root part), well inside
    // the distance it keeps to frame the whole robot.
    const YAML::Node view = test_support::load_yaml_file(package_dir / "rviz" / (package_dir.filename().string() +
                                                                               ".rviz"))["Visualization Manager"]
                                ["Views"]["Current"];
    const YAML::Node focal = view["Focal Point"];
    const Eigen::Vector3d pivot(focal["X"].as<double>(), focal["Y"].as<double>(), focal["Z"].as<double>());
    EXPECT_LT(pivot.norm(), 0.5 * view["Distance"].as<double>()) << pivot.transpose();
    EXPECT_EQ(text.find("filename=\"meshes/"), std::string::npos);  // every reference now a package URI
    const std::size_t uris = check_package(package_dir, packaged, true, tmp.path() / "ament" / robot.label);
    EXPECT_GT(uris, 0u);
  }
}

TEST(Ros2PackageRealInput, OriginalDescriptionsPackagedDirectly) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  package_directly(shared, false);
}

TEST(Ros2PackageRealInput, RestPoseScenesThroughTheFinish) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  convert_and_package(shared, false);
}

TEST(Ros2PackageRealInput, DISABLED_EveryPackageBuiltByAment) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  package_directly(shared, true);
  convert_and_package(shared, true);
}

}  // namespace
}  // namespace vantorel::pipeline
