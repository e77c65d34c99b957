// The live observer program run by python3 against a small stand-in for
// rclpy and the three message packages. The stand-in follows the real
// library's calls by name (init, Node, create_subscription, spin_once,
// get_node_names, destroy_node, shutdown), delivers one scripted message per
// spin to the subscription of its topic, logs every call with its arguments
// and fails on request, so the file, the call order and the error road are
// all pinned.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "test_support/python_check.h"
#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/json.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/subprocess.h"

namespace vantorel::ros2::verify {
namespace {

namespace fs = std::filesystem;

// The stand-in reads its script (JSON: "messages", "node_names", "fail")
// from FAKE_RCLPY_SCRIPT and appends one JSON line per call to FAKE_RCLPY_LOG.
constexpr std::pair<const char*, const char*> kRclpyStubs[] = {
    {"rclpy/__init__.py", R"PY(import json, os, time
with open(os.environ["FAKE_RCLPY_SCRIPT"], encoding="utf-8") as _f:
    SCRIPT = json.load(_f)
PENDING = list(SCRIPT.get("messages", []))
def log(*entry):
    with open(os.environ["FAKE_RCLPY_LOG"], "a", encoding="utf-8") as f:
        f.write(json.dumps(list(entry)) + "\n")
def fail_if(step):
    if step in SCRIPT.get("fail", {}):
        raise RuntimeError(SCRIPT["fail"][step])
def init(*args, **kwargs):
    log("init", len(args), sorted(kwargs))
    fail_if("init")
def spin_once(node, *, timeout_sec=None):
    log("spin_once", timeout_sec)
    if not PENDING:
        time.sleep(timeout_sec)
        return
    node._deliver(PENDING.pop(0))
def shutdown(*args, **kwargs):
    log("shutdown", len(args), sorted(kwargs))
    fail_if("shutdown")
)PY"},
    {"rclpy/node.py", R"PY(import array
from types import SimpleNamespace as NS
import rclpy
from rclpy.qos import QoSProfile
def _qos(profile):
    if isinstance(profile, QoSProfile):
        return profile.settings
    return {"depth": profile}
def _message(entry):
    topic = entry["topic"]
    if topic in ("/tf", "/tf_static"):
        return NS(transforms=[NS(header=NS(frame_id=p), child_frame_id=c) for p, c in entry["edges"]])
    if topic == "/joint_states":
        return NS(name=entry["name"], position=entry["position"], velocity=[], effort=[])
    if topic == "/odom":
        return NS(pose=NS(pose=NS(position=NS(x=entry["x"], y=entry["y"], z=0.0))))
    cells = entry["data"]
    if entry.get("as_array"):
        cells = array.array("b", cells)
    return NS(info=NS(width=entry["width"], height=entry["height"]), data=cells)
class Node:
    def __init__(self, node_name, *args, **kwargs):
        rclpy.log("Node", node_name, len(args), sorted(kwargs))
        rclpy.fail_if("node")
        self._subs = []
    def create_subscription(self, msg_type, topic, callback, qos_profile, *args, **kwargs):
        rclpy.log("create_subscription", msg_type.__name__, topic, _qos(qos_profile), len(args), sorted(kwargs))
        self._subs.append((topic, callback))
    def _deliver(self, entry):
        for topic, callback in self._subs:
            if topic == entry["topic"]:
                rclpy.log("deliver", topic)
                callback(_message(entry))
    def get_node_names(self):
        rclpy.log("get_node_names")
        rclpy.fail_if("get_node_names")
        return list(rclpy.SCRIPT.get("node_names", []))
    def destroy_node(self):
        rclpy.log("destroy_node")
        rclpy.fail_if("destroy_node")
)PY"},
    {"rclpy/qos.py", R"PY(class DurabilityPolicy:
    TRANSIENT_LOCAL = "transient_local"
    VOLATILE = "volatile"
class QoSProfile:
    def __init__(self, **kwargs):
        self.settings = dict(sorted(kwargs.items()))
)PY"},
};

constexpr std::pair<const char*, const char*> kMessageStubs[] = {
    {"nav_msgs/__init__.py", ""},
    {"nav_msgs/msg.py", "class OccupancyGrid: pass\nclass Odometry: pass\n"},
    {"sensor_msgs/__init__.py", ""},
    {"sensor_msgs/msg.py", "class JointState: pass\n"},
    {"tf2_msgs/__init__.py", ""},
    {"tf2_msgs/msg.py", "class TFMessage: pass\n"},
};

fs::path observer_script() { return util::package_data_path("ros2/live_observer.py"); }

// What is left of one run once run_observer's temporary directory has gone out of scope, so it
// holds texts and parsed entries and no paths.
struct ObserverRun {
  util::ProcessOutcome outcome;
  std::optional<std::string> file;  // the observation file's text, when one was written
  std::string err;
  std::vector<Json> calls;  // the stand-in's log, one entry per call
  Json parsed() const { return util::json_loads(file.value_or("")); }
  // How many calls named `name` the stand-in saw.
  std::size_t count(const std::string& name) const {
    std::size_t n = 0;
    for (const Json& call : calls) n += call.at(0) == name ? 1 : 0;
    return n;
  }
};

// with_rclpy = false keeps the rclpy stubs off PYTHONPATH, which makes the observer's import of it
// fail. In args, the words OUT and MISSING_DIR_OUT are placeholders that run_observer replaces,
// because the temporary directory is not known to the caller.
struct RunOptions {
  bool with_rclpy = true;
  std::optional<std::vector<std::string>> args = std::nullopt;  // default: --duration 1.0 --out <file>
};

// Lays out the stubs and the script in a fresh directory, runs the real observer file there under
// python3 and gathers stderr, the observation file and the call log. It checks nothing itself: a
// failed exit, a missing file or an empty log comes back as data for the test to judge.
ObserverRun run_observer(const Json& script, const RunOptions& options = {}) {
  const test_support::TempDir tmp;
  if (options.with_rclpy) {
    for (const auto& [file, text] : kRclpyStubs) tmp.write(std::string("stubs/") + file, text);
  }
  for (const auto& [file, text] : kMessageStubs) tmp.write(std::string("stubs/") + file, text);
  const fs::path script_file = tmp.write("script.json", util::json_dumps(script));
  const fs::path log = tmp.path() / "calls.jsonl";
  const fs::path out = tmp.path() / "observation.json";
  std::vector<std::string> args = options.args.value_or(std::vector<std::string>{"--duration", "1.0", "--out", "OUT"});
  // Only an argument that equals a placeholder as a whole is replaced. The second one points into
  // a folder that is never created, so opening the file for writing must fail there.
  for (std::string& arg : args) {
    if (arg == "OUT") arg = out.string();
    if (arg == "MISSING_DIR_OUT") arg = (tmp.path() / "no_such_dir" / "observation.json").string();
  }
  // Goes in front after the replacement, since python3 takes its first argument as the program and
  // passes the rest on to it.
  args.insert(args.begin(), observer_script().string());
  ObserverRun run;
  run.outcome = util::run_process({.program = "python3",
                                   .args = args,
                                   .env = {{"PYTHONPATH", (tmp.path() / "stubs").string()},
                                           {"PYTHONDONTWRITEBYTECODE", "1"},
                                           {"FAKE_RCLPY_SCRIPT", script_file.string()},
                                           {"FAKE_RCLPY_LOG", log.string()}},
                                   .stderr_file = tmp.path() / "stderr.txt",
                                   .timeout_s = 120.0});
  run.err = util::read_text_file(tmp.path() / "stderr.txt");
  // Left unset when nothing was written, so a test can tell a missing file from an empty one.
  if (fs::exists(out)) run.file = util::read_text_file(out);
  // The log comes into being with the first logged call. A run that ends before touching rclpy
  // leaves none, and calls stays empty.
  if (fs::exists(log)) {
    const std::string text = util::read_text_file(log);
    for (std::string_view line : util::py_splitlines(text)) run.calls.push_back(Json::parse(line));
  }
  return run;
}

Json tf(const char* topic, std::vector<std::pair<std::string, std::string>> edges) {
  Json list = Json::array();
  for (const auto& [parent, child] : edges) list.push_back({parent, child});
  return {{"topic", topic}, {"edges", list}};
}

// The positions are Json and not doubles so that a case can send fewer values than names,
// non-finite numbers or even a string.
Json joints(std::vector<std::string> names, Json positions) {
  return {{"topic", "/joint_states"}, {"name", names}, {"position", positions}};
}

// as_array picks the carrier of the cells: true gives Python's array of signed bytes, which holds
// -128 to 127 and raises outside that range, false a plain list. The number of cells need not
// equal width times height, and some cases use that.
Json costmap(int width, int height, std::vector<int> cells, bool as_array) {
  return {{"topic", "/global_costmap/costmap"}, {"width", width}, {"height", height},
          {"data", cells}, {"as_array", as_array}};
}

TEST(LiveObserver, CompilesAndLoadsOnlyTheStandardLibraryAtModuleLevel) {
  const test_support::TempDir tmp;
  const fs::path copy = tmp.path() / "live_observer.py";
  fs::copy_file(observer_script(), copy);
  EXPECT_EQ(test_support::python_check(copy).error, "");
  // Module-level imports, and every import anywhere in the file.
  const fs::path probe = tmp.write("probe.py", R"PY(import ast, json, sys
tree = ast.parse(open(sys.argv[1], encoding="utf-8").read())
top = sorted(a.name for n in tree.body if isinstance(n, ast.Import) for a in n.names)
top += sorted(n.module for n in tree.body if isinstance(n, ast.ImportFrom))
every = sorted({a.name.split(".")[0] for n in ast.walk(tree) if isinstance(n, ast.Import) for a in n.names} |
               {n.module.split(".")[0] for n in ast.walk(tree) if isinstance(n, ast.ImportFrom)})
defs = [n.name for n in tree.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))]
print(json.dumps({"top": top, "every": every, "defs": defs}))
)PY");
  // The probe parses the source without running it, so neither the ROS packages nor their stubs
  // are needed here.
  const util::ProcessOutcome run = util::run_process({.program = "python3",
                                                      .args = {probe.string(), copy.string()},
                                                      .stdout_file = tmp.path() / "probe.json",
                                                      .timeout_s = 60.0});
  ASSERT_TRUE(run.ok()) << run.describe();
  const Json facts = Json::parse(util::read_text_file(tmp.path() / "probe.json"));
  // tree.body holds top-level statements only, so an import inside a function does not show up.
  // Plain imports come first in sorted order, followed by the from-imports.
  EXPECT_EQ(facts["top"], Json({"argparse", "json", "math", "time"}));
  // ast.walk also enters function bodies. The four ROS packages appear here but not in the list
  // above, so they are imported inside main. That is what lets a missing rclpy end up as an error
  // in the written file instead of stopping the program while it loads.
  EXPECT_EQ(facts["every"], Json({"argparse", "json", "math", "nav_msgs", "rclpy", "sensor_msgs", "tf2_msgs", "time"}));
  EXPECT_EQ(facts["defs"], Json({"main"}));
}

