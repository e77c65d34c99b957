#include "test_support/rl_python.h"

#include <stdexcept>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/json_read.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/subprocess.h"

namespace vantorel::test_support {
namespace {

namespace fs = std::filesystem;

// What the scaffold imports, with the real signatures' keyword names.
constexpr const char* kIsaacLabFiles[][2] = {
    {"isaaclab/__init__.py", ""},
    {"isaaclab/sim.py", R"(class UsdFileCfg:
    def __init__(self, usd_path):
        self.usd_path = usd_path
)"},
    {"isaaclab/assets.py", R"(class ArticulationCfg:
    class InitialStateCfg:
        def __init__(self):
            pass

    def __init__(self, prim_path, spawn, init_state, actuators):
        self.prim_path = prim_path
        self.spawn = spawn
        self.init_state = init_state
        self.actuators = actuators
)"},
    {"isaaclab/envs/__init__.py", R"(class ManagerBasedRLEnvCfg:
    pass
)"},
    {"isaaclab/envs/mdp.py", R"(def randomize_rigid_body_mass(*args, **kwargs):
    pass


def randomize_rigid_body_material(*args, **kwargs):
    pass


def is_alive(*args, **kwargs):
    pass
)"},
    {"isaaclab/managers.py", R"(class EventTermCfg:
    def __init__(self, func, mode, params):
        self.func = func
        self.mode = mode
        self.params = params


class SceneEntityCfg:
    def __init__(self, name, body_names):
        self.name = name
        self.body_names = body_names


class RewardTermCfg:
    def __init__(self, func, weight):
        self.func = func
        self.weight = weight
)"},
    {"isaaclab/utils.py", R"(def configclass(cls):
    return cls
)"},
};

constexpr const char* kImportScaffold = R"(import ast, importlib.util, json, sys
stubs, path, cfg_name, class_name, out = sys.argv[1:6]
sys.path.insert(0, stubs)
spec = importlib.util.spec_from_file_location("env_cfg", path)
mod = importlib.util.module_from_spec(spec)
spec.loader.exec_module(mod)
cfg = getattr(mod, cfg_name)
env = getattr(mod, class_name)()
mass = mod.EventCfg.randomize_mass.params
friction = mod.EventCfg.randomize_friction.params
prefix = "    # Recovered movable joints: "
joints = [ast.literal_eval(line[len(prefix):]) for line in open(path, encoding="utf-8").read().split("\n")
          if line.startswith(prefix)]
facts = {
    "usd_path": cfg.spawn.usd_path,
    "prim_path": cfg.prim_path,
    "mass": list(mass["mass_distribution_params"]),
    "operation": mass["operation"],
    "static_friction": list(friction["static_friction_range"]),
    "dynamic_friction": list(friction["dynamic_friction_range"]),
    "restitution": list(friction["restitution_range"]),
    "num_buckets": friction["num_buckets"],
    "env_cfg": isinstance(env, mod.ManagerBasedRLEnvCfg) and isinstance(env.events, mod.EventCfg)
               and isinstance(env.observations, mod.ObservationsCfg) and isinstance(env.rewards, mod.RewardsCfg),
    "joints": joints[0] if len(joints) == 1 else None,
}
with open(out, "w", encoding="ascii") as f:
    json.dump(facts, f)
)";

// pynput's keyboard module as far as the driver uses it; the listener
// delivers the scripted presses on its own thread, as pynput's does.
constexpr const char* kKeyboard = R"(import json
import threading

_SCRIPT = json.loads(open(__file__[:-len("keyboard.py")] + "script.json", encoding="ascii").read())


class _Special:
    def __init__(self, name):
        self.name = name


class Key:
    esc = _Special("esc")
    shift = _Special("shift")


class KeyCode:
    def __init__(self, char):
        self.char = char


class Listener:
    def __init__(self, on_press=None, on_release=None):
        self._on_press = on_press
        self._thread = threading.Thread(target=self._run)

    def _run(self):
        for item in _SCRIPT + ["<esc>"]:
            key = Key.esc if item == "<esc>" else Key.shift if item == "<shift>" else KeyCode(item)
            if self._on_press(key) is False:
                return

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        return False

    def join(self):
        self._thread.join()
)";

