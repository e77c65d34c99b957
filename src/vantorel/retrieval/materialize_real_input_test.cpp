// The shared robots as the describe flow meets them: the file index built
// over a checkout whose datasets/ link to the shared folders, every
// candidate retrieved and materialised, then composed, stripped and fitted
// with sensors; every package read by urdfdom and compiled and stepped by
// MuJoCo from its own folder.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/dataset/catalog.h"
#include "vantorel/retrieval/build_file_index.h"
#include "vantorel/retrieval/edit.h"
#include "vantorel/retrieval/materialize.h"
#include "vantorel/retrieval/query.h"
#include "vantorel/retrieval/sensor_builders_fixture_test.h"
#include "vantorel/retrieval/sensors.h"
#include "vantorel/ros2/compose/library.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::retrieval {
namespace {

namespace fs = std::filesystem;

// One checkout and its file index for the whole suite.
class RetrievedPackages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto shared = test_support::shared_data_dir();
    if (!shared) return;
    tmp_ = new test_support::TempDir;
    const fs::path root = tmp_->path();
    fs::create_directories(root / "datasets");
    fs::create_directory_symlink(*shared / "robots", root / "datasets" / "robots");
    fs::create_directory_symlink(*shared / "corpus", root / "datasets" / "corpus");
    const test_support::ScopedCwd cwd(root);
    dataset::build_catalog({"datasets/robots", "datasets/corpus"}, "out/dataset_catalog");
    CorpusPackages packages;
    std::ostringstream out, err;
    build_file_index_main({"--out", "out/urdf_index.json"}, out, err, {dataset::default_xacro_engine(), &packages});
    index_ = new Json(util::json_loads(util::read_text_file(root / "out/urdf_index.json")));
  }
  static void TearDownTestSuite() {
    delete index_;
    delete tmp_;
    index_ = nullptr;
    tmp_ = nullptr;
  }
  void SetUp() override {
    if (index_ == nullptr) GTEST_SKIP() << "shared sample data is not present";
  }

  static std::vector<Json> candidates(const std::vector<std::string>& tokens = {}) {
    return retrieve_candidates("", "", std::nullopt, tokens, *index_, {.k = 1000, .repo_root = tmp_->path()});
  }
  static Json candidate(const std::string& name) {
    for (const Json& c : candidates()) {
      if (c.at("name") == name) return c;
    }
    ADD_FAILURE() << "no candidate " << name;
    return Json::object();
  }
  static fs::path out(const std::string& name) { return tmp_->path() / "packages" / name; }

  static test_support::TempDir* tmp_;
  static Json* index_;
};
test_support::TempDir* RetrievedPackages::tmp_ = nullptr;
Json* RetrievedPackages::index_ = nullptr;

// Every mesh reference of the package names a file in its meshes/ folder,
// or is a reference the source left unresolved.
std::size_t packaged_references(const fs::path& urdf) {
  xml::Element root = read_urdf(urdf);
  std::size_t packaged = 0;
  for (xml::Element* mesh : elements_named(root, "mesh")) {
    const std::string* ref = mesh->get("filename");
    if (ref == nullptr || ref->rfind("meshes/", 0) != 0) continue;
    EXPECT_TRUE(util::resolves_inside(urdf.parent_path() / *ref, urdf.parent_path() / "meshes")) << *ref;
    ++packaged;
  }
  return packaged;
}

std::set<std::string> link_names(const fs::path& urdf) {
  std::set<std::string> names;
  for (const xml::Element& e : read_urdf(urdf).children) {
    if (e.tag == "link" && e.get("name")) names.insert(*e.get("name"));
  }
  return names;
}

std::string checked(const fs::path& urdf) {
  const std::string dom = test_support::urdfdom_error(util::read_text_file(urdf));
  if (!dom.empty()) return "urdfdom: " + dom;
  // MuJoCo keeps only a reference's file name; the package's distinct names
  // in meshes/ are what it is handed.
  const std::string mj = test_support::mujoco_error(urdf, urdf.parent_path() / "meshes");
  if (!mj.empty()) return "mujoco: " + mj.substr(0, mj.find('\n'));
  return "";
}

