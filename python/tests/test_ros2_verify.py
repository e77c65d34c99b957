import math

import vantorel.ros2.verify as verify
from vantorel.ros2 import StackPlan

NAMES = [
    "verify_stub", "run_gate", "Executor", "ExecResult", "SubprocessExecutor", "LiveSubprocessExecutor",
    "LiveBringupResult", "Observation", "check_rosout_errors", "check_tf_tree", "check_joint_states_finite",
    "check_node_liveness", "check_use_sim_time_consistent", "FAILURE_TAXONOMY", "classify",
]


def test_the_package_exports_exactly_its_fifteen_names_in_order():
    assert list(verify.__all__) == NAMES
    for name in NAMES:
        assert getattr(verify, name) is not None
    namespace = {}
    exec("from vantorel.ros2.verify import *", namespace)
    assert sorted(k for k in namespace if not k.startswith("__")) == sorted(NAMES)


def workspace(tmp_path):
    pkg = tmp_path / "bot_ws" / "src" / "bot_description"
    pkg.mkdir(parents=True)
    (pkg / "package.xml").write_text('<?xml version="1.0"?>\n<package format="3"><name>bot_description</name></package>')
    (pkg / "CMakeLists.txt").write_text("project(bot_description)\n")
    (pkg / "urdf").mkdir()
    (pkg / "urdf" / "bot.urdf").write_text('<robot name="bot"><link name="base_link"/></robot>')
    return tmp_path / "bot_ws"


class Scripted(verify.Executor):
    def __init__(self, colcon, status=0):
        super().__init__()
        self.colcon, self.status, self.calls = colcon, status, []

    def available(self, tool):
        return tool == "colcon" and self.colcon

    def can_launch(self):
        return True

    def run(self, cmd, cwd, timeout=300.0, env=None):
        self.calls.append((list(cmd), str(cwd)))
        return verify.ExecResult(self.status, "", "")


def test_the_gate_runs_on_an_executor_written_in_python(tmp_path):
    ws = workspace(tmp_path)
    plan = StackPlan(robot_name="bot")
    assert [c.stage for c in verify.verify_stub(ws, plan).checks] == ["static"]

    skipped = verify.run_gate(ws, plan, executor=Scripted(colcon=False))
    assert [c.stage for c in skipped.checks] == ["static", "build"]
    assert skipped.checks[-1].message.startswith("skipped: 'colcon' not found")

    # Able to launch but offering no live run: the bringup is skipped.
    built = Scripted(colcon=True)
    verdict = verify.run_gate(str(ws), plan, executor=built, repair_budget=0, use_llm_fallback=False)
    assert built.calls == [(["colcon", "build", "--symlink-install"], str(ws))]
    assert [c.stage for c in verdict.checks] == ["static", "build", "bringup"]
    assert verdict.checks[-1].message.startswith("skipped: this executor cannot launch")
    assert not verdict.passed


def test_records_backends_and_taxonomy():
    result = verify.ExecResult(3, "out")
    assert (result.ok, result.combined_output) == (False, "out\n")
    assert verify.ExecResult(0) == verify.ExecResult(0, "", "")
    assert verify.SubprocessExecutor().can_launch() is False
    assert verify.LiveSubprocessExecutor(ros_domain_id=7).ros_domain_id == 7
    live = verify.LiveBringupResult(launched=True, survived_settle=False, launch_log="x")
    assert (live.node_names, live.controllers, live.mission_evidence, live.costmap) == ([], {}, None, None)

    assert len(verify.FAILURE_TAXONOMY) == 14
    assert verify.FAILURE_TAXONOMY[0].cls == "python without ament_package"
    assert verify.FAILURE_TAXONOMY[2].cls == "missing dep/plugin"
    assert verify.FAILURE_TAXONOMY[2].repair_handler == "repair_missing_dependency"
    assert verify.classify("Could not find a package configuration file") == "missing dep/plugin"
    assert verify.classify("all good") is None


def test_observers_judge_plain_evidence():
    assert verify.check_rosout_errors(["[INFO] up", "[ERROR] down"]).detail == "1 error/fatal line(s)"
    assert verify.check_tf_tree([("odom", "base_link")]).ok
    assert not verify.check_tf_tree([("odom", "base_link"), ("map", "cam")]).ok
    bad = verify.check_joint_states_finite({"j1": math.nan, "j2": 0.5})
    assert (bad.ok, bad.evidence["bad_joints"]) == (False, ["j1"])
    assert verify.check_node_liveness({"/a": "active", "/b": "not found"}).evidence["dead"] == {"/b": "not found"}
    assert verify.check_use_sim_time_consistent({"/a": {"use_sim_time": True}}).detail == "consistent"
    observation = verify.Observation("x", True)
    assert observation.to_dict() == {"check": "x", "ok": True, "detail": "", "evidence": {}}
