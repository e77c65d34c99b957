import json
import py_compile

import pytest


def write_export(folder, name="mini"):
    """A two-joint humanoid export: <name>.urdf and one ASCII STL foot 0.5 m below the pelvis."""
    (folder / "meshes").mkdir(parents=True)
    (folder / "meshes" / "foot.stl").write_text(
        "solid foot\nfacet normal 0 0 1\nouter loop\nvertex 0 0 -0.1\nvertex 1 0 -0.1\nvertex 0 1 -0.1\n"
        "endloop\nendfacet\nendsolid foot\n")
    (folder / f"{name}.urdf").write_text(
        '<robot name="mini"><link name="pelvis"/>'
        '<link name="foot"><collision><geometry><mesh filename="meshes/foot.stl"/></geometry></collision></link>'
        '<link name="arm"/>'
        '<joint name="j_left_knee" type="revolute"><parent link="pelvis"/><child link="foot"/>'
        '<origin xyz="0 0 -0.4"/><limit lower="0" upper="1.5" effort="1" velocity="1"/></joint>'
        '<joint name="j_right_elbow" type="continuous"><parent link="pelvis"/><child link="arm"/></joint></robot>')


def test_generate_performance_package(tmp_path):
    from vantorel.export.humanoid_gazebo import WALK_RAIL_JOINT, generate_performance_package
    write_export(tmp_path / "export")
    package = generate_performance_package(tmp_path / "export", tmp_path / "out", driver="gz", walk=True)
    assert package.path == tmp_path / "out" / "mini_perform"
    assert package.package_name == "mini_perform"
    assert package.joints == ["j_left_knee", "j_right_elbow", WALK_RAIL_JOINT]
    assert package.motions == ["arms_up_down", "wave", "squat", "march", "walk"]
    assert package.to_dict()["joints"][-1] == "j_base_forward"
    urdf = (package.path / "urdf" / "mini.urdf").read_text()
    assert '<origin xyz="0 0 0.5100" rpy="0 0 0.000000"/>' in urdf
    player = package.path / "scripts" / "motion_player_gz.py"
    py_compile.compile(str(player), doraise=True, cfile=str(tmp_path / "player.pyc"))
    assert not (package.path / "config" / "controllers.yaml").exists()


def test_generate_performance_package_errors(tmp_path):
    from vantorel.export.humanoid_gazebo import generate_performance_package
    write_export(tmp_path / "export")
    with pytest.raises(ValueError, match="driver must be 'ros2_control' or 'gz'"):
        generate_performance_package(tmp_path / "export", tmp_path / "out", driver="ros2")
    with pytest.raises(FileNotFoundError):
        generate_performance_package(tmp_path / "out", tmp_path / "out2")
    (tmp_path / "export" / "still.urdf").write_text('<robot name="s"><link name="a"/></robot>')
    with pytest.raises(ValueError, match="still.urdf has no movable joints to perform"):
        generate_performance_package(tmp_path / "export", tmp_path / "out", urdf_name="still.urdf")
    assert not (tmp_path / "out").exists()


def test_motion_library():
    from vantorel.export import humanoid_motion as hm
    assert hm.DEFAULT_MOTION == "wave"
    assert hm.known_motions() == ["arms_up_down", "wave", "squat", "march", "walk"]
    assert "knee" in hm.KNOWN_BASES and len(hm.KNOWN_BASES) == 12
    library = json.loads(hm.motions_json())
    assert list(library) == ["motions", "default"]
    wave = library["motions"]["wave"]
    angles = hm.joint_angles(wave, {"j_right_elbow": ("elbow", "right"), "j_torso": ("torso", "center")}, 0.25)
    assert angles == {"j_right_elbow": pytest.approx(0.95), "j_torso": 0.0}
    with pytest.raises(KeyError):
        hm.joint_angles({"tracks": [{"keys": [[0, 1]]}]}, {}, 0.0)
    with pytest.raises(IndexError):
        hm.joint_angles({"tracks": [{"base": "knee", "keys": []}]}, {"k": ("knee", "left")}, 0.0)
