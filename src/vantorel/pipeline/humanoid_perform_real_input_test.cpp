// Performance packages of real humanoids: jvrc1 fused into one mesh and
// converted as a "humanoid" (the skeleton transplant names its joints
// j_left_knee, j_torso, ...), packaged for both drivers, walking and not;
// and the corpus's booster_t1 and jvrc1 packaged from their own
// descriptions, whose joint names are their own. Prints, per package, the
// files, the joints each motion drives and the ground lift.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>

#include "test_support/test_support.h"
#include "test_support/urdf_fk.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/benchmark/samples.h"
#include "vantorel/export/humanoid/base.h"
#include "vantorel/export/humanoid/gazebo.h"
#include "vantorel/export/humanoid/urdf.h"
#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/real_input_fixtures_test.h"
#include "vantorel/util/files.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
namespace ex = vantorel::exporters;

// How many of `joints` some track of the motion reaches.
std::size_t joints_driven(const ex::Motion& motion, const std::vector<std::string>& joints) {
  // A joint counts once however many tracks reach it, because the inner loop stops at the first
  // match.
  std::size_t n = 0;
  for (const auto& [name, base_side] : ex::joint_bases_of(joints)) {
    for (const ex::MotionTrack& track : motion.tracks) {
      // A track whose sides value is neither "left" nor "right" matches on the base alone, so it
      // reaches the joints of both sides; a "left" track reaches only joints whose side is "left".
      const bool one_sided = track.sides == "left" || track.sides == "right";
      if (track.base == base_side.base && (!one_sided || track.sides == base_side.side)) {
        ++n;
        break;
      }
    }
  }
  return n;
}

// One package's figures, printed; its URDF read by urdfdom.
void report(const std::string& label, const ex::PerformancePackage& p, double lift) {
  // The URDF's file name is the package name without its last 8 characters, so a 19-character
  // package name leaves an 11-character stem. This has to follow the naming used by the package
  // generator.
  const std::string urdf = util::read_text_file(p.path / "urdf" / (p.package_name.substr(0, p.package_name.size() - 8) + ".urdf"));
  EXPECT_EQ(test_support::urdfdom_error(urdf), "") << label;
  std::size_t files = 0;
  // Only regular files add to the count; the folders that the recursive walk also visits add
  // nothing.
  for (const auto& entry : fs::recursive_directory_iterator(p.path)) files += entry.is_regular_file() ? 1 : 0;
  std::printf("%s: %s, %zu files, %zu driven joints, lift %.4f m; joints per motion:", label.c_str(),
              p.package_name.c_str(), files, p.joints.size(), lift);
  for (const auto& [name, motion] : ex::MOTIONS()) std::printf(" %s %zu", name.c_str(), joints_driven(motion, p.joints));
  std::printf("\n");
}

double lift_of(const fs::path& export_dir, const fs::path& urdf) {
  return ex::rest_pose_ground_lift(xml::parse(util::read_text_file(urdf)), export_dir);
}

