// The generated players run by python3 against small stand-ins for rclpy,
// trajectory_msgs, ament_index_python and the gz-transport bindings: their
// sampling must equal joint_angles (clamped to the URDF limits) exactly, for
// every motion on a phase grid, and their loops must build and publish what
// the package promises.

#include "vantorel/export/humanoid/players.h"

#include <gtest/gtest.h>

#include "test_support/python_json.h"
#include "test_support/test_support.h"
#include "vantorel/export/humanoid/base.h"
#include "vantorel/export/humanoid/fixtures_test.h"
#include "vantorel/export/humanoid/gazebo.h"
#include "vantorel/util/files.h"
#include "vantorel/util/subprocess.h"

namespace vantorel::exporters {
namespace {

namespace fs = std::filesystem;

// Pairs of a path under the stub directory and that module's text; the empty entries are there to
// make packages importable. PARAMS, LOG and NOW_NS sit at module level so that the harness can set
// parameters, read the log and move the clock from outside the node. get_parameter falls back to
// the declared default, and the share lookup answers with STUB_SHARE while noting the name it was
// asked for.
constexpr std::pair<const char*, const char*> kStubs[] = {
    {"rclpy/__init__.py", R"PY(from . import node  # noqa: F401
def init(*args, **kwargs): pass
def ok(): return True
def shutdown(): pass
def spin(node): pass
)PY"},
    {"rclpy/node.py", R"PY(PARAMS = {}
LOG = []
NOW_NS = [0]
class _Value:
    def __init__(self, value): self.value = value
class _Logger:
    def info(self, text): LOG.append(("info", text))
    def warning(self, text): LOG.append(("warning", text))
class _Time:
    def __init__(self, ns): self.nanoseconds = ns
class _Clock:
    def now(self): return _Time(NOW_NS[0])
class _Publisher:
    def __init__(self): self.sent = []
    def publish(self, msg): self.sent.append(msg)
class Node:
    def __init__(self, name):
        self.node_name, self.defaults = name, {}
    def declare_parameter(self, name, default): self.defaults[name] = default
    def get_parameter(self, name): return _Value(PARAMS.get(name, self.defaults[name]))
    def get_logger(self): return _Logger()
    def get_clock(self): return _Clock()
    def create_publisher(self, kind, topic, depth):
        self.publisher = _Publisher()
        self.publisher_args = (kind.__name__, topic, depth)
        return self.publisher
    def create_timer(self, period, callback): self.timer = (period, callback)
    def destroy_node(self): pass
)PY"},
    {"trajectory_msgs/__init__.py", ""},
    {"trajectory_msgs/msg.py", R"PY(class _Duration:
    def __init__(self): self.sec, self.nanosec = 0, 0
class JointTrajectoryPoint:
    def __init__(self): self.positions, self.time_from_start = [], _Duration()
class JointTrajectory:
    def __init__(self): self.joint_names, self.points = [], []
)PY"},
    {"ament_index_python/__init__.py", ""},
    {"ament_index_python/packages.py", R"PY(import os
ASKED = []
def get_package_share_directory(name):
    ASKED.append(name)
    return os.environ["STUB_SHARE"]
)PY"},
    {"gz/__init__.py", ""},
    {"gz/transport13/__init__.py", R"PY(SENT = []
class _Publisher:
    def __init__(self, topic): self.topic = topic
    def publish(self, msg): SENT.append((self.topic, msg.data))
class Node:
    def advertise(self, topic, kind): return _Publisher(topic)
)PY"},
    {"gz/msgs10/__init__.py", ""},
    {"gz/msgs10/double_pb2.py", "class Double:\n    data = 0.0\n"},
};

// Loads the player as a module (its main not run) and writes what it
// computes as JSON: every motion of the package's library sampled on the
// grid i / 97 for i in [-20, 120), clamped; then, per player, its loop.
constexpr std::string_view kHarness = R"PY(import contextlib, importlib.util, io, json, os, sys, time
stubs, player, out = sys.argv[1:4]
sys.path.insert(0, stubs)
spec = importlib.util.spec_from_file_location("player", player)
mod = importlib.util.module_from_spec(spec)
spec.loader.exec_module(mod)
share = os.environ["STUB_SHARE"]
with open(os.path.join(share, "config", "motions.json"), encoding="utf-8") as f:
    lib = json.load(f)
bases = {j: mod._base_side(j) for j in mod.JOINTS}
result = {"joints": mod.JOINTS, "limits": mod.LIMITS, "samples": {}}
for name, motion in lib["motions"].items():
    rows = []
    for i in range(-20, 120):
        angles = mod._angles(motion, bases, i / 97)
        rows.append([mod._clamp(j, angles[j]) for j in mod.JOINTS])
    result["samples"][name] = rows
if hasattr(mod, "MotionPlayer"):
    import rclpy.node as rn
    import ament_index_python.packages as ap
    result["builds"] = {}
    for name in ["wave", "walk", "arms_up_down", "odd", "nope"]:
        rn.PARAMS["motion"] = name
        rn.LOG.clear()
        node = mod.MotionPlayer()
        msg = node._build()
        last = msg.points[-1].time_from_start
        result["builds"][name] = {"points": len(msg.points), "last": [last.sec, last.nanosec],
                                  "joint_names": msg.joint_names, "log": rn.LOG[:],
                                  "first": msg.points[0].positions, "publisher": list(node.publisher_args)}
    rn.PARAMS["motion"] = "wave"
    node = mod.MotionPlayer()
    ticks = []
    for seconds in [1.0, 2.0, 63.9, 64.0, 65.0]:
        rn.NOW_NS[0] = int(seconds * 1e9)
        node.timer[1]()
        ticks.append(len(node.publisher.sent))
    result["ticks"] = ticks
    result["timer"] = node.timer[0]
    result["asked"] = ap.ASKED
else:
    import gz.transport13 as gt
    clock = [100.0]
    def monotonic():
        clock[0] += 0.5
        return clock[0]
    rounds = [0]
    def sleep(seconds):
        rounds[0] += 1
        if rounds[0] == 3:
            raise KeyboardInterrupt
    time.monotonic, time.sleep = monotonic, sleep
    result["runs"] = {}
    for name in ["walk", "wave", "nope"]:
        gt.SENT.clear()
        rounds[0] = 0
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            try:
                mod.main(["--motion", name])
            except KeyboardInterrupt:
                pass
        result["runs"][name] = {"printed": printed.getvalue(), "sent": gt.SENT[:]}
    result["default_motion"] = mod._motion_name([])
with open(out, "w", encoding="utf-8") as f:
    json.dump(result, f)
)PY";

// A package of the fixture humanoid with `driver`, its library extended by
// "odd" (period 1.23 s), and the harness's JSON about its player.
Json run_player(const test_support::TempDir& tmp, const std::string& driver, bool walk, const std::string& robot) {
  // Directory names under tmp depend on the driver alone, so a second run with the same driver
  // needs its own TempDir.
  const fs::path exported = tmp.path() / ("export_" + driver);
  testing::write_humanoid_export(exported, "mini");
  // The default motion is "squat", not the library's "wave", so a test can tell which of the two a
  // player picked up.
  const PerformancePackage package = generate_performance_package(
      exported, tmp.path() / ("out_" + driver), robot, {.default_motion = "squat", .driver = driver, .walk = walk});
  Json library = Json::parse(util::read_text_file(package.path / "config/motions.json"));
  // Added after generation, since the players read this file when they run. "odd" has no tracks
  // and is not in MOTIONS(), so expect_samples_match does not compare it; its use is the period,
  // which does not divide evenly into points.
  library["motions"]["odd"] = {{"period", 1.23}, {"tracks", Json::array()}};
  util::write_text_file(package.path / "config/motions.json", library.dump(2));
  for (const auto& [file, text] : kStubs) tmp.write("stubs/" + std::string(file), text);
  // The harness imports the player as a module, samples it through its own _angles and _clamp, and
  // then drives whichever loop the player has: MotionPlayer's build and timer callback, or main
  // with a replaced clock and sleep.
  const fs::path harness = tmp.write("harness.py", std::string(kHarness));
  const fs::path player =
      package.path / "scripts" / (driver == "gz" ? "motion_player_gz.py" : "motion_player.py");
  const fs::path out = tmp.path() / ("result_" + driver + ".json");
  // The argument order is what the harness unpacks: stub directory, player, result file.
  // STUB_SHARE is the package itself, so harness and player both read the library extended above.
  // Bytecode writing is off to keep Python from leaving cache files beside the scripts.
  const util::ProcessOutcome run = util::run_process({.program = "/usr/bin/python3",
                                                      .args = {harness.string(), (tmp.path() / "stubs").string(),
                                                               player.string(), out.string()},
                                                      .env = {{"STUB_SHARE", package.path.string()},
                                                              {"PYTHONDONTWRITEBYTECODE", "1"}},
                                                      .stderr_file = tmp.path() / "stderr.txt",
                                                      .timeout_s = 120.0});
  // gtest's ASSERT macros cannot be used in a function that returns a value, so a failed run is
  // recorded here and handed back as a null Json, on which the callers stop.
  EXPECT_TRUE(run.ok()) << run.describe() << "\n" << util::read_text_file(tmp.path() / "stderr.txt");
  if (!run.ok()) return Json();
  Json result = Json::parse(util::read_text_file(out));
  // Kept beside the player's own list so that expect_samples_match can compare the two.
  result["package_joints"] = package.joints;
  return result;
}

// What the C++ library says: every motion on the same grid, clamped.
void expect_samples_match(const Json& result) {
  const std::vector<std::string> joints = result.at("joints").get<std::vector<std::string>>();
  // Rows hold angles by position, so the joint order has to agree before values are compared.
  EXPECT_EQ(joints, result.at("package_joints").get<std::vector<std::string>>());
  const Json& limits = result.at("limits");
  const JointBases bases = joint_bases_of(joints);
  std::size_t compared = 0;
  for (const auto& [name, motion] : MOTIONS()) {
    SCOPED_TRACE(name);
    const Json& rows = result.at("samples").at(name);
    // The grid runs from -20/97 to 119/97, about -0.21 to 1.23, so it wraps at both ends and lands
    // exactly on 0 and 1. Its bounds must match the range in the harness.
    for (int i = -20; i < 120; ++i) {
      // Python's i / 97 and this division round to the same double, so both sides sample at
      // identical phases.
      const JointAngles angles = joint_angles(motion, bases, i / 97.0);
      // The row for i = -20 is index 0, and the one for i = 119 is index 139.
      const Json& row = rows.at(static_cast<std::size_t>(i + 20));
      for (std::size_t k = 0; k < joints.size(); ++k) {
        double expected = angles[k].second;
        // Joints without an entry in the limits are compared unclamped.
        if (limits.contains(joints[k])) {
          expected = std::clamp(expected, limits[joints[k]][0].get<double>(), limits[joints[k]][1].get<double>());
        }
        // Exact equality, with no tolerance: Python's json writes floats so that they read back as
        // the same double. ASSERT leaves this helper at the first mismatch, though the calling
        // test carries on.
        ASSERT_EQ(row.at(k).get<double>(), expected) << joints[k] << " at " << i << "/97";
        ++compared;
      }
    }
  }
  // Shows that the loops really ran: 5 motions by 140 phases by the joints, 10500 values for 15
  // joints. Adding a motion to the library means raising the 5.
  EXPECT_EQ(compared, 5u * 140u * joints.size());
}

TEST(HumanoidPlayers, TrajectoryPlayerMatchesTheLibraryAndBuildsLongTrajectories) {
  test_support::TempDir tmp;
  // The quote, the backslash before u and the line feed would each break a Python string literal
  // if put in unescaped.
  const std::string robot = "mini \"q\\u\nx";  // read back through the stub's package lookup
  const Json result = run_player(tmp, "ros2_control", true, robot);
  // Stops here because at() on a null Json would throw below.
  ASSERT_FALSE(result.is_null());
  expect_samples_match(result);
  const Json& limits = result.at("limits");
  // A bound of 1.0 makes the clamp matter: squat bends the knee up to 1.6 and march up to 1.1.
  EXPECT_EQ(limits.at("j_left_knee"), Json::array({0.0, 1.0}));
  EXPECT_EQ(limits.at("j_base_forward"), Json::array({-1000.0, 1000.0}));
  EXPECT_FALSE(limits.contains("j_left_wrist_roll"));  // continuous
  EXPECT_FALSE(limits.contains("j_torso"));            // effort only

  const Json& builds = result.at("builds");
  const struct {
    const char* motion;
    int points;
    int sec;
    const char* played;
  } cases[] = {{"wave", 1601, 64, "wave"},
               {"walk", 1201, 48, "walk"},
               {"arms_up_down", 3001, 120, "arms_up_down"},
               {"odd", 1201, 48, "odd"},
               {"nope", 1601, 64, "wave"}};
  // Points are 40 cycles at 25 a second plus the end point: wave has 1.6 * 25 = 40 per cycle, so
  // 1601 points lasting 64 s. "odd" would have 30.75 per cycle and is expected to use 30, hence
  // 1201 points and 48 s, the same as walk.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.motion);
    const Json& b = builds.at(c.motion);
    EXPECT_EQ(b.at("points"), c.points);
    // The pair is seconds and nanoseconds; the zero requires the last point to fall on a whole
    // second.
    EXPECT_EQ(b.at("last"), Json::array({c.sec, 0}));
    EXPECT_EQ(b.at("joint_names"), result.at("joints"));
    EXPECT_EQ(b.at("publisher"), Json::array({"JointTrajectory", "/joint_trajectory_controller/joint_trajectory", 1}));
    const Json& log = b.at("log");
    ASSERT_FALSE(log.empty());
    // rfind with position 0 tests for a prefix. The last entry is read because an unknown motion
    // logs a warning first; index 1 is the text after the level.
    EXPECT_EQ(log.back()[1].get<std::string>().rfind("Performing '" + std::string(c.played) + "' (", 0), 0u);
  }
  // An unknown name falls back to "wave" even though this package's default is "squat".
  EXPECT_EQ(builds.at("nope").at("log")[0], Json::array({"warning", "motion 'nope' unknown; using wave"}));
  EXPECT_EQ(builds.at("walk").at("log")[0][1], "Performing 'walk' (1.2s/cycle) on 15 joints");
  // First publish at the first tick; the next once 63.0 s have passed.
  EXPECT_EQ(result.at("ticks"), Json::array({1, 1, 1, 2, 2}));
  EXPECT_EQ(result.at("timer"), 1.0);
  // The name must come back unchanged, line feed included, which shows that the escaping in the
  // script is undone by Python.
  EXPECT_EQ(result.at("asked").at(0), robot + "_perform");
}

