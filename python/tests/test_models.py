"""Every record of vantorel.models built from Python, field by field, and
carried through its JSON forms."""

import json
import pathlib

import numpy as np
import pytest

from vantorel import models


def _tri(offset=0.0):
    return np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]) + offset


FACES = np.array([[0, 1, 2]], dtype=np.int64)
CYL = models.CylinderFeature(axis_origin=(0.0, 0.0, 0.1), axis_dir=(0.0, 0.0, 1.0), radius=0.01, area=2e-4)
PLANE = models.PlaneFeature(point=(0.1, 0.2, 0.3), normal=(0.0, 1.0, 0.0), area=1e-3)
SPHERE = models.SphereFeature(center=(1.0, 2.0, 3.0), radius=0.5, area=3.14)
BREP = models.BRepFeatures(cylinders=[CYL], planes=[PLANE], spheres=[SPHERE])
VISUAL = models.VisualComponent(name="bracket", vertices=_tri(), faces=FACES, color=(0.1, 0.2, 0.3, 1.0))
PRIMITIVE = models.PrimitiveCollision(shape="cylinder", dims=[0.02, 0.1], xyz=(1.0, 0.0, 0.0), rpy=(0.0, 1.5, 0.0))
MESH = models.PartMesh(
    name="arm", vertices=_tri(), faces=FACES, visual_path="/tmp/arm.stl", visual_vertices=_tri(2.0),
    visual_faces=FACES, visual_components=[VISUAL], collision_paths=["/tmp/arm_0.stl", "/tmp/arm_1.stl"],
    collision_primitives=[PRIMITIVE], color=(1.0, 0.5, 0.25, 0.75), density=2700.0, mass=0.125,
    is_watertight=True, brep=BREP, merged_from=["arm_a", "arm_b"], assembly_path=["Robot", "Arm"])
PORT = models.PortFrame(name="tool0", parent="arm", xyz=(0.0, 0.0, 0.2), rpy=(0.0, 0.0, 1.0))
PART = models.AssemblyPart(mesh=MESH, parent_index=3)
JOINT = models.JointPrediction(
    parent="base", child="arm", kind="revolute", axis=(0.0, 0.0, 1.0), origin_xyz=(0.1, 0.0, 0.0),
    origin_rpy=(0.0, 0.0, 0.5), limits=(-1.5, 1.5), limits_source="sim:self-collision-sweep", actuated=True,
    confidence=0.8, source="brep:coaxial-pair", mimic=("leader", -1.0), screw_lead=0.002, is_loop=True)
RESULT = models.ConversionResult(
    robot_name="bot", urdf_path="/out/bot.urdf", mesh_dir="/out/meshes", num_links=2, num_joints=1,
    validation_warnings=["[WARNING] a"], inertia_quality=[{"name": "arm", "method": "hull", "mass_kg": 0.5,
                                                           "bbox_fill_fraction": 0.25}],
    joints=[JOINT], sim_report={"ok": True}, sim_repair={"steps": [1, 2]}, loop_joints=[JOINT],
    sdf_path="/out/bot.sdf", usd_path="/out/bot.usd", mjcf_path="/out/bot.xml", drake_path="/out/bot.yaml",
    ros2_package_path="/out/ros2", world_path="/out/world.sdf", moveit_config_path="/out/moveit",
    sensors=[{"link": "cam", "type": "camera", "name": "Camera"}], roundtrip={"passed": True},
    template_report={"dof": 1}, simspec={"gravity": [0.0, 0.0, -9.81]},
    drive_pairs=[{"left": "j_l", "right": "j_r", "separation": 0.3, "radius": 0.05}], vlm_report={"a": None},
    schema_report={"schema": "arm"}, role_report={"roles": {}, "intent": {}, "n_roles": 0},
    warm_start={"robot": "x"}, cut_planes=[{"point": [0, 0, 0], "normal": [0, 0, 1]}],
    mobility_report={"dof": 1}, ports=[{"name": "tool0", "parent": "arm", "xyz": [0, 0, 0.2], "rpy": [0, 0, 1]}],
    dropped_parts=[{"name": "bad", "reason": "tessellation failed"}],
    orientation={"turn_deg": 90.0, "summary": "turned 90 deg about X to put +Z up"},
    renamed=[{"from": "arm link", "to": "Arm_Link"}], gate={"threshold": 0.9092, "decisions": []},
    cut_apart=[{"guess": "tip", "moving": "tip", "held": "base", "via": "arm"}])

