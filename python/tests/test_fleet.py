import json
import xml.etree.ElementTree as ET

import pytest

from vantorel import dudaredere, fleet, review

ARM = """<robot name="arm">
  <link name="base"><inertial><mass value="2.0"/><inertia ixx="0.1" iyy="0.1" izz="0.1"/></inertial>
    <visual><geometry><mesh filename="package://arm/meshes/b.stl"/></geometry></visual></link>
  <link name="upper"><inertial><mass value="1.0"/></inertial></link>
  <joint name="shoulder" type="revolute"><parent link="base"/><child link="upper"/>
    <axis xyz="0 0 1"/><limit lower="-1.5" upper="1.5"/></joint>
</robot>"""


ROW = {"parent": "base", "child": "upper", "kind": "revolute", "axis": [0.0, 0.0, 1.0],
       "origin_xyz": [0.0, 0.0, 0.1], "origin_rpy": [0.0, 0.0, 0.0], "limits": [-1.5, 1.5], "actuated": None,
       "confidence": 0.5, "source": "geometric"}


def project(tmp_path):
    review.ReviewDocument.from_dict({"robot_name": "arm", "source_input": "arm.step", "joints": [ROW]}).save(
        tmp_path / "arm.review.json")
    (tmp_path / "arm.urdf").write_text(ARM)
    dudaredere.SyncProject.init(tmp_path, tmp_path / "arm.review.json")
    return tmp_path


def test_the_public_names():
    assert fleet.__all__ == ["UnitCalibration", "JointCalibration", "LinkCalibration", "apply_unit_calibration",
                             "Fleet", "UnitRecord", "UnitBuild", "build_unit", "rebuild_units", "stale_units",
                             "Description", "DescriptionDiff", "diff_descriptions", "diff_urdfs", "diff_versions",
                             "ChangeRequest", "gate_change", "approve_change", "reject_change", "list_changes",
                             "load_change", "check_twin", "TwinCheckReport", "summarize_log"]
    assert all(hasattr(fleet, name) for name in fleet.__all__)
    assert (fleet.MASS_REL_EPS, fleet.ORIGIN_EPS, fleet.AXIS_EPS_DEG, fleet.INERTIA_REL_EPS) == (0.001, 0.0001, 1.0, 0.01)
    assert (fleet.PENDING, fleet.NO_CHANGE) == ("needs_approval", "no_change")


def test_descriptions_read_and_diff(tmp_path):
    d = fleet.Description.from_element(ET.fromstring(ARM))
    assert list(d.links) == ["base", "upper"]
    assert d.links["base"].meshes == ["b.stl"]
    assert d.joints["shoulder"].limits == (-1.5, 1.5)
    assert d == fleet.Description.from_urdf(project(tmp_path) / "arm.urdf")
    heavier = fleet.Description("arm", links={**d.links, "upper": fleet.LinkInfo("upper", 1.5)}, joints=d.joints)
    diff = fleet.diff_descriptions(d, heavier)
    assert diff.changed and not diff.kinematic_changed
    assert diff.link_changes == [{"link": "upper", "changes": {"mass": {"from": 1.0, "to": 1.5, "pct": 50.0}}}]
    assert list(diff.to_dict()) == ["schema", "changed", "kinematic_changed", "summary", "mass_before", "mass_after",
                                    "links", "joints"]
    assert diff.to_markdown().startswith("# Description diff\n\n")
    with pytest.raises(ET.ParseError):
        (tmp_path / "bad.urdf").write_text("<robot>")
        fleet.diff_urdfs(tmp_path / "arm.urdf", tmp_path / "bad.urdf")


def test_a_change_is_gated_approved_and_diffed_between_versions(tmp_path):
    proj = project(tmp_path)
    candidate = tmp_path / "cand.urdf"
    # The candidate is a body MuJoCo takes (six tensor components, a moving
    # link with inertia), so only the kinematic change holds it.
    sound = ARM.replace('izz="0.1"/>', 'izz="0.1" ixy="0" ixz="0" iyz="0"/>').replace(
        '<mass value="1.0"/></inertial>',
        '<mass value="1.0"/><inertia ixx="0.01" iyy="0.01" izz="0.01" ixy="0" ixz="0" iyz="0"/></inertial>')
    candidate.write_text(sound.replace('upper="1.5"', 'upper="1.2"'))
    cr = fleet.gate_change(proj, candidate, title="tighter", run_sim=False)
    assert (cr.change_id, cr.status, cr.base_version) == ("c0001", "needs_approval", 1)
    assert cr.diff.kinematic_changed
    assert cr.sim == {"summary": "not run (--no-sim)"}
    assert (cr.lint_summary, cr.lint_errors) == ("", [])
    stored = json.loads((proj / "changes" / "c0001.json").read_text())
    assert stored["candidate_sha256"] == cr.candidate_sha256 and stored["status"] == "needs_approval"
    assert fleet.load_change(str(proj), "c0001").diff is None
    approved = fleet.approve_change(proj, "c0001", who="ana")
    assert [d["action"] for d in approved.decisions] == ["approved", "promoted"]
    assert [c.change_id for c in fleet.list_changes(proj)] == ["c0001"]
    project_back, old, new, diff = fleet.diff_versions(proj)
    assert (project_back.name, old, new) == ("arm", 1, 2)
    assert diff.joint_changes[0]["changes"]["limits"] == {"from": [-1.5, 1.5], "to": [-1.5, 1.2]}
    with pytest.raises(ValueError, match="the project has moved on"):
        fleet.approve_change(proj, "c0001")
    assert fleet.reject_change(proj, "c0001", note="no").status == "rejected"
    with pytest.raises(FileNotFoundError, match="no change 'c0002' in "):
        fleet.load_change(proj, "c0002")
    with pytest.raises(FileNotFoundError, match="candidate URDF not found: "):
        fleet.gate_change(proj, tmp_path / "none.urdf")


