import json
import subprocess
import sys
import textwrap

import pytest

CONTRACTS = ["MissionSpec", "RobotSpec", "SensorSpec", "StackPlan", "StacksSpec", "TargetsSpec", "TaskSpec",
             "VerdictReport", "GateCheck", "SchemaValidationError"]


def run_fresh(code):
    """Runs code in a fresh interpreter (the import state of this one is shared)."""
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, check=True)
    return out.stdout.strip()


def test_built_on_first_access_with_exactly_the_contract_names():
    assert run_fresh("""
        import sys, vantorel
        print("vantorel.ros2" in sys.modules)
        r = vantorel.ros2
        print(r is sys.modules["vantorel.ros2"], "vantorel.ros2.schema" in sys.modules)
    """) == "False\nTrue True"
    assert run_fresh("""
        from vantorel.ros2.schema import validate_stack_plan
        import vantorel.ros2
        print(vantorel.ros2.__all__)
    """) == str(CONTRACTS)
    import vantorel.ros2
    from vantorel import errors
    assert vantorel.ros2.SchemaValidationError is errors.SchemaValidationError
    for name in CONTRACTS:
        assert getattr(vantorel.ros2, name) is getattr(vantorel.ros2.schema, name)


def test_mission_reads_leniently_and_validates_in_words():
    from vantorel.ros2 import MissionSpec, SchemaValidationError, SensorSpec
    from vantorel.ros2.schema import validate_mission_spec
    m = MissionSpec.from_dict({"robot": {"class": "arm", "dimensions": {"dof": 6}},
                               "sensors": [{"type": "imu", "rate_hz": "15"}], "task": {"kind": "custom"}})
    assert m.robot.cls == "arm" and m.sensors[0].rate_hz == 15.0 and m.sensors[0].range_m is None
    assert json.dumps(m.to_dict()["robot"]["dimensions"]) == '{"dof": 6}'
    assert "range_m" not in m.to_dict()["sensors"][0]
    m.validate()
    m.robot.cls = "tank"  # a nested record is changed in place
    with pytest.raises(SchemaValidationError) as refused:
        m.validate()
    assert refused.value.code == "schema_validation_failed" and refused.value.http_status == 422
    assert str(refused.value).startswith("robot.class='tank' is not one of ('arm', ")
    with pytest.raises(SchemaValidationError, match=r"^task.success must describe"):
        validate_mission_spec({})
    with pytest.raises(TypeError):
        MissionSpec.from_dict({"sensors": [{"rate_hz": 1}]})
    with pytest.raises(TypeError):
        SensorSpec()
    assert MissionSpec.from_dict(m.to_dict()) == m


def test_plan_and_verdict():
    from vantorel.ros2 import GateCheck, SchemaValidationError, StackPlan, VerdictReport
    plan = StackPlan("rover", distro="jazzy", localization="amcl", navigation={"planner": "navfn", "controller": "dwb"})
    plan.validate()
    d = plan.to_dict()
    assert list(d) == ["robot_name", "distro", "sim", "packages", "controllers", "localization", "navigation",
                       "manipulation", "perception", "launch_order", "notes"]
    assert StackPlan.from_dict(d) == plan
    with pytest.raises(TypeError, match="unexpected key 'planner'"):
        StackPlan.from_dict({"robot_name": "r", "planner": "navfn"})
    with pytest.raises(SchemaValidationError, match="^robot_name must be non-empty$"):
        StackPlan("  ").validate()

    verdict = VerdictReport("rover", checks=[GateCheck("static", True), GateCheck("build", False, message="M")])
    assert verdict.passed is False
    assert verdict.first_failure.stage == "build"
    assert verdict.blocker() == "blocked at 'build' (unclassified): M"
    assert VerdictReport("r").blocker() is None and VerdictReport("r").passed is False
    assert VerdictReport.from_dict(verdict.to_dict()) == verdict