// rclpy with ROS 2's node-name rule (letters, digits and "_", no leading
// digit, at most 255 characters), recording what the driver does.
constexpr const char* kRclpyFiles[][2] = {
    {"rclpy/__init__.py", R"(import json
import re
import sys


def init():
    pass


class _Publisher:
    def __init__(self, msg_type, topic, depth):
        if topic != "/joint_commands" or depth != 10:
            raise ValueError("unexpected publisher %r %r" % (topic, depth))

    def publish(self, msg):
        sys.stdout.write("published " + json.dumps({"name": list(msg.name), "position": list(msg.position)}) + "\n")


class _Node:
    def create_publisher(self, msg_type, topic, qos_profile):
        return _Publisher(msg_type, topic, qos_profile)


def create_node(node_name):
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]{0,254}", node_name):
        raise ValueError("Invalid node name: " + node_name)
    sys.stdout.write("node " + node_name + "\n")
    return _Node()
)"},
    {"rclpy/node.py", "class Node:\n    pass\n"},
    {"sensor_msgs/__init__.py", ""},
    {"sensor_msgs/msg.py", R"(class JointState:
    def __init__(self):
        self.name = []
        self.position = []
)"},
};

constexpr const char* kRunDriver = R"(import runpy, sys
stubs, driver = sys.argv[1:3]
sys.path.insert(0, stubs)
sys.argv = [driver]
runpy.run_path(driver, run_name="__main__")
)";

util::ProcessOutcome run_python(const TempDir& work, const std::vector<std::string>& args) {
  return util::run_process({.program = "/usr/bin/python3",
                            .args = args,
                            .stdout_file = work.path() / "stdout.txt",
                            .stderr_file = work.path() / "stderr.txt",
                            .timeout_s = 120.0});
}

}  // namespace

ScaffoldImport import_scaffold(const fs::path& env_cfg, const std::string& cfg_name, const std::string& class_name) {
  const TempDir work;
  for (const auto& [name, text] : kIsaacLabFiles) work.write("stubs/" + std::string(name), text);
  const fs::path script = work.write("import_scaffold.py", kImportScaffold);
  const fs::path facts = work.path() / "facts.json";
  const util::ProcessOutcome ran = run_python(
      work, {script.string(), (work.path() / "stubs").string(), env_cfg.string(), cfg_name, class_name, facts.string()});
  ScaffoldImport out;
  if (!ran.ok()) {
    out.error = ran.describe() + ": " + util::read_text_file(work.path() / "stderr.txt");
    return out;
  }
  out.facts = util::parse_json(util::read_text_file(facts));
  return out;
}

TeleopRun run_teleop_driver(const fs::path& driver, const std::vector<std::string>& keys, TeleopBackend backend) {
  const TempDir work;
  if (backend == TeleopBackend::NoKeyboard) {
    work.write("stubs/pynput/__init__.py", "raise ImportError('no pynput here')\n");
  } else {
    work.write("stubs/pynput/__init__.py", "");
    work.write("stubs/pynput/keyboard.py", kKeyboard);
    work.write("stubs/pynput/script.json", util::json_dumps(Json(keys)));
  }
  if (backend == TeleopBackend::Ros2) {
    for (const auto& [name, text] : kRclpyFiles) work.write("stubs/" + std::string(name), text);
  } else {
    work.write("stubs/rclpy/__init__.py", "raise ImportError('no ROS 2 here')\n");
  }
  const fs::path script = work.write("run_driver.py", kRunDriver);
  const util::ProcessOutcome ran = run_python(work, {script.string(), (work.path() / "stubs").string(), driver.string()});
  TeleopRun out;
  if (!ran.exit_code) throw std::runtime_error("the driver did not exit: " + ran.describe());
  out.exit_code = *ran.exit_code;
  out.out = util::read_text_file(work.path() / "stdout.txt");
  out.err = util::read_text_file(work.path() / "stderr.txt");
  const std::string lead = backend == TeleopBackend::Ros2 ? "published " : "targets ";
  std::size_t start = 0;
  while (start < out.out.size()) {
    std::size_t end = out.out.find('\n', start);
    if (end == std::string::npos) end = out.out.size();
    const std::string line = out.out.substr(start, end - start);
    if (line.rfind(lead, 0) == 0) out.targets.push_back(util::json_loads(line.substr(lead.size())));
    if (line.rfind("node ", 0) == 0) out.node_name = line.substr(5);
    start = end + 1;
  }
  return out;
}

}  // namespace vantorel::test_support