// Everything the window saw, reduced: merged and sorted edges (non-ASCII
// escaped), the last joint state with non-finite positions as NaN, the last
// pose, the last costmap's counts, sorted node names with duplicates kept,
// written as one line in the fixed key order.
TEST(LiveObserver, WritesTheWindowsEvidenceAsOneLineInKeyOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Six edges arrive in three messages on two topics and reduce to three, sorted by parent. The
  // joint \"wheel\" comes twice, with 2.0 and then 0.25: it keeps its first place in the order but
  // takes the later value. The second costmap replaces the first, and its cells -1, 0, 49, 50, 100
  // give one unknown, two free and two lethal. Its total is 5, the cells received, although the
  // grid is 3 by 2.
  const Json script = {
      {"node_names", {"/robot_state_publisher", "/controller_manager", "/controller_manager"}},
      {"messages",
       {tf("/tf", {{"odom", "base_link"}, {"odom", "base_link"}}), tf("/tf_static", {{"map", "odom"}, {"odom", "base_link"}}),
        tf("/tf", {{"base_link", "cam\u00e9ra"}, {"map", "odom"}}),
        joints({"old_joint"}, {1.0}),
        joints({"wheel", "arm", "wheel", "lift", "tilt"}, Json::array({2.0, inf, 0.25, -inf, nan})),
        {{"topic", "/odom"}, {"x", 9.0}, {"y", 9.0}}, {{"topic", "/odom"}, {"x", 1.5}, {"y", -2.0}},
        costmap(9, 9, {100, 100}, true), costmap(3, 2, {-1, 0, 49, 50, 100}, true)}}};
  const ObserverRun run = run_observer(script);
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.describe() << run.err;
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(run.file);
  EXPECT_EQ(*run.file,
            R"({"tf_edges": [["base_link", "cam\u00e9ra"], ["map", "odom"], ["odom", "base_link"]], )"
            R"("joint_states": {"wheel": 0.25, "arm": NaN, "lift": NaN, "tilt": NaN}, )"
            R"("node_names": ["/controller_manager", "/controller_manager", "/robot_state_publisher"], )"
            R"("odom_pose": {"x": 1.5, "y": -2.0}, )"
            R"("costmap": {"width": 3, "height": 2, "unknown": 1, "free": 2, "lethal": 2, "total": 5}, )"
            R"("error": null})");
  // Three transform, two joint, two odometry and two costmap messages make nine, one per spin. A
  // slow machine that runs out of the 1.0 s window shows up here.
  EXPECT_EQ(run.count("deliver"), 9u) << "the window closed before every message arrived";

  // The calls, in order, with the arguments the real library takes.
  std::vector<Json> calls;
  // The number of spins depends on timing, since an idle spin sleeps for its timeout, so spins and
  // deliveries are left out before the exact comparison.
  for (const Json& call : run.calls) {
    if (call[0] != "spin_once" && call[0] != "deliver") calls.push_back(call);
  }
  const Json depth20 = {{"depth", 20}};
  // After the named arguments each entry ends with the number of extra positional arguments and
  // the sorted keyword names, here 0 and none. The transient_local durability matters on
  // /tf_static and the costmap: such topics are often published once, and a volatile subscriber
  // that joins later would not get the stored message. The node names must be asked for before the
  // node is destroyed, and shutdown comes last.
  const Json expected = Json::array({
      {"init", 0, Json::array()},
      {"Node", "vantorel_gate_observer", 0, Json::array()},
      {"create_subscription", "TFMessage", "/tf", depth20, 0, Json::array()},
      {"create_subscription", "TFMessage", "/tf_static", {{"depth", 20}, {"durability", "transient_local"}}, 0,
       Json::array()},
      {"create_subscription", "JointState", "/joint_states", depth20, 0, Json::array()},
      {"create_subscription", "Odometry", "/odom", {{"depth", 10}}, 0, Json::array()},
      {"create_subscription", "OccupancyGrid", "/global_costmap/costmap",
       {{"depth", 1}, {"durability", "transient_local"}}, 0, Json::array()},
      {"get_node_names"},
      {"destroy_node"},
      {"shutdown", 0, Json::array()},
  });
  EXPECT_EQ(Json(calls), expected);
  for (const Json& call : run.calls) {
    if (call[0] == "spin_once") {
      // The timeout is the same 0.2 s on every spin, not the time left in the window.
      EXPECT_EQ(call[1], 0.2);
    }
  }
}

