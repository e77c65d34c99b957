#include "vantorel/validate/screen.h"

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

namespace vantorel::validate {
namespace {

using Positions = std::map<int, double>;

// A scripted engine: joint positions are remembered, the child moves along x
// by its joint value unless a test says otherwise, and contacts come from a
// function of the positions.
class FakeEngine final : public ScreenEngine {
 public:
  explicit FakeEngine(std::vector<EngineJoint> joints) : joints_(std::move(joints)) {}
  const std::vector<EngineJoint>& joints() const override { return joints_; }
  void reset_joint(int ji, double q) override {
    if (fail_on_reset && fail_on_reset(ji)) throw std::runtime_error("engine refused joint " + std::to_string(ji));
    q_[ji] = q;
    resets.emplace_back(ji, q);
  }
  LinkState link_state(int ji) override {
    if (state) return state(ji, q_);
    LinkState s;
    s.com.x() = q_[ji];
    return s;
  }
  std::vector<ContactPoint> closest_points(int) override {
    if (contacts) return contacts(q_);
    return {};
  }
  double position(int ji) { return q_[ji]; }
  // The values joint `ji` was placed at, in order.
  std::vector<double> placed(int ji) const {
    std::vector<double> out;
    for (const auto& [j, q] : resets) {
      if (j == ji) out.push_back(q);
    }
    return out;
  }

  std::function<LinkState(int, Positions&)> state;
  std::function<std::vector<ContactPoint>(Positions&)> contacts;
  std::function<bool(int)> fail_on_reset;
  std::vector<std::pair<int, double>> resets;

