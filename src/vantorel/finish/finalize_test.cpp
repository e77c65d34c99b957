// The finish's driver: which steps run under which options and in which
// order (recording fakes), which failures end the finish and which only
// leave a trace (throwing fakes), the exact warning texts and their order,
// and what a re-export keeps of the first pass.

#include "vantorel/finish/finalize.h"

#include <gtest/gtest.h>

#include <fstream>

#include <atomic>
#include <functional>
#include <iterator>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "test_support/mujoco_check.h"
#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/finish/fixtures_test.h"
#include "vantorel/finish/run.h"
#include "vantorel/inertia/mass_properties.h"
#include "vantorel/joints/rotors.h"
#include "vantorel/mesh/measure_cache.h"
#include "vantorel/orient/orient.h"
#include "vantorel/retrieval/nearest.h"
#include "vantorel/util/files.h"
#include "vantorel/util/parallel.h"

namespace vantorel::finish {
namespace {

namespace fs = std::filesystem;
using namespace testing;

std::string lines(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& l : v) out += l + "\n";
  return out;
}

struct GateCase {
  const char* label;
  std::function<void(PipelineOptions&)> change;
  std::vector<std::string> calls;
};

TEST(FinalizeSteps, GatesAndOrder) {
  // The collision calls of the parts run side by side on the shared pool;
  // one thread takes them in part order, which the log then shows.
  const util::ConcurrencyLimit one_thread(1);
  const std::vector<std::string> head = {"display 3000",    "meshes base diag", "meshes arm diag",
                                         "meshes tip diag", "sensors",          "mobility none"};
  const std::vector<std::string> screen = {"simulate arm", "simulate -"};
  const std::vector<std::string> tail = {"roles", "classify 5", "warm_start"};
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<std::string> groups = {"groups"};
  const std::vector<std::string> simspec = {"simspec"};
  const GateCase cases[] = {
      {"defaults", [](PipelineOptions&) {}, join({head, screen, groups, simspec, tail})},
      {"decimation replaces display meshes", [](PipelineOptions& o) { o.simplify_meshes = true; },
       join({{"simplify 8000", "meshes base diag", "meshes arm diag", "meshes tip diag", "sensors", "mobility none"},
             screen,
             groups,
             simspec,
             tail})},
      {"display meshes off, no size gating",
       [](PipelineOptions& o) {
         o.visual_simplify = false;
         o.size_gated_collision = false;
         o.collision_detailed = true;
       },
       join({{"meshes base detailed", "meshes arm detailed", "meshes tip detailed", "sensors", "mobility none"},
             screen,
             groups,
             simspec,
             tail})},
      {"collision off, mobility off",
       [](PipelineOptions& o) {
         o.collision = false;
         o.compute_mobility = false;
       },
       join({{"display 3000", "sensors"}, screen, groups, simspec, tail})},
      {"primitive fitting, fast",
       [](PipelineOptions& o) {
         o.collision_primitive = true;
         o.collision_fast = true;
       },
       join({{"display 3000", "primitives base diag fast", "primitives arm diag fast", "primitives tip diag fast",
              "sensors", "mobility none"},
             screen,
             groups,
             simspec,
             tail})},
      {"no simulation", [](PipelineOptions& o) { o.validate_sim = false; }, join({head, groups, simspec, tail})},
      {"no limit estimation", [](PipelineOptions& o) { o.sim_estimate_limits = false; },
       join({head, {"simulate -"}, groups, simspec, tail})},
      {"MoveIt forced", [](PipelineOptions& o) { o.export_moveit = true; },
       join({head, screen, {"ros2", "moveit"}, simspec, tail})},
      {"ROS 2 only, with Gazebo control",
       [](PipelineOptions& o) {
         o.export_moveit = false;
         o.export_ros2 = true;
         o.export_gazebo_control = true;
       },
       join({head, screen, {"ros2 gazebo"}, simspec, tail})},
      {"world brings SDF and the round trip", [](PipelineOptions& o) { o.export_world = true; },
       join({head, screen, groups, {"sdf loops=0", "world", "verify"}, simspec, tail})},
      {"USD, MJCF, Drake",
       [](PipelineOptions& o) {
         o.export_usd = true;
         o.export_mjcf = true;
         o.export_drake = true;
       },
       // The probes answer first when the formats are asked for: nothing is
       // written before the finish knows it can deliver them.
       join({{"usd?", "mjcf?"}, head, screen, groups, {"usd?", "usd", "mjcf?", "mjcf", "root", "drake base", "verify"},
             simspec, tail})},
      // The URDF welds a static base to its "world" link, which Drake reads
      // as its world: the directives weld it no second time.
      {"static base is welded by the URDF, not again by Drake",
       [](PipelineOptions& o) {
         o.export_drake = true;
         o.static_base = true;
       },
       join({head, screen, groups, {"root", "drake base"}, simspec, tail})},
      {"forced round trip, template, no simspec",
       [](PipelineOptions& o) {
         o.verify_roundtrip = true;
         o.template_ = "biped";
         o.write_simspec = false;
       },
       join({head, screen, groups, {"verify"}, tail, {"template biped"}})},
      {"user class skips the classifier", [](PipelineOptions& o) { o.robot_class = " arm "; },
       join({head, screen, groups, simspec, {"roles", "warm_start"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir tmp;
    std::vector<std::string> calls;
    PipelineOptions options;
    c.change(options);
    auto parts = arm_parts();
    const auto result = finalize("arm", parts, arm_joints(), tmp.path() / "out", options, std::nullopt, std::nullopt,
                                 recording_services(calls));
    EXPECT_EQ(lines(calls), lines(c.calls));
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / "out/arm.urdf"));
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / "out/arm.provenance.json"));
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / "out/arm.zip"));
    EXPECT_EQ(fs::is_regular_file(tmp.path() / "out/arm.simspec.json"), options.write_simspec);
    EXPECT_EQ(result.num_links, options.static_base.value_or(false) ? 4 : 3);  // the world link
  }
}

TEST(FinalizeSteps, RecordsLandInTheResult) {
  test_support::TempDir tmp;
  std::vector<std::string> calls;
  auto services = recording_services(calls);
  services.identify_sensors = [](const Parts&) {
    return std::vector<SensorHit>{{.link = "tip", .sensor_type = "camera", .name = "cam", .spec = {{"fov", 1}}}};
  };
  PipelineOptions options;
  options.template_ = "t1";
  options.write_zip = false;
  auto parts = arm_parts();
  const std::vector<models::JointPrediction> loops = {joint("tip", "base")};
  const auto r = finalize("arm", parts, arm_joints(), tmp.path(), options, loops, std::nullopt, services);
  EXPECT_EQ(Json(r.sensors).dump(), R"([{"link":"tip","type":"camera","name":"cam"}])");
  EXPECT_EQ(r.mobility_report, (Json{{"mobility", 1}}));
  EXPECT_EQ(r.simspec, (Json{{"bodies", 3}}));
  EXPECT_EQ(util::read_text_file(tmp.path() / "arm.simspec.json"), R"({"bodies": 3})");
  EXPECT_EQ(r.role_report->dump(),
            R"({"roles":{},"intent":{},"n_roles":0,"robot_class":"arm","robot_class_confidence":0.5,)"
            R"("robot_class_source":"auto"})");
  EXPECT_EQ(r.template_report, (Json{{"template_id", "t1"}}));
  EXPECT_EQ(r.sim_report->at("engine"), "fake");
  EXPECT_FALSE(r.roundtrip.has_value());
  EXPECT_FALSE(fs::exists(tmp.path() / "arm.zip"));
  EXPECT_NE(std::find(calls.begin(), calls.end(), "mobility 1"), calls.end());
}

// The parts are measured on the side while the collision work runs, into
// the measures the assembly then reads; the first assembly waits for them.
TEST(FinalizeSteps, PartsMeasuredAheadAreDoneBeforeTheFirstAssembly) {
  test_support::TempDir tmp;
  std::vector<std::string> calls;
  auto services = recording_services(calls);
  std::atomic<bool> measured{false};
  std::atomic<int> asked_unmeasured{0};
  // Deferred: it runs only when the finish waits on it.
  services.measure_parts_ahead = [&](const Parts&) {
    return std::async(std::launch::deferred, [&] { measured = true; }).share();
  };
  const auto mass = services.assembly.mass_properties;
  services.assembly.mass_properties = [&](const models::PartMesh& p) {
    if (!measured) ++asked_unmeasured;
    return mass(p);
  };
  auto parts = arm_parts();
  finalize("arm", parts, arm_joints(), tmp.path(), {}, std::nullopt, std::nullopt, services);
  EXPECT_TRUE(measured);
  EXPECT_EQ(asked_unmeasured, 0);

  // The default measures what compute_mass_properties then finds, and
  // nothing with one thread to use.
  const FinishServices& defaults = default_finish_services();
  for (const std::size_t threads : {std::size_t{4}, std::size_t{1}}) {
    SCOPED_TRACE(threads);
    const mesh::MeasureScope scope;
    const std::size_t before = mesh::kept_measure_count();
    {
      const util::ConcurrencyLimit limit(threads);
      defaults.measure_parts_ahead(parts).wait();
    }
    EXPECT_EQ(mesh::kept_measure_count() - before, threads == 1 ? 0u : parts.size());
    for (const auto& part : parts) {
      const std::size_t kept = mesh::kept_measure_count();
      inertia::compute_mass_properties(part.mesh);
      EXPECT_EQ(mesh::kept_measure_count(), kept + (threads == 1 ? 1 : 0));
    }
  }
}

