// A candidate's meshes found beside it, else in the project; what the
// screen is handed (the gated text, staged meshes, unfound references left
// as written, nothing outside either folder); the gate screening a
// candidate kept outside the project with the real physics worker.
#include "vantorel/fleet/candidate_screen.h"

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "vantorel/fleet/change_gate.h"
#include "vantorel/fleet/gate_fixtures_test.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/files.h"
#include "vantorel/validate/simulate.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::fleet {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

const std::string kBox = mesh::stl_bytes(test_support::box_mesh(mesh::Vec3(0.1, 0.1, 0.1)));
const std::string kBigBox = mesh::stl_bytes(test_support::box_mesh(mesh::Vec3(0.2, 0.2, 0.2)));

// The arm with a collision mesh on its upper link.
std::string arm_with_mesh(const std::string& reference) {
  return testing::edited(R"(<link name="upper">)", "<link name=\"upper\"><collision><geometry><mesh filename=\"" +
                                                        reference + "\"/></geometry></collision>");
}

// The collision mesh the staged candidate names, and the bytes of that file
// in the stage (empty when it is not a file there).
struct Staged {
  std::string reference;
  std::string bytes;
};

Staged staged_mesh(const fs::path& urdf) {
  const xml::Element root = xml::parse(util::read_text_file(urdf));
  Staged s;
  xml::walk(root, [&](const xml::Element& e) {
    if (e.tag == "mesh") s.reference = *e.get("filename");
    return e.tag != "mesh";
  });
  std::error_code ec;
  if (fs::is_regular_file(urdf.parent_path() / s.reference, ec)) s.bytes = util::read_text_file(urdf.parent_path() / s.reference);
  return s;
}

TEST(CandidateScreen, MeshesAreFoundBesideTheCandidateThenInTheProject) {
  const TempDir tmp;
  const fs::path project = tmp.path() / "proj", elsewhere = tmp.path() / "elsewhere";
  tmp.write("proj/meshes/arm/upper.stl", kBox);
  tmp.write("proj/meshes/arm/own.stl", kBox);
  tmp.write("elsewhere/meshes/arm/own.stl", kBigBox);  // the candidate's own copy wins
  tmp.write("proj/arm_description/meshes/p.stl", kBox);
  tmp.write("secret.stl", kBox);
  const struct {
    const char* reference;
    const std::string* staged;  // null: left as written
  } cases[] = {
      {"meshes/arm/upper.stl", &kBox},
      {"meshes/arm/own.stl", &kBigBox},
      {"package://arm_description/meshes/p.stl", &kBox},
      {"package://elsewhere/meshes/arm/own.stl", &kBigBox},  // the candidate's folder is the package
      {"package://elsewhere/../secret.stl", nullptr},  // out of the package
      {"package://../secret.stl", nullptr},            // a package above the folders
      {"package://./../secret.stl", nullptr},
      {"meshes/arm/none.stl", nullptr},
      {"../secret.stl", nullptr},  // outside both folders
      {"/etc/hostname", nullptr},
      {"file:///etc/hostname", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    const std::string text = arm_with_mesh(c.reference);
    fs::create_directories(elsewhere);
    const fs::path candidate = elsewhere / "cand.urdf";
    util::write_text_file(candidate, "<robot name='not what is gated'/>");
    Staged seen;
    int calls = 0;
    const validate::SimReport report = screen_candidate({candidate, text, project}, [&](const fs::path& urdf) {
      ++calls;
      EXPECT_EQ(urdf.parent_path().parent_path(), project);
      seen = staged_mesh(urdf);
      return validate::SimReport{.available = true, .engine = "mujoco"};
    });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(report.available);
    if (c.staged != nullptr) {
      EXPECT_NE(seen.reference, c.reference);
      EXPECT_EQ(seen.bytes, *c.staged);
    } else {
      EXPECT_EQ(seen.reference, c.reference);
    }
    // The stage is gone however the screen ended.
    EXPECT_FALSE(fs::exists(project / SCREEN_STAGE_DIR_NAME));
  }
}

// The issue this mends: a candidate drawn up outside the project, naming
// the project's meshes, was never screened.
TEST(CandidateScreen, TheGateScreensACandidateKeptOutsideTheProject) {
  if (!validate::simulate_available()) GTEST_SKIP() << "no physics worker in this build";
  const TempDir tmp;
  const fs::path dir = testing::make_arm_project(tmp);
  tmp.write("proj/meshes/arm/upper.stl", kBox);
  const std::string live = arm_with_mesh("meshes/arm/upper.stl");
  util::write_text_file(dir / "arm.urdf", live);
  const std::string heavier = testing::edited(R"(<mass value="1.0"/>)", R"(<mass value="1.2"/>)", live);
  const fs::path candidate = tmp.write("outside/cand.urdf", heavier);
  const ChangeRequest cr = gate_change(dir, candidate, {}, default_gate_services());
  EXPECT_TRUE(cr.sim.at("available").get<bool>()) << cr.sim.dump();
  EXPECT_EQ(cr.skipped, std::vector<std::string>{});
  EXPECT_EQ(cr.sim.at("results").size(), 1u);
}

}  // namespace
}  // namespace vantorel::fleet
