// The simulation stage's limit rules: which provenance is authoritative, and
// how sweep findings set, narrow or put back a joint's limits.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "vantorel/assemble/fixtures_test.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/finish/run.h"
#include "vantorel/collision/decompose.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/files.h"
#include "vantorel/util/parallel.h"
#include "test_support/test_support.h"

namespace vantorel::finish {
namespace {

using models::JointKind;
using models::JointPrediction;
using Limits = std::pair<double, double>;

TEST(AuthoritativeLimits, ProvenancePrefixes) {
  const std::pair<const char*, bool> cases[] = {
      {"human:review", true},     {"library:servo", true},       {"multipose:kabsch", true},
      {"vlm:opinion", true},      {"corpus:motion(arm)", true},  {"sim:self-collision-sweep", true},
      {"sw:mate-revolute", true}, {"onshape:mate-slider", true}, {"solidworks:mate-x", true},
      {"calibration:SN-00042", true}, {"brep:limits", false},     {"geometric:guess", false},
      {"corpus:motion", false},
  };
  for (const auto& [provenance, expected] : cases) {
    SCOPED_TRACE(provenance);
    JointPrediction j{.parent = "a", .child = "b", .kind = JointKind::REVOLUTE};
    j.limits = Limits{-1, 1};
    j.limits_source = provenance;
    EXPECT_EQ(has_authoritative_limits(j), expected);
    j.limits_source.reset();
    j.source = provenance;  // the joint's source stands in for a missing limits source
    EXPECT_EQ(has_authoritative_limits(j), expected);
    j.limits_source = "";  // and for an empty one
    EXPECT_EQ(has_authoritative_limits(j), expected);
    j.limits.reset();
    EXPECT_FALSE(has_authoritative_limits(j));
  }
}

TEST(SimLimitEstimates, SweepClampAndRevert) {
  struct Case {
    const char* label;
    std::optional<Limits> limits;
    std::optional<std::string> limits_source;
    bool in_clamp;
    bool widened;
    std::optional<Limits> widened_from;
    std::optional<Limits> suggested;
    bool bounded;
    std::optional<Limits> expected;
    std::optional<std::string> expected_source;
    bool counted;
  };
  const double pi = std::numbers::pi;
  const std::string corpus = "corpus:motion(arm)";
  const Case cases[] = {
      {"bounded sweep sets", Limits{-pi, pi}, std::nullopt, false, true, std::nullopt, Limits{-1.2, 0.8}, true,
       Limits{-1.2, 0.8}, "sim:self-collision-sweep", true},
      {"unbounded sweep reverts to none", Limits{-pi, pi}, std::nullopt, false, true, std::nullopt, Limits{-pi, pi},
       false, std::nullopt, std::nullopt, false},
      {"unbounded sweep reverts to the old range", Limits{-pi, pi}, "brep:x", false, true, Limits{-0.5, 0.5},
       std::nullopt, false, Limits{-0.5, 0.5}, "brep:x", false},
      {"unwidened, unbounded: kept", Limits{-4, 4}, std::nullopt, false, false, std::nullopt, Limits{-4, 4}, false,
       Limits{-4, 4}, std::nullopt, false},
      {"corpus prior narrowed", Limits{-1, 1}, corpus, true, false, std::nullopt, Limits{-0.6, 2.0}, true,
       Limits{-0.6, 1.0}, corpus + "+sim:self-collision-clamped", true},
      {"corpus prior inside the sweep", Limits{-1, 1}, corpus, true, false, std::nullopt, Limits{-2, 2}, true,
       Limits{-1, 1}, corpus, false},
      {"corpus prior, empty intersection", Limits{-1, 1}, corpus, true, false, std::nullopt, Limits{1.5, 2}, true,
       Limits{-1, 1}, corpus, false},
      {"corpus prior, unbounded", Limits{-1, 1}, corpus, true, false, std::nullopt, Limits{-0.1, 0.1}, false,
       Limits{-1, 1}, corpus, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<JointPrediction> joints = {{.parent = "a", .child = "b", .kind = JointKind::REVOLUTE}};
    joints[0].limits = c.limits;
    joints[0].limits_source = c.limits_source;
    SimReport report{.available = true, .engine = "fake"};
    report.results.push_back({.child = "b", .suggested_limits = std::nullopt});  // replaced by the later entry
    report.results.push_back({.child = "b", .suggested_limits = c.suggested, .limits_bounded = c.bounded});
    std::vector<std::pair<std::string, std::optional<Limits>>> original;
    if (c.widened) original.emplace_back("b", c.widened_from);
    std::vector<std::pair<std::string, Limits>> clamp;
    if (c.in_clamp) clamp.emplace_back("b", *c.limits);
    const auto filled = apply_sim_limit_estimates(joints, report, original, clamp);
    EXPECT_EQ(joints[0].limits, c.expected);
    EXPECT_EQ(joints[0].limits_source, c.expected_source);
    EXPECT_EQ(filled, c.counted ? std::vector<std::string>{"b"} : std::vector<std::string>{});
  }
}

TEST(SimLimitEstimates, LinksOverlappingAtRestGiveNoEstimate) {
  // A sweep that collides at its first step both ways stops at (0, 0),
  // bounded: the links overlap at rest. Writing that would lock the joint.
  const double pi = std::numbers::pi;
  const std::string corpus = "corpus:motion(arm)";
  struct Case {
    const char* label;
    std::optional<Limits> limits;
    std::optional<std::string> limits_source;
    bool in_clamp;
    std::optional<std::optional<Limits>> widened_from;
    std::optional<Limits> expected;
  };
  const Case cases[] = {
      {"widened from none", Limits{-pi, pi}, std::nullopt, false, std::optional<Limits>{}, std::nullopt},
      {"widened from a range", Limits{-pi, pi}, "brep:x", false, Limits{-0.5, 0.5}, Limits{-0.5, 0.5}},
      {"not widened", Limits{-4, 4}, std::nullopt, false, std::nullopt, Limits{-4, 4}},
      {"a corpus prior", Limits{-1, 1}, corpus, true, std::nullopt, Limits{-1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<JointPrediction> joints = {{.parent = "a", .child = "b", .kind = JointKind::REVOLUTE}};
    joints[0].limits = c.limits;
    joints[0].limits_source = c.limits_source;
    SimReport report{.available = true, .engine = "fake"};
    report.results.push_back(
        {.joint_name = "j_b", .child = "b", .suggested_limits = Limits{0.0, 0.0}, .limits_bounded = true});
    std::vector<std::pair<std::string, std::optional<Limits>>> original;
    if (c.widened_from) original.emplace_back("b", *c.widened_from);
    std::vector<std::pair<std::string, Limits>> clamp;
    if (c.in_clamp) clamp.emplace_back("b", *c.limits);
    std::vector<std::string> warnings;
    const auto filled = apply_sim_limit_estimates(joints, report, original, clamp, &warnings);
    EXPECT_TRUE(filled.empty());
    EXPECT_EQ(joints[0].limits, c.expected);
    EXPECT_EQ(joints[0].limits_source, c.limits_source);
    EXPECT_EQ(warnings, std::vector<std::string>{"[WARNING] simulation limit sweep: joint 'j_b' collides at its first "
                                                 "step both ways (its child 'b' overlaps another link at rest); its "
                                                 "limits are kept"});
  }
}

TEST(SimLimitEstimates, WideningIsOutwardOnlyAndRevoluteOnly) {
  const double pi = std::numbers::pi;
  struct Case {
    const char* label;
    JointKind kind;
    std::optional<Limits> limits;
    bool in_sweep;
    std::optional<Limits> after;
    bool recorded;
  };
  const Case cases[] = {
      {"no limits", JointKind::REVOLUTE, std::nullopt, true, Limits{-pi, pi}, true},
      {"narrow", JointKind::REVOLUTE, Limits{-0.5, 0.5}, true, Limits{-pi, pi}, true},
      {"one side wide", JointKind::REVOLUTE, Limits{-1.0, 5.0}, true, Limits{-pi, 5.0}, true},
      {"already a half turn", JointKind::REVOLUTE, Limits{-pi, pi}, true, Limits{-pi, pi}, false},
      {"wider", JointKind::REVOLUTE, Limits{-4, 4}, true, Limits{-4, 4}, false},
      {"prismatic", JointKind::PRISMATIC, Limits{0, 0.1}, true, Limits{0, 0.1}, false},
      {"not swept", JointKind::REVOLUTE, Limits{-0.5, 0.5}, false, Limits{-0.5, 0.5}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<JointPrediction> joints = {{.parent = "a", .child = "b", .kind = c.kind}};
    joints[0].limits = c.limits;
    const auto widened = widen_for_sweep(joints, c.in_sweep ? std::set<std::string>{"b"} : std::set<std::string>{});
    EXPECT_EQ(joints[0].limits, c.after);
    ASSERT_EQ(widened.size(), c.recorded ? 1u : 0u);
    if (c.recorded) {
      EXPECT_EQ(widened[0].second, c.limits);
    }
  }
}

}  // namespace
}  // namespace vantorel::finish

namespace vantorel::finish::detail {
namespace {

// plate -> arm (a guess) and plate -> post (a reading); which pairs the
// clearance could not part decides which guesses are written fixed. Where
// MuJoCo drives the written files next, a cut across the guess's motion is
// left to that drive.
TEST(LockedGuesses, AGuessOverlappingANonNeighbourIsWrittenFixed) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* label;
    Pairs excluded, against_motion;
    bool arm_fixed;
    bool driven = false;
  };
  const Case cases[] = {
      {"nothing left overlapping", {}, {}, false},
      {"overlapping a sibling", {{"post", "arm"}}, {}, true},
      {"overlapping its parent only", {{"plate", "arm"}}, {}, false},
      // The hand turns with the arm: the arm's weld would not part them.
      {"overlapping its own child", {{"arm", "hand"}}, {}, false},
      {"running into the cut from its parent", {}, {{"plate", "arm"}}, true},
      {"running into the cut from its parent, then driven", {}, {{"plate", "arm"}}, false, true},
      {"its child running into its cut, then driven", {}, {{"arm", "hand"}}, false, true},
      {"overlapping a sibling, then driven", {{"post", "arm"}}, {}, true, true},
      {"a reading overlapping a sibling is left", {{"post", "plate"}}, {}, false},
      // The plate and the hand would be one reading's two sides but for the
      // guess between them.
      {"overlapping across the guess and one reading", {{"plate", "hand"}}, {}, true},
      {"overlapping across the guess and two readings", {{"post", "hand"}}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<JointPrediction> joints = {{.parent = "plate", .child = "arm", .kind = JointKind::REVOLUTE},
                                           {.parent = "plate", .child = "post", .kind = JointKind::REVOLUTE},
                                           {.parent = "arm", .child = "hand", .kind = JointKind::REVOLUTE}};
    joints[0].source = "guess:no-motion(held)";
    joints[1].source = "geometric:screw";
    joints[2].source = "geometric:screw";
    for (auto& j : joints) j.axis = models::Vec3::UnitZ();
    // The arm turns with the post, as a gripper's twin fingers do: welded,
    // it follows nothing.
    joints[0].mimic = std::make_pair(std::string("post"), 1.0);
    const collision::ClearanceResult cleared{.excluded = c.excluded, .against_motion = c.against_motion};
    const auto fixed = fix_guesses_held_by_overlaps(joints, cleared, c.driven);
    EXPECT_EQ(fixed, c.arm_fixed ? std::vector<std::string>{"arm"} : std::vector<std::string>{});
    EXPECT_EQ(joints[0].kind, c.arm_fixed ? JointKind::FIXED : JointKind::REVOLUTE);
    EXPECT_EQ(joints[0].axis.has_value(), !c.arm_fixed);
    EXPECT_EQ(joints[0].mimic.has_value(), !c.arm_fixed);
    EXPECT_EQ(joints[1].kind, JointKind::REVOLUTE);
    EXPECT_EQ(joints[2].kind, JointKind::REVOLUTE);
  }
}

// A guess whose link sits inside a neighbour's is written fixed by a round
// of the clearance, beside which the parts bridging the other overlaps are
// decomposed again ahead. Where such an overlap outlasts the round, its
// part's pieces are the ones the decomposition then writes; where the round
// takes it away, the work begun is stopped. Either way nothing the
// clearance leaves changes.
TEST(BridgingParts, DecompositionsBegunBesideTheRoundsLeaveWhatTheClearanceGives) {
  using assemble::testing::box_part;
  struct Outcome {
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    std::vector<std::pair<std::string, std::string>> excluded;
    std::vector<std::string> warnings;
    std::vector<std::string> calls;
    std::vector<JointKind> kinds;
    std::vector<bool> stopped;  // of each decomposition begun ahead
    std::size_t cached = 0;     // pieces the cache holds: none made under another key
  };
  struct Case {
    const char* label;
    std::vector<models::AssemblyPart> parts;
    std::vector<JointPrediction> joints;  // the first a guess, the others readings
    std::vector<std::string> calls_alone, calls_ahead;
    std::vector<bool> stopped;
  };
  const auto hinge = [](const char* parent, const char* child) {
    JointPrediction j{.parent = parent, .child = child, .kind = JointKind::REVOLUTE};
    j.axis = models::Vec3::UnitZ();
    j.source = "geometric:screw";
    return j;
  };
  const Case cases[] = {
      // The arm inside the side inside the post, all three on the plate.
      {"the overlap outlasts the round",
       {box_part("plate", {0, 0, -1}, {0.4, 0.4, 0.1}), box_part("arm", {0, 0, 0.5}, {0.1, 0.1, 0.1}),
        box_part("post", {0, 0, 0.5}, {0.4, 0.4, 0.4}), box_part("side", {0, 0, 0.5}, {0.3, 0.3, 0.3})},
       {hinge("plate", "arm"), hinge("plate", "post"), hinge("plate", "side")},
       {"generate post", "generate side"},
       {"generate post", "generate side", "prepare post"},
       {false}},
      // plate -> link -> arm -> post, the post inside the link and the arm
      // inside the side: the arm written fixed, the post hangs from the link.
      {"the round takes the overlap away",
       {box_part("plate", {0, 0, -2}, {0.4, 0.4, 0.1}), box_part("arm", {2, 0, 0}, {0.1, 0.1, 0.1}),
        box_part("link", {0, 0, 0}, {0.4, 0.4, 0.4}), box_part("post", {0, 0, 0}, {0.1, 0.1, 0.1}),
        box_part("side", {2, 0, 0}, {0.4, 0.4, 0.4})},
       {hinge("link", "arm"), hinge("plate", "link"), hinge("arm", "post"), hinge("plate", "side")},
       {"generate side"},
       {"generate side", "prepare link"},
       {true}},
  };
  const auto clear = [](const Case& c, bool ahead) {
    test_support::TempDir tmp;
    const Path mesh_dir = tmp.path() / "meshes";
    std::filesystem::create_directories(mesh_dir);
    std::vector<models::AssemblyPart> parts = c.parts;
    for (auto& part : parts) {
      const Path file = mesh_dir / (part.mesh.name + "_collision.stl");
      mesh::export_stl(mesh::TriMesh{part.mesh.vertices, *part.mesh.faces}, file);
      part.mesh.collision_paths = {file};
    }
    std::vector<JointPrediction> joints = c.joints;
    joints[0].source = "guess:no-motion(held)";
    Outcome out;
    std::mutex calls;
    std::vector<std::shared_ptr<const std::atomic<bool>>> stops;
    FinishServices services = default_finish_services();
    const auto generate = services.generate_collision_meshes;
    services.generate_collision_meshes = [&](const models::PartMesh& m, const Path& dir, const CollisionMeshSettings& s) {
      {
        const std::lock_guard lock(calls);
        out.calls.push_back("generate " + m.name);
      }
      return generate(m, dir, s);
    };
    const auto prepare = services.prepare_collision_meshes;
    if (ahead) {
      services.prepare_collision_meshes = [&](const models::PartMesh& m, const CollisionMeshSettings& s,
                                              std::shared_ptr<const std::atomic<bool>> stop) {
        {
          const std::lock_guard lock(calls);
          out.calls.push_back("prepare " + m.name);
          stops.push_back(stop);
        }
        return prepare(m, s, stop);
      };
    } else {
      services.prepare_collision_meshes = nullptr;
    }
    const PipelineOptions options;
    const std::optional<std::vector<JointPrediction>> loops;
    const std::string name = "robot";
    detail::FinishRun run{.robot_name = name,
                          .parts = parts,
                          .joints = joints,
                          .out_dir = tmp.path(),
                          .mesh_dir = mesh_dir,
                          .options = options,
                          .loop_joints = loops,
                          .assembly = {},
                          .services = services};
    {
      const util::ConcurrencyLimit threads(4);
      detail::clearance_stage(run);
      for (const auto& work : run.ahead.work) work.wait();
    }
    out.cached = collision::piece_cache().size();
    for (const auto& entry : std::filesystem::directory_iterator(mesh_dir)) {
      out.files.emplace_back(entry.path().filename().string(), util::read_text_file(entry.path()));
    }
    std::ranges::sort(out.files);
    std::ranges::sort(out.calls);  // the decompositions run at once
    out.excluded = run.excluded_contacts;
    out.warnings = run.collision_warnings;
    for (const auto& j : joints) out.kinds.push_back(j.kind);
    for (const auto& stop : stops) out.stopped.push_back(stop && stop->load());
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    collision::piece_cache().clear();
    const Outcome alone = clear(c, false);
    collision::piece_cache().clear();
    const Outcome ahead = clear(c, true);
    collision::piece_cache().clear();
    EXPECT_EQ(alone.calls, c.calls_alone);
    EXPECT_EQ(ahead.calls, c.calls_ahead);
    EXPECT_EQ(ahead.stopped, c.stopped);
    EXPECT_EQ(alone.kinds.front(), JointKind::FIXED);
    EXPECT_EQ(ahead.files, alone.files);
    EXPECT_EQ(ahead.excluded, alone.excluded);
    EXPECT_EQ(ahead.warnings, alone.warnings);
    EXPECT_EQ(ahead.kinds, alone.kinds);
    // Work that ends before it is stopped may keep what it made.
    if (!c.stopped.front()) {
      EXPECT_EQ(ahead.cached, alone.cached);
    }
  }
}

// plate -> arm (a guess), plate -> post (a reading), arm -> hand -> finger
// (readings), post -> cap (a guess with stated travel), plate -> lid (a guess
// of a leaf), plate -> boom (a guess) -> tip (a reading): what MuJoCo found
// wrong with the written files decides which guesses go fixed. Beside a
// failing guess only the leaf goes with it; the boom, which looks like a real
// joint, waits for the check with the arm fixed.
TEST(MisbehavingGuesses, TheGuessesThatLockOrShakeOrSitBesideAJointThatDoes) {
  using validate::JointMotion;
  using validate::MotionReport;
  struct Case {
    const char* label;
    std::vector<MotionReport> motion;
    std::vector<std::string> fixed;
  };
  const auto joint = [](const char* name, bool locked, bool overspeed) {
    return JointMotion{.name = name, .type = "hinge", .overspeed = overspeed, .locked = locked};
  };
  const auto report = [](std::vector<JointMotion> joints) {
    return MotionReport{.fmt = "urdf", .path = "r.urdf", .joints = std::move(joints)};
  };
  MotionReport fell = report({});
  fell.finite = false;
  MotionReport wont_load = report({joint("j_arm", true, false)});
  wont_load.error = "the model does not load";
  MotionReport not_checked = report({joint("j_arm", true, false)});
  not_checked.available = false;
  MotionReport no_floor = report({});
  no_floor.free_base = true;
  no_floor.rested = false;
  const Case cases[] = {
      {"everything behaves", {report({joint("j_arm", false, false), joint("j_hand", false, false)})}, {}},
      {"the guess is locked", {report({joint("j_arm", true, false)})}, {"arm", "lid"}},
      {"the guess is thrown past the speed bound", {report({}), report({joint("j_arm", false, true)})}, {"arm", "lid"}},
      {"two guesses side by side are locked", {report({joint("j_arm", true, false), joint("j_boom", true, false)})},
       {"arm", "lid", "boom"}},
      {"a reading beside the guess is locked", {report({joint("j_hand", true, false)})}, {"arm"}},
      {"a reading beside three guesses is locked", {report({joint("j_post", true, false)})}, {"arm", "lid", "boom"}},
      {"a reading away from every guess is locked", {report({joint("j_finger", true, false)}), report({})}, {}},
      {"the robot went non-finite", {fell}, {"arm", "lid", "boom"}},
      {"a model that would not load blames no joint", {wont_load}, {}},
      {"an unchecked model blames no joint", {not_checked}, {}},
      {"a free base without a floor blames no joint", {no_floor}, {}},
  };
  std::vector<models::AssemblyPart> parts;
  for (const char* name : {"plate", "arm", "post", "hand", "cap", "finger", "lid", "boom", "tip"}) {
    parts.push_back(assemble::testing::box_part(name, models::Vec3::Zero()));
  }
  std::vector<JointPrediction> joints = {{.parent = "plate", .child = "arm", .kind = JointKind::REVOLUTE},
                                         {.parent = "plate", .child = "post", .kind = JointKind::REVOLUTE},
                                         {.parent = "arm", .child = "hand", .kind = JointKind::REVOLUTE},
                                         {.parent = "post", .child = "cap", .kind = JointKind::REVOLUTE},
                                         {.parent = "hand", .child = "finger", .kind = JointKind::REVOLUTE},
                                         {.parent = "plate", .child = "lid", .kind = JointKind::REVOLUTE},
                                         {.parent = "plate", .child = "boom", .kind = JointKind::PRISMATIC},
                                         {.parent = "boom", .child = "tip", .kind = JointKind::REVOLUTE}};
  joints[0].source = "guess:no-motion(held)";
  joints[1].source = "geometric:screw";
  joints[2].source = "geometric:screw";
  joints[3].source = "guess:round-leaf";
  joints[4].source = "geometric:screw";
  joints[5].source = "guess:no-motion(seat)";
  joints[6].source = "guess:no-motion(held)";
  joints[7].source = "geometric:screw";
  joints[3].limits = Limits{-1.0, 1.0};
  joints[3].limits_source = "human";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    validate::RoundTripReport checked{.reference = {}, .others = {}, .notes = {}, .motion = c.motion};
    EXPECT_EQ(misbehaving_guesses(parts, joints, checked), c.fixed);
  }
}

// plate -> lower (a guess) -> upper (a reading) -> wrist (a guess) -> cap
// (a guessed slide), lower -> cover (a guess), upper -> pin (a fixed joint
// to a leaf): the guesses a weld line names as looking like real joints.
TEST(RealLookingGuesses, HingesAndSlidesWhoseLinksCarryMovableJoints) {
  const auto guess = [](const char* parent, const char* child, JointKind kind) {
    return JointPrediction{.parent = parent, .child = child, .kind = kind, .source = "guess:no-motion(held)"};
  };
  std::vector<JointPrediction> joints = {guess("plate", "lower", JointKind::REVOLUTE),
                                         guess("lower", "upper", JointKind::REVOLUTE),
                                         guess("upper", "wrist", JointKind::CONTINUOUS),
                                         guess("wrist", "cap", JointKind::PRISMATIC),
                                         guess("lower", "cover", JointKind::REVOLUTE),
                                         guess("upper", "pin", JointKind::FIXED),
                                         guess("pin", "tab", JointKind::FIXED)};
  joints[1].source = "geometric:screw";
  struct Case {
    const char* label;
    std::vector<std::string> asked;
    std::vector<std::string> real;
  };
  const Case cases[] = {
      {"mid-chain hinges look real, in the order asked", {"wrist", "cover", "lower"}, {"wrist", "lower"}},
      {"a leaf's hinge or slide does not", {"cover", "cap"}, {}},
      {"a fixed joint carrying only fixed ones does not", {"pin"}, {}},
      {"a name of no joint is no guess", {"ghost"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(real_looking_guesses(joints, c.asked), c.real);
  }
  // What a link carries is what is written: a welded guess below a welded
  // one moves nothing, while a reading or a guess left moving still does.
  struct Welded {
    const char* label;
    std::vector<std::string> asked;
    std::set<std::string> welded;
    std::vector<std::string> real;
  };
  const Welded welds[] = {
      {"the wrist over a welded slide", {"wrist", "cap"}, {"wrist", "cap"}, {}},
      {"the wrist over a slide left moving", {"wrist"}, {"wrist"}, {"wrist"}},
      {"the lower arm over a reading, its other child welded", {"lower", "cover"}, {"lower", "cover"}, {"lower"}},
  };
  for (const auto& c : welds) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(real_looking_guesses(joints, c.asked, c.welded), c.real);
  }
  // What a weld line adds for them, whichever stage wrote them fixed.
  EXPECT_EQ(real_looking_note(joints, {"wrist", "cover", "lower"}, {"wrist", "cover", "lower"}),
            "; 2 of them look like real joints, hinges or slides whose links carry movable joints of their own "
            "(wrist, lower)");
  EXPECT_EQ(real_looking_note(joints, {"cover", "cap"}, {"cover", "cap"}), "");
}

// plate -> lower (a guess) -> upper (a reading), with beside them lower ->
// side and lower -> far (guesses, the one far from everything) and upper ->
// cheek (a guess), each near the parts it would meet: the parts a joint that
// misbehaved moved against each other, that a weld of a guess beside it
// would have made one body with their neighbour, are the ones the guess is
// retried with; and those its motion closes that the simulator spares
// whatever is welded, held by no guess.
TEST(SparedPairs, ThePartsAWeldOfAGuessBesideTheJointWouldHaveSpared) {
  using validate::JointMotion;
  using validate::MotionReport;
  using assemble::testing::box_part;
  using models::Vec3;
  const auto report = [](std::vector<JointMotion> joints) {
    return MotionReport{.fmt = "urdf", .path = "r.urdf", .joints = std::move(joints)};
  };
  const auto locked = [](const char* name) { return JointMotion{.name = name, .type = "hinge", .locked = true}; };
  const auto thrown = [](const char* name) { return JointMotion{.name = name, .type = "hinge", .overspeed = true}; };
  MotionReport fell = report({locked("j_upper")});
  fell.finite = false;
  struct Case {
    const char* label;
    std::vector<MotionReport> motion;
    std::vector<SparedPair> pairs;
  };
  const Case cases[] = {
      {"a reading locked: its child against the parts its guessed neighbours hold, and its child's child "
       "against its parent's parent and its siblings, which no weld spares",
       {report({locked("j_upper")})},
       {{.guess = "", .moving = "cheek", .held = "plate", .via = "upper"},
        {.guess = "", .moving = "cheek", .held = "side", .via = "upper"},
        {.guess = "cheek", .moving = "cheek", .held = "lower", .via = "upper"},
        {.guess = "lower", .moving = "upper", .held = "plate", .via = "upper"},
        {.guess = "side", .moving = "upper", .held = "side", .via = "upper"}}},
      {"a guess thrown about: its child against its parent's parent and its siblings",
       {report({}), report({thrown("j_side")})},
       {{.guess = "lower", .moving = "side", .held = "plate", .via = "side"},
        {.guess = "side", .moving = "side", .held = "plate", .via = "side"},
        {.guess = "side", .moving = "side", .held = "upper", .via = "side"}}},
      {"nothing misbehaved", {report({})}, {}},
      {"the robot as a whole failed", {fell}, {}},
  };
  std::vector<models::AssemblyPart> parts = {
      box_part("plate", Vec3(0, 0, 0), Vec3(1, 1, 0.29)), box_part("lower", Vec3(0, 0, 0.1)),
      box_part("upper", Vec3(0, 0, 0.2)),     box_part("side", Vec3(0.1, 0, 0.1)),
      box_part("cheek", Vec3(0.1, 0, 0.2)),   box_part("far", Vec3(2, 0, 0.1))};
  const auto hinge = [](const char* parent, const char* child, const char* source) {
    return JointPrediction{.parent = parent, .child = child, .kind = JointKind::REVOLUTE, .axis = Vec3::UnitY(),
                           .source = source};
  };
  const std::vector<JointPrediction> joints = {
      hinge("plate", "lower", "guess:no-motion(held)"), hinge("lower", "upper", "geometric:screw"),
      hinge("lower", "side", "guess:no-motion(seat)"), hinge("lower", "far", "guess:no-motion(held)"),
      hinge("upper", "cheek", "guess:no-motion(held)")};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const validate::RoundTripReport checked{.reference = {}, .others = {}, .notes = {}, .motion = c.motion};
    EXPECT_EQ(spared_pairs(parts, joints, checked, 0.01), c.pairs);
  }
}

// A palm with two same-shaped fingers and a longer one, and two same-shaped
// arms each holding a same-shaped tip: which guesses go fixed beside one.
TEST(TwinGuesses, SameShapedChildrenOfOneOrOfSameShapedParentsGoTogether) {
  using assemble::testing::box_part;
  using models::Vec3;
  const Vec3 finger(0.01, 0.01, 0.04);
  std::vector<models::AssemblyPart> parts = {
      box_part("palm", Vec3::Zero(), Vec3(0.1, 0.1, 0.02)),   box_part("f1", Vec3(0.03, 0, 0.03), finger),
      box_part("f2", Vec3(-0.03, 0, 0.03), finger),           box_part("long", Vec3(0, 0.03, 0.04), Vec3(0.01, 0.01, 0.06)),
      box_part("arm_l", Vec3(0.5, 0, 0), Vec3(0.05, 0.05, 0.3)), box_part("arm_r", Vec3(-0.5, 0, 0), Vec3(0.05, 0.05, 0.3)),
      box_part("tip_l", Vec3(0.5, 0, 0.2), finger),          box_part("tip_r", Vec3(-0.5, 0, 0.2), finger)};
  const auto guess = [](const char* parent, const char* child) {
    JointPrediction j{.parent = parent, .child = child, .kind = JointKind::REVOLUTE};
    j.axis = models::Vec3::UnitZ();
    j.source = "guess:no-motion(held)";
    return j;
  };
  std::vector<JointPrediction> joints = {guess("palm", "f1"),   guess("palm", "f2"),   guess("palm", "long"),
                                         guess("palm", "arm_l"), guess("palm", "arm_r"), guess("arm_l", "tip_l"),
                                         guess("arm_r", "tip_r")};
  EXPECT_EQ(twin_guesses(parts, joints, {"f1"}), std::vector<std::string>{"f2"});
  EXPECT_EQ(twin_guesses(parts, joints, {"long"}), std::vector<std::string>{});
  EXPECT_EQ(twin_guesses(parts, joints, {"tip_l"}), std::vector<std::string>{"tip_r"});
  // A twin already fixed, or a reading rather than a guess, stays as it is.
  joints[1].kind = JointKind::FIXED;
  joints[6].source = "geometric:screw";
  EXPECT_EQ(twin_guesses(parts, joints, {"f1"}), std::vector<std::string>{});
  EXPECT_EQ(twin_guesses(parts, joints, {"tip_l"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace vantorel::finish::detail