// The base decision reads the parts as the caller gave them: beside the
// display copies and the collision files, which leave them so, or before a
// simplification, which does not. Its failure is the finish's first, as when
// it ran first, whatever else fails beside it.
TEST(FinalizeSteps, TheBaseIsDecidedOnTheGivenMeshesBesideTheCollisionFiles) {
  struct Case {
    const char* label;
    bool simplify;
    std::size_t threads;
    bool decision_fails;
  };
  const Case cases[] = {
      {"display copies, every core", false, 4, false},
      {"display copies, one thread", false, 1, false},
      {"simplified meshes, every core", true, 4, false},
      {"the decision fails beside a collision failure", false, 4, true},
      {"the decision fails first on one thread", false, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const util::ConcurrencyLimit limit(c.threads);
    const bool concurrent = util::concurrency() > 1 && !c.simplify;
    test_support::TempDir tmp;
    std::vector<std::string> calls;
    auto services = recording_services(calls);
    auto parts = arm_parts();
    const models::Vertices given = parts[1].mesh.vertices;
    // A stand-in simplification that moves every vertex.
    std::atomic<bool> decided{false};
    services.simplify_part_meshes = [&](Parts& ps, int) {
      EXPECT_TRUE(decided) << "simplified while the base was being decided";
      for (auto& p : ps) p.mesh.vertices *= 1.01;
    };
    // The collision files of the first part are under way when the decision
    // is asked for, if it runs beside them.
    std::promise<void> collision_begun;
    std::shared_future<void> begun = collision_begun.get_future().share();
    std::once_flag once;
    services.generate_collision_meshes = [&](const models::PartMesh&, const Path&, const CollisionMeshSettings&) {
      std::call_once(once, [&] { collision_begun.set_value(); });
      if (c.decision_fails) throw std::runtime_error("no hull");
      return std::vector<Path>{};
    };
    models::Vertices seen;
    bool beside = false;
    services.decide_base = [&](const Parts& ps, const Joints&, const PipelineOptions&, const Vec3&,
                               const std::optional<orient::Support>&, const FinishServices&) {
      seen = ps[1].mesh.vertices;
      beside = concurrent && begun.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
      decided = true;
      if (c.decision_fails) throw std::runtime_error("no ground");
      return BaseDecision{};
    };
    PipelineOptions options;
    options.simplify_meshes = c.simplify;
    options.write_zip = false;
    options.partial_on_collision_error = false;  // the failing hull ends the finish too
    if (c.decision_fails) {
      try {
        finalize("arm", parts, arm_joints(), tmp.path(), options, std::nullopt, std::nullopt, services);
        ADD_FAILURE() << "the finish went on";
      } catch (const FinishStepError& e) {
        EXPECT_EQ(e.step, "the base decision") << e.what();
      }
    } else {
      finalize("arm", parts, arm_joints(), tmp.path(), options, std::nullopt, std::nullopt, services);
    }
    EXPECT_TRUE(models::same_array(seen, given));
    EXPECT_EQ(beside, concurrent);
  }
}

// The arm stands on its waist: turned Z-up by the conversion it is held
// against -Z; left lying with its waist along +Y, against -Y.
TEST(FinalizeSteps, JointsAreHeldAgainstTheOrientationsUpAxis) {
  test_support::TempDir tmp;
  std::vector<std::string> calls;
  auto services = recording_services(calls);
  std::vector<Vec3> held_against;
  services.assembly.gravity_holding_dynamics = [&](engine::RobotBuilder&, const Vec3& up) {
    held_against.push_back(up);
    return 0;
  };
  auto parts = arm_parts();
  auto joints = arm_joints();
  joints[0].axis = Vec3::UnitZ();  // a waist
  orient::apply_rotation(parts, joints, orient::rotation_to_z(Vec3::UnitY()).transpose());  // +Z now points along +Y
  for (const bool orient_up : {true, false}) {
    SCOPED_TRACE(orient_up);
    PipelineOptions options;
    options.write_zip = false;
    options.orient_up = orient_up;
    held_against.clear();
    finalize("arm", parts, joints, tmp.path(), options, std::nullopt, std::nullopt, services);
    ASSERT_FALSE(held_against.empty());
    EXPECT_TRUE(held_against.front().isApprox(orient_up ? Vec3::UnitZ() : Vec3::UnitY())) << held_against.front();
  }
}

// The base decision hears what the orientation recorded the robot resting
// on, and nothing where no stance decided up.
TEST(FinalizeSteps, TheBaseDecisionHearsTheOrientationsSupport) {
  test_support::TempDir tmp;
  std::vector<std::string> calls;
  auto services = recording_services(calls);
  std::vector<std::optional<orient::Support>> heard;
  services.decide_base = [&](const Parts&, const Joints&, const PipelineOptions&, const Vec3&,
                             const std::optional<orient::Support>& support, const FinishServices&) {
    heard.push_back(support);
    return BaseDecision{};
  };
  PipelineOptions options;
  options.write_zip = false;
  const struct {
    std::optional<Json> orientation;
    std::optional<orient::Support> heard;
  } cases[] = {
      {Json{{"oriented", true}, {"support", "overhead"}}, orient::Support::kOverhead},
      {Json{{"oriented", true}, {"support", "limbs"}}, orient::Support::kLimbs},
      {Json{{"oriented", true}}, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation ? c.orientation->dump() : "no record");
    auto parts = arm_parts();
    auto joints = arm_joints();
    InputRecord record;
    record.orientation = c.orientation;
    heard.clear();
    finalize("arm", parts, joints, tmp.path(), options, std::nullopt, std::nullopt, services, record);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], c.heard);
  }
}

// Which failing slot ends the finish, and what a guarded failure leaves.
TEST(FinalizeGuards, GuardedAndUnguardedSteps) {
  struct Case {
    const char* label;
    std::function<void(PipelineOptions&)> change;
    std::function<void(FinishServices&)> break_it;
    bool ends_finish;
    std::string last_warning;  // for guarded steps that warn
    std::function<bool(const models::ConversionResult&)> check;
  };
  const auto boom = [] { throw std::runtime_error("boom"); };
  const Case cases[] = {
      {"sensors",
       {},
       [&](FinishServices& s) {
         s.identify_sensors = [&](const Parts&) -> std::vector<SensorHit> {
           boom();
           return {};
         };
       },
       false,
       "",
       [](const auto& r) { return r.sensors.empty(); }},
      {"mobility",
       {},
       [&](FinishServices& s) { s.compute_mobility = {}; },
       false,
       "",
       [](const auto& r) { return !r.mobility_report; }},
      {"simspec",
       {},
       [&](FinishServices& s) {
         s.build_simspec = [&](const Parts&, const Joints&) -> Json {
           boom();
           return {};
         };
       },
       false,
       "",
       [](const auto& r) { return !r.simspec; }},
      {"roles",
       {},
       [&](FinishServices& s) { s.tag_roles = {}; },
       false,
       "",
       [](const auto& r) { return !r.role_report; }},
      {"warm start",
       {},
       [&](FinishServices& s) { s.warm_start = {}; },
       false,
       "",
       [](const auto& r) { return !r.warm_start; }},
      {"warm start whose classifier fails",
       {},
       [&](FinishServices& s) {
         s.warm_start = [](const Parts& parts, const Joints& joints) {
           return retrieval::warm_start(parts, joints, 3, nullptr,
                                        [](const std::vector<std::string>&, const Json&) -> std::string {
                                          throw std::runtime_error("no classifier");
                                        });
         };
       },
       false,
       "",
       [](const auto& r) { return !r.warm_start; }},
      // Asked for and not there: refused before anything is written.
      {"template", [](PipelineOptions& o) { o.template_ = "x"; }, [&](FinishServices& s) { s.check_template = {}; },
       true, "", {}},
      {"round trip", [](PipelineOptions& o) { o.verify_roundtrip = true; },
       [&](FinishServices& s) { s.verify_result = {}; }, true, "", {}},
      // A name that is no preset checks nothing, and says so rather than
      // reporting as if the robot had passed.
      {"template of no preset", [](PipelineOptions& o) { o.template_ = "quadrupedd"; },
       [&](FinishServices& s) {
         s.check_template = [](const std::string&, const Joints&) -> std::optional<Json> { return std::nullopt; };
       },
       false,
       "[WARNING] template 'quadrupedd' is none of the presets (serial_arm_6dof, serial_arm, parallel_gripper, "
       "quadruped, diff_drive, delta): its DOF check did not run",
       [](const auto& r) { return !r.template_report; }},
      {"template check failing",
       [](PipelineOptions& o) { o.template_ = "x"; },
       [&](FinishServices& s) {
         s.check_template = [&](const std::string&, const Joints&) -> std::optional<Json> {
           boom();
           return std::nullopt;
         };
       },
       false, "", [](const auto& r) { return !r.template_report; }},
      {"round trip inconsistent", [](PipelineOptions& o) { o.verify_roundtrip = true; },
       [&](FinishServices& s) {
         s.verify_result = [](const models::ConversionResult&, const Path&) {
           return RoundTripReport{.reference = {.fmt = "urdf", .path = "", .parsed = true, .ok = true},
                                  .others = {{.fmt = "sdf", .path = "", .parsed = true, .ok = false}},
                                  .notes = {"sdf: 2 links vs 3", "usd: skipped"}};
         };
       },
       false, "[WARNING] export round-trip inconsistency: sdf: 2 links vs 3; usd: skipped",
       [](const auto& r) {
         return r.roundtrip && r.roundtrip->at("ok") == false && r.roundtrip->at("others").size() == 1;
       }},
      {"MJCF", [](PipelineOptions& o) { o.export_mjcf = true; },
       [&](FinishServices& s) {
         s.export_mjcf = [&](const Path&, const Path&, const Joints&, std::vector<std::string>&, const RobotSetup&) -> Path {
           throw std::runtime_error("compile failed: x");
         };
       },
       false, "[WARNING] MJCF export failed: compile failed: x", [](const auto& r) { return !r.mjcf_path; }},
      {"Drake", [](PipelineOptions& o) { o.export_drake = true; },
       [&](FinishServices& s) {
         s.export_drake = [&](const Path&, const Path&, const std::string&, const std::optional<std::string>&,
                              bool) -> Path {
           boom();
           return {};
         };
       },
       false, "[WARNING] Drake export failed: boom", [](const auto& r) { return !r.drake_path; }},
      {"decimation",
       [](PipelineOptions& o) { o.simplify_meshes = true; },
       [&](FinishServices& s) { s.simplify_part_meshes = [&](Parts&, int) { boom(); }; },
       true,
       "",
       {}},
      {"display meshes",
       {},
       [&](FinishServices& s) { s.build_display_meshes = [&](Parts&, int) { boom(); }; },
       true,
       "",
       {}},
      {"collision without partial results",
       [](PipelineOptions& o) { o.partial_on_collision_error = false; },
       [&](FinishServices& s) {
         s.generate_collision_meshes = [&](const models::PartMesh&, const Path&,
                                           const CollisionMeshSettings&) -> std::vector<Path> {
           boom();
           return {};
         };
       },
       true,
       "",
       {}},
      {"simulation",
       {},
       [&](FinishServices& s) {
         s.simulate_urdf = [&](const Path&, const std::set<std::string>&) -> SimReport {
           boom();
           return {};
         };
       },
       true,
       "",
       {}},
      {"MoveIt decision",
       {},
       [&](FinishServices& s) {
         s.build_planning_groups = [&](const Joints&) -> std::vector<Json> {
           boom();
           return {};
         };
       },
       true,
       "",
       {}},
      {"ROS 2 package",
       [](PipelineOptions& o) { o.export_ros2 = true; },
       [&](FinishServices& s) { s.export_ros2_package = {}; },
       true,
       "",
       {}},
      {"SDF",
       [](PipelineOptions& o) { o.export_sdf = true; },
       [&](FinishServices& s) { s.export_sdf = {}; },
       true,
       "",
       {}},
      {"USD probe",
       [](PipelineOptions& o) { o.export_usd = true; },
       [&](FinishServices& s) {
         s.usd_available = [&]() -> bool {
           boom();
           return false;
         };
       },
       true,
       "",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir tmp;
    std::vector<std::string> calls;
    auto services = recording_services(calls);
    c.break_it(services);
    PipelineOptions options;
    if (c.change) c.change(options);
    auto parts = arm_parts();
    if (c.ends_finish) {
      EXPECT_ANY_THROW(finalize("arm", parts, arm_joints(), tmp.path(), options, std::nullopt, std::nullopt, services));
      EXPECT_FALSE(fs::exists(tmp.path() / "arm.zip"));
      continue;
    }
    const auto r = finalize("arm", parts, arm_joints(), tmp.path(), options, std::nullopt, std::nullopt, services);
    EXPECT_TRUE(c.check(r));
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / "arm.zip"));
    if (c.last_warning.empty()) {
      EXPECT_EQ(lines(r.validation_warnings), "");
    } else {
      ASSERT_FALSE(r.validation_warnings.empty());
      EXPECT_EQ(r.validation_warnings.back(), c.last_warning);
    }
  }
}