 private:
  std::vector<EngineJoint> joints_;
  Positions q_;
};

EngineJoint joint(std::string child, std::string kind, double lower, double upper, int parent = -1) {
  return EngineJoint{.name = "j_" + child, .child = child, .kind = std::move(kind), .lower = lower, .upper = upper,
                     .parent = parent};
}

// Link 0 ("arm") on the base; link 1 ("other") beside it on the base.
std::vector<EngineJoint> two_links(double lower, double upper, std::string kind = "revolute") {
  return {joint("arm", kind, lower, upper), joint("other", "fixed", 0, 0)};
}

ParentMap parents_of(const std::vector<EngineJoint>& joints) {
  ParentMap parent_of;
  for (std::size_t i = 0; i < joints.size(); ++i) parent_of[static_cast<int>(i)] = joints[i].parent;
  return parent_of;
}

SimJointResult screen(FakeEngine& engine, const ScreenSettings& settings = {}, bool estimate = false) {
  return screen_joint(engine, 0, engine.joints()[0], parents_of(engine.joints()), settings, estimate);
}

TEST(Screen, SamplesSpreadOverTheRangeOrOverOneEitherSideWithoutOne) {
  FakeEngine reversed(two_links(0.0, -1.0));
  screen(reversed);
  const std::vector<double> placed = reversed.placed(0);
  ASSERT_GE(placed.size(), 7u);
  const double expected[] = {-1.0, -2.0 / 3, -1.0 / 3, 0.0, 1.0 / 3, 2.0 / 3, 1.0};
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(placed[static_cast<std::size_t>(i)], expected[i], 1e-15) << i;
  // Neutral 0.0 and an unclamped probe of 0.087 rad follow.
  EXPECT_EQ(placed[7], 0.0);
  EXPECT_EQ(placed[8], 0.087);

  FakeEngine ranged(two_links(-2.0, 1.0));
  screen(ranged, {.samples = 4});
  const std::vector<double> four = ranged.placed(0);
  EXPECT_EQ(std::vector<double>(four.begin(), four.begin() + 4), (std::vector<double>{-2.0, -1.0, 0.0, 1.0}));
}

TEST(Screen, AJointWithoutTravelMovesNothing) {
  FakeEngine engine(two_links(0.4, 0.4));
  const SimJointResult r = screen(engine);
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.reason, FAULT_NO_MOTION);
  EXPECT_EQ(r.motion, 0.0);
  EXPECT_EQ(engine.placed(0), (std::vector<double>{0.4, 0.0}));
}

TEST(Screen, NeutralValueAndProbe) {
  struct Case {
    const char* name;
    std::string kind;
    double lower, upper;
    double neutral, probe;
  };
  const std::vector<Case> cases = {
      {"zero outside the range", "revolute", 0.5, 1.5, 1.0, 1.087},
      {"probe clamped to the range", "revolute", -1.0, 0.0, 0.0, 0.0},
      {"prismatic", "prismatic", -0.1, 0.1, 0.0, 0.002},
      {"continuous without a range", "continuous", 0.0, -1.0, 0.0, 0.087},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine engine(two_links(c.lower, c.upper, c.kind));
    screen(engine);
    const std::vector<double> placed = engine.placed(0);
    ASSERT_EQ(placed.size(), 10u);  // 7 samples, neutral, probe, back to 0
    EXPECT_EQ(placed[7], c.neutral);
    EXPECT_EQ(placed[8], c.probe);
    EXPECT_EQ(placed[9], 0.0);
  }
}

TEST(Screen, OnlyOverlapGrowthBeyondTheToleranceIsACollision) {
  struct Case {
    const char* name;
    double at_neutral, at_probe;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"5 mm grows to 5.5 mm", 0.005, 0.0055, true},
      {"none grows to 1.2 mm", 0.0, 0.0012, false},
      {"none grows to 0.9 mm", 0.0, 0.0009, true},
      {"7 mm shrinks to 2 mm", 0.007, 0.002, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine engine(two_links(-1.0, 1.0));
    engine.contacts = [&](Positions& q) {
      const double depth = q[0] == 0.0 ? c.at_neutral : c.at_probe;
      if (depth == 0.0) return std::vector<ContactPoint>{};
      return std::vector<ContactPoint>{{1, 0, -depth}};
    };
    const SimJointResult r = screen(engine);
    EXPECT_EQ(r.passed, c.passes);
    EXPECT_EQ(r.reason, c.passes ? "" : std::string(FAULT_SELF_COLLISION));
    EXPECT_NEAR(r.motion, 2.0, 1e-12);  // the child travels 2 m along x over [-1, 1]
  }
}

TEST(Screen, ContactsWithTheParentAndTheChildsChildrenNeverCount) {
  // 0: arm on the base; 1: hand on the arm; 2: a sibling of the arm on the
  // base; 3: a finger on the hand.
  const std::vector<EngineJoint> joints = {joint("arm", "revolute", -1, 1), joint("hand", "fixed", 0, 0, 0),
                                           joint("sibling", "fixed", 0, 0), joint("finger", "fixed", 0, 0, 1)};
  FakeEngine engine(joints);
  engine.contacts = [](Positions&) {
    return std::vector<ContactPoint>{{0, -1, -0.5},  {1, 0, -0.5},   {0, 2, -0.002}, {2, 0, -0.003},
                                     {0, 3, -0.004}, {0, 3, -0.001}, {0, 2, 0.0},    {1, 2, -0.9}};
  };
  const PenetrationMap pen = child_penetrations(engine, 0, 0.3, parents_of(joints));
  // The sibling keeps its deepest record; the grandchild is not adjacent;
  // a record at distance 0 and records between other links are ignored.
  EXPECT_EQ(pen, (PenetrationMap{{2, 0.003}, {3, 0.004}}));
  EXPECT_EQ(engine.position(0), 0.3);
}

TEST(Screen, InstabilityEndsTheScreenAtTheFirstBadSample) {
  FakeEngine engine(two_links(-1.0, 1.0));
  engine.state = [](int, Positions& q) {
    LinkState s;
    s.com.x() = q[0] > 0.2 ? std::numeric_limits<double>::quiet_NaN() : q[0];
    return s;
  };
  const SimJointResult r = screen(engine, {}, /*estimate=*/true);
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.reason, FAULT_INSTABILITY);
  EXPECT_EQ(r.motion, 0.0);
  EXPECT_FALSE(r.suggested_limits.has_value());
  EXPECT_EQ(engine.position(0), 0.0);
}

