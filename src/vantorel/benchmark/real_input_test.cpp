// Ground truth and the runner on the shared robot folders.
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/benchmark/catalogue.h"
#include "vantorel/benchmark/robot_scene.h"
#include "vantorel/benchmark/run.h"
#include "vantorel/benchmark/scorecard.h"
#include "vantorel/cli/benchmark_command.h"
#include "vantorel/corpus/discovery.h"
#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/mesh/proximity.h"

namespace vantorel::benchmark {
namespace {

namespace fs = std::filesystem;

mesh::TriMesh part_mesh(const models::AssemblyPart& part) { return mesh::TriMesh{part.mesh.vertices, *part.mesh.faces}; }

// The smaller of the two one-sided vertex-to-surface distances.
double gap(const mesh::TriMesh& a, const mesh::TriMesh& b) {
  double best = std::numeric_limits<double>::infinity();
  const mesh::MeshBvh bvh_a(a);
  const mesh::MeshBvh bvh_b(b);
  for (const auto& hit : bvh_b.closest_points(a.vertices)) best = std::min(best, hit.distance);
  for (const auto& hit : bvh_a.closest_points(b.vertices)) best = std::min(best, hit.distance);
  return best;
}

TEST(BenchmarkRealInput, OneUrdfPerRobotFolderCountsFromTheXml) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  // The description each folder is known by (the UR5 arm without gripper,
  // the 12-joint Solo, the Iris with spinning rotors).
  const std::map<std::string, fs::path> chosen = {
      {"anymal_c_simple", "anymal_c_simple_description/urdf/anymal.urdf"},
      {"bolt", "bolt_description/robots/bolt.urdf"},
      {"double_pendulum", "double_pendulum_description/urdf/double_pendulum.urdf"},
      {"finger_edu", "finger_edu_description/robots/finger_edu.urdf"},
      {"hyq", "hyq_description/robots/hyq_no_sensors.urdf"},
      {"iris", "iris_description/robots/iris.urdf"},
      {"kinova", "kinova_description/robots/kinova.urdf"},
      {"panda", "panda_description/urdf/panda.urdf"},
      {"solo12", "solo_description/robots/solo12.urdf"},
      {"ur5", "ur_description/urdf/ur5_robot.urdf"},
  };
  std::size_t parts = 0, joints = 0, rotary = 0, prismatic = 0;
  for (const auto& [folder, urdf] : chosen) {
    SCOPED_TRACE(folder);
    const RobotSample sample = load_sample_from_file((data / "robots" / urdf).string());
    // Parts are the links with visuals, joints those between two of them.
    const corpus::ParsedRobot robot = corpus::parse_urdf_file(data / "robots" / urdf);
    std::size_t with_visual = 0;
    for (const corpus::Link& link : robot.links) with_visual += link.visual.has_value();
    EXPECT_EQ(sample.parts.size(), with_visual);
    parts += sample.parts.size();
    joints += sample.gt_joints.size();
    for (const GroundTruthJoint& j : sample.gt_joints) {
      rotary += j.joint_type == "revolute" || j.joint_type == "continuous";
      prismatic += j.joint_type == "prismatic";
    }
  }
  EXPECT_EQ(parts, 132u);
  EXPECT_EQ(joints, 109u);
  EXPECT_EQ(rotary, 58u);
  EXPECT_EQ(prismatic, 2u);
}

// Per robot: parts, ground-truth joints by family, joints whose two links do
// not touch at the rest pose, and links whose visual and collision boxes
// disagree (a mesh read in the wrong up axis shows as swapped extents).
// The robot walk over both shared folders: in the corpus every description
// its README table lists (nested, beside the licence, any depth); in the
// robots folder the same 17 files as the <robot>/urdf and <robot>/robots
// pattern gave.
TEST(BenchmarkRealInput, RobotWalkFindsEveryListedDescription) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  std::set<fs::path> listed;
  std::ifstream readme(data / "corpus" / "README.md");
  for (std::string line; std::getline(readme, line);) {
    // | `folder` | robot | kind | `folder/…/robot.urdf` | …
    std::vector<std::string> cells;
    for (std::size_t bar = line.find('|'); bar != std::string::npos;) {
      const std::size_t next = line.find('|', bar + 1);
      if (next == std::string::npos) break;
      cells.push_back(line.substr(bar + 1, next - bar - 1));
      bar = next;
    }
    if (cells.size() < 4 || !cells[3].ends_with(".urdf` ")) continue;
    listed.insert(data / "corpus" / cells[3].substr(2, cells[3].size() - 4));
  }
  ASSERT_EQ(listed.size(), 41u);
  const std::vector<fs::path> corpus = find_robot_urdfs(data / "corpus");
  EXPECT_EQ(std::set<fs::path>(corpus.begin(), corpus.end()), listed);