TEST(FinalizeWarnings, CollisionProxiesComeFirstInPartOrder) {
  test_support::TempDir tmp;
  std::vector<std::string> calls;
  auto services = recording_services(calls);
  services.generate_collision_meshes = [](const models::PartMesh& m, const Path&,
                                          const CollisionMeshSettings&) -> std::vector<Path> {
    if (m.name == "arm") throw std::invalid_argument("bad hull");
    if (m.name == "tip") throw std::out_of_range("x");
    return {};
  };
  // A hull-fallback mass on the tip adds the assembly's inertia line after them.
  services.assembly.mass_properties = [](const models::PartMesh& p) {
    auto m = assemble::testing::centroid_mass(p);
    if (p.name == "tip") m.method = "hull_fallback";
    return m;
  };
  PipelineOptions options;
  options.export_mjcf = true;
  services.export_mjcf = [](const Path&, const Path&, const Joints&, std::vector<std::string>&,
                            const RobotSetup&) -> Path {
    throw std::runtime_error("no");
  };
  auto parts = arm_parts();
  parts[2].mesh.vertices.col(2).setConstant(0.35);  // a flat tip has no proxy box
  const auto r = finalize("arm", parts, arm_joints(), tmp.path(), options, std::nullopt, std::nullopt, services);
  ASSERT_EQ(r.validation_warnings.size(), 4u) << lines(r.validation_warnings);
  EXPECT_EQ(r.validation_warnings[0],
            "[WARNING] collision for 'arm' failed (invalid_argument); used a bounding-box proxy.");
  EXPECT_EQ(r.validation_warnings[1], "[WARNING] collision for 'tip' failed (out_of_range); no collision geometry.");
  EXPECT_EQ(r.validation_warnings[2].rfind("[WARNING] 1 part(s) have UNRELIABLE mass/inertia", 0), 0u);
  EXPECT_EQ(r.validation_warnings[3], "[WARNING] MJCF export failed: no");
  ASSERT_EQ(parts[1].mesh.collision_primitives.size(), 1u);
  const auto& box = parts[1].mesh.collision_primitives[0];
  EXPECT_EQ(box.shape, "box");
  EXPECT_TRUE(parts[2].mesh.collision_primitives.empty());
}

TEST(FinalizeWarnings, RecordFilesThatCannotBeWrittenAreReported) {
  test_support::TempDir tmp;
  std::vector<std::string> calls;
  fs::create_directories(tmp.path() / "arm.provenance.json");
  fs::create_directories(tmp.path() / "arm.simspec.json");
  auto parts = arm_parts();
  const auto r =
      finalize("arm", parts, arm_joints(), tmp.path(), {}, std::nullopt, std::nullopt, recording_services(calls));
  ASSERT_EQ(r.validation_warnings.size(), 2u);
  EXPECT_EQ(r.validation_warnings[0].rfind("[WARNING] simulation spec not written: ", 0), 0u);
  EXPECT_EQ(r.validation_warnings[1].rfind("[WARNING] provenance manifest not written: ", 0), 0u);
  EXPECT_TRUE(r.simspec.has_value());
}

// Every re-export by the simulation stage keeps the first pass's collision
// warnings, sensors and mobility report on the fresh result.
TEST(FinalizeSimulation, ReexportKeepsTheFirstPassRecords) {
  test_support::TempDir tmp;
  std::vector<std::string> calls;
  auto services = recording_services(calls);
  services.identify_sensors = [](const Parts&) {
    return std::vector<SensorHit>{{.link = "base", .sensor_type = "imu", .name = "imu0"}};
  };
  services.generate_collision_meshes = [](const models::PartMesh& m, const Path&,
                                          const CollisionMeshSettings&) -> std::vector<Path> {
    if (m.name == "base") throw std::runtime_error("x");
    return {};
  };
  services.simulate_urdf = [](const Path&, const std::set<std::string>& sweep) {
    SimReport r{.available = true, .engine = "fake"};
    if (!sweep.empty()) {
      r.results.push_back({.joint_name = "j_arm",
                           .child = "arm",
                           .kind = "revolute",
                           .passed = true,
                           .suggested_limits = std::make_pair(-1.2, 0.8),
                           .limits_bounded = true});
    }
    return r;
  };
  auto parts = arm_parts();
  const auto r = finalize("arm", parts, arm_joints(), tmp.path(), {}, std::nullopt, std::nullopt, services);
  ASSERT_EQ(r.joints[0].limits, std::make_pair(-1.2, 0.8));
  EXPECT_EQ(r.joints[0].limits_source, "sim:self-collision-sweep");
  EXPECT_EQ(r.sim_report->at("results").size(), 0u);  // the confirming screen
  ASSERT_EQ(r.validation_warnings.size(), 1u);
  EXPECT_EQ(r.validation_warnings[0].rfind("[WARNING] collision for 'base'", 0), 0u);
  EXPECT_EQ(r.sensors.size(), 1u);
  EXPECT_TRUE(r.mobility_report.has_value());
  const std::string urdf = util::read_text_file(r.urdf_path);
  EXPECT_NE(urdf.find("lower=\"-1.2\""), std::string::npos) << urdf;
  EXPECT_NE(util::read_text_file(tmp.path() / "arm.provenance.json").find("\"source\": \"brep:coaxial-pair\""),
            std::string::npos);
}

TEST(FinalizeSimulation, CallersJointListCarriesTheEstimatesAndRepairs) {
  // The caller's review document and dataset record are built from its own
  // joint list after the finish, so the finish changes that list in place.
  test_support::TempDir tmp;
  std::vector<std::string> calls;
  auto services = recording_services(calls);
  services.simulate_urdf = [](const Path&, const std::set<std::string>& sweep) {
    SimReport r{.available = true, .engine = "fake"};
    r.results.push_back({.joint_name = "j_arm",
                         .child = "arm",
                         .kind = "revolute",
                         .passed = !sweep.empty(),
                         .reason = sweep.empty() ? "no-motion: stuck" : "",
                         .suggested_limits = std::make_pair(-1.2, 0.8),
                         .limits_bounded = true});
    return r;
  };
  services.repair_with_sim = [](Joints& js, const Path&, const SimReport&, const ReexportFn& reexport, bool,
                                const Parts&) {
    js[1].source = "sim:demoted";
    reexport(js);
    return std::make_pair(RepairReport{.applied = true, .passes = 1}, SimReport{.available = true});
  };
  PipelineOptions options;
  options.sim_demote = true;
  auto parts = arm_parts();
  auto joints = arm_joints();
  const auto r = finalize("arm", parts, joints, tmp.path(), options, std::nullopt, std::nullopt, services);
  EXPECT_EQ(joints[0].limits, std::make_pair(-1.2, 0.8));
  EXPECT_EQ(joints[0].limits_source, "sim:self-collision-sweep");
  EXPECT_EQ(joints[1].source, "sim:demoted");
  EXPECT_EQ(r.joints[1].source, "sim:demoted");
}

// A round trip that read its reference and ran `fmt` in MuJoCo: the tip's
// hinge locked when `locks` and it still moves in `result`.
RoundTripReport tip_check(const models::ConversionResult& result, bool locks, const std::string& fmt,
                          const std::string& path) {
  RoundTripReport report{.reference = {.fmt = "urdf", .path = "", .parsed = true, .ok = true, .message = "parsed"}};
  const bool tip_moves = std::ranges::any_of(
      result.joints, [](const auto& j) { return j.child == "tip" && j.kind != JointKind::FIXED; });
  report.motion.push_back({.fmt = fmt,
                           .path = path,
                           .joints = {{.name = "j_arm", .type = "hinge"},
                                      {.name = "j_tip", .type = "hinge", .locked = locks && tip_moves}}});
  return report;
}