// The cell values sit on the borders between the classes: -128 and -1 count as unknown, 0 and 49
// as free, 50, 100 and 127 as lethal. The three counts add up to total.
TEST(LiveObserver, CountsCostmapCellsByClassWhateverSequenceCarriesThem) {
  struct Case {
    const char* name;
    Json message;
    Json expected;
  };
  // In the third case seven cells arrive for a 4 by 4 grid: width and height are reported as sent,
  // while total is 7 and not 16. The last case still expects an object full of zeros; null is kept
  // for a run in which no costmap arrived.
  const Case cases[] = {
      {"int8 array", costmap(5, 1, {-1, 0, 49, 50, 100}, true),
       {{"width", 5}, {"height", 1}, {"unknown", 1}, {"free", 2}, {"lethal", 2}, {"total", 5}}},
      {"plain list", costmap(5, 1, {-1, 0, 49, 50, 100}, false),
       {{"width", 5}, {"height", 1}, {"unknown", 1}, {"free", 2}, {"lethal", 2}, {"total", 5}}},
      {"int8 extremes, array shorter than the grid", costmap(4, 4, {-128, -1, 0, 49, 50, 100, 127}, true),
       {{"width", 4}, {"height", 4}, {"unknown", 2}, {"free", 2}, {"lethal", 3}, {"total", 7}}},
      {"no cells", costmap(0, 0, {}, true),
       {{"width", 0}, {"height", 0}, {"unknown", 0}, {"free", 0}, {"lethal", 0}, {"total", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ObserverRun run = run_observer({{"messages", {c.message}}});
    ASSERT_TRUE(run.outcome.ok()) << run.outcome.describe() << run.err;
    EXPECT_EQ(run.parsed()["costmap"], c.expected);
  }
}

// Each message replaces the whole map and is not merged into it. Names and positions are paired up
// to the shorter list, so a, b, c with 1.0, 2.0 loses c, and a last message without positions
// clears what an earlier one had set.
TEST(LiveObserver, KeepsOnlyTheLastJointStatesPairs) {
  struct Case {
    const char* name;
    std::vector<Json> messages;
    const char* expected;
  };
  const Case cases[] = {
      {"later message replaces the earlier joints",
       {joints({"a", "b"}, {1.0, 2.0}), joints({"c"}, {3.0})}, R"({"c": 3.0})"},
      {"three names, two positions", {joints({"a", "b", "c"}, {1.0, 2.0})}, R"({"a": 1.0, "b": 2.0})"},
      {"names without positions", {joints({"a", "b"}, {1.0, 2.0}), joints({"a", "b"}, Json::array())}, "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ObserverRun run = run_observer({{"messages", c.messages}});
    ASSERT_TRUE(run.outcome.ok()) << run.outcome.describe() << run.err;
    // Comparing the dumped text also checks the order of the joints and that 3.0 is still written
    // as a floating-point number.
    EXPECT_EQ(util::json_dumps(run.parsed()["joint_states"]), c.expected);
  }
}

// A failed run still writes the file with exit 0; evidence reaches it only
// from the copy after the window, and the shutdown runs once init worked.
TEST(LiveObserver, ReportsTheErrorInTheFileAndExitsZero) {
  const Json edge = tf("/tf", {{"map", "odom"}});
  const Json bad_joint = joints({"a"}, {"bad"});
  // The file with every field at its empty value. It stops after the last comma, so that each case
  // can append its own error and the closing brace.
  const char* kTemplate = R"({"tf_edges": [], "joint_states": {}, "node_names": [], "odom_pose": null, "costmap": null, )";
  struct Case {
    const char* name;
    Json script;
    bool with_rclpy;
    std::string expected;  // the whole file
    std::size_t shutdowns;
  };
  // The expected files show how far each run got. An error inside the window loses the edge
  // already delivered, since nothing has been copied yet. When the node names query fails, the
  // edge is there but the names are not; when destroy_node fails, both steps are done and \"/x\"
  // is kept. If shutdown fails too, its error hides the earlier ValueError. An empty message still
  // leaves the type name, the colon and the space.
  const Case cases[] = {
      {"no client library", {{"messages", {edge}}}, false,
       std::string(kTemplate) + R"("error": "ModuleNotFoundError: No module named 'rclpy'"})", 0},
      {"init refused", {{"fail", {{"init", "no middleware"}}}}, true,
       std::string(kTemplate) + R"("error": "RuntimeError: no middleware"})", 0},
      {"node refused", {{"fail", {{"node", "bad name"}}}}, true,
       std::string(kTemplate) + R"("error": "RuntimeError: bad name"})", 1},
      {"callback fails after evidence arrived", {{"messages", {edge, bad_joint, edge}}, {"node_names", {"/x"}}}, true,
       std::string(kTemplate) + R"("error": "ValueError: could not convert string to float: 'bad'"})", 1},
      {"node names query fails",
       {{"messages", {edge}}, {"fail", {{"get_node_names", "graph gone"}}}}, true,
       R"({"tf_edges": [["map", "odom"]], "joint_states": {}, "node_names": [], "odom_pose": null, "costmap": null, )"
       R"("error": "RuntimeError: graph gone"})",
       1},
      {"shutdown error replaces the earlier one",
       {{"messages", {bad_joint}}, {"fail", {{"shutdown", "context lost"}}}}, true,
       std::string(kTemplate) + R"("error": "RuntimeError: context lost"})", 1},
      {"empty error text", {{"fail", {{"destroy_node", ""}}}, {"node_names", {"/x"}}}, true,
       R"({"tf_edges": [], "joint_states": {}, "node_names": ["/x"], "odom_pose": null, "costmap": null, )"
       R"("error": "RuntimeError: "})",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ObserverRun run = run_observer(c.script, {.with_rclpy = c.with_rclpy});
    EXPECT_EQ(run.outcome.exit_code, 0) << run.outcome.describe() << run.err;
    EXPECT_EQ(run.err, "");
    // The substitute text equals no expected file, so a missing file is reported as a readable
    // difference.
    EXPECT_EQ(run.file.value_or("<no file>"), c.expected);
    EXPECT_EQ(run.count("shutdown"), c.shutdowns);
  }
  // The failing callback ends the window at once: nothing after it is delivered.
  const ObserverRun failed = run_observer({{"messages", {edge, bad_joint, edge}}});
  // A delivery is logged before its callback runs, so the count of two covers the good edge and
  // the joint message that fails.
  EXPECT_EQ(failed.count("deliver"), 2u);
  // An error in the window skips destroy_node, although shutdown still runs, as the case in the
  // table above expects.
  EXPECT_EQ(failed.count("destroy_node"), 0u);
}

// Three ways to end: 2 is argparse's exit code for a usage error, 1 is Python's for an uncaught
// exception, and 0 means the file was written.
TEST(LiveObserver, CommandLineErrorsAndAZeroWindow) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    bool file_written;
    const char* in_stderr;
  };
  // An error while writing cannot be reported in the file, so the missing folder surfaces as a
  // traceback on stderr with exit code 1. The zero window is a valid request that writes a file
  // without evidence and without an error.
  const Case cases[] = {
      {"no --out", {"--duration", "1.0"}, 2, false, "the following arguments are required: --out"},
      {"duration not a number", {"--duration", "soon", "--out", "OUT"}, 2, false, "invalid float value: 'soon'"},
      {"positional argument", {"--out", "OUT", "extra"}, 2, false, "unrecognized arguments: extra"},
      {"out in a missing folder", {"--duration", "0", "--out", "MISSING_DIR_OUT"}, 1, false, "FileNotFoundError"},
      {"zero window", {"--duration", "0", "--out", "OUT"}, 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case has an edge waiting, so even a single spin in the zero window would make tf_edges
    // non-empty.
    const ObserverRun run = run_observer({{"messages", {tf("/tf", {{"map", "odom"}})}}}, {.args = c.args});
    EXPECT_EQ(run.outcome.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.file.has_value(), c.file_written);
    // An empty expected text is found in any string, so the zero window case puts no demand on
    // stderr here.
    EXPECT_NE(run.err.find(c.in_stderr), std::string::npos) << run.err;
    if (c.exit_code == 2) {
      EXPECT_EQ(run.count("init"), 0u) << "a usage error must end the run before any ROS call";
    }
    if (c.file_written) {
      EXPECT_EQ(run.count("spin_once"), 0u);
      EXPECT_EQ(run.parsed()["tf_edges"], Json::array());
      EXPECT_EQ(run.parsed()["error"], nullptr);
    }
  }
}

}  // namespace
}  // namespace vantorel::ros2::verify