TEST_F(RetrievedPackages, EveryCandidateMaterialisesOrSaysWhyNot) {
  // What MuJoCo refuses in the sources themselves, whoever writes them out.
  const std::map<std::string, std::string> source_faults = {
      {"anymal", "inertia must satisfy A + B >= C"},            // a camera link's inertia
      {"atlas_minimal_contact", "sizes must be positive"},    // a zero-sized collision box
      {"jvrc1", "Unknown mesh file type"},                    // COLLADA collision meshes
      {"ultraArm_p340", "Unknown mesh file type"},
      {"xarm6_robot", "inertia must satisfy A + B >= C"},
      {"eve_r3", "flange_iso_04.obj"}};  // a mesh of another repository, left unresolved
  std::size_t packaged = 0, refused = 0, consumer_failures = 0, meshes = 0;
  std::printf("   %-26s %6s %s\n", "candidate", "meshes", "result");
  for (const Json& c : candidates()) {
    const std::string name = c.at("name").get<std::string>();
    try {
      const Materialized m = materialize_retrieved(c, out("each") / name);
      ++packaged;
      meshes += m.meshes;
      EXPECT_GE(packaged_references(m.urdf), m.meshes);
      const std::string problem = checked(m.urdf);
      const auto fault = source_faults.find(name);
      if (fault == source_faults.end()) {
        EXPECT_EQ(problem, "") << name;
      } else {
        EXPECT_NE(problem.find(fault->second), std::string::npos) << name << ": " << problem;
      }
      consumer_failures += problem.empty() ? 0 : 1;
      std::printf("   %-26s %6zu %s\n", name.c_str(), m.meshes, problem.empty() ? "ok" : problem.c_str());
    } catch (const MaterializeError& e) {
      ++refused;
      std::printf("   %-26s %6s %s\n", name.c_str(), "-", e.what());
    }
  }
  std::printf("[materialize] %zu packaged (%zu mesh files), %zu refused, %zu rejected by a consumer\n", packaged,
              meshes, refused, consumer_failures);
  EXPECT_GE(packaged, 30u);

  // Panda's two fingers share one visual file; its package:// references
  // resolve through the checkout's datasets folder.
  const Materialized panda = materialize_retrieved(candidate("panda"), out("panda"));
  const std::string panda_text = util::read_text_file(panda.urdf);
  EXPECT_TRUE(fs::exists(out("panda") / "meshes" / "finger.dae"));
  EXPECT_FALSE(fs::exists(out("panda") / "meshes" / "finger_1.dae"));
  EXPECT_EQ(panda_text.find("package://"), std::string::npos);
  // Jackal: one wheel file for four wheels; plugin file names untouched.
  const Materialized jackal = materialize_retrieved(candidate("jackal"), out("jackal"));
  const std::string jackal_text = util::read_text_file(jackal.urdf);
  EXPECT_EQ(jackal.meshes, 3u);
  EXPECT_FALSE(fs::exists(out("jackal") / "meshes" / "jackal-wheel_1.stl"));
  std::size_t wheels = 0;
  for (auto at = jackal_text.find("\"meshes/jackal-wheel.stl\""); at != std::string::npos;
       at = jackal_text.find("\"meshes/jackal-wheel.stl\"", at + 1)) {
    ++wheels;
  }
  EXPECT_EQ(wheels, 4u);
  EXPECT_NE(jackal_text.find("filename=\"libgazebo_ros_control.so\""), std::string::npos);
}

TEST_F(RetrievedPackages, PandaOnJackal) {
  const Materialized m = materialize_composition(candidate("jackal"), candidate("panda"), out("composed"));
  EXPECT_EQ(m.urdf, out("composed") / "jackal_with_panda.urdf");
  EXPECT_FALSE(fs::exists(out("composed") / "jackal.urdf"));
  const std::string text = util::read_text_file(m.urdf);
  const std::size_t mount = text.find("<joint name=\"arm_mount\" type=\"fixed\">");
  ASSERT_NE(mount, std::string::npos);
  std::printf("[compose] %zu mesh files; mount: %s\n", m.meshes,
              text.substr(text.find("<origin", mount), text.find("/>", text.find("<origin", mount)) + 2 -
                                                           text.find("<origin", mount)).c_str());
  EXPECT_NE(text.find("\"meshes/arm_finger.dae\""), std::string::npos);
  EXPECT_EQ(checked(m.urdf), "");
}