  std::set<fs::path> pattern;
  for (const fs::directory_entry& folder : fs::directory_iterator(data / "robots")) {
    for (const char* sub : {"urdf", "robots"}) {
      if (!fs::is_directory(folder.path() / sub)) continue;
      for (const fs::directory_entry& f : fs::directory_iterator(folder.path() / sub)) {
        if (f.path().extension() == ".urdf") pattern.insert(f.path());
      }
    }
  }
  const std::vector<fs::path> robots = find_robot_urdfs(data / "robots");
  EXPECT_EQ(robots.size(), 17u);
  EXPECT_EQ(std::set<fs::path>(robots.begin(), robots.end()), pattern);
}

TEST(BenchmarkRealInput, GroundTruthOfEveryCatalogueRobot) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  const Catalogue catalogue = local_catalogue({data / "robots", data / "corpus"});
  std::size_t scored = 0;
  std::vector<std::string> skipped;
  std::vector<std::string> apart;
  std::vector<std::string> box_mismatch;
  std::size_t compared = 0;
  for (const CatalogueEntry& entry : catalogue.descriptions()) {
    SCOPED_TRACE(entry.name);
    RobotSample sample;
    try {
      sample = load_robot_sample(catalogue, entry.name, entry.license_spdx);
    } catch (const std::exception& e) {
      skipped.push_back(entry.name + ": " + e.what());
      continue;
    }
    ++scored;
    std::map<std::string, std::size_t> by_name;
    for (std::size_t i = 0; i < sample.parts.size(); ++i) by_name[sample.parts[i].mesh.name] = i;
    std::size_t rotary = 0, prismatic = 0, fixed = 0, not_touching = 0;
    for (const GroundTruthJoint& j : sample.gt_joints) {
      const std::string fam = family(j.joint_type);
      (fam == "rotary" ? rotary : fam == "prismatic" ? prismatic : fixed) += 1;
      const double d = gap(part_mesh(sample.parts[by_name.at(j.parent)]), part_mesh(sample.parts[by_name.at(j.child)]));
      if (d > 1e-3) {
        ++not_touching;
        std::ostringstream line;
        line << entry.name << " " << j.parent << " - " << j.child << " (" << j.joint_type << ") "
             << std::setprecision(3) << d * 1000 << " mm";
        apart.push_back(line.str());
      }
    }
    std::cout << std::left << std::setw(48) << entry.name << " parts " << std::setw(3) << sample.parts.size()
              << " joints " << std::setw(3) << sample.gt_joints.size() << " rotary " << std::setw(3) << rotary
              << " prismatic " << prismatic << " fixed " << std::setw(3) << fixed << " apart " << not_touching << "\n";

    // Visual against collision, link by link, in the link frame.
    corpus::ParsedRobot robot{.name = "", .path = ""};
    const auto doc = corpus::read_urdf_document(entry.urdf_path, robot);
    ASSERT_TRUE(doc.has_value());
    Description d;
    d.resolve = contained_mesh_resolver(entry.urdf_path, entry.root);
    auto shapes = [&](const xml::Element& link, std::string_view tag) -> std::optional<mesh::TriMesh> {
      std::vector<mesh::TriMesh> pieces;
      for (const xml::Element& child : link.children) {
        if (child.tag != tag) continue;
        const corpus::Visual shape = corpus::read_visual(child);
        if (!shape.geometry || shape.geometry->kind != "mesh") return std::nullopt;  // meshes only
        std::optional<mesh::TriMesh> piece = geometry_to_mesh(d, shape);
        if (!piece) return std::nullopt;
        mesh::apply_transform(*piece, shape.origin);
        pieces.push_back(std::move(*piece));
      }
      if (pieces.empty()) return std::nullopt;
      return mesh::concatenate(pieces);
    };
    for (const xml::Element& link : doc->robot().children) {
      if (link.tag != "link") continue;
      const auto visual = shapes(link, "visual");
      const auto collision = shapes(link, "collision");
      if (!visual || !collision) continue;
      ++compared;
      const mesh::Vec3 vlo = visual->vertices.colwise().minCoeff(), vhi = visual->vertices.colwise().maxCoeff();
      const mesh::Vec3 clo = collision->vertices.colwise().minCoeff(), chi = collision->vertices.colwise().maxCoeff();
      const double size = std::max((vhi - vlo).maxCoeff(), (chi - clo).maxCoeff());
      // Boxes that differ by more than a quarter of the link's size somewhere.
      if (std::max((vlo - clo).cwiseAbs().maxCoeff(), (vhi - chi).cwiseAbs().maxCoeff()) > 0.25 * size) {
        std::ostringstream line;
        line << entry.name << " " << *link.get("name") << " visual " << (vhi - vlo).transpose() << " collision "
             << (chi - clo).transpose();
        box_mismatch.push_back(line.str());
      }
    }
  }
  std::cout << "skipped:\n";
  for (const std::string& s : skipped) std::cout << "  " << s << "\n";
  std::cout << "parent and child apart:\n";
  for (const std::string& s : apart) std::cout << "  " << s << "\n";
  std::cout << "visual and collision boxes disagree (of " << compared << " links compared):\n";
  for (const std::string& s : box_mismatch) std::cout << "  " << s << "\n";
  // Two descriptions still need xacro; the Crazyflie's and the pan-tilt's
  // other links carry no visual.
  EXPECT_EQ(skipped.size(), 4u);
  // Visual meshes read without Collada's up-axis turn agree with their
  // collision meshes.
  EXPECT_GT(compared, 250u);
  EXPECT_TRUE(box_mismatch.empty());
  EXPECT_EQ(scored, 54u);
}