TEST(Screen, TurningAboutItsOwnCentreOfMassIsMotion) {
  FakeEngine engine(two_links(-1.0, 1.0));
  engine.state = [](int, Positions& q) {
    LinkState s;  // the centre stays; the link turns about z by q
    s.orn = Eigen::Vector4d(0, 0, std::sin(q[0] / 2), std::cos(q[0] / 2));
    return s;
  };
  const SimJointResult r = screen(engine);
  EXPECT_TRUE(r.passed);
  EXPECT_NEAR(r.motion, 2.0, 1e-9);
  const Eigen::Vector4d q(0.1, 0.2, 0.3, std::sqrt(1 - 0.14));
  EXPECT_EQ(quat_angle(q, -q), 0.0);
}

TEST(Screen, SampleCountsThatCannotSpreadAreAnError) {
  for (const int samples : {1, 0, -3}) {
    SCOPED_TRACE(samples);
    FakeEngine ranged(two_links(-1.0, 1.0));
    EXPECT_THROW(screen(ranged, {.samples = samples}), std::invalid_argument);
    // Through the driver the screen is given up, never NaN.
    FakeEngine driven(two_links(-1.0, 1.0));
    const SimReport report = run_screen(driven, {.samples = samples}, "fake");
    EXPECT_FALSE(report.available);
    EXPECT_EQ(report.error, "samples must be at least 2 to spread over a joint's range, got " + std::to_string(samples));
    EXPECT_TRUE(report.results.empty());
  }
  // A joint without travel needs one sample only.
  FakeEngine fixed_range(two_links(0.3, 0.3));
  EXPECT_EQ(screen(fixed_range, {.samples = 1}).reason, FAULT_NO_MOTION);
}

// Sweep table: a revolute joint whose child meets a stop at `stop_neg` or
// `stop_pos` (positions at or beyond which it overlaps 5 mm more than at rest).
struct SweepCase {
  const char* name;
  double lower, upper;
  double stop_neg, stop_pos;
  std::optional<std::pair<double, double>> limits;
  bool bounded;
};

TEST(Screen, LimitSweepTable) {
  const double none = std::numeric_limits<double>::infinity();
  const std::vector<SweepCase> cases = {
      {"nothing in the way", -3.0, 3.0, -none, none, std::pair{-3.0, 3.0}, false},
      {"5th negative step hits", -3.0, 3.0, -0.625, none, std::pair{-0.5, 3.0}, true},
      {"zero lower bound is not swept", 0.0, 1.0, -none, none, std::pair{0.0, 1.0}, false},
      {"positive lower bound sweeps down to its magnitude", 0.2, 1.0, -none, none, std::pair{-0.2, 1.0}, false},
      {"both sides hit at the first step", -3.0, 3.0, -0.125, 0.125, std::pair{0.0, 0.0}, true},
      {"no range", 1.0, -1.0, -none, none, std::nullopt, false},
      {"upper equals lower", 0.5, 0.5, -none, none, std::nullopt, false},
  };
  for (const SweepCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<EngineJoint> joints = two_links(c.lower, c.upper);
    FakeEngine engine(joints);
    int queries = 0;
    engine.contacts = [&](Positions& q) {
      ++queries;
      const bool stopped = q[0] <= c.stop_neg || q[0] >= c.stop_pos;
      // 3 mm at rest everywhere; the stop adds 5 mm.
      return std::vector<ContactPoint>{{0, 1, stopped ? -0.008 : -0.003}};
    };
    const auto [limits, bounded] = sweep_limit_bounds(engine, 0, parents_of(joints), c.lower, c.upper, 0.001);
    EXPECT_EQ(limits, c.limits);
    EXPECT_EQ(bounded, c.bounded);
    EXPECT_EQ(engine.position(0), 0.0);
    if (!c.limits) {
      EXPECT_EQ(queries, 0);
    }
  }
  // Every step of a free side is tested: +-0.125, +-0.25, ... +-3.0.
  FakeEngine free_engine(two_links(-3.0, 3.0));
  sweep_limit_bounds(free_engine, 0, parents_of(free_engine.joints()), -3.0, 3.0, 0.001);
  const std::vector<double> placed = free_engine.placed(0);
  ASSERT_EQ(placed.size(), 50u);  // rest, 24 a side, back to 0
  for (int k = 1; k <= 24; ++k) {
    EXPECT_DOUBLE_EQ(placed[static_cast<std::size_t>(k)], -0.125 * k);
    EXPECT_DOUBLE_EQ(placed[static_cast<std::size_t>(24 + k)], 0.125 * k);
  }
}