# Every record with all of its fields set, and its fields in declaration order.
RECORDS = {
    "CylinderFeature": (CYL, ["axis_origin", "axis_dir", "radius", "area"]),
    "PlaneFeature": (PLANE, ["point", "normal", "area"]),
    "SphereFeature": (SPHERE, ["center", "radius", "area"]),
    "BRepFeatures": (BREP, ["cylinders", "planes", "spheres"]),
    "VisualComponent": (VISUAL, ["name", "vertices", "faces", "color"]),
    "PrimitiveCollision": (PRIMITIVE, ["shape", "dims", "xyz", "rpy"]),
    "PartMesh": (MESH, ["name", "vertices", "faces", "visual_path", "visual_vertices", "visual_faces",
                        "visual_components", "collision_paths", "collision_primitives", "color", "density",
                        "mass", "is_watertight", "brep", "merged_from", "assembly_path"]),
    "PortFrame": (PORT, ["name", "parent", "xyz", "rpy"]),
    "AssemblyPart": (PART, ["mesh", "parent_index"]),
    "JointPrediction": (JOINT, ["parent", "child", "kind", "axis", "origin_xyz", "origin_rpy", "limits",
                                "limits_source", "actuated", "confidence", "source", "mimic", "screw_lead",
                                "is_loop"]),
    "ConversionResult": (RESULT, [
        "robot_name", "urdf_path", "mesh_dir", "num_links", "num_joints", "validation_warnings",
        "inertia_quality", "joints", "sim_report", "sim_repair", "loop_joints", "sdf_path", "usd_path",
        "mjcf_path", "drake_path", "ros2_package_path", "world_path", "moveit_config_path", "sensors",
        "roundtrip", "template_report", "simspec", "drive_pairs", "vlm_report", "schema_report", "role_report",
        "warm_start", "cut_planes", "mobility_report", "ports", "dropped_parts", "orientation", "renamed", "gate",
        "cut_apart"]),
}


@pytest.mark.parametrize("name", sorted(RECORDS))
def test_round_trip_through_json(name):
    record, fields = RECORDS[name]
    cls = getattr(models, name)
    assert list(record.to_dict()) == fields
    again = cls.from_json(record.to_json())
    assert again == record
    assert cls.from_dict(record.to_dict()) == record
    assert json.loads(again.to_json()) == json.loads(record.to_json())


@pytest.mark.parametrize("name", sorted(RECORDS))
def test_positional_construction_in_declaration_order(name):
    record, fields = RECORDS[name]
    cls = getattr(models, name)
    values = [getattr(record, f) for f in fields]
    assert cls(*values) == record
    # Any mix of positional and keyword arguments gives the same record.
    half = len(fields) // 2
    assert cls(*values[:half], **dict(zip(fields[half:], values[half:]))) == record


def test_every_field_reads_back_what_was_given():
    assert MESH.visual_components[0].color == [0.1, 0.2, 0.3, 1.0]
    assert MESH.collision_primitives[0].dims == [0.02, 0.1]
    assert MESH.collision_paths == [pathlib.Path("/tmp/arm_0.stl"), pathlib.Path("/tmp/arm_1.stl")]
    assert MESH.visual_path == pathlib.Path("/tmp/arm.stl")
    assert MESH.brep.cylinders[0] == CYL
    np.testing.assert_array_equal(MESH.visual_vertices, _tri(2.0))
    assert PORT.rpy.tolist() == [0.0, 0.0, 1.0]
    assert JOINT.mimic == ("leader", -1.0)
    assert RESULT.inertia_quality[0]["bbox_fill_fraction"] == 0.25
    assert RESULT.vlm_report == {"a": None}
    assert RESULT.dropped_parts == [{"name": "bad", "reason": "tessellation failed"}]
    assert RESULT.moveit_config_path == pathlib.Path("/out/moveit")


def test_defaults():
    mesh = models.PartMesh("p", _tri(), None)
    assert mesh.num_triangles == 0
    assert (mesh.visual_path, mesh.visual_vertices, mesh.visual_faces, mesh.color, mesh.density, mesh.mass,
            mesh.is_watertight, mesh.brep) == (None,) * 8
    assert (mesh.visual_components, mesh.collision_paths, mesh.collision_primitives, mesh.merged_from,
            mesh.assembly_path) == ([], [], [], [], [])
    for cls, required in ((models.PrimitiveCollision, ("box", [1.0, 2.0, 3.0])), (models.PortFrame, ("p", "arm"))):
        record = cls(*required)
        assert record.xyz.tolist() == [0.0, 0.0, 0.0] and record.rpy.tolist() == [0.0, 0.0, 0.0]
    assert models.VisualComponent("v", _tri(), FACES).color is None
    assert models.BRepFeatures() == models.BRepFeatures([], [], [])
    result = models.ConversionResult("bot", "/x.urdf", "/m", 1, 0)
    assert result.sim_report is None and result.drive_pairs == [] and result.dropped_parts == []
    assert list(result.format_paths()) == ["urdf"]


def test_construction_errors():
    with pytest.raises(TypeError, match="missing required argument"):
        models.PortFrame("tool0")
    with pytest.raises(TypeError, match="unexpected keyword argument 'colour'"):
        models.VisualComponent("v", _tri(), FACES, colour=None)
    with pytest.raises(TypeError, match="multiple values for argument 'name'"):
        models.PortFrame("a", "b", name="c")
    with pytest.raises(TypeError, match="at most 4 arguments"):
        models.PortFrame("a", "b", (0, 0, 0), (0, 0, 0), 5)
    with pytest.raises(TypeError):
        models.PrimitiveCollision("box", "not numbers")
