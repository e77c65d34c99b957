// The finish's use of export validation: the simulation repair and the
// round trip as the default seam wires them, on generated robots through the
// real exporters and the physics worker, and the finish's own warnings about
// what the screen could not judge.

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/finish/fixtures_test.h"
#include "vantorel/review/rows.h"
#include "vantorel/util/files.h"
#include "vantorel/validate/roundtrip.h"
#include "vantorel/validate/simulate.h"

namespace vantorel::finish {
namespace {

namespace fs = std::filesystem;
using models::JointPrediction;
using testing::arm_joints;
using testing::arm_parts;
using testing::box_part;
using testing::recording_services;

std::string lines(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& l : v) out += l + "\n";
  return out;
}

// The screen's report of the arm's hinge: the reach its sweep found, bounded
// only when the screen was asked to sweep it.
SimReport swept_arm(const std::string& engine, std::pair<double, double> reach, bool swept) {
  SimReport r{.available = true, .engine = engine};
  r.results.push_back(
      {.joint_name = "j_arm", .child = "arm", .kind = "revolute", .suggested_limits = reach, .limits_bounded = swept});
  return r;
}

bool has_line(const std::vector<std::string>& v, const std::string& line) {
  return std::find(v.begin(), v.end(), line) != v.end();
}

TEST(FinishValidation, TheDefaultSeamOffersRepairAndRoundTrip) {
  PipelineOptions options;
  options.verify_roundtrip = true;
  options.sim_repair = true;
  options.sim_demote = true;
  EXPECT_EQ(lines(unavailable_requests(options, default_finish_services())), "");
}

TEST(FinishValidation, ARepairJudgedByNoScreenIsSaidToBeUnverified) {
  test_support::TempDir tmp;
  std::vector<std::string> calls;
  auto services = recording_services(calls);
  services.simulate_urdf = [](const Path&, const std::set<std::string>&) {
    SimReport r{.available = true, .engine = "fake"};
    r.results.push_back({.joint_name = "j_arm",
                         .child = "arm",
                         .kind = "revolute",
                         .passed = false,
                         .reason = "no-motion: joint produces no child movement"});
    return r;
  };
  services.repair_with_sim = [](Joints& js, const Path&, const SimReport&, const ReexportFn& reexport, bool,
                                const Parts&) {
    js[0].kind = models::JointKind::FIXED;
    reexport(js);
    return std::make_pair(
        RepairReport{.applied = true, .passes = 1, .actions = {}, .remaining_failures = 0},
        SimReport{.available = false, .engine = "mujoco", .error = "physics worker crashed: signal 11"});
  };
  PipelineOptions options;
  options.sim_repair = true;
  options.sim_estimate_limits = false;
  auto parts = arm_parts();
  const auto r = finalize("arm", parts, arm_joints(), tmp.path(), options, std::nullopt, std::nullopt, services);
  ASSERT_TRUE(r.sim_repair.has_value());
  EXPECT_EQ(r.sim_repair->at("remaining_failures"), 0);
  EXPECT_TRUE(has_line(r.validation_warnings,
                       "[WARNING] simulation repair: the last re-screen was unavailable (physics worker crashed: "
                       "signal 11); the repaired joints are unverified"))
      << lines(r.validation_warnings);
}

// A screen MuJoCo could not run leaves every placeholder range and every
// joint unscreened: the warnings say so, with the worker's own words. One
// whose sweep ran, but not the screen of the URDF rewritten with its ranges,
// says that those ranges are written unconfirmed, and one whose sweep bounded
// nothing claims no range; a screen that ran says nothing of the kind.
TEST(FinishValidation, AScreenThatCouldNotRunIsSaid) {
  const SimReport crashed{.available = false, .engine = "mujoco", .error = "physics worker crashed: signal 11"};
  const struct {
    const char* label;
    bool first_runs;
    bool second_runs;
    bool sweep_bounds;
    bool prior_range;  // the hinge carries a prior's range, else none (swept over a whole turn)
    std::string said;  // the one line that names the screen's failure
  } cases[] = {
      {"the screen ran", true, true, true, true, ""},
      {"the worker crashed", false, false, true, true,
       "[WARNING] simulation: sim validation skipped (mujoco): physics worker crashed: signal 11; no joint was "
       "screened in MuJoCo and no range was found by its self-collision sweep"},
      {"the worker crashed after the sweep", true, false, true, true,
       "[WARNING] simulation: the screen of the URDF rewritten with its ranges could not run (sim validation "
       "skipped (mujoco): physics worker crashed: signal 11): the ranges its first run's self-collision sweep "
       "found are written unconfirmed"},
      {"the worker crashed after a sweep that bounded nothing", true, false, false, false,
       "[WARNING] simulation: the screen of the URDF rewritten after its first run could not run (sim validation "
       "skipped (mujoco): physics worker crashed: signal 11): its self-collision sweep found no range, and the "
       "joints as written were not screened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir tmp;
    std::vector<std::string> calls;
    auto services = recording_services(calls);
    int screens = 0;
    services.simulate_urdf = [&](const Path&, const std::set<std::string>& sweep) {
      if (!((screens++ == 0) ? c.first_runs : c.second_runs)) return crashed;
      return swept_arm("mujoco", {0.0, 0.5}, c.sweep_bounds && !sweep.empty());
    };
    auto parts = arm_parts();
    auto joints = arm_joints();
    if (c.prior_range) {
      joints[0].limits = std::make_pair(-1.0, 1.0);
      joints[0].limits_source = "corpus:motion(arm)";
    }
    const auto r = finalize("arm", parts, joints, tmp.path(), PipelineOptions{}, std::nullopt, std::nullopt, services);
    const auto naming = std::ranges::count_if(r.validation_warnings, [](const std::string& w) {
      return w.find("sim validation skipped") != w.npos;
    });
    EXPECT_EQ(naming, c.said.empty() ? 0 : 1) << lines(r.validation_warnings);
    if (!c.said.empty()) {
      EXPECT_TRUE(has_line(r.validation_warnings, c.said)) << lines(r.validation_warnings);
    }
  }
}

TEST(FinishValidation, LinksOverlappingAtRestKeepTheJointMovable) {
  test_support::TempDir tmp;
  std::vector<std::string> calls;
  auto services = recording_services(calls);
  services.simulate_urdf = [](const Path&, const std::set<std::string>& sweep) {
    return swept_arm("fake", {0.0, 0.0}, !sweep.empty());
  };
  auto parts = arm_parts();
  auto joints = arm_joints();
  joints[0].limits = std::make_pair(-0.5, 0.5);
  const auto r = finalize("arm", parts, joints, tmp.path(), PipelineOptions{}, std::nullopt, std::nullopt, services);
  EXPECT_EQ(joints[0].limits, std::make_pair(-0.5, 0.5));
  EXPECT_EQ(r.joints[0].limits, std::make_pair(-0.5, 0.5));
  EXPECT_NE(util::read_text_file(r.urdf_path).find("lower=\"-0.5\" upper=\"0.5\""), std::string::npos);
  EXPECT_TRUE(has_line(r.validation_warnings,
                       "[WARNING] simulation limit sweep: joint 'j_arm' collides at its first step both ways (its "
                       "child 'arm' overlaps another link at rest); its limits are kept"))
      << lines(r.validation_warnings);
}

// A limit a person set is theirs: a sweep that would narrow it leaves it as
// it is and says so, while a corpus prior on the same sweep is narrowed as
// before. The edited row keeps the limits source of the prior it replaced
// (an edited panda_link6 of [-1.5, 1.0] came out [0, 1]).
TEST(FinishValidation, UserLimitsAreKeptWhenTheSweepWouldNarrowThem) {
  struct Case {
    const char* label;
    bool edited;  // through a review row whose snapshot held the prior
    std::pair<double, double> expected;
  };
  const Case cases[] = {
      {"a prior's limits edited in the review", true, {-1.5, 1.0}},
      {"the prior itself", false, {0.0, 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir tmp;
    std::vector<std::string> calls;
    std::set<std::string> swept;
    auto services = recording_services(calls);
    services.simulate_urdf = [&swept](const Path&, const std::set<std::string>& sweep) {
      if (!sweep.empty()) swept = sweep;
      return swept_arm("fake", {0.0, 0.5}, !sweep.empty());
    };
    auto parts = arm_parts();
    auto joints = arm_joints();
    joints[0].limits = std::make_pair(-1.0, 1.0);
    joints[0].limits_source = "corpus:motion(arm)";
    if (c.edited) {
      review::JointReview row = review::row_from_prediction(joints[0], {});
      row.limits = std::vector<double>{-1.5, 1.0};
      joints[0] = review::to_prediction(row);
    }
    const auto r = finalize("arm", parts, joints, tmp.path(), PipelineOptions{}, std::nullopt, std::nullopt, services);
    EXPECT_EQ(swept, std::set<std::string>{"arm"});  // swept either way
    EXPECT_EQ(r.joints[0].limits, c.expected);
    const bool told = has_line(r.validation_warnings,
                               "[WARNING] simulation limit sweep: joint 'j_arm' (child 'arm') user limit kept [-1.5, "
                               "1.0]; the sweep found contact at 0.0 and 0.5");
    EXPECT_EQ(told, c.edited) << lines(r.validation_warnings);
    if (c.edited) {
      EXPECT_NE(util::read_text_file(r.urdf_path).find("lower=\"-1.5\""), std::string::npos);
    }
  }
}

// A prior the conversion's sweep narrowed comes back through an unchanged
// review with the clamp in its source: the finish keeps that range rather
// than narrow it a second time.
TEST(FinishValidation, APriorTheSweepNarrowedIsNotNarrowedAgain) {
  test_support::TempDir tmp;
  std::vector<std::string> calls;
  std::set<std::string> swept;
  auto services = recording_services(calls);
  services.simulate_urdf = [&swept](const Path&, const std::set<std::string>& sweep) {
    swept.insert(sweep.begin(), sweep.end());
    return swept_arm("fake", {0.0, 0.3}, !sweep.empty());
  };
  auto parts = arm_parts();
  auto joints = arm_joints();
  joints[0].limits = std::make_pair(-1.0, 0.5);
  joints[0].limits_source = "corpus:motion(arm)+sim:self-collision-clamped";
  const auto r = finalize("arm", parts, joints, tmp.path(), PipelineOptions{}, std::nullopt, std::nullopt, services);
  EXPECT_FALSE(swept.contains("arm"));
  EXPECT_EQ(r.joints[0].limits, std::make_pair(-1.0, 0.5));
  EXPECT_EQ(r.joints[0].limits_source, "corpus:motion(arm)+sim:self-collision-clamped");
}

// base, a ball-jointed upper arm, a hinged forearm and a welded tool.
std::pair<std::vector<models::AssemblyPart>, std::vector<JointPrediction>> ball_arm() {
  using models::JointKind;
  using models::Vec3;
  std::vector<models::AssemblyPart> parts = {box_part("base", Vec3(0, 0, 0.05), Vec3(0.3, 0.3, 0.1)),
                                             box_part("upper", Vec3(0, 0, 0.25), Vec3(0.06, 0.06, 0.3)),
                                             box_part("fore", Vec3(0, 0, 0.55), Vec3(0.05, 0.05, 0.3)),
                                             box_part("tool", Vec3(0, 0, 0.75), Vec3(0.04, 0.04, 0.1))};
  JointPrediction ball = testing::joint("base", "upper", JointKind::SPHERICAL, Vec3(0, 0, 0.1));
  JointPrediction elbow = testing::joint("upper", "fore", JointKind::REVOLUTE, Vec3(0, 0, 0.4));
  elbow.axis = Vec3::UnitY();
  elbow.limits = std::make_pair(-1.0, 1.0);
  return {parts, {ball, elbow, testing::joint("fore", "tool", JointKind::FIXED, Vec3(0, 0, 0.7))}};
}

PipelineOptions every_format() {
  PipelineOptions o;
  o.export_sdf = o.export_world = o.export_usd = o.export_mjcf = o.export_drake = true;
  o.verify_roundtrip = true;
  o.validate_sim = false;
  o.write_zip = false;
  return o;
}

TEST(FinishValidation, EveryFormatRoundTrips) {
  ASSERT_TRUE(validate::simulate_available());
  test_support::TempDir tmp;
  // The URDF spells the ball and planar joints as three joints on two links
  // of their own and the screw as two on one; SDF and USD write them
  // natively (USD the planar one too), MuJoCo compiles the URDF's chains.
  const std::string ball =
      "movable 2 vs URDF 4, link count 4 vs URDF 6 (consistent with the URDF's ball, planar "
      "and screw joint chains)";
  const std::string screw =
      "movable 2 vs URDF 3, link count 4 vs URDF 5 (consistent with the URDF's ball, planar "
      "and screw joint chains)";
  struct Case {
    models::JointKind kind;
    std::string sdf, usd;  // the formats' messages
  };
  const Case cases[] = {
      {models::JointKind::SPHERICAL, ball, ball},
      {models::JointKind::PLANAR, "consistent with URDF", ball},
      {models::JointKind::SCREW, screw, screw},
  };
  for (const Case& c : cases) {
    const std::string kind(models::to_string(c.kind));
    SCOPED_TRACE(kind);
    auto [parts, joints] = ball_arm();
    joints[0].kind = c.kind;
    const fs::path out = tmp.path() / kind;
    const auto r = finalize("bot", parts, joints, out, every_format());
    ASSERT_TRUE(r.roundtrip.has_value());
    const Json& report = *r.roundtrip;
    EXPECT_EQ(report["ok"], true) << report.dump(2);
    EXPECT_EQ(report["notes"], Json::array());
    ASSERT_EQ(report["others"].size(), 4u);
    std::vector<std::string> formats;
    for (const Json& check : report["others"]) formats.push_back(check["format"]);
    EXPECT_EQ(formats, (std::vector<std::string>{"sdf", "mjcf", "usd", "drake"}));
    EXPECT_EQ(report["others"][0]["message"], c.sdf);
    EXPECT_EQ(report["others"][1]["message"], "consistent with URDF");
    EXPECT_EQ(report["others"][2]["message"], c.usd);
    EXPECT_EQ(report["others"][3]["message"], "consistent with URDF");
    for (const auto& w : r.validation_warnings) EXPECT_EQ(w.find("round-trip"), std::string::npos) << w;

    if (c.kind != models::JointKind::SPHERICAL) continue;
    // The SDF loses a link: the round trip says so.
    std::string sdf = util::read_text_file(*r.sdf_path);
    const std::size_t from = sdf.find("<link name=\"tool\">");
    ASSERT_NE(from, std::string::npos);
    sdf.erase(from, sdf.find("</link>", from) + 7 - from);
    util::write_text_file(*r.sdf_path, sdf);
    const validate::RoundTripReport broken = validate::verify_result(r, std::nullopt, false);
    EXPECT_FALSE(broken.ok());
    EXPECT_EQ(broken.notes, std::vector<std::string>{"sdf: link count 3 != URDF 6"});
  }
}

TEST(FinishValidation, LoopJointsKeptBySdfAndUsdRoundTrip) {
  // A loop closed by a hinge and one by a slider: SDF and USD keep both as
  // joints, the URDF tree cuts them, MuJoCo closes them by constraints.
  ASSERT_TRUE(validate::simulate_available());
  using models::JointKind;
  test_support::TempDir tmp;
  auto [parts, joints] = ball_arm();
  joints[0].kind = JointKind::REVOLUTE;
  joints[0].axis = models::Vec3::UnitX();
  joints[0].limits = std::make_pair(-1.0, 1.0);
  JointPrediction hinge = testing::joint("base", "fore", JointKind::REVOLUTE, models::Vec3(0, 0, 0.4));
  hinge.axis = models::Vec3::UnitY();
  hinge.is_loop = true;
  JointPrediction slider = testing::joint("upper", "tool", JointKind::PRISMATIC, models::Vec3(0, 0, 0.7));
  slider.axis = models::Vec3::UnitZ();
  slider.is_loop = true;
  // The two loops make the arm rigid (the hinge's loop holds the forearm's
  // hinge point, which the upper arm's hinge would swing): the motion checks
  // say so, and are not what this test is about.
  FinishServices services = default_finish_services();
  services.verify_result = [](const models::ConversionResult& result, const Path& out_dir) {
    return validate::verify_result(result, out_dir, false);
  };
  const auto r = finalize("bot", parts, joints, tmp.path(), every_format(), std::vector{hinge, slider}, std::nullopt,
                          services);
  ASSERT_TRUE(r.roundtrip.has_value());
  const Json& report = *r.roundtrip;
  EXPECT_EQ(report["ok"], true) << report.dump(2);
  EXPECT_EQ(report["notes"], Json::array());
  ASSERT_EQ(report["others"].size(), 4u);
  const std::string loops = "consistent with URDF (2 loop-closing joint(s) the URDF cuts)";
  EXPECT_EQ(report["others"][0]["message"], loops);
  EXPECT_EQ(report["others"][0]["num_movable"], 4);
  EXPECT_EQ(report["others"][1]["message"], "consistent with URDF");
  EXPECT_EQ(report["others"][2]["message"], loops);
  for (const auto& w : r.validation_warnings) EXPECT_EQ(w.find("round-trip"), std::string::npos) << w;

  // A movable joint more than the loops explain is still a fault.
  std::string sdf = util::read_text_file(*r.sdf_path);
  // The tool's weld (the first fixed joint is the base's weld to the world).
  const std::string fixed = "name=\"j_tool\" type=\"fixed\"";
  const std::size_t at = sdf.find(fixed);
  ASSERT_NE(at, std::string::npos);
  sdf.replace(at, fixed.size(), "name=\"j_tool\" type=\"revolute\"");
  util::write_text_file(*r.sdf_path, sdf);
  const validate::RoundTripReport broken = validate::verify_result(r, std::nullopt, false);
  EXPECT_FALSE(broken.ok());
  ASSERT_EQ(broken.notes.size(), 1u);
  EXPECT_EQ(broken.notes[0],
            "sdf: movable-joint count 5 != URDF 2 (2 of them closing loops); joint into 'tool' is continuous, not fixed");
}

TEST(FinishValidation, RepairTurnsAHingeAwayFromItsSibling) {
  // An arm hinged on a base about +Y stands 1 mm from a post welded to the
  // base: turning it the positive way drives it into the post. The screen
  // flags it, the repair reverses the axis, the re-screen passes.
  ASSERT_TRUE(validate::simulate_available());
  using models::JointKind;
  using models::Vec3;
  test_support::TempDir tmp;
  std::vector<models::AssemblyPart> parts = {box_part("base", Vec3(0, 0, 0.05), Vec3(0.3, 0.3, 0.1)),
                                             box_part("post", Vec3(0.046, 0, 0.25), Vec3(0.05, 0.05, 0.3)),
                                             box_part("arm", Vec3(0, 0, 0.25), Vec3(0.04, 0.04, 0.3))};
  JointPrediction hinge = testing::joint("base", "arm", JointKind::REVOLUTE, Vec3(0, 0, 0.1));
  hinge.axis = Vec3::UnitY();
  hinge.limits = std::make_pair(-1.0, 1.0);
  hinge.source = "brep:coaxial-pair";
  std::vector<JointPrediction> joints = {testing::joint("base", "post", JointKind::FIXED, Vec3(0.046, 0, 0.1)), hinge};
  PipelineOptions options;
  options.sim_repair = true;
  options.sim_estimate_limits = false;
  options.write_zip = false;
  const auto r = finalize("bot", parts, joints, tmp.path(), options);
  ASSERT_TRUE(r.sim_repair.has_value()) << (r.sim_report ? r.sim_report->dump(2) : "no screen");
  EXPECT_EQ(r.sim_repair->at("passes"), 1);
  EXPECT_EQ(r.sim_repair->at("remaining_failures"), 0);
  ASSERT_EQ(r.sim_repair->at("actions").size(), 1u);
  EXPECT_EQ(r.sim_repair->at("actions")[0]["action"], "flip-axis");
  EXPECT_EQ(r.sim_repair->at("actions")[0]["fault"], std::string(validate::FAULT_SELF_COLLISION));
  EXPECT_EQ(joints[1].axis, Vec3(0, -1, 0));
  EXPECT_EQ(joints[1].source, "sim:flip_axis(brep:coaxial-pair)");
  EXPECT_EQ(r.sim_report->at("results")[0]["passed"], true);
  EXPECT_NE(util::read_text_file(r.urdf_path).find("<axis xyz=\"0 -1 0\""), std::string::npos);
}

}  // namespace
}  // namespace vantorel::finish