TEST_F(RetrievedPackages, GrippersComeOff) {
  struct Case {
    std::string name;
    std::size_t cut;
  };
  for (const Case& c : std::vector<Case>{{"panda", 4}, {"eve_r3", 74}, {"anymal", 1}}) {
    const Materialized m = materialize_retrieved(candidate(c.name), out("strip") / c.name);
    const std::string before = checked(m.urdf);
    const std::set<std::string> links_before = link_names(m.urdf);
    const bool had = has_end_effector(m.urdf);
    const std::size_t cut = strip_end_effector(m.urdf);
    std::string gone;
    const std::set<std::string> links_after = link_names(m.urdf);
    for (const std::string& l : links_before) {
      if (links_after.count(l) == 0 && gone.size() < 120) gone += " " + l;
    }
    std::printf("[strip] %-8s cut=%zu:%s\n", c.name.c_str(), cut, gone.c_str());
    if (c.name == "anymal") {
      EXPECT_EQ(gone, " handle");
    }
    EXPECT_TRUE(had);
    EXPECT_EQ(cut, c.cut);
    EXPECT_EQ(strip_end_effector(m.urdf), 0u);
    // The edit adds no fault (anymal's camera inertia is its own).
    EXPECT_EQ(checked(m.urdf), c.name == "eve_r3" ? "" : before) << c.name;
  }
}

// The composer's own lidar and camera, logged as they are asked for.
SensorBuilders composer_builders(std::shared_ptr<std::vector<testing::BuilderCall>> log) {
  const auto port_of = [](const AttachPort& p) {
    return ros2::compose::AttachPort{.name = p.name, .origin_xyz = p.origin_xyz, .origin_rpy = p.origin_rpy};
  };
  const auto part_of = [](const ros2::compose::Part& part) {
    return SensorPart{.links_xml = part.links_xml, .joints_xml = part.joints_xml, .gazebo_xml = part.gazebo_xml};
  };
  return {.lidar =
              [=](const AttachPort& port, const std::string& name, double rate, double range, const std::string& topic) {
                log->push_back({"lidar", port.name, name, topic, port.origin_xyz, rate, range});
                return part_of(ros2::compose::build_lidar(port_of(port), name, rate, range, topic));
              },
          .camera =
              [=](const AttachPort& port, const std::string& name, double rate, const std::string& topic) {
                log->push_back({"camera", port.name, name, topic, port.origin_xyz, rate, 0.0});
                return part_of(ros2::compose::build_camera(port_of(port), name, rate, topic));
              }};
}

TEST_F(RetrievedPackages, LidarAndCameraOnJackalAndAnymal) {
  for (const std::string name : {"jackal", "anymal"}) {
    const Materialized m = materialize_retrieved(candidate(name), out("sensors") / name);
    const std::string before = checked(m.urdf);
    auto log = std::make_shared<std::vector<testing::BuilderCall>>();
    EXPECT_EQ(mount_sensors(m.urdf, {{.type = "lidar_2d"}, {.type = "camera"}, {.type = "imu"}},
                            composer_builders(log)),
              2u);
    ASSERT_EQ(log->size(), 2u);
    std::printf("[sensors] %-7s lidar port %s, camera port %s\n", name.c_str(),
                testing::xyz_text((*log)[0].xyz).c_str(), testing::xyz_text((*log)[1].xyz).c_str());
    EXPECT_EQ(checked(m.urdf), before) << name;
    EXPECT_EQ(before.empty(), name == "jackal");
    EXPECT_NE(util::read_text_file(m.urdf).find("type=\"gpu_lidar\""), std::string::npos);
  }
}

}  // namespace
}  // namespace vantorel::retrieval
