import http.server
import json
import subprocess
import sys
import textwrap
import threading

import pytest

import vantorel.pipeline
from vantorel import errors
from vantorel.ros2 import MissionSpec, StackPlan
from vantorel.ros2.orchestrator import STAGES, StageEvent, WorkflowResult, ros2_workflow


def run_fresh(code):
    """Runs code in a fresh interpreter (the import state of this one is shared)."""
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, check=True)
    return out.stdout.strip()


@pytest.fixture
def no_key(monkeypatch, tmp_path):
    monkeypatch.chdir(tmp_path)  # no .env above
    monkeypatch.delenv("ANTHROPIC_API_KEY", raising=False)


def test_pipeline_builds_the_workflow_on_first_call_and_refuses_other_values():
    assert run_fresh("""
        import sys, vantorel.pipeline
        print("vantorel.ros2" in sys.modules)
        for value in (3, {"robot_name": "r"}):
            try:
                vantorel.pipeline.ros2_workflow(value, "out")
            except TypeError as e:
                print(e)
        print("vantorel.ros2" in sys.modules)
    """).splitlines() == ["False", "mission must be a StackPlan, MissionSpec, or str; got int",
                          "mission must be a StackPlan, MissionSpec, or str; got dict", "True"]


def test_records():
    assert STAGES == ("intake", "model", "plan", "generate", "verify")
    assert StageEvent("plan", "started").detail == ""
    assert StageEvent("plan", "started", "x") == StageEvent("plan", "started", "x")
    assert vantorel.ros2.orchestrator.__all__ == ("ros2_workflow", "StageEvent", "WorkflowResult", "STAGES")
    from vantorel.ros2.orchestrator import ProgressCallback
    assert "ProgressCallback" not in vantorel.ros2.orchestrator.__all__
    assert ProgressCallback.__args__[0] is vantorel.ros2.orchestrator.StageEvent


def test_plan_runs_seven_events_and_returns_the_draft(tmp_path):
    seen = []
    result = vantorel.pipeline.ros2_workflow(StackPlan(robot_name="rover"), str(tmp_path), on_progress=seen.append)
    assert isinstance(result, WorkflowResult)
    assert [(e.stage, e.status) for e in result.events] == [
        ("intake", "skipped"), ("model", "skipped"), ("plan", "skipped"), ("generate", "started"),
        ("generate", "completed"), ("verify", "started"), ("verify", "failed")]
    assert seen == result.events
    assert result.robot_name == "rover"
    assert result.ws_dir == tmp_path / "rover_ws"
    assert not result.verdict.passed
    assert result.events[-1].detail == result.verdict.blocker()


def test_errors_keep_their_python_types(tmp_path, no_key):
    events = []
    with pytest.raises(errors.IntakeUnavailableError, match="needs ANTHROPIC_API_KEY"):
        ros2_workflow("a rover", tmp_path, on_progress=events.append)
    assert events == [StageEvent("intake", "started", "parsing prose mission")]
    with pytest.raises(errors.SchemaValidationError):
        ros2_workflow(MissionSpec.from_dict({"targets": {"distro": "iron"}}), tmp_path)
    mission = {"robot": {"source": "cad"}, "task": {"success": "go"}}
    with pytest.raises(NotImplementedError, match=r"^Deriving a robot model for robot.source='cad'"):
        ros2_workflow(MissionSpec.from_dict(mission), tmp_path)
    assert errors.ComposeError.code == "error" and issubclass(errors.ComposeError, errors.VantorelError)

    def refuse(event):
        raise KeyError(event.stage)

    with pytest.raises(KeyError, match="intake"):
        ros2_workflow(StackPlan(robot_name="rover"), tmp_path, on_progress=refuse)


def test_described_robot_is_composed_and_verified(tmp_path):
    mission = MissionSpec.from_dict({"robot": {"class": "diff_drive", "source": "describe", "drive": "diff_drive"},
                                     "sensors": [{"type": "lidar_2d"}], "task": {"success": "spawns"}})
    result = vantorel.pipeline.ros2_workflow(mission, tmp_path)
    assert [(e.stage, e.status) for e in result.events][:3] == [
        ("intake", "skipped"), ("model", "started"), ("model", "completed")]
    assert result.events[2].detail.endswith(" joint(s) from composed.urdf")
    assert (tmp_path / "_model" / "_composed" / "composed.urdf").is_file()
    assert not (result.ws_dir / "NOTICE").exists()
    assert result.events[-1].stage == "verify" and not result.verdict.passed


class FakeMessages(http.server.BaseHTTPRequestHandler):
    """Answers every Messages API call with one report_mission tool call."""
    reply = {}
    bodies = []

    def do_POST(self):
        FakeMessages.bodies.append(json.loads(self.rfile.read(int(self.headers["content-length"]))))
        body = json.dumps(FakeMessages.reply).encode()
        self.send_response(200)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def test_prose_stops_for_review_with_the_bundle(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    server = http.server.HTTPServer(("127.0.0.1", 0), FakeMessages)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    FakeMessages.reply = {"content": [{"type": "tool_use", "name": "report_mission", "input": {
        "mission": {"robot": {"class": "arm", "source": "template", "drive": "none"},
                    "stacks": {"manipulation": "moveit2"}, "task": {"kind": "pick_place", "success": "cube moved"}},
        "notes": [{"field": "robot.source", "kind": "ambiguous", "note": "no model named"}]}}]}
    monkeypatch.setenv("ANTHROPIC_API_KEY", "sk-test")
    monkeypatch.setenv("VANTOREL_VLM_BASE_URL", f"http://127.0.0.1:{server.server_port}")
    try:
        with pytest.raises(errors.ReviewRequiredError) as stopped:
            ros2_workflow("pick up the cube with a panda arm", tmp_path)
    finally:
        server.shutdown()
    review = stopped.value.review
    assert stopped.value.http_status == 202
    assert list(review) == ["intake", "plan_preview", "blockers", "approved", "needs_review", "retrieval_provenance"]
    assert review["intake"]["raw_prose"] == "pick up the cube with a panda arm"
    assert review["plan_preview"] is None and review["needs_review"] is True
    assert review["blockers"][0].startswith("StackPlan preview unavailable: stacks.manipulation=moveit2")
    assert len(FakeMessages.bodies) == 1 and FakeMessages.bodies[0]["tool_choice"]["name"] == "report_mission"


def test_compose_writes_the_described_robot(tmp_path):
    from vantorel.ros2 import compose
    assert compose.__all__ == ("compose_from_mission", "ComposeError")
    mission = MissionSpec.from_dict({"robot": {"class": "diff_drive", "source": "describe", "drive": "diff_drive"},
                                     "sensors": [{"type": "lidar_2d"}]})
    urdf, meshes, joints = compose.compose_from_mission(mission, tmp_path)
    assert urdf == tmp_path / "composed.urdf" and urdf.is_file()
    assert len(joints) >= 2 and all(j.source.startswith("composed:") for j in joints)
    assert issubclass(compose.ComposeError, errors.VantorelError)
    # A class no module builds comes out as one box, and says so.
    with pytest.warns(UserWarning, match="no module builds class 'legged'"):
        compose.compose_from_mission(MissionSpec.from_dict({"robot": {"class": "legged"}}), tmp_path / "legged")