// The tip hangs from the arm on a hinge guessed for want of evidence. The
// written files are checked once per pass; a guess MuJoCo finds locked is
// written fixed, the steps after the collision geometry run again, and the
// closing records keep the last check rather than make it again.
TEST(FinalizeSimulation, AGuessMuJoCoFindsLockedIsWrittenFixed) {
  struct Case {
    const char* label;
    bool validate_sim;
    bool locked_at_first;
    JointKind tip;
    int checks;
  };
  const Case cases[] = {
      {"the guess behaves", true, false, JointKind::REVOLUTE, 1},
      {"the guess locks", true, true, JointKind::FIXED, 2},
      {"no simulation asked for: the closing check alone", false, true, JointKind::REVOLUTE, 1},
  };
  // The files say when they were made: the same moment for every write, so
  // a URDF written again with the same limits reads as the one before.
  const test_support::ScopedEnv moment("SOURCE_DATE_EPOCH", "1700000000");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir tmp;
    std::vector<std::string> calls;
    auto services = recording_services(calls);
    int checks = 0;
    services.verify_result = [&](const models::ConversionResult& result, const Path&) {
      ++checks;
      return tip_check(result, c.locked_at_first, "urdf", result.urdf_path.string());
    };
    // Each pass prepares the check that follows its screen: a compile of
    // the URDF it assembled, and the whole check of the URDF its screen's
    // last run reads, which is the URDF the check then reads. A pass after
    // the first prepares that check before its screen as well, on the
    // limits the last screen left (here the same URDF), where it has more
    // than one thread. The finish waits for all the work it started (a
    // deferred task runs only when waited on).
    int compiles = 0;
    int ahead = 0;
    int waited = 0;
    std::vector<std::string> checked_ahead;
    services.prepare_motion_check = [&](const Path& urdf, PreparedWork work) {
      EXPECT_TRUE(std::filesystem::is_regular_file(urdf)) << urdf;
      if (work == PreparedWork::check) {
        ++ahead;
        checked_ahead.push_back(util::read_text_file(urdf));
      } else {
        ++compiles;
      }
      return std::async(std::launch::deferred, [&] { ++waited; }).share();
    };
    std::vector<std::string> checked;
    const auto verify = services.verify_result;
    services.verify_result = [&, verify](const models::ConversionResult& result, const Path& out) {
      checked.push_back(util::read_text_file(result.urdf_path));
      return verify(result, out);
    };
    auto joints = arm_with_guessed_tip();
    PipelineOptions options;
    options.verify_roundtrip = true;
    options.validate_sim = c.validate_sim;
    auto parts = arm_parts();
    const auto r = finalize("arm", parts, joints, tmp.path(), options, std::nullopt, std::nullopt, services);
    EXPECT_EQ(checks, c.checks);
    EXPECT_EQ(compiles, c.checks);
    const int before_screens = util::concurrency() > 1 ? c.checks - 1 : 0;
    EXPECT_EQ(ahead, c.validate_sim ? c.checks + before_screens : 0);
    EXPECT_EQ(waited, compiles + ahead);
    if (c.validate_sim) {
      checked_ahead.erase(std::unique(checked_ahead.begin(), checked_ahead.end()), checked_ahead.end());
      EXPECT_EQ(checked_ahead, checked);
    }
    EXPECT_EQ(r.joints[1].kind, c.tip);
    EXPECT_EQ(r.joints[1].source, "guess:no-motion(held)");  // it stays in review
    EXPECT_EQ(r.joints[0].kind, JointKind::REVOLUTE);
    const std::string urdf = util::read_text_file(r.urdf_path);
    EXPECT_NE(urdf.find(c.tip == JointKind::FIXED ? R"(<joint name="j_tip" type="fixed")" : R"(<joint name="j_tip" type="revolute")"),
              std::string::npos);
    // Said once, though the steps that warn ran twice.
    const auto warned = std::ranges::count_if(r.validation_warnings, [](const std::string& w) {
      return w.starts_with("[WARNING] simulation: 1 joint(s) guessed for want of evidence are written fixed");
    });
    EXPECT_EQ(warned, c.tip == JointKind::FIXED ? 1 : 0);
    std::vector<std::string> once = r.validation_warnings;
    std::ranges::sort(once);
    EXPECT_EQ(std::ranges::adjacent_find(once), once.end()) << lines(r.validation_warnings);
    ASSERT_TRUE(r.roundtrip.has_value());
  }
}

// The files of a folder by their paths in it, the folder's own path in
// them replaced.
std::map<std::string, std::string> folder_files(const Path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string text = util::read_text_file(entry.path());
    for (std::size_t at = 0; (at = text.find(dir.string(), at)) != std::string::npos;) text.replace(at, dir.string().size(), "DIR");
    out.emplace(fs::relative(entry.path(), dir).string(), std::move(text));
  }
  return out;
}

// A pass after the first begins its check before its screen, on the
// limits the last screen estimated. Where its own screen estimates the
// same, that is the URDF the pass then checks; where it does not, the
// check of the URDF the screen leaves is prepared after it. Either way the
// files are those of a conversion on one thread, which waits for each
// screen.
TEST(FinalizeSimulation, ALaterPassChecksOnTheLastScreensLimitsBeforeItsOwnScreen) {
  if (util::concurrency() <= 1) GTEST_SKIP() << "one thread: each pass waits for its screen";
  struct Case {
    const char* label;
    JointKind arm;
    std::pair<double, double> first;  // the arm's sweep with the tip moving
    std::pair<double, double> fixed;  // and with the tip fixed
    const char* first_written;
  };
  // A slider is not widened for its sweep: its screen reads the URDF as
  // assembled, not the one its check began on.
  const Case cases[] = {
      {"the same estimate", JointKind::REVOLUTE, {-1.2, 0.8}, {-1.2, 0.8}, R"(lower="-1.2" upper="0.8")"},
      {"another estimate", JointKind::REVOLUTE, {-1.2, 0.8}, {-1.0, 0.7}, R"(lower="-1.2" upper="0.8")"},
      {"a slider's same estimate", JointKind::PRISMATIC, {0.0, 0.05}, {0.0, 0.05}, R"(lower="0" upper="0.05")"},
  };
  const test_support::ScopedEnv moment("SOURCE_DATE_EPOCH", "1700000000");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    struct Conversion {
      test_support::TempDir dir;
      std::vector<std::string> calls;
      std::vector<std::pair<std::string, std::string>> events;  // what, and the URDF it read
      std::optional<models::ConversionResult> result;
    };
    const auto convert = [&](Conversion& run) {
      auto services = recording_services(run.calls);
      // The arm's sweep ends where the tip, moving or fixed, lets it.
      services.simulate_urdf = [&run, &c](const Path& urdf, const std::set<std::string>& sweep) {
        const std::string text = util::read_text_file(urdf);
        run.events.emplace_back(sweep.empty() ? "screen" : "sweep", text);
        SimReport r{.available = true, .engine = "fake"};
        const bool tip_fixed = text.find(R"(<joint name="j_tip" type="fixed")") != std::string::npos;
        if (sweep.contains("arm")) {
          r.results.push_back({.joint_name = "j_arm",
                               .child = "arm",
                               .kind = "revolute",
                               .passed = true,
                               .suggested_limits = tip_fixed ? c.fixed : c.first,
                               .limits_bounded = true});
        }
        return r;
      };
      services.prepare_motion_check = [&run](const Path& urdf, PreparedWork work) {
        run.events.emplace_back(work == PreparedWork::compile ? "compile" : "check ahead", util::read_text_file(urdf));
        return util::ready_future();
      };
      services.verify_result = [&run](const models::ConversionResult& result, const Path&) {
        run.events.emplace_back("check", util::read_text_file(result.urdf_path));
        return tip_check(result, true, "urdf", result.urdf_path.string());
      };
      // The closing checks the files of the last pass.
      PipelineOptions options;
      options.validate_sim = true;
      options.verify_roundtrip = true;
      auto parts = arm_parts();
      auto joints = arm_with_guessed_tip();
      joints[0].kind = c.arm;
      run.result = finalize("arm", parts, joints, run.dir.path(), options, std::nullopt, std::nullopt, services);
    };
    Conversion many;
    Conversion one;
    convert(many);
    {
      const util::ConcurrencyLimit one_thread(1);
      convert(one);
    }
    ASSERT_TRUE(many.result && one.result);
    EXPECT_EQ(folder_files(many.dir.path()), folder_files(one.dir.path()));
    // The parts' collision files are made side by side on the shared pool:
    // the same calls up to the first assembly's, in any order among them.
    const auto in_order = [](std::vector<std::string> calls) {
      std::sort(calls.begin(), std::ranges::find(calls, std::string("sensors")));
      return calls;
    };
    EXPECT_EQ(in_order(many.calls), in_order(one.calls));
    // The second pass: from its compile, a check begun on the first
    // screen's limits, then its own sweep.
    const auto named = [](const Conversion& run, const std::string& what) {
      std::vector<std::size_t> at;
      for (std::size_t k = 0; k < run.events.size(); ++k) {
        if (run.events[k].first == what) at.push_back(k);
      }
      return at;
    };
    const std::vector<std::size_t> compiles = named(many, "compile");
    const std::vector<std::size_t> sweeps = named(many, "sweep");
    const std::vector<std::size_t> checks = named(many, "check");
    ASSERT_EQ(compiles.size(), 2u);
    ASSERT_EQ(sweeps.size(), 2u);
    ASSERT_EQ(checks.size(), 2u);
    ASSERT_EQ(many.events[compiles[1] + 1].first, "check ahead");
    EXPECT_LT(compiles[1] + 1, sweeps[1]);
    const std::string& begun = many.events[compiles[1] + 1].second;
    EXPECT_NE(begun.find(R"(<joint name="j_tip" type="fixed")"), std::string::npos) << begun;
    EXPECT_NE(begun.find(c.first_written), std::string::npos) << begun;
    const std::string& checked = many.events[checks[1]].second;
    EXPECT_EQ(begun == checked, c.first == c.fixed);
    // The URDF the pass checks was prepared ahead after its screen, unless
    // it was begun before it.
    std::vector<std::string> after_sweep;
    for (std::size_t k = sweeps[1]; k < checks[1]; ++k) {
      if (many.events[k].first == "check ahead") after_sweep.push_back(many.events[k].second);
    }
    ASSERT_EQ(after_sweep.size(), 1u);
    EXPECT_EQ(after_sweep[0], checked);
    // The screens read what they read on one thread.
    const auto screens = [](const Conversion& run) {
      std::vector<std::pair<std::string, std::string>> out;
      std::ranges::copy_if(run.events, std::back_inserter(out), [](const auto& e) { return e.first != "check ahead"; });
      return out;
    };
    EXPECT_EQ(screens(many), screens(one));
  }
}

