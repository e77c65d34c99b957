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


def lidar(port, name, rate_hz, range_m, topic):
    x, y, z = port["origin_xyz"]
    return {"links_xml": f'<link name="{name}"/>',
            "joints_xml": f'<joint name="{name}_joint" type="fixed"><parent link="base_link"/>'
                          f'<child link="{name}"/><origin xyz="{x} {y} {z + 0.05}" rpy="0 0 0"/></joint>',
            "gazebo_xml": f'<gazebo reference="{name}"><sensor name="{name}" type="gpu_lidar"><topic>{topic}</topic>'
                          f'<update_rate>{rate_hz:.0f}</update_rate><lidar><range><max>{range_m:.2f}</max></range>'
                          '</lidar></sensor></gazebo>'}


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
    with pytest.raises(RuntimeError, match="sensor modules are not available in this build"):
        sensors.mount_sensors(urdf, requests)
    assert sensors.mount_sensors(urdf, requests, build_lidar=lidar) == 1
    robot = ET.parse(urdf).getroot()
    joint = robot.find("joint[@name='ext_lidar_link_joint']")
    assert joint.find("parent").get("link") == "base_link"
    assert robot.find("gazebo[@reference='ext_lidar_link']/sensor/topic").text == "/front/lidar_2d"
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