TEST(Screen, TheDriverSweepsOnlyNamedRevoluteAndPrismaticJoints) {
  const std::vector<EngineJoint> joints = {joint("hinge", "revolute", -1, 1), joint("slide", "prismatic", -0.05, 0.05),
                                           joint("spin", "continuous", 0, -1), joint("weld", "fixed", 0, 0),
                                           joint("unnamed", "revolute", -1, 1)};
  FakeEngine engine(joints);
  const SimReport report =
      run_screen(engine, {.estimate_limits_for = {"hinge", "slide", "spin", "weld", "nobody"}}, "fake");
  ASSERT_TRUE(report.available) << report.error;
  EXPECT_EQ(report.engine, "fake");
  ASSERT_EQ(report.results.size(), 4u);  // the fixed joint has no entry
  EXPECT_EQ(report.results[0].suggested_limits, (std::pair{-1.0, 1.0}));
  EXPECT_EQ(report.results[1].suggested_limits, (std::pair{-0.05, 0.05}));
  EXPECT_EQ(report.results[2].child, "spin");
  EXPECT_FALSE(report.results[2].suggested_limits.has_value());  // continuous: never swept
  EXPECT_FALSE(report.results[3].suggested_limits.has_value());  // not asked for
  // A prismatic sweep steps in metres.
  const std::vector<double> slide = engine.placed(1);
  EXPECT_DOUBLE_EQ(slide[slide.size() - 2], 0.05);
  EXPECT_DOUBLE_EQ(slide[11], -0.05 / 24);
  // Every screened joint ends at 0.0.
  for (int ji = 0; ji < 5; ++ji) EXPECT_EQ(engine.position(ji), 0.0) << ji;
}

TEST(Screen, ASelfCollisionFailureStillCarriesTheSweep) {
  FakeEngine engine(two_links(-3.0, 3.0));
  engine.contacts = [](Positions& q) { return std::vector<ContactPoint>{{0, 1, q[0] > 0.05 ? -0.01 : 0.0}}; };
  const SimJointResult r = screen(engine, {}, /*estimate=*/true);
  EXPECT_EQ(r.reason, FAULT_SELF_COLLISION);
  EXPECT_EQ(r.suggested_limits, (std::pair{-3.0, 0.0}));
  EXPECT_TRUE(r.limits_bounded);
}

TEST(Screen, AnErrorOnTheLastJointDropsEveryEntry) {
  const std::vector<EngineJoint> joints = {joint("a", "revolute", -1, 1), joint("b", "revolute", -1, 1),
                                           joint("c", "prismatic", -1, 1)};
  FakeEngine engine(joints);
  engine.fail_on_reset = [](int ji) { return ji == 2; };
  const SimReport report = run_screen(engine, {}, "fake");
  EXPECT_FALSE(report.available);
  EXPECT_EQ(report.engine, "fake");
  EXPECT_EQ(report.error, "engine refused joint 2");
  EXPECT_TRUE(report.results.empty());
  // A failing collision query only clears the probe.
  FakeEngine blind(two_links(-1, 1));
  blind.contacts = [](Positions&) -> std::vector<ContactPoint> { throw std::runtime_error("no contacts"); };
  const SimJointResult r = screen(blind, {}, /*estimate=*/true);
  EXPECT_TRUE(r.passed);
  EXPECT_FALSE(r.suggested_limits.has_value());
  EXPECT_EQ(blind.position(0), 0.0);
}

TEST(Screen, SettingsTravelWhole) {
  const ScreenSettings settings{.samples = 9, .motion_eps = 0.25, .penetration_tol = 1e-5,
                                .estimate_limits_for = {"b", "a"}};
  const ScreenSettings back = to_json(settings).get<ScreenSettings>();
  EXPECT_EQ(back.samples, 9);
  EXPECT_EQ(back.motion_eps, 0.25);
  EXPECT_EQ(back.penetration_tol, 1e-5);
  EXPECT_EQ(back.estimate_limits_for, settings.estimate_limits_for);
}

}  // namespace
}  // namespace vantorel::validate