// The next pass begins on the check's first faults, beside the rest of the
// check. Whatever the whole check then says (the same faults, more, none, or
// a failure), the conversion writes the files the whole check's verdict
// alone gives, and a begun pass that does not stand is made again.
TEST(FinalizeSimulation, APassBegunOnTheFirstFaultsLeavesTheFilesTheVerdictGives) {
  struct Case {
    const char* label;
    bool early;        // the first runs find the tip locked
    bool tip;          // the whole check finds it locked
    bool side;         // and the side arm
    bool throws;       // the whole check fails
    long more_passes;  // than the verdict alone runs: the begun pass, and this one made again
    bool screen_fails_fixed = false;  // the screen fails once the tip is written fixed
  };
  const Case cases[] = {
      {"the whole check finds the same", true, true, false, false, 0},
      {"the whole check finds more", true, true, true, false, 1},
      {"the whole check finds the robot behaves", true, false, false, false, 2},
      {"the whole check fails", true, true, false, true, 2},
      {"the first runs find nothing", false, true, false, false, 0},
      {"the begun pass fails and stands", true, true, false, false, 0, true},
      {"the begun pass fails and is dropped", true, false, false, false, 2, true},
  };
  // The arm's tip and a side arm from the base, both on guessed hinges.
  auto parts = arm_parts();
  parts.push_back(testing::box_part("side", Vec3(0.3, 0, 0.05)));
  auto joints = arm_with_guessed_tip();
  JointPrediction side = testing::joint("base", "side", JointKind::REVOLUTE, Vec3(0.2, 0, 0.05));
  side.axis = Vec3::UnitX();
  side.source = "guess:no-motion(held)";
  joints.push_back(side);
  const auto check = [](const models::ConversionResult& result, bool tip, bool side) {
    RoundTripReport report = tip_check(result, tip, "urdf", "checked");
    const bool side_moves = std::ranges::any_of(
        result.joints, [](const auto& j) { return j.child == "side" && j.kind != JointKind::FIXED; });
    report.motion[0].joints.push_back({.name = "j_side", .type = "hinge", .locked = side && side_moves});
    return report;
  };
  // The files say when they were made: the same moment for both.
  const test_support::ScopedEnv moment("SOURCE_DATE_EPOCH", "1700000000");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PipelineOptions options;
    options.validate_sim = true;
    const auto whole = [&](const models::ConversionResult& result) {
      if (c.throws) throw std::runtime_error("the worker died");
      return check(result, c.tip, c.side);
    };
    // A conversion by the verdict alone, or with the next pass begun on the
    // first faults.
    struct Conversion {
      test_support::TempDir dir;
      std::vector<std::string> calls;
      int verifies = 0;  // verify_result's: each check's alone, the closing's beside a begun one
      int wholes = 0;
      int early_faults = 0;
      std::vector<JointPrediction> joints;
      std::optional<models::ConversionResult> result;
      std::string failed;  // what the conversion threw
    };
    const auto convert = [&](Conversion& run, bool begin_ahead) {
      auto services = recording_services(run.calls);
      services.verify_result = [&](const models::ConversionResult& result, const Path&) {
        ++run.verifies;
        return whole(result);
      };
      if (begin_ahead) {
        services.start_verify = [&](const models::ConversionResult& result, const Path&) {
          // What the check reads, read now: the finish goes on to change it.
          const models::ConversionResult checked = result;
          const std::optional<RoundTripReport> first = c.early ? std::optional(check(checked, true, false)) : std::nullopt;
          return FinishServices::VerifyAhead{.early = [&run, first] {
                                               run.early_faults += first && !first->motion[0].ok() ? 1 : 0;
                                               return first;
                                             },
                                             .whole = [&, checked] {
                                               ++run.wholes;
                                               return whole(checked);
                                             }};
        };
      }
      if (c.screen_fails_fixed) {
        const auto screen = services.simulate_urdf;
        services.simulate_urdf = [screen](const Path& urdf, const std::set<std::string>& sweep) {
          if (util::read_text_file(urdf).find(R"(<joint name="j_tip" type="fixed")") != std::string::npos) {
            throw std::runtime_error("the screen fell over");
          }
          return screen(urdf, sweep);
        };
      }
      auto run_parts = parts;
      run.joints = joints;
      try {
        run.result = finalize("arm", run_parts, run.joints, run.dir.path(), options, std::nullopt, std::nullopt, services);
      } catch (const std::exception& error) {
        run.failed = error.what();
      }
    };
    Conversion alone;
    Conversion ahead;
    convert(alone, false);
    convert(ahead, true);
    // A step of a pass fails in the pass the verdict runs, and there alone.
    EXPECT_EQ(ahead.failed, alone.failed);
    EXPECT_EQ(!alone.failed.empty(), c.screen_fails_fixed && c.tip);
    EXPECT_EQ(ahead.early_faults > 0, c.early);
    if (!alone.result || !ahead.result) continue;
    const models::ConversionResult& by_verdict = *alone.result;
    const models::ConversionResult& begun = *ahead.result;
    ASSERT_EQ(begun.joints.size(), by_verdict.joints.size());
    for (std::size_t k = 0; k < begun.joints.size(); ++k) {
      EXPECT_EQ(begun.joints[k].kind, by_verdict.joints[k].kind) << begun.joints[k].child;
    }
    EXPECT_EQ(begun.validation_warnings, by_verdict.validation_warnings);
    EXPECT_EQ(ahead.joints.size(), alone.joints.size());
    EXPECT_EQ(folder_files(ahead.dir.path()), folder_files(alone.dir.path()));
    EXPECT_EQ(ahead.wholes + ahead.verifies, alone.verifies);
    // The steps of each pass run once, where the begun pass stands.
    EXPECT_EQ(std::ranges::count(ahead.calls, std::string("sensors")),
              std::ranges::count(alone.calls, std::string("sensors")) + c.more_passes)
        << lines(ahead.calls);
  }
}

// The ceiling counts joints as they are written: a ball is three hinges;
// with no screen asked for nothing is said.
TEST(FinalizeSimulation, BallsCountAsTheThreeHingesTheyAreWritten) {
  std::vector<models::JointPrediction> joints;
  for (std::size_t i = 0; i < validate::MOST_SIMULATED_JOINTS / 3 + 1; ++i) {
    joints.push_back(joint("base", "ball_" + std::to_string(i), JointKind::SPHERICAL, Vec3::Zero()));
  }
  PipelineOptions options;
  options.validate_sim = true;
  EXPECT_TRUE(detail::too_many_to_simulate(options, joints).has_value());
  joints.pop_back();
  EXPECT_FALSE(detail::too_many_to_simulate(options, joints).has_value());
  options.validate_sim = false;
  joints.resize(validate::MOST_SIMULATED_JOINTS + 1, joint("base", "x", JointKind::REVOLUTE, Vec3::Zero()));
  EXPECT_FALSE(detail::too_many_to_simulate(options, joints).has_value());  // nothing asked, nothing said
}

// A chain of guessed hinges up to the ceiling is screened and checked; one
// hinge more and neither runs, the closing reads the files back without
// driving them and the report says why.
TEST(FinalizeSimulation, PastTheJointCeilingNothingIsSimulated) {
  for (const std::size_t hinges : {validate::MOST_SIMULATED_JOINTS, validate::MOST_SIMULATED_JOINTS + 1}) {
    SCOPED_TRACE(hinges);
    const bool over = hinges > validate::MOST_SIMULATED_JOINTS;
    test_support::TempDir tmp;
    std::vector<std::string> calls;
    auto services = recording_services(calls);
    int checks = 0;
    services.verify_result = [&](const models::ConversionResult&, const Path&) {
      ++checks;
      return RoundTripReport{.reference = {.fmt = "urdf", .path = "", .parsed = true, .ok = true, .message = "parsed"}};
    };
    int prepared = 0;
    int ahead = 0;
    services.prepare_motion_check = [&](const Path&, PreparedWork work) {
      ++(work == PreparedWork::compile ? prepared : ahead);
      return std::async(std::launch::deferred, [] {}).share();
    };
    std::vector<models::AssemblyPart> parts = {box_part("link_0", Vec3::Zero())};
    std::vector<models::JointPrediction> joints;
    for (std::size_t i = 1; i <= hinges; ++i) {
      const std::string name = "link_" + std::to_string(i);
      parts.push_back(box_part(name, Vec3(0, 0, 0.1 * static_cast<double>(i))));
      auto hinge = joint("link_" + std::to_string(i - 1), name, JointKind::REVOLUTE,
                         Vec3(0, 0, 0.1 * static_cast<double>(i) - 0.05));
      hinge.axis = Vec3::UnitY();
      hinge.source = "guess:no-motion(held)";
      joints.push_back(hinge);
    }
    PipelineOptions options;
    options.validate_sim = true;
    options.verify_roundtrip = true;
    const auto r = finalize("chain", parts, joints, tmp.path(), options, std::nullopt, std::nullopt, services);
    EXPECT_EQ(std::ranges::any_of(calls, [](const std::string& c) { return c.starts_with("simulate"); }), !over)
        << lines(calls);
    // Unscreened, the closing reads the files back without driving them,
    // and no compile is prepared for a check that never comes.
    EXPECT_EQ(checks, over ? 0 : 1);
    EXPECT_EQ(prepared, over ? 0 : 1);
    EXPECT_EQ(ahead, over ? 0 : 1);
    EXPECT_EQ(std::ranges::count(calls, std::string("verify formats")), over ? 1 : 0) << lines(calls);
    ASSERT_TRUE(r.roundtrip.has_value());
    EXPECT_EQ(r.sim_report.has_value(), !over);
    EXPECT_TRUE(std::ranges::all_of(r.joints, [](const auto& j) { return j.kind == JointKind::REVOLUTE; }));
    const auto said = std::ranges::count_if(r.validation_warnings, [&](const std::string& w) {
      return w.starts_with("[WARNING] simulation: not screened in MuJoCo: " + std::to_string(hinges) +
                           " movable joints, over the " + std::to_string(validate::MOST_SIMULATED_JOINTS));
    });
    EXPECT_EQ(said, over ? 1 : 0) << lines(r.validation_warnings);
  }
}