TEST(HumanoidPerformRealInput, FusedJvrc1ThroughTheTransplant) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  test_support::TempDir tmp;
  const benchmark::RobotSample sample =
      benchmark::load_sample_from_file((data / "corpus/jvrc_description/urdf/jvrc1.urdf").string());
  std::vector<mesh::TriMesh> meshes;
  for (const auto& part : sample.parts) meshes.push_back({part.mesh.vertices, *part.mesh.faces});
  // Fusing discards the description's links and joint names: the converter sees a single STL, so a
  // name such as j_left_knee found later can only come from the conversion.
  mesh::TriMesh fused = mesh::concatenate(meshes);
  mesh::merge_vertices(fused);
  mesh::export_stl(fused, tmp.path() / "jvrc_fused.stl");

  PipelineOptions options = testing::quiet_options();
  options.robot_class = "humanoid";
  options.collision = false;
  const models::ConversionResult result = convert(tmp.path() / "jvrc_fused.stl", tmp.path() / "export", options);
  // Mesh file names in the exported URDF are resolved against this folder below, and it is also
  // the input of the package generator.
  const fs::path export_dir = result.urdf_path.parent_path();
  const std::vector<std::string> movable =
      ex::humanoid_movable_joints(xml::parse(util::read_text_file(result.urdf_path)));
  std::printf("fused jvrc1 (%zu parts) -> %s: %zu movable joints\n", sample.parts.size(),
              result.urdf_path.filename().c_str(), movable.size());
  // The transplant's names reach the package: the legs and arms move.
  ASSERT_NE(std::find(movable.begin(), movable.end(), "j_left_knee"), movable.end());
  const double lift = lift_of(export_dir, result.urdf_path);
  // KDL places every link at rest; the lowest vertex of the visual meshes
  // then stands `lift` below the root link, less the 0.01 m margin.
  const auto poses = test_support::urdf_link_world_poses(result.urdf_path.string());
  const xml::Element robot = xml::parse(util::read_text_file(result.urdf_path));
  // A start value above any real vertex. If no visual mesh were found it would stay at 1e9 and the
  // height check below would fail, so an empty robot cannot pass.
  double lowest = 1e9;
  for (const xml::Element& link : robot.children) {
    // Each lookup passes a null on to the next, so children that are not links and links without a
    // visual mesh all end at the one check of m.
    const xml::Element* visual = link.tag == "link" ? link.find("visual") : nullptr;
    const xml::Element* geometry = visual ? visual->find("geometry") : nullptr;
    const xml::Element* m = geometry ? geometry->find("mesh") : nullptr;
    if (!m) continue;
    const mesh::TriMesh tri = mesh::load_mesh(export_dir / *m->get("filename"));
    // A visual without an origin sits exactly on its link frame, and an origin without xyz keeps
    // the zero translation.
    Eigen::Isometry3d local = Eigen::Isometry3d::Identity();
    if (const xml::Element* origin = visual->find("origin")) {
      if (const std::string* xyz = origin->get("xyz")) {
        std::istringstream in(*xyz);
        in >> local.translation().x() >> local.translation().y() >> local.translation().z();
      }
      const std::string* rpy = origin->get("rpy");
      local.linear() = ex::rpy_matrix(rpy ? std::optional<std::string_view>(*rpy) : std::nullopt);
    }
    // The order matters: the visual's own offset applies first, in the link frame, and the link's
    // rest pose then carries it into the root frame. A link that has no pose makes at() throw,
    // which fails the test.
    const Eigen::Isometry3d placed = poses.at(*link.get("name")) * local;
    for (Eigen::Index i = 0; i < tri.vertices.rows(); ++i) {
      lowest = std::min(lowest, (placed * Eigen::Vector3d(tri.vertices.row(i).transpose())).z());
    }
  }
  std::printf("fused jvrc1: lowest rest-pose vertex %.4f m in the root link's frame\n", lowest);
  // This checks the lift against an independent computation: with the lowest vertex at -0.80 m the
  // lift must be 0.81 m, which leaves the robot 0.01 m above the ground.
  EXPECT_NEAR(lowest + lift, 0.01, 1e-6);
  // Two drivers, walking and not, make four packages from the one export. Each has its own output
  // folder, such as out_gz_walk, so none overwrites another or adds to its file count.
  for (const char* driver : {"ros2_control", "gz"}) {
    for (const bool walk : {false, true}) {
      const std::string label = std::string("fused jvrc1 ") + driver + (walk ? " walking" : "");
      const ex::PerformancePackage p = ex::generate_performance_package(
          export_dir, tmp.path() / (std::string("out_") + driver + (walk ? "_walk" : "")), "",
          {.driver = driver, .walk = walk});
      // Walking adds exactly one joint to the movable ones: 30 movable joints would give 31 in a
      // walking package and 30 otherwise.
      EXPECT_EQ(p.joints.size(), movable.size() + (walk ? 1 : 0));
      report(label, p, lift);
      // The first entry of MOTIONS is taken by position, so reordering that table changes what is
      // checked here.
      EXPECT_GE(joints_driven(ex::MOTIONS().at(0).second, p.joints), 4u) << label;  // arms_up_down
    }
  }
}

// No conversion runs here: the packages are made straight from the corpus folders, which shows
// whether motions and lift also work with joint names the transplant did not choose.
TEST(HumanoidPerformRealInput, CorpusHumanoidsWithTheirOwnNames) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  test_support::TempDir tmp;
  const struct {
    const char* label;
    const char* dir;
    const char* urdf;
  } robots[] = {{"booster_t1", "corpus/booster_t1", "T1_serial.urdf"},
                {"jvrc1", "corpus/jvrc_description", "urdf/jvrc1.urdf"}};
  for (const auto& r : robots) {
    SCOPED_TRACE(r.label);
    const fs::path dir = data / r.dir;
    // Computed once for each robot, since the lift depends on the description and its meshes and
    // not on the driver.
    const double lift = lift_of(dir, dir / r.urdf);
    for (const char* driver : {"ros2_control", "gz"}) {
      const ex::PerformancePackage p = ex::generate_performance_package(
          dir, tmp.path() / driver, r.label, {.urdf_name = r.urdf, .driver = driver, .walk = true});
      report(std::string(r.label) + " " + driver, p, lift);
      // Every package here walks, and the joint added for walking must come last, after the
      // robot's own joints.
      EXPECT_EQ(p.joints.back(), "j_base_forward");
    }
    // The root link of a standing humanoid is well above its soles. Given the 0.01 m margin, a
    // lift over 0.3 m means that the lowest vertex lies more than 0.29 m below the root.
    EXPECT_GT(lift, 0.3);
  }
}

}  // namespace
}  // namespace vantorel::pipeline