TEST(BenchmarkRealInput, RunnerBaselineWithLearnedModelsOff) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  const test_support::ScopedEnv ml("VANTOREL_USE_ML", "0");
  test_support::TempDir dir;
  RunnerServices services = default_runner_services();
  services.catalogue = local_catalogue({data / "robots", data / "corpus"});
  std::ostringstream out;
  std::ostringstream err;
  services.out = &out;
  services.err = &err;
  const std::vector<std::string> argv = {"--all", "--json", (dir.path() / "baseline.json").string()};
  ASSERT_EQ(cli::benchmark_main(argv, services), 0);
  const std::string text = out.str();
  std::cout << text.substr(text.find("=== AGGREGATE ===")) << err.str();
  EXPECT_NE(text.find("Running benchmark on 51 robot(s)..."), std::string::npos);
  EXPECT_NE(text.find("\n  robots: 48\n  parts: 521\n  gt_joints: 442\n"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "baseline.json"));
}

// Every robot of both folders and the synthetic STEP cases through the
// scorecard: the mesh bucket holds the runner's robots, and the STEP pins
// and slots are all found with their B-Rep features.
TEST(BenchmarkRealInput, ScorecardOfBothFoldersAndTheStepCases) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  const test_support::ScopedEnv ml("VANTOREL_USE_ML", "0");
  test_support::TempDir dir;
  const test_support::ScopedEnv tmpdir("TMPDIR", dir.path().string());
  ScorecardServices services = default_scorecard_services();
  services.catalogue = local_catalogue({data / "robots", data / "corpus"});
  std::ostringstream out;
  std::ostringstream err;
  services.out = &out;
  services.err = &err;
  ASSERT_EQ(run_scorecard(ScorecardRequest{.all = true, .json = (dir.path() / "card.json").string()}, services), 0);
  std::cout << out.str() << err.str();
  const Json doc = Json::parse(std::ifstream(dir.path() / "card.json"));
  const Json& mesh = doc["by_input_type"]["mesh"];
  EXPECT_EQ(mesh["robots"], 48);
  EXPECT_EQ(mesh["parts"], 521);
  EXPECT_EQ(mesh["gt_joints"], 442);
  const Json& step = doc["by_input_type"]["step"];
  EXPECT_EQ(step["robots"], 8);
  EXPECT_EQ(step["structure_recall"].get<double>(), 1.0);
  EXPECT_EQ(step["type_accuracy_on_matched"].get<double>(), 1.0);
  EXPECT_EQ(doc["overall"]["robots"], 56);
}

}  // namespace
}  // namespace vantorel::benchmark
