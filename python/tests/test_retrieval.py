import os
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

import vantorel.retrieval.agent as agent
import vantorel.retrieval.edit as edit
import vantorel.retrieval.materialize as materialize
import vantorel.retrieval.query as query
import vantorel.retrieval.sensors as sensors


def shared_data():
    configured = os.environ.get("VANTOREL_SHARED_DATA")
    root = Path(configured) if configured else Path(__file__).resolve().parents[3] / "shared" / "data"
    if not (root / "robots").is_dir():
        pytest.skip("shared sample data is not present")
    return root


def row(path, drive, cls, tokens):
    return {"path": path, "license": "BSD-3-Clause", "license_class": "permissive", "drive_type": drive,
            "robot_class": cls, "dof": {"movable": 4}, "type_hist": {}, "tokens": tokens, "dims": {}}


@pytest.fixture
def checkout(tmp_path):
    shared = shared_data()
    (tmp_path / "datasets").mkdir()
    for name in ("robots", "corpus"):
        (tmp_path / "datasets" / name).symlink_to(shared / name)
    index = {"version": 1, "n_robots": 2, "robots": [
        row("datasets/robots/panda_description/urdf/panda.urdf", "arm", "arm", ["franka", "hand", "panda"]),
        row("datasets/corpus/jackal_description/urdf/jackal.urdf", "diff_drive", "wheeled", ["jackal", "wheel"]),
    ]}
    return tmp_path, index


def describe(text, instruction=None):
    plan = {"text": text, "drive": None, "sensors": []}
    plan.update(agent.plan_from_text(text))
    plan, source = agent.apply_nl_edit(plan, instruction or text)
    assert source == "heuristic"
    return plan


def test_a_jackal_with_a_lidar(checkout, tmp_path, monkeypatch):
    monkeypatch.delenv("ANTHROPIC_API_KEY", raising=False)
    root, index = checkout
    plan = describe("a jackal with a lidar")
    assert plan["pick"] == "jackal" and plan["sensors"] == ["lidar_2d"] and plan["no_gripper"] is False
    candidates = query.retrieve_candidates("wheeled", "diff_drive", None, [plan["pick"]], index=index,
                                           repo_root=root, k=2)
    assert candidates[0]["name"] == "jackal"
    urdf, copied = materialize.materialize_retrieved(candidates[0], tmp_path / "pkg")
    assert urdf == tmp_path / "pkg" / "jackal.urdf" and copied == 3
    requests = [{"type": t, "mount": "front"} for t in plan["sensors"]]
    assert sensors.mount_sensors(urdf, requests + [{"type": "imu"}]) == 1
    robot = ET.parse(urdf).getroot()
    joint = robot.find("joint[@name='ext_lidar_link_joint']")
    assert joint.find("parent").get("link") == "base_link"
    # The composer's lidar: 0.05 m above the top of jackal's envelope (z 0.1975).
    assert [float(v) for v in joint.find("origin").get("xyz").split()] == pytest.approx([0.0, 0.0, 0.2475])
    sensor = robot.find("gazebo[@reference='ext_lidar_link']/sensor")
    assert sensor.get("type") == "gpu_lidar" and sensor.find("topic").text == "/front/lidar_2d"
    assert sensors.mount_sensors(urdf, [{"type": "camera"}]) == 1
    assert robot.find("link[@name='ext_camera_link']") is None
    assert ET.parse(urdf).getroot().find("link[@name='ext_camera_link']") is not None
    for mesh in robot.iter("mesh"):
        assert (urdf.parent / mesh.get("filename")).is_file()


def test_a_panda_without_a_gripper(checkout, tmp_path, monkeypatch):
    monkeypatch.delenv("ANTHROPIC_API_KEY", raising=False)
    root, index = checkout
    plan = describe("a panda without a gripper")
    assert plan["pick"] == "panda" and plan["no_gripper"] is True
    best = query.retrieve_candidates("arm", "arm", None, [plan["pick"]], index=index, repo_root=root)[0]
    urdf, copied = materialize.materialize_retrieved(best, tmp_path / "pkg")
    assert copied == 19 and edit.has_end_effector(urdf)
    assert edit.strip_end_effector(urdf) == 4
    assert not edit.has_end_effector(urdf) and edit.strip_end_effector(str(urdf)) == 0
    links = {link.get("name") for link in ET.parse(urdf).getroot().iter("link")}
    assert "panda_link8" in links and "panda_hand" not in links

    base = query.retrieve_candidates("wheeled", "diff_drive", None, ["jackal"], index=index, repo_root=root)[0]
    composed, total = materialize.materialize_composition(base, best, tmp_path / "both", prefix="ur_")
    assert composed.name == "jackal_with_panda.urdf" and total == 22
    assert ET.parse(composed).getroot().findall("joint")[-1].get("name") == "ur_mount"


def test_failures_arrive_as_their_own_kinds(tmp_path):
    with pytest.raises(materialize.MaterializeError, match="xacro expand failed for"):
        materialize.materialize_retrieved({"resolved_path": str(tmp_path / "gone.urdf")}, tmp_path / "out")
    assert not issubclass(materialize.MaterializeError, __import__("vantorel.errors").errors.VantorelError)
    with pytest.raises(materialize.MaterializeError, match="composition prefix"):
        materialize.materialize_composition({}, {}, tmp_path, prefix="../x")
    assert agent.plan_from_text(None) == {"pick": None, "no_gripper": False}
    assert agent.detect_named_pick("UR10e") == "ur10" and agent.detect_no_gripper("drop the ee")


def test_composer_sensors_attach_to_the_root_by_its_own_name(tmp_path):
    urdf = tmp_path / "r.urdf"
    urdf.write_text('<robot name="r"><link name="chassis"><collision><origin xyz="0.25 0 0.25"/><geometry>'
                    '<box size="1.0 0.4 0.5"/></geometry></collision></link></robot>')
    assert sensors.mount_sensors(urdf, [{"type": "lidar_3d", "range_m": 0}, {"type": "depth_camera"}]) == 2
    robot = ET.parse(urdf).getroot()
    lidar = robot.find("joint[@name='ext_lidar_link_joint']")
    camera = robot.find("joint[@name='ext_camera_link_joint']")
    assert lidar.find("parent").get("link") == "chassis" and camera.find("parent").get("link") == "chassis"
    assert [float(v) for v in lidar.find("origin").get("xyz").split()] == pytest.approx([0.25, 0.0, 0.55])
    assert [float(v) for v in camera.find("origin").get("xyz").split()] == pytest.approx([0.77, 0.0, 0.25])
    assert float(robot.find("gazebo[@reference='ext_lidar_link']/sensor/lidar/range/max").text) == 12.0
    assert robot.find("gazebo[@reference='ext_camera_link']/sensor/topic").text == "/top/depth_camera"
