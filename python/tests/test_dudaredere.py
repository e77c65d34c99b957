import json
import pathlib
import shutil

import pytest

from vantorel import dudaredere, pipeline, review

SAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "arm" / "arm.glb"


def row(parent, child, origin=(0.0, 0.0, 0.0), kind="revolute"):
    values = {"parent": parent, "child": child, "kind": kind, "axis": [0.0, 0.0, 1.0],
              "origin_xyz": list(origin), "origin_rpy": [0.0, 0.0, 0.0], "limits": None,
              "actuated": None, "confidence": 0.9, "source": "geometric"}
    values["_inferred"] = {k: values[k] for k in ("kind", "axis", "origin_xyz", "origin_rpy", "limits",
                                                   "actuated", "parent", "source")}
    return values


def document(rows, source="arm.glb"):
    return review.ReviewDocument.from_dict({"robot_name": "arm", "source_input": source, "joints": rows})


def test_the_nine_public_names():
    assert dudaredere.__all__ == ["SyncProject", "SyncEntry", "sync", "SyncResult", "carry_forward",
                                  "match_joints", "MatchResult", "diff_matches", "DiffReport"]
    assert all(hasattr(dudaredere, name) for name in dudaredere.__all__)


def test_a_project_is_registered_recorded_and_read_back(tmp_path):
    document([row("base", "arm")]).save(tmp_path / "arm.review.json")
    (tmp_path / "arm.urdf").write_text("<robot name='arm'/>")
    project = dudaredere.SyncProject.init(tmp_path, tmp_path / "arm.review.json")
    # The source is recorded absolute, so the project syncs from any folder.
    assert (project.name, project.version, project.source_input) == ("arm", 1, str(pathlib.Path("arm.glb").absolute()))
    assert project.history[0].diff_summary == "initial import"
    assert project.versions() == [1]
    project.record_sync("arm_v2.glb", "0 added, 0 removed, 0 modified joint(s)", 1, 0)
    loaded = dudaredere.SyncProject.load(str(tmp_path))
    assert loaded == project and loaded.version == 2 and loaded.history[-1].carried == 1
    meta = json.loads(project.meta_path.read_text())
    assert list(meta) == ["schema", "name", "source_input", "version", "history"]
    entry = dudaredere.SyncEntry.from_dict({"version": "3"})
    assert entry == dudaredere.SyncEntry(3, "", "", "", 0, 0)
    with pytest.raises(FileNotFoundError, match=r"no DudareDere project \(\*\.dudaredere\.json\) in "):
        dudaredere.SyncProject.load(tmp_path / "nowhere")
    with pytest.raises(KeyError):
        dudaredere.SyncEntry.from_dict({})


def test_matches_refer_to_the_documents_own_rows():
    stored = document([row("base", "arm"), row("arm", "hand", (0.3, 0, 0))])
    stored.joints[0].kind = "prismatic"  # the human's correction
    fresh = document([row("base", "arm"), row("arm", "gripper", (0.301, 0, 0))])
    match = dudaredere.match_joints(stored.joints, fresh.joints)
    assert [p.method for p in match.pairs] == ["name", "geometry"]
    assert match.pairs[0].old is stored.joints[0]
    assert match.new_for_old(stored.joints[1]) is fresh.joints[1]
    assert match.new_for_old(review.JointReview(stored.joints[1].to_dict())) is None
    report = dudaredere.diff_matches(match)
    assert report.summary() == "0 added, 0 removed, 1 modified joint(s)"
    assert report.to_dict()["modified"][0]["changes"]["origin_xyz"]["moved_m"] == 0.001
    carried, dropped = dudaredere.carry_forward(stored, fresh, match)
    assert (carried, dropped) == (1, [])
    assert fresh.joints[0].kind == "prismatic"
    fresh.joints.append(review.JointReview(stored.joints[1].to_dict()))
    with pytest.raises(ValueError, match="match them again"):
        dudaredere.diff_matches(match)
    # Predictions pair by name and geometry.
    from vantorel import models
    predictions = dudaredere.match_joints([models.JointPrediction("a", "b")], [models.JointPrediction("a", "b")])
    assert [p.method for p in predictions.pairs] == ["name"]


def test_sync_carries_a_decision_through_a_real_conversion(tmp_path):
    source = tmp_path / "arm.glb"
    shutil.copy(SAMPLE, source)
    project_dir = tmp_path / "proj"
    options = pipeline.PipelineOptions(collision=False, write_zip=False)
    result = pipeline.convert(source, project_dir, options)
    project = dudaredere.SyncProject.init(project_dir, pipeline.review_path_for(project_dir, result.robot_name))
    doc = project.review_doc()
    target = doc.joints[0]
    target.kind = "fixed" if target.kind != "fixed" else "revolute"
    target.axis = None if target.kind == "fixed" else [0.0, 0.0, 1.0]
    doc.save(project.review_path)
    synced = dudaredere.sync(project_dir, options=options)
    assert synced.summary().startswith("sync v2: ")
    assert synced.carried == 1 and synced.dropped == []
    assert synced.project.version == 2
    assert dudaredere.SyncProject.load(project_dir).versions() == [1, 2]
    assert project.review_doc().joints[0].kind == target.kind
    assert synced.result.urdf_path.exists()
    # The re-export placed every carried row and merged as the review lists.
    assert (synced.unapplied, synced.unsplit, synced.unmerged) == ([], [], [])


def test_a_row_the_re_export_could_not_place_says_why():
    Row = dudaredere.SyncResult.UnappliedRow
    cases = [
        (Row("base", "ghost", "ghost"), "names link 'ghost', which the re-ingested input does not have"),
        (Row("base", "bolt", "bolt", merged_into="arm"),
         "names 'bolt', a body merged into link 'arm', not a link of its own: set its 'split' to true in "
         "'merged_bodies' to make it one"),
    ]
    for unplaced, reason in cases:
        assert unplaced.reason() == reason
    row = cases[1][0]
    assert (row.parent, row.child, row.link, row.merged_into) == ("base", "bolt", "bolt", "arm")
    assert row == Row("base", "bolt", "bolt", "arm") and row != Row("base", "bolt", "bolt")
    # The module's public names are still the nine.
    assert "UnappliedRow" not in dudaredere.__all__