// The check of guessed joints reads the URDF and the MJCF alone, so those
// are written before it and every other format once, after it, for the
// joints as they end. Where no guess is left open after a demotion the
// closing makes the round trip itself; where the check stands, the closing
// reads the other formats back and keeps the check's MuJoCo runs instead of
// running them again.
TEST(FinalizeSimulation, TheGuessCheckComesBeforeTheOtherExports) {
  struct Case {
    const char* label;
    bool locks;
    long checks;         // verify_result calls: the check's, then the closing's
    long format_checks;  // verify_formats calls
  };
  const Case cases[] = {{"the guess behaves", false, 1, 1}, {"the guess locks at first", true, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir tmp;
    std::vector<std::string> calls;
    auto services = recording_services(calls);
    std::vector<bool> saw_sdf;
    services.verify_result = [&](const models::ConversionResult& result, const Path&) {
      calls.push_back("verify");
      saw_sdf.push_back(result.sdf_path.has_value());
      return tip_check(result, c.locks, "mjcf", "checked");
    };
    services.verify_formats = [&](const models::ConversionResult& result, const Path&) {
      calls.push_back("verify formats");
      RoundTripReport report{.reference = {.fmt = "urdf", .path = "", .parsed = true, .ok = true, .message = "parsed"}};
      report.others.push_back({.fmt = "sdf", .path = result.sdf_path->string(), .parsed = true, .ok = true});
      return report;
    };
    auto joints = arm_with_guessed_tip();
    PipelineOptions options;
    options.export_sdf = options.export_usd = options.export_drake = options.export_mjcf = true;
    options.export_moveit = false;
    auto parts = arm_parts();
    const auto r = finalize("arm", parts, joints, tmp.path(), options, std::nullopt, std::nullopt, services);
    const auto at = [&](const std::string& call) { return std::ranges::find(calls, call) - calls.begin(); };
    EXPECT_EQ(std::ranges::count(calls, "verify"), c.checks) << lines(calls);
    EXPECT_EQ(std::ranges::count(calls, "verify formats"), c.format_checks) << lines(calls);
    // An MJCF for each check, written before it.
    EXPECT_EQ(std::ranges::count(calls, "mjcf"), c.checks) << lines(calls);
    EXPECT_LT(at("mjcf"), at("verify")) << lines(calls);
    for (const char* other : {"sdf loops=0", "usd", "drake base"}) {
      SCOPED_TRACE(other);
      EXPECT_EQ(std::ranges::count(calls, other), 1) << lines(calls);
      EXPECT_GT(at(other), at("verify")) << lines(calls);
    }
    ASSERT_FALSE(saw_sdf.empty());
    EXPECT_FALSE(saw_sdf.front());
    EXPECT_EQ(r.joints[1].kind, c.locks ? JointKind::FIXED : JointKind::REVOLUTE);
    ASSERT_TRUE(r.roundtrip.has_value());
    EXPECT_TRUE(r.roundtrip->at("ok").get<bool>()) << r.roundtrip->dump(1);
    EXPECT_EQ(r.roundtrip->at("motion").at("checks")[0].at("path"), "checked");
    if (c.format_checks > 0) {
      // The formats as read back, beside the check's MuJoCo runs.
      ASSERT_EQ(r.roundtrip->at("others").size(), 1u);
      EXPECT_EQ(r.roundtrip->at("others")[0].at("format"), "sdf");
    }
  }
}

TEST(FinalizeSimulation, RepairReplacesTheResultOnlyWhenApplied) {
  for (const bool applied : {false, true}) {
    SCOPED_TRACE(applied);
    test_support::TempDir tmp;
    std::vector<std::string> calls;
    auto services = recording_services(calls);
    services.simulate_urdf = [](const Path&, const std::set<std::string>&) {
      SimReport r{.available = true, .engine = "fake"};
      r.results.push_back(
          {.joint_name = "j_arm", .child = "arm", .kind = "revolute", .passed = false, .reason = "no-motion: stuck"});
      return r;
    };
    services.repair_with_sim = [applied](Joints& js, const Path&, const SimReport& report, const ReexportFn& reexport,
                                         bool aggressive, const Parts&) {
      EXPECT_FALSE(aggressive);
      if (!applied) return std::make_pair(RepairReport{}, report);
      js[0].kind = JointKind::FIXED;
      js[0].axis.reset();
      js[0].limits.reset();
      js[0].source = "sim:demoted";
      reexport(js);
      return std::make_pair(RepairReport{.applied = true, .passes = 1}, SimReport{.available = true, .engine = "last"});
    };
    PipelineOptions options;
    options.sim_demote = true;
    options.sim_estimate_limits = false;
    auto parts = arm_parts();
    const auto r = finalize("arm", parts, arm_joints(), tmp.path(), options, std::nullopt, std::nullopt, services);
    EXPECT_EQ(r.sim_repair.has_value(), applied);
    EXPECT_EQ(r.sim_report->at("engine"), applied ? "last" : "fake");
    EXPECT_EQ(r.joints[0].kind, applied ? JointKind::FIXED : JointKind::REVOLUTE);
    const std::string urdf = util::read_text_file(r.urdf_path);
    EXPECT_EQ(urdf.find("type=\"revolute\"") == std::string::npos, applied);
  }
}

TEST(FinalizeExports, MoveItDecision) {
  struct Case {
    const char* label;
    std::string cls;
    std::vector<Json> groups;
    bool moveit;
  };
  const Json all = {{"name", "all_joints"}};
  const Json arm = {{"name", "arm"}};
  const Case cases[] = {
      {"a chain", "other", {all, arm}, true},
      {"a drone with a chain", "drone", {all, arm}, false},
      {"no chain, class arm", "arm", {}, true},
      {"no chain, class gripper", "gripper", {all}, true},
      {"no chain, class humanoid", "humanoid", {}, true},
      {"no chain, class wheeled", "wheeled", {all}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir tmp;
    std::vector<std::string> calls;
    auto services = recording_services(calls);
    services.assembly.robot_class = [&c](const Parts&, const Joints&, const std::optional<std::string>&) {
      return assemble::RobotClass{c.cls, 0.9};
    };
    services.build_planning_groups = [&c](const Joints&) { return c.groups; };
    // The package carries its copy of the URDF, which the MoveIt exporter reads.
    services.export_ros2_package = [&calls](const Path& out, const std::string& robot, const Path& urdf, const Path&,
                                            const Joints&, const Parts&, bool, const std::optional<std::string>&,
                                            std::vector<std::string>&, const exporters::RobotBoxFn&, const UrdfWrittenFn&) {
      calls.push_back("ros2");
      const Path root = out / (robot + "_description");
      fs::create_directories(root / "urdf");
      fs::copy_file(urdf, root / "urdf" / urdf.filename());
      return root;
    };
    PipelineOptions options;
    options.validate_sim = false;
    auto parts = arm_parts();
    const auto r = finalize("arm", parts, arm_joints(), tmp.path(), options, std::nullopt, std::nullopt, services);
    const bool ros2 = std::find(calls.begin(), calls.end(), "ros2") != calls.end();
    const bool moveit = std::find(calls.begin(), calls.end(), "moveit text") != calls.end();
    EXPECT_EQ(ros2, c.moveit);
    EXPECT_EQ(moveit, c.moveit);
    EXPECT_EQ(r.ros2_package_path.has_value(), c.moveit);
  }
}

// The MoveIt configuration reads the description package's URDF copy
// alone: it starts once the copy is written, beside the rest of the
// package, and reads the copy as written.
TEST(FinalizeExports, TheMoveItConfigurationStartsOnceThePackagesUrdfIsWritten) {
  test_support::TempDir tmp;
  std::vector<std::string> calls;
  auto services = recording_services(calls);
  std::mutex mutex;
  std::condition_variable changed;
  bool moveit_started = false;
  bool started_beside = false;
  std::string copy_text;
  std::optional<std::string> moveit_read;
  services.export_ros2_package = [&](const Path& out, const std::string& robot, const Path& urdf, const Path&,
                                     const Joints&, const Parts&, bool, const std::optional<std::string>&,
                                     std::vector<std::string>&, const exporters::RobotBoxFn&,
                                     const UrdfWrittenFn& urdf_written) {
    const Path root = out / (robot + "_description");
    fs::create_directories(root / "urdf");
    copy_text = util::read_text_file(urdf) + "<!-- the package's copy -->\n";
    util::write_text_file(root / "urdf" / urdf.filename(), copy_text);
    urdf_written(root / "urdf" / urdf.filename(), copy_text);
    // The rest of the package: it ends once MoveIt has started beside it.
    std::unique_lock lock(mutex);
    started_beside = changed.wait_for(lock, std::chrono::seconds(60), [&] { return moveit_started; });
    return root;
  };
  services.export_moveit_config = [&](const std::string&, const Joints&, const Path& out,
                                      const std::optional<std::string>& urdf_text, const Path&,
                                      const std::optional<std::string>&, const exporters::RobotBoxFn&) {
    {
      const std::lock_guard lock(mutex);
      moveit_started = true;
      moveit_read = urdf_text;
    }
    changed.notify_all();
    return std::optional<Path>(out / "arm_moveit_config");
  };
  PipelineOptions options;
  options.validate_sim = false;
  options.export_moveit = true;
  auto parts = arm_parts();
  const auto r = finalize("arm", parts, arm_joints(), tmp.path(), options, std::nullopt, std::nullopt, services);
  EXPECT_TRUE(started_beside);
  EXPECT_EQ(moveit_read, std::optional<std::string>(copy_text));
  EXPECT_EQ(r.moveit_config_path, std::optional<Path>(tmp.path() / "arm_moveit_config"));
}

// A MoveIt configuration wanted and not written (the exporter writes none
// for a robot without a movable joint) is said, asked for or offered.
TEST(FinalizeExports, AMoveItConfigurationNotWrittenIsSaid) {
  const std::string said = "[WARNING] no MoveIt configuration was written: the robot has no movable joint to plan for";
  struct Case {
    const char* label;
    std::optional<bool> asked;
    bool written;
  };
  const Case cases[] = {
      {"asked, none to write", true, false},
      {"offered, none to write", std::nullopt, false},
      {"asked and written", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir tmp;
    std::vector<std::string> calls;
    auto services = recording_services(calls);
    services.assembly.robot_class = [](const Parts&, const Joints&, const std::optional<std::string>&) {
      return assemble::RobotClass{"arm", 0.9};
    };
    services.export_moveit_config = [&c](const std::string&, const Joints&, const Path& out,
                                         const std::optional<std::string>&, const Path&,
                                         const std::optional<std::string>&, const exporters::RobotBoxFn&) {
      return c.written ? std::optional<Path>(out / "arm_moveit_config") : std::nullopt;
    };
    PipelineOptions options;
    options.validate_sim = false;
    options.export_moveit = c.asked;
    auto parts = arm_parts();
    const auto r = finalize("arm", parts, arm_joints(), tmp.path(), options, std::nullopt, std::nullopt, services);
    EXPECT_EQ(r.moveit_config_path.has_value(), c.written);
    EXPECT_EQ(std::ranges::count(r.validation_warnings, said), c.written ? 0 : 1);
  }
}

// A class that names a multirotor flies only on the rotors found in its
// parts: without one no flight files are written in its description package,
// and the user who named the class is told why. Without a package no flight
// files were to come, and nothing is said of them.
TEST(FinalizeExports, AMultirotorClassWithoutRotorsSaysWhyNoFlightFiles) {
  const std::string said =
      "[WARNING] no flight files were written: the class given is a multirotor, but no rotors were found (3 to 8 "
      "alike flat parts in one plane around a body)";
  struct Case {
    const char* label;
    std::optional<std::string> robot_class;
    bool rotors;
    bool ros2;
    bool warned;
  };
  const Case cases[] = {
      {"a multirotor named, no rotor", "quadcopter", false, true, true},
      {"a multirotor named, no rotor, no package asked for", "quadcopter", false, false, false},
      {"a multirotor named, with rotors", "quadcopter", true, true, false},
      {"another class named", "arm", false, true, false},
      {"no class named, read as a drone from its parts", std::nullopt, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir tmp;
    std::vector<std::string> calls;
    auto services = recording_services(calls);
    services.assembly.robot_class = [](const Parts&, const Joints&, const std::optional<std::string>& named) {
      return assemble::RobotClass{named && *named == "arm" ? "arm" : "drone", 0.9};
    };
    PipelineOptions options;
    options.validate_sim = false;
    options.export_ros2 = c.ros2;
    options.export_moveit = false;
    options.robot_class = c.robot_class;
    auto joints = arm_joints();
    if (c.rotors) joints[0].source = std::string(joints::ROTOR_SOURCE);
    auto parts = arm_parts();
    const auto r = finalize("drone", parts, joints, tmp.path(), options, std::nullopt, std::nullopt, services);
    EXPECT_EQ(std::ranges::count(r.validation_warnings, said), c.warned ? 1 : 0);
  }
}

// A build without the ROS 2 and MoveIt exporters skips the automatic export
// of an arm instead of failing the conversion; asking for it still fails.
TEST(FinalizeExports, AutomaticMoveItNeedsItsExporters) {
  std::vector<std::string> calls;
  auto services = recording_services(calls);
  services.assembly.robot_class = [](const Parts&, const Joints&, const std::optional<std::string>&) {
    return assemble::RobotClass{"arm", 0.95};
  };
  services.build_planning_groups = [](const Joints&) { return std::vector<Json>{{{"name", "arm"}}}; };
  services.export_ros2_package = nullptr;
  services.export_moveit_config = nullptr;
  PipelineOptions options;
  options.validate_sim = false;
  {
    test_support::TempDir tmp;
    auto parts = arm_parts();
    const auto r = finalize("arm", parts, arm_joints(), tmp.path(), options, std::nullopt, std::nullopt, services);
    EXPECT_FALSE(r.ros2_package_path);
    EXPECT_FALSE(r.moveit_config_path);
  }
  options.export_moveit = true;
  test_support::TempDir tmp;
  auto parts = arm_parts();
  EXPECT_THROW(finalize("arm", parts, arm_joints(), tmp.path(), options, std::nullopt, std::nullopt, services),
               std::exception);
}

// The description and MoveIt packages frame their cameras on one
// measurement of the robot: both get the same box, measured once.
TEST(FinalizeExports, BothPackagesShareOneRobotBox) {
  test_support::TempDir tmp;
  std::vector<std::string> calls;
  auto services = recording_services(calls);
  int measured = 0;
  services.robot_box = [&measured](const Path&) -> std::optional<exporters::RobotBox> {
    ++measured;
    return exporters::RobotBox{.diagonal = 1.5};
  };
  std::vector<std::optional<exporters::RobotBox>> boxes;
  services.export_ros2_package = [&boxes](const Path& out, const std::string& robot, const Path& urdf, const Path&,
                                          const Joints&, const Parts&, bool, const std::optional<std::string>&,
                                          std::vector<std::string>&, const exporters::RobotBoxFn& robot_box, const UrdfWrittenFn&) {
    boxes.push_back(robot_box(urdf));
    return out / (robot + "_description");
  };
  services.export_moveit_config = [&boxes](const std::string&, const Joints&, const Path& out,
                                           const std::optional<std::string>&, const Path& urdf,
                                           const std::optional<std::string>&, const exporters::RobotBoxFn& robot_box) {
    boxes.push_back(robot_box(urdf));
    return std::optional<Path>(out / "arm_moveit_config");
  };
  PipelineOptions options;
  options.validate_sim = false;
  options.export_moveit = true;
  auto parts = arm_parts();
  finalize("arm", parts, arm_joints(), tmp.path(), options, std::nullopt, std::nullopt, services);
  ASSERT_EQ(boxes.size(), 2u);
  ASSERT_TRUE(boxes[0]);
  EXPECT_EQ(boxes[0], boxes[1]);
  EXPECT_EQ(measured, 1);
}

// The default package exporters frame their cameras on the box the finish
// measured once: both rviz views show it.
TEST(FinalizeExports, TheDefaultPackagesFrameTheOneMeasuredBox) {
  test_support::TempDir tmp;
  std::vector<std::string> calls;
  auto services = recording_services(calls);
  const FinishServices real = default_finish_services();
  services.export_ros2_package = real.export_ros2_package;
  services.export_moveit_config = real.export_moveit_config;
  services.build_planning_groups = real.build_planning_groups;
  int measured = 0;
  services.robot_box = [&measured](const Path&) -> std::optional<exporters::RobotBox> {
    ++measured;
    // No real robot here is this size: 2.5 diagonals away is 10 m.
    return exporters::RobotBox{.diagonal = 4.0, .centre = Eigen::Vector3d(1, 2, 3)};
  };
  PipelineOptions options;
  options.validate_sim = false;
  options.export_ros2 = true;
  options.export_moveit = true;
  auto parts = arm_parts();
  finalize("arm", parts, arm_joints(), tmp.path(), options, std::nullopt, std::nullopt, services);
  std::vector<Path> views;
  for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
    if (entry.path().extension() == ".rviz") views.push_back(entry.path());
  }
  ASSERT_EQ(views.size(), 2u);
  for (const Path& view : views) {
    SCOPED_TRACE(view.string());
    EXPECT_NE(util::read_text_file(view).find("Distance: 10.0000"), std::string::npos);
  }
  EXPECT_EQ(measured, 1);
  // What the default finish measures with.
  const auto* measure = real.robot_box.target<std::optional<exporters::RobotBox> (*)(const Path&)>();
  ASSERT_NE(measure, nullptr);
  EXPECT_EQ(*measure, &exporters::physics_robot_box);
}

// What the ROS 2 package writer could not do (a mesh it could not find)
// reaches the conversion's warnings, from the default exporter through the
// finish.
TEST(FinalizeExports, Ros2PackageWarningsReachTheResult) {
  test_support::TempDir tmp;
  const Path urdf = tmp.path() / "r.urdf";
  util::write_text_file(urdf, "<robot name=\"r\"><link name=\"a\"><visual><geometry>"
                              "<mesh filename=\"meshes/r/gone.stl\"/></geometry></visual></link></robot>\n");
  std::vector<std::string> lines;
  default_finish_services().export_ros2_package(tmp.path() / "out", "r", urdf, tmp.path() / "meshes/r", {}, {},
                                                false, "MIT", lines, exporters::no_robot_box, nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[WARNING] ROS 2 package: mesh 'meshes/r/gone.stl'", 0), 0u) << lines[0];

  std::vector<std::string> calls;
  auto services = recording_services(calls);
  services.export_ros2_package = [&lines](const Path& out, const std::string& robot, const Path&, const Path&,
                                          const Joints&, const Parts&, bool, const std::optional<std::string>&,
                                          std::vector<std::string>& warnings, const exporters::RobotBoxFn&,
                                          const UrdfWrittenFn&) {
    warnings.insert(warnings.end(), lines.begin(), lines.end());
    return out / (robot + "_description");
  };
  PipelineOptions options;
  options.validate_sim = false;
  options.export_ros2 = true;
  auto parts = arm_parts();
  const auto r = finalize("arm", parts, arm_joints(), tmp.path() / "finish", options, std::nullopt, std::nullopt,
                          services);
  EXPECT_NE(std::find(r.validation_warnings.begin(), r.validation_warnings.end(), lines[0]),
            r.validation_warnings.end());
}

TEST(FinalizeExports, StaticBaseVerdict) {
  std::vector<std::string> calls;
  auto services = recording_services(calls);
  std::string cls;
  services.assembly.robot_class = [&cls](const Parts&, const Joints&, const std::optional<std::string>&) {
    if (cls == "throw") throw std::runtime_error("no classifier");
    return assemble::RobotClass{cls, 1.0};
  };
  const auto parts = arm_parts();
  const auto joints = arm_joints();
  const std::tuple<std::optional<bool>, std::string, bool> cases[] = {
      {true, "drone", true},          {false, "arm", false},
      {std::nullopt, "arm", true},    {std::nullopt, "gripper", false},
      {std::nullopt, "other", false}, {std::nullopt, "throw", false},
  };
  for (const auto& [forced, c, expected] : cases) {
    SCOPED_TRACE(c);
    cls = c;
    PipelineOptions options;
    options.static_base = forced;
    EXPECT_EQ(is_static_base(parts, joints, options, services), expected);
  }
}

TEST(FinalizeCollision, PartsWithGeometryKeepIt) {
  test_support::TempDir tmp;
  std::vector<std::string> calls;
  PipelineOptions options;
  options.collision_primitive = true;
  options.validate_sim = false;
  auto parts = arm_parts();
  // A collision file a front door placed in the mesh folder itself.
  fs::create_directories(tmp.path() / "meshes");
  std::ofstream(tmp.path() / "meshes" / "given.stl") << "solid given\nendsolid given\n";
  parts[0].mesh.collision_paths = {"meshes/given.stl"};
  parts[1].mesh.collision_primitives = {models::PrimitiveCollision{.shape = "sphere", .dims = {0.1}}};
  finalize("arm", parts, arm_joints(), tmp.path(), options, std::nullopt, std::nullopt, recording_services(calls));
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.starts_with("primitives"); }), 1);
  EXPECT_EQ(parts[0].mesh.collision_paths, std::vector<Path>{"meshes/given.stl"});
  EXPECT_EQ(parts[1].mesh.collision_primitives[0].shape, "sphere");
}

// The mesh folder keeps exactly what the descriptions name, files in its
// sub-folders and the folders that hold them included; a file named outside
// it is not its to touch.
TEST(FinalizeOutput, PruningKeepsTheNamedFilesAndTheFoldersTheyLieIn) {
  test_support::TempDir tmp;
  const Path mesh_dir = tmp.path() / "meshes" / "bot";
  struct Case {
    std::string file;  // below tmp
    bool named;
  };
  const Case cases[] = {
      {"meshes/bot/a.stl", true},         {"meshes/bot/sub/b.stl", true},    {"meshes/bot/sub/deep/c.stl", true},
      {"meshes/given.stl", true},         {"meshes/bot/stale.stl", false},   {"meshes/bot/sub/stale.stl", false},
      {"meshes/bot/old/d.stl", false},    {"meshes/other.stl", false},
  };
  std::vector<std::pair<Path, std::string>> referenced;
  for (const Case& c : cases) {
    fs::create_directories((tmp.path() / c.file).parent_path());
    std::ofstream(tmp.path() / c.file) << "solid x\nendsolid x\n";
    if (c.named) referenced.emplace_back(tmp.path() / c.file, c.file);
  }
  prune_unreferenced_meshes(mesh_dir, referenced);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Files outside the robot's folder stay whether named or not.
    const bool outside = !c.file.starts_with("meshes/bot/");
    EXPECT_EQ(fs::exists(tmp.path() / c.file), c.named || outside);
  }
  EXPECT_FALSE(fs::exists(mesh_dir / "old"));
  // No folder: nothing to do.
  EXPECT_NO_THROW(prune_unreferenced_meshes(tmp.path() / "meshes" / "none", referenced));
}