TEST(HumanoidPlayers, NativePlayerMatchesTheLibraryAndGlidesOnlyOnTheRail) {
  for (const bool walk : {true, false}) {
    SCOPED_TRACE(walk ? "walking" : "pinned");
    // A fresh directory per pass, because both passes use the "gz" driver.
    test_support::TempDir tmp;
    const std::string robot = "mini'q";
    const Json result = run_player(tmp, "gz", walk, robot);
    ASSERT_FALSE(result.is_null());
    expect_samples_match(result);
    // Chosen with no arguments given, so it is the package's default that applies.
    EXPECT_EQ(result.at("default_motion"), "squat");
    const std::size_t n = result.at("joints").size();
    // Walking has one joint more than pinned.
    EXPECT_EQ(n, walk ? 15u : 14u);
    const Json& runs = result.at("runs");
    EXPECT_EQ(runs.at("walk").at("printed"), "[gz-player] performing 'walk' (1.2s/cycle) on " + std::to_string(n) +
                                                 " joints" + (walk ? ", gliding 0.45 m/s" : "") + "\n");
    // The unknown name plays "wave" here too, shown by its 1.6 s period.
    EXPECT_EQ(runs.at("nope").at("printed").get<std::string>().rfind("[gz-player] performing 'wave' (1.6s/cycle)", 0),
              0u);
    for (const char* motion : {"walk", "wave"}) {
      SCOPED_TRACE(motion);
      const Json& sent = runs.at(motion).at("sent");
      // The harness's sleep raises KeyboardInterrupt on its third call, which ends the loop after
      // three rounds.
      ASSERT_EQ(sent.size(), 3 * n);  // three rounds, one set-point per joint each
      for (std::size_t k = 0; k < sent.size(); ++k) {
        // k % n is the joint within a round and k / n the round, so this also fixes the sending
        // order.
        const std::string joint = result.at("joints")[k % n];
        EXPECT_EQ(sent[k][0], "/" + robot + "/cmd/" + joint);
        if (joint == WALK_RAIL_JOINT) {
          // The clock stub steps 0.5 s per reading; t counts from the first.
          const double t = 0.5 * static_cast<double>(k / n + 1);
          // For walk the three rounds give 0.225, 0.45 and 0.675 m; wave has no advance and stays
          // at 0.0. One more clock reading per round in the player would shift these values.
          EXPECT_DOUBLE_EQ(sent[k][1].get<double>(), std::string(motion) == "walk" ? 0.45 * t : 0.0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace vantorel::exporters
