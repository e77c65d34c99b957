import pathlib
import py_compile
import subprocess
import sys
import textwrap
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import vantorel
from vantorel import models

NAMES = ["export_ros2_package", "export_mjcf", "mjcf_available", "export_sdf", "export_usd", "usd_available",
         "export_drake", "drake_available", "export_world", "WorldOptions", "Obstacle", "generate_ros2_control_block",
         "inject_ros2_control", "build_planning_groups", "export_moveit_config", "generate_srdf"]
MODULE = {"export_ros2_package": "ros2_package", "export_mjcf": "mjcf", "mjcf_available": "mjcf", "export_sdf": "sdf",
          "export_usd": "usd", "usd_available": "usd", "export_drake": "drake", "drake_available": "drake",
          "export_world": "world", "WorldOptions": "world", "Obstacle": "world",
          "generate_ros2_control_block": "gazebo_config", "inject_ros2_control": "gazebo_config",
          "build_planning_groups": "moveit", "export_moveit_config": "moveit", "generate_srdf": "moveit"}


def run_fresh(code):
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, check=True)
    return out.stdout.strip()


def test_the_sixteen_names_are_their_modules_own():
    import vantorel.export as export
    assert export.__all__ == NAMES
    submodules = set(MODULE.values()) | {"humanoid_gazebo", "humanoid_motion"}
    public = sorted(k for k in vars(export) if not k.startswith("_") and k not in submodules)
    assert public == sorted(NAMES)
    for name in NAMES:
        assert getattr(export, name) is getattr(getattr(export, MODULE[name]), name), name
    from vantorel.export.sdf import export_sdf
    assert export_sdf is vantorel.export.export_sdf


def test_the_package_is_built_on_first_use():
    assert run_fresh("""
        import sys, vantorel
        print("vantorel.export" in sys.modules)
        import vantorel.export.moveit
        print(sorted(m for m in sys.modules if m.startswith("vantorel.export.")))
    """) == ("False\n['vantorel.export.drake', 'vantorel.export.gazebo_config', 'vantorel.export.humanoid_gazebo', "
             "'vantorel.export.humanoid_motion', 'vantorel.export.mjcf', "
             "'vantorel.export.moveit', 'vantorel.export.ros2_package', 'vantorel.export.sdf', 'vantorel.export.usd', "
             "'vantorel.export.world']")


def test_probes_answer_as_built():
    import vantorel.export as export
    worker = pathlib.Path(vantorel.__file__).resolve().parent.parent / "src" / "vantorel-physics-worker"
    assert export.usd_available() is True
    assert export.drake_available() is False
    assert export.mjcf_available() is worker.exists()


def arm_joints():
    J = models.JointPrediction
    return [J("base", "link1", models.JointKind.REVOLUTE, limits=(-1.0, 2.0)),
            J("link1", "link2", "revolute", limits=(-2.0, 1.0)),
            J("link2", "gripper_base", "fixed"),
            J("gripper_base", "finger_left", "prismatic", limits=(0.0, 0.04)),
            J("gripper_base", "finger_right", "prismatic", limits=(0.0, 0.04))]


def test_planning_groups_and_srdf():
    from vantorel.export import build_planning_groups, generate_srdf
    groups = build_planning_groups(arm_joints())
    assert groups == [
        {"name": "all_joints", "joints": ["j_link1", "j_link2", "j_finger_left", "j_finger_right"]},
        {"name": "arm", "joints": ["j_link1", "j_link2", "j_finger_left"], "endEffectorLink": "finger_left"},
        {"name": "gripper", "joints": ["j_finger_right"]}]
    states = [{"name": "home", "group": "arm", "values": {"j_link1": 0.0}}]
    root = ET.fromstring(generate_srdf("Bot", groups, [("base", "link1")], group_states=states))
    assert root.get("name") == "Bot"
    assert [e.tag for e in root] == ["group"] * 3 + ["group_state", "end_effector", "disable_collisions"]
    with pytest.raises(KeyError):
        generate_srdf("Bot", [{"joints": []}], [])
    assert build_planning_groups([]) == []


def test_moveit_package_from_python(tmp_path):
    from vantorel.export import export_moveit_config, inject_ros2_control
    urdf = ('<robot name="Bot"><link name="base"/><link name="link1"/><link name="link2"/>'
            '<joint name="j_link1" type="revolute"><parent link="base"/><child link="link1"/>'
            '<limit lower="-1" upper="1" effort="7" velocity="2"/></joint>'
            '<joint name="j_link2" type="revolute"><parent link="link1"/><child link="link2"/></joint></robot>')
    joints = arm_joints()[:2]
    text = inject_ros2_control(urdf, joints, robot_name="bot")
    assert "GazeboSystem" in text
    root = export_moveit_config("bot", joints, tmp_path, urdf_text=text)
    assert root == tmp_path / "bot_moveit_config"
    assert ET.parse(root / "config" / "bot.srdf").getroot().get("name") == "Bot"
    copy = (root / "config" / "bot.urdf").read_text()
    assert "GazeboSystem" not in copy and "bot_mock_system" in copy
    assert "max_effort: 7.0" in (root / "config" / "joint_limits.yaml").read_text()
    for script in (root / "launch").iterdir():
        py_compile.compile(str(script), doraise=True, cfile=str(tmp_path / "compiled.pyc"))
    assert export_moveit_config("bot", [models.JointPrediction("a", "b")], tmp_path / "none") is None
    assert not (tmp_path / "none").exists()


def test_sdf_records_the_visual_mesh_on_the_callers_part(tmp_path):
    from vantorel.export import export_sdf, export_world, WorldOptions, Obstacle
    box = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], dtype=float) * 0.1
    faces = np.array([[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]])
    parts = [models.AssemblyPart(models.PartMesh("base", box, faces)),
             models.AssemblyPart(models.PartMesh("arm", box + 0.1, faces))]
    joints = [models.JointPrediction("base", "arm", "revolute", axis=np.array([0.0, 0.0, 1.0]))]
    sdf = export_sdf("bot", parts, joints, tmp_path / "meshes", tmp_path / "bot.sdf")
    assert sdf == tmp_path / "bot.sdf"
    assert parts[1].mesh.visual_path == tmp_path / "meshes" / "arm_visual.stl"
    options = WorldOptions(ground=False, obstacles=[Obstacle("sphere", [0.2], name="ball")])
    assert WorldOptions.from_dict(options.to_dict()) == options
    world = ET.parse(export_world(sdf, tmp_path / "bot.world.sdf", options)).getroot()
    assert sorted(m.get("name") for m in world.iter("model")) == ["ball", "bot"]