// The description package copied the robot's whole mesh folder before the
// folder was pruned: what its URDF copy does not name and the folder no
// longer holds goes too; what a mesh names (its material library, images)
// and what the folder still holds stay.
TEST(FinalizeOutput, PackageMeshesKeepWhatItsUrdfNamesOrTheFolderHolds) {
  test_support::TempDir tmp;
  const Path mesh_dir = tmp.path() / "meshes" / "bot";
  const Path package = tmp.path() / "bot_description";
  fs::create_directories(mesh_dir);
  fs::create_directories(package / "meshes");
  fs::create_directories(package / "urdf");
  std::ofstream(package / "urdf" / "bot.urdf")
      << "<robot name=\"bot\"><link name=\"a\"><collision><geometry>"
         "<mesh filename=\"package://bot_description/meshes/named.stl\"/>"
         "<mesh filename=\"package://bot_description/meshes/xa.stl\"/></geometry></collision></link></robot>";
  struct Case {
    std::string file;
    bool in_folder;
    bool kept;
  };
  const Case cases[] = {
      {"named.stl", false, true}, {"xa.stl", false, true},  {"a.stl", false, false}, {"GONE.STL", false, false},
      {"held.stl", true, true},   {"lib.mtl", false, true}, {"skin.png", false, true},
  };
  for (const Case& c : cases) {
    std::ofstream(package / "meshes" / c.file) << "x";
    if (c.in_folder) std::ofstream(mesh_dir / c.file) << "x";
  }
  prune_package_meshes(package, "bot.urdf", mesh_dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(fs::exists(package / "meshes" / c.file), c.kept);
  }
  // Without its URDF copy nothing says what the package loads: nothing goes.
  fs::remove(package / "urdf" / "bot.urdf");
  std::ofstream(package / "meshes" / "a.stl") << "x";
  prune_package_meshes(package, "bot.urdf", mesh_dir);
  EXPECT_TRUE(fs::exists(package / "meshes" / "a.stl"));
}