def test_units_are_built_listed_and_rebuilt(tmp_path):
    proj = project(tmp_path)
    cal = fleet.UnitCalibration("SN 001", notes="rig", joints={"upper": fleet.JointCalibration(zero_offset=0.1)})
    assert cal.for_joint("base", "upper") == fleet.JointCalibration(0.1)
    assert list(cal.to_dict()) == ["schema", "unit_id", "notes", "joints", "links"]
    build = fleet.build_unit(proj, cal, export=False)
    assert (build.serial, build.urdf_path, build.applied) == ("SN_001", None, ["base->upper: zero_offset=+0.1"])
    assert build.failure is None  # no export, nothing to fall short of
    assert build.summary() == "unit SN_001: 1 calibrated joint(s) -> (no urdf)"
    unit_doc = review.ReviewDocument.load(build.review_path)
    assert unit_doc.robot_name == "arm_SN_001" and unit_doc.joints[0].limits == [-1.4, 1.6]
    registry = json.loads((proj / "fleet.json").read_text())
    assert list(registry) == ["schema", "master_name", "units"]
    assert registry["units"][0]["serial_given"] == "SN 001"
    registered = fleet.Fleet.load(proj)
    assert registered.get("SN_001").calibrated_joints == 1 and registered.get("SN 001") is None
    registered.get("SN_001").notes = "recalibrated"
    registered.units[0].calibrated_joints = 7
    registered.save()
    reread = fleet.Fleet.load(proj).units
    assert (len(reread), reread[0].notes, reread[0].calibrated_joints) == (1, "recalibrated", 7)
    with pytest.raises(ValueError, match="would overwrite unit 'SN 001'"):
        fleet.build_unit(proj, fleet.UnitCalibration("SN/001"), export=False)
    saved = fleet.UnitCalibration.load(build.directory / "calibration.json")
    assert saved == cal
    dudaredere.SyncProject.load(proj).record_sync("", "edited", 0, 0)
    assert [u.serial for u in fleet.stale_units(proj)] == ["SN_001"]
    assert [b.serial for b in fleet.rebuild_units(proj, export=False)] == ["SN_001"]
    assert fleet.stale_units(proj) == []
    doc, applied = fleet.apply_unit_calibration(review.ReviewDocument.load(proj / "arm.review.json"), cal)
    assert applied == build.applied and doc.joints[0].limits_source == "calibration:SN 001"
    masses = {"upper": 2.0}
    assert fleet.apply_link_calibration(masses, fleet.UnitCalibration("u", links={"upper": fleet.LinkCalibration(1.83)})) \
        == ["upper: mass=1.83"]
    assert masses == {"upper": 1.83}


def test_a_twin_is_checked_against_a_joint_state_log(tmp_path):
    (tmp_path / "arm_sn1.urdf").write_text(ARM)
    log = tmp_path / "run.csv"
    log.write_text("time,shoulder,camera\n0,-1.6,0\n1,1.6,0.1\n")
    traces = fleet.summarize_log(log)
    assert list(traces) == ["shoulder", "camera"]
    assert traces["shoulder"] == fleet.JointTrace("shoulder", 2, -1.6, 1.6)
    assert traces["shoulder"].to_dict() == {"name": "shoulder", "samples": 2, "min": -1.6, "max": 1.6, "span": 3.2}
    report = fleet.check_twin(tmp_path / "arm_sn1.urdf", str(log))
    assert [(f.severity, f.code, f.joint) for f in report.findings] == [
        ("error", "unknown_joint", "camera"), ("error", "limit_violation", "shoulder")]
    assert not report.ok and len(report.errors) == 2
    assert report.summary() == "2 joint(s) observed; 2 error, 0 warning, 0 info"
    assert report.suggested.unit_id == "arm_sn1"
    assert report.suggested.joints["shoulder"].limits == (-1.6, 1.6)
    assert json.loads(json.dumps(report.to_dict()))["suggested_calibration"]["notes"] == "suggested from run.csv"
    assert fleet.check_twin(tmp_path / "arm_sn1.urdf", log, unit_id="SN-9").suggested.unit_id == "SN-9"
    with pytest.raises(FileNotFoundError, match="joint-state log not found: "):
        fleet.summarize_log(tmp_path / "none.jsonl", topic="/joint_states")
    empty = fleet.TwinCheckReport("a.urdf", "b.jsonl")
    assert empty.ok and empty.to_dict()["suggested_calibration"] is None and empty.traces == []
