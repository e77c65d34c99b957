#include "vantorel/search/hypothesis.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/validate/simulate.h"

namespace vantorel::search {
namespace {

namespace fs = std::filesystem;
using models::AssemblyPart;
using models::JointKind;
using models::JointPrediction;
using models::Vec3;
using test_support::TempDir;

JointPrediction joint(const std::string& child, JointKind kind, double confidence) {
  JointPrediction j{.parent = "base", .child = child, .kind = kind};
  if (kind != JointKind::FIXED) {
    j.axis = Vec3::UnitZ();
    j.limits = std::pair{-1.0, 1.0};
  }
  j.confidence = confidence;
  j.source = "geometric:whole-symmetry";
  return j;
}

std::vector<AssemblyPart> boxes(const std::vector<std::string>& names) {
  std::vector<AssemblyPart> parts;
  double z = 0.0;
  for (const auto& name : names) {
    const mesh::TriMesh box = test_support::box_mesh(Vec3(0.1, 0.1, 0.1));
    parts.push_back(test_support::make_part(
        name, test_support::transformed(box, Eigen::Isometry3d(Eigen::Translation3d(0, 0, z)))));
    z += 0.1;
  }
  return parts;
}

// A physics term that counts its evaluations and answers `pass` for every
// hypothesis with movable joints.
struct CountingScreen {
  int evaluations = 0;
  int builds = 0;
  PlausibilityServices services(const fs::path& root, double pass = 1.0) {
    return {.engine_available = [this] { return ++evaluations, true; },
            .build_urdf = [this](std::vector<AssemblyPart>&, const std::vector<JointPrediction>&, const fs::path&,
                                 const assemble::Services&) { return ++builds, std::string("<robot name=\"hyp\"/>"); },
            .screen =
                [pass](const fs::path&) {
                  validate::SimReport r{.available = true, .engine = "fake"};
                  r.results.push_back({.child = "x", .passed = pass >= 1.0});
                  return r;
                },
            .temp_root = root};
  }
};

TEST(HypothesisSearch, DemotesTheUncertainJointsWorthDemoting) {
  const std::vector<JointPrediction> joints = {
      joint("A", JointKind::REVOLUTE, 0.5), joint("B", JointKind::REVOLUTE, 0.95), joint("C", JointKind::FIXED, 0.6)};
  const auto before = joints;
  for (const int beam : {1, 4}) {
    SCOPED_TRACE(beam);
    const HypothesisResult best = search_best({}, joints, {.beam = beam});
    EXPECT_NEAR(best.score, 1.9, 1e-12);
    EXPECT_EQ(best.n_movable, 1);
    EXPECT_FALSE(best.sim_pass.has_value());
    ASSERT_EQ(best.joints.size(), 3u);
    const JointPrediction& a = best.joints[0];
    EXPECT_EQ(a.kind, JointKind::FIXED);
    EXPECT_FALSE(a.axis.has_value());
    EXPECT_FALSE(a.limits.has_value());
    EXPECT_EQ(a.source, "search:demoted");
    EXPECT_EQ(a.confidence, 0.5);
    EXPECT_EQ(best.joints[1], joints[1]);
    EXPECT_EQ(best.joints[2], joints[2]);
    EXPECT_EQ(joints, before);  // the caller's list is never changed
  }
  // The unchanged list's reward, for reference: 0.5 + 0.95 + 0.6 - 2 x 0.15.
  const auto baseline = detail::baseline_kinds(joints);
  EXPECT_NEAR(detail::confidence_agreement(joints, baseline) - DOF_PENALTY * n_movable(joints), 1.75, 1e-12);
}

TEST(HypothesisSearch, CandidatesAndWhatStays) {
  TempDir tmp;
  struct Case {
    const char* label;
    std::vector<JointPrediction> joints;
    int evaluations;  // 1 + beam x candidates, beam 4 (each step keeps at most 2 x beam states)
    int n_movable;
  };
  const Case cases[] = {
      {"0.7 stays movable", {joint("A", JointKind::REVOLUTE, 0.7)}, 2, 1},
      {"0.85 is no candidate", {joint("A", JointKind::REVOLUTE, 0.85)}, 1, 1},
      {"0.8499 is one", {joint("A", JointKind::PRISMATIC, 0.8499)}, 2, 1},
      {"continuous joints are candidates",
       {joint("A", JointKind::CONTINUOUS, 0.9), joint("B", JointKind::CONTINUOUS, 0.1)},
       2,
       1},
      {"spherical, planar and screw never",
       {joint("A", JointKind::SPHERICAL, 0.1), joint("B", JointKind::PLANAR, 0.1), joint("C", JointKind::SCREW, 0.1)},
       1,
       0},
      {"two candidates", {joint("A", JointKind::REVOLUTE, 0.7), joint("B", JointKind::REVOLUTE, 0.8)}, 1 + 1 + 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CountingScreen counting;
    const HypothesisResult best = search_best({}, c.joints, {.use_sim = true}, counting.services(tmp.path()));
    EXPECT_EQ(counting.evaluations, c.evaluations);
    EXPECT_EQ(best.n_movable, c.n_movable);
    // The physics term passes every hypothesis: it adds the full bonus and
    // changes no decision.
    EXPECT_EQ(best.sim_pass, 1.0);
    const HypothesisResult plain = search_best({}, c.joints);
    EXPECT_NEAR(best.score, plain.score + SIM_BONUS, 1e-12);
    EXPECT_EQ(best.joints, plain.joints);
  }
}

TEST(HypothesisSearch, EmptyListsBeamsAndMissingEngines) {
  TempDir tmp;
  const HypothesisResult empty = search_best({}, {});
  EXPECT_TRUE(empty.joints.empty());
  EXPECT_EQ(empty.score, 0.0);
  EXPECT_EQ(empty.n_movable, 0);
  EXPECT_FALSE(empty.sim_pass.has_value());
  CountingScreen counting;
  const HypothesisResult simulated = search_best({}, {}, {.use_sim = true}, counting.services(tmp.path()));
  EXPECT_EQ(simulated.sim_pass, 1.0);
  EXPECT_EQ(simulated.score, SIM_BONUS);
  EXPECT_EQ(counting.builds, 0);

  const std::vector<JointPrediction> uncertain = {joint("A", JointKind::REVOLUTE, 0.5)};
  EXPECT_THROW(search_best({}, uncertain, {.beam = 0}), std::invalid_argument);
  EXPECT_NO_THROW(search_best({}, {joint("A", JointKind::REVOLUTE, 0.9)}, {.beam = 0}));

  PlausibilityServices no_engine = counting.services(tmp.path());
  no_engine.engine_available = [] { return false; };
  const HypothesisResult without = search_best({}, uncertain, {.use_sim = true}, no_engine);
  const HypothesisResult plain = search_best({}, uncertain);
  EXPECT_EQ(without.joints, plain.joints);
  EXPECT_EQ(without.score, plain.score);
  EXPECT_FALSE(without.sim_pass.has_value());
}

TEST(HypothesisSearch, ThePhysicsTermCanOutweighConfidence) {
  // A hinge of confidence 0.7 stays movable on confidence alone (0.55 against
  // 0.3); a screen that fails it makes the fixed hypothesis win.
  TempDir tmp;
  CountingScreen counting;
  const std::vector<JointPrediction> joints = {joint("A", JointKind::REVOLUTE, 0.7)};
  const HypothesisResult best = search_best({}, joints, {.use_sim = true}, counting.services(tmp.path(), 0.0));
  EXPECT_EQ(best.joints[0].kind, JointKind::FIXED);
  EXPECT_EQ(best.sim_pass, 1.0);  // nothing movable: the full pass fraction
  EXPECT_NEAR(best.score, 0.3 + 1.0, 1e-12);
}

TEST(SimPlausibility, AnswersAndCleansUp) {
  TempDir tmp;
  const fs::path root = tmp.path() / "tmp";
  fs::create_directories(root);
  const std::vector<JointPrediction> two = {joint("A", JointKind::REVOLUTE, 0.5), joint("B", JointKind::REVOLUTE, 0.5)};
  std::vector<fs::path> dirs;
  const auto services = [&](std::vector<bool> passed, bool throws = false, bool engine = true) {
    return PlausibilityServices{
        .engine_available = [engine] { return engine; },
        .build_urdf = [&dirs, throws](std::vector<AssemblyPart>&, const std::vector<JointPrediction>&,
                                      const fs::path& mesh_dir, const assemble::Services&) -> std::string {
          dirs.push_back(mesh_dir.parent_path());
          fs::create_directories(mesh_dir);
          if (throws) throw std::runtime_error("build failed");
          return "<robot name=\"hyp\"/>";
        },
        .screen =
            [passed](const fs::path& urdf) {
              validate::SimReport r{.available = true, .engine = "fake"};
              EXPECT_EQ(urdf.filename(), "hyp.urdf");
              EXPECT_TRUE(fs::is_regular_file(urdf));
              struct stat st {};
              EXPECT_EQ(::stat(urdf.parent_path().c_str(), &st), 0);
              EXPECT_EQ(st.st_mode & 0777, 0700u);
              for (const bool p : passed) r.results.push_back({.child = "x", .passed = p});
              return r;
            },
        .temp_root = root};
  };
  struct Case {
    const char* label;
    std::vector<JointPrediction> joints;
    PlausibilityServices services;
    std::optional<double> expected;
    bool built;
  };
  const Case cases[] = {
      {"no engine, even with nothing movable",
       {joint("A", JointKind::FIXED, 1.0)},
       services({}, false, false),
       std::nullopt,
       false},
      {"nothing movable",
       {joint("A", JointKind::FIXED, 1.0), joint("B", JointKind::SPHERICAL, 0.2)},
       services({}),
       1.0,
       false},
      {"one of two passing", two, services({true, false}), 0.5, true},
      {"no results", two, services({}), std::nullopt, true},
      {"the builder throws", two, services({true}, true), std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dirs.clear();
    EXPECT_EQ(sim_plausibility({}, c.joints, c.services), c.expected);
    EXPECT_EQ(dirs.size(), c.built ? 1u : 0u);
    // Nothing is left behind, on every path.
    EXPECT_TRUE(fs::is_empty(root));
  }
}

TEST(SimPlausibility, RealBuildAndScreenOnACopyOfTheParts) {
  ASSERT_TRUE(validate::simulate_available());
  TempDir tmp;
  std::vector<AssemblyPart> parts = boxes({"base", "arm", "tip"});
  // A collision file of the part's own travels into the private folder.
  const fs::path collision = tmp.path() / "elsewhere/arm_collision.stl";
  fs::create_directories(collision.parent_path());
  mesh::export_stl(test_support::transformed(test_support::box_mesh(Vec3(0.1, 0.1, 0.1)),
                                             Eigen::Isometry3d(Eigen::Translation3d(0, 0, 0.1))),
                   collision);
  parts[1].mesh.collision_paths = {collision};
  const auto before = parts;
  std::vector<JointPrediction> joints = {joint("arm", JointKind::REVOLUTE, 0.5), joint("tip", JointKind::FIXED, 1.0)};
  joints[0].origin_xyz = Vec3(0, 0, 0.05);
  joints[1].parent = "arm";
  PlausibilityServices services = default_plausibility_services();
  services.temp_root = tmp.path() / "tmp";
  fs::create_directories(*services.temp_root);
  std::optional<validate::SimReport> last;
  services.screen = [&](const fs::path& urdf) { return *(last = validate::simulate_urdf(urdf)); };
  EXPECT_EQ(sim_plausibility(parts, joints, services), 1.0);
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(last->available) << last->error;
  EXPECT_EQ(last->results.size(), 1u);
  EXPECT_EQ(parts, before);  // no visual path into the removed folder
  EXPECT_TRUE(fs::is_empty(*services.temp_root));
}

TEST(HypothesisSearch, EveryHypothesisIsTheRobotAFreshBuildWouldWrite) {
  // The search builds all its hypotheses on one copy of the parts and keeps
  // their mass properties: the descriptions are those sim_plausibility
  // writes from the caller's parts.
  TempDir tmp;
  const std::vector<AssemblyPart> parts = boxes({"base", "arm", "hand"});
  std::vector<JointPrediction> joints = {joint("arm", JointKind::REVOLUTE, 0.7),
                                         joint("hand", JointKind::REVOLUTE, 0.8)};
  joints[1].parent = "arm";
  std::map<std::string, std::string> written;  // movable children -> URDF text
  PlausibilityServices services = default_plausibility_services();
  services.engine_available = [] { return true; };
  services.temp_root = tmp.path();
  services.build_urdf = [&](std::vector<AssemblyPart>& ps, const std::vector<JointPrediction>& js,
                            const fs::path& mesh_dir, const assemble::Services& assembly) {
    std::string key;
    for (const auto& j : js) key += is_movable(j.kind) ? j.child + " " : "";
    return written[key] = default_plausibility_services().build_urdf(ps, js, mesh_dir, assembly);
  };
  services.screen = [](const fs::path&) {
    validate::SimReport r{.available = true, .engine = "fake"};
    r.results.push_back({.child = "x"});
    return r;
  };
  search_best(parts, joints, {.use_sim = true}, services);
  ASSERT_EQ(written.size(), 3u);  // both, hand alone, arm alone
  for (const auto& [key, text] : written) {
    SCOPED_TRACE(key);
    std::vector<JointPrediction> js = joints;
    for (auto& j : js) {
      if (key.find(j.child) == std::string::npos)
        j.kind = JointKind::FIXED, j.axis.reset(), j.limits.reset(), j.source = "search:demoted";
    }
    std::string fresh;
    PlausibilityServices once = services;
    once.build_urdf = [&](std::vector<AssemblyPart>& ps, const std::vector<JointPrediction>& j2,
                          const fs::path& mesh_dir, const assemble::Services& assembly) {
      return fresh = default_plausibility_services().build_urdf(ps, j2, mesh_dir, assembly);
    };
    EXPECT_EQ(sim_plausibility(parts, js, once), 1.0);
    EXPECT_EQ(fresh, text);
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
}  // namespace vantorel::search