TEST(FinalizeDefaults, UnwiredNeighboursTakeTheirUnavailablePaths) {
  test_support::TempDir tmp;
  auto parts = arm_parts();
  const auto r = finalize("arm", parts, arm_joints(), tmp.path() / "a/b", {});
  // The physics screen runs on MuJoCo in the physics worker.
  ASSERT_TRUE(r.sim_report.has_value());
  EXPECT_EQ((*r.sim_report)["engine"], "mujoco") << r.sim_report->dump();
  EXPECT_EQ((*r.sim_report)["available"], true) << r.sim_report->dump();
  EXPECT_EQ((*r.sim_report)["results"].size(), 1u) << r.sim_report->dump();
  EXPECT_TRUE(r.sensors.empty());
  EXPECT_FALSE(r.sdf_path);
  // An arm gets its MoveIt package, beside its description package, unasked.
  ASSERT_TRUE(r.ros2_package_path && r.moveit_config_path);
  EXPECT_EQ(*r.moveit_config_path, tmp.path() / "a/b/arm_moveit_config");
  EXPECT_TRUE(fs::is_regular_file(*r.moveit_config_path / "config/arm.srdf"));
  EXPECT_TRUE(fs::is_regular_file(*r.moveit_config_path / "config/arm.urdf"));
  // The simulation spec is wired in and written beside the URDF.
  ASSERT_TRUE(r.simspec.has_value());
  EXPECT_EQ((*r.simspec)["links"].size(), parts.size());
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "a/b/arm.simspec.json"));
  // Role tagging and the robot classifier are wired in.
  ASSERT_TRUE(r.role_report.has_value());
  EXPECT_EQ((*r.role_report)["robot_class_source"], "auto");
  // The warm start is wired in, on the shipped robot index: an arm of one
  // hinge is answered only by robots of one or two movable joints, never by
  // the six-joint corpus arms.
  ASSERT_TRUE(r.warm_start.has_value());
  ASSERT_FALSE((*r.warm_start)["matches"].empty());
  for (const Json& m : (*r.warm_start)["matches"]) EXPECT_LE(m["dof"]["movable"].get<int>(), 2) << m.dump();
  EXPECT_EQ((*r.warm_start)["best"], (*r.warm_start)["matches"][0]["robot"]);
  // The mobility count is built in: three links, one hinge and one fixed joint.
  ASSERT_TRUE(r.mobility_report.has_value());
  EXPECT_EQ(r.mobility_report->dump(),
            R"({"formula":"spatial","mobility":1,"n_links":3,"n_joints":2,"n_loops":0,"movable_joint_count":1,)"
            R"("plausible":true})");
  // The collision stage is wired in: every part gets its collision files.
  for (const auto& p : parts) {
    ASSERT_FALSE(p.mesh.collision_paths.empty()) << p.mesh.name;
    for (const auto& file : p.mesh.collision_paths) EXPECT_TRUE(fs::is_regular_file(file)) << file;
  }
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "a/b/arm.zip"));

  // The simulator formats are wired in.
  PipelineOptions formats;
  formats.export_world = formats.export_usd = formats.export_mjcf = formats.export_drake = true;
  // Fresh parts: collision files of the first folder would be names the
  // second folder's URDF cannot load, which the finish refuses.
  auto fresh = arm_parts();
  const auto exported = finalize("arm", fresh, arm_joints(), tmp.path() / "formats", formats);
  for (const auto& file :
       {exported.sdf_path, exported.world_path, exported.usd_path, exported.mjcf_path, exported.drake_path}) {
    ASSERT_TRUE(file.has_value()) << lines(exported.validation_warnings);
    EXPECT_TRUE(fs::is_regular_file(*file)) << *file;
  }
  // MuJoCo loads and steps the MJCF, which holds the URDF's frames.
  EXPECT_EQ(lines(test_support::mjcf_mismatches(*exported.mjcf_path, exported.urdf_path)), "");
  // The review tools are wired in: user sensors are spliced into the URDF
  // (a bad entry skipped) and a named template is checked.
  PipelineOptions sensors;
  sensors.validate_sim = false;
  sensors.user_sensors = {Json{{"link", "tip"}, {"type", "imu"}}, Json{{"link", "tip"}, {"type", "sonar"}}};
  sensors.template_ = "serial_arm";
  auto again = arm_parts();
  const auto mounted = finalize("arm", again, arm_joints(), tmp.path() / "sensors", sensors);
  const std::string urdf = util::read_text_file(mounted.urdf_path);
  EXPECT_NE(urdf.find("<sensor name=\"imu_tip\" type=\"imu\">"), std::string::npos);
  EXPECT_EQ(urdf.find("sonar"), std::string::npos);
  EXPECT_EQ(test_support::urdfdom_error(urdf), "");
  ASSERT_TRUE(mounted.template_report.has_value());
  EXPECT_EQ((*mounted.template_report)["template_id"], "serial_arm");
  EXPECT_EQ((*mounted.template_report)["counts"]["movable"], 1);
}

// What this build offers and what it still refuses up front.
TEST(FinalizeDefaults, RequestsThisBuildCanServe) {
  PipelineOptions asked;
  asked.export_moveit = asked.export_ros2 = asked.export_sdf = asked.export_world = asked.export_usd = true;
  asked.export_drake = true;
  EXPECT_EQ(lines(unavailable_requests(asked, default_finish_services())), "");
  asked.template_ = "quadruped";
  asked.user_sensors = {Json{{"link", "base"}, {"type", "imu"}}};
  EXPECT_EQ(lines(unavailable_requests(asked, default_finish_services())), "");
}

TEST(FinalizeDefaults, RepairAskedForWithoutTheRepairEndsTheFinish) {
  // A screen with failures and a repair that is not there: the unguarded
  // simulation stage fails instead of reporting that nothing needed repair.
  test_support::TempDir tmp;
  std::vector<std::string> calls;
  auto services = recording_services(calls);
  services.simulate_urdf = [](const Path&, const std::set<std::string>&) {
    SimReport r{.available = true, .engine = "fake"};
    r.results.push_back({.child = "arm", .kind = "revolute", .passed = false, .reason = "no-motion: stuck"});
    return r;
  };
  services.repair_with_sim = FinishServices{}.repair_with_sim;
  PipelineOptions options;
  options.sim_repair = true;
  auto parts = arm_parts();
  EXPECT_THROW(finalize("arm", parts, arm_joints(), tmp.path(), options, std::nullopt, std::nullopt, services),
               StageUnavailable);
  options.sim_repair = false;  // not asked for: the screen's failures are only reported
  const auto r = finalize("arm", parts, arm_joints(), tmp.path(), options, std::nullopt, std::nullopt, services);
  EXPECT_FALSE(r.sim_repair.has_value());
}

// The screen runs when the robot has a joint it could move; a robot of fixed
// joints alone is neither screened nor reported as screened.
TEST(FinalizeDefaults, OnlyARobotWithAMovableJointIsScreened) {
  const struct {
    const char* what;
    JointKind first;
    bool screened;
  } cases[] = {{"a hinge", JointKind::REVOLUTE, true},
               {"a slider", JointKind::PRISMATIC, true},
               {"a wheel", JointKind::CONTINUOUS, true},
               {"fixed joints alone", JointKind::FIXED, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir tmp;
    std::vector<std::string> calls;
    const auto services = recording_services(calls);
    auto parts = arm_parts();
    auto joints = arm_joints();
    joints[0].kind = c.first;
    const auto r = finalize("arm", parts, joints, tmp.path(), PipelineOptions{}, std::nullopt, std::nullopt, services);
    const bool asked = std::any_of(calls.begin(), calls.end(), [](const std::string& l) { return l.starts_with("simulate"); });
    EXPECT_EQ(asked, c.screened) << lines(calls);
    EXPECT_EQ(r.sim_report.has_value(), c.screened);
  }
}

TEST(FinalizeDefaults, DrakeBaseIsTheTreeRootWithoutAnInjectedFinder) {
  test_support::TempDir tmp;
  std::vector<std::string> calls;
  auto services = recording_services(calls);
  services.root_link_name = FinishServices{}.root_link_name;
  PipelineOptions options;
  options.validate_sim = false;
  options.export_drake = true;
  options.static_base = true;
  auto parts = arm_parts();
  const auto r = finalize("arm", parts, arm_joints(), tmp.path(), options, std::nullopt, std::nullopt, services);
  // The URDF welds the base to its "world" link already.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "drake base"), calls.end()) << lines(calls);
  EXPECT_TRUE(r.drake_path.has_value());
}

// The collision files put back for a later pass: each path read once, every
// file the pass cut or removed given its bytes again, and a file it left
// alone not written at all.
TEST(FinalizeCollisionFiles, RestoreWritesBackWhatThePassChangedAlone) {
  test_support::TempDir tmp;
  const fs::path own = tmp.path() / "meshes";
  fs::create_directories(own);
  const fs::path cut = own / "cut.stl", removed = own / "removed.stl", kept = own / "kept.stl";
  util::write_text_file(cut, "solid cut");
  util::write_text_file(removed, "solid removed");
  util::write_text_file(kept, "solid kept");
  std::vector<models::AssemblyPart> parts(3);
  parts[0].mesh.collision_paths = {cut, kept};
  parts[1].mesh.collision_paths = {removed};
  parts[2].mesh.collision_paths = {cut};  // two parts naming one file
  const detail::CollisionFiles files = detail::CollisionFiles::of(parts, own);
  EXPECT_EQ(files.bytes.size(), 3u);

  util::write_text_file(cut, "solid cut, trimmed apart");
  fs::remove(removed);
  const fs::file_time_type long_ago = fs::last_write_time(kept) - std::chrono::hours(24);
  fs::last_write_time(kept, long_ago);
  parts[1].mesh.collision_paths = {own / "removed_piece_0.stl", own / "removed_piece_1.stl"};
  files.restore(parts);

  EXPECT_EQ(util::read_text_file(cut), "solid cut");
  EXPECT_EQ(util::read_text_file(removed), "solid removed");
  EXPECT_EQ(util::read_text_file(kept), "solid kept");
  EXPECT_EQ(fs::last_write_time(kept), long_ago);
  EXPECT_EQ(parts[1].mesh.collision_paths, std::vector<fs::path>{removed});
}

}  // namespace
}  // namespace vantorel::finish
