import copy
import json
import os
import pathlib
import struct
import subprocess
import sys
import textwrap

import pytest

import vantorel


def run_fresh(code):
    """Runs code in a fresh interpreter (the import state of this one is shared)."""
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, check=True)
    return out.stdout.strip()


def test_root_import_builds_only_the_records():
    loaded = run_fresh("""
        import sys, vantorel
        print(sorted(m for m in sys.modules if m.startswith("vantorel")))
    """)
    assert loaded == "['vantorel', 'vantorel.models']"


def test_submodules_load_on_import_and_on_attribute_access():
    assert run_fresh("""
        import vantorel.pipeline, vantorel
        print(vantorel.pipeline.__name__)
    """) == "vantorel.pipeline"
    assert run_fresh("""
        import sys, vantorel
        p = vantorel.pipeline
        print(p is sys.modules["vantorel.pipeline"], "vantorel.errors" in sys.modules)
    """) == "True True"
    assert run_fresh("""
        from vantorel import *
        print(sorted(k for k in dir() if not k.startswith("__") or k == "__version__"))
    """) == "['AssemblyPart', 'ConversionResult', 'JointKind', 'JointPrediction', '__version__']"
    with pytest.raises(AttributeError):
        vantorel.no_such_module


def test_options_defaults_replace_and_printed_form():
    from vantorel.pipeline import PipelineOptions, replace
    a, b = PipelineOptions(), PipelineOptions()
    assert a == b
    a.user_sensors = [{"link": "base", "type": "imu"}]
    assert b.user_sensors == []
    assert (b.collision, b.coacd_threshold, b.max_pieces, b.max_file_mb, b.template) == (True, 0.05, 32, 200.0, None)

    c = replace(b, collision_primitive=True)
    assert c.collision_primitive is True and b.collision_primitive is False
    assert replace(c, collision_primitive=False) == b
    assert PipelineOptions("arm", False) == PipelineOptions(robot_name="arm", collision=False)
    assert copy.copy(c) == c
    assert repr(b).startswith("PipelineOptions(robot_name=None, collision=True, coacd_threshold=0.05, ")
    with pytest.raises(TypeError):
        replace(b, colision=False)
    with pytest.raises(TypeError):
        PipelineOptions(max_pieces="many")
    with pytest.raises(TypeError):
        PipelineOptions("arm", robot_name="arm")


def test_user_sensors_change_in_place():
    from vantorel.pipeline import PipelineOptions
    a, b = PipelineOptions(), PipelineOptions()
    a.user_sensors.append({"link": "base", "type": "imu"})
    assert a.user_sensors == [{"link": "base", "type": "imu"}] and b.user_sensors == []
    a.user_sensors.extend([{"link": "arm", "type": "camera"}])
    a.user_sensors[0] = {"link": "base", "type": "lidar"}
    del a.user_sensors[1]
    assert a.user_sensors == [{"link": "base", "type": "lidar"}]
    assert a != b and "lidar" in repr(a)
    a.user_sensors += [{"link": "tool", "type": "camera"}]
    assert [s["link"] for s in a.user_sensors] == ["base", "tool"]
    a.user_sensors.clear()
    assert a == b
    assert isinstance(a.user_sensors, list) and json.dumps(a.user_sensors) == "[]"
    with pytest.raises(TypeError):
        a.user_sensors.append("not a sensor")
    assert a.user_sensors == []


def test_shared_helpers_and_constants():
    from vantorel import pipeline
    assert pipeline.review_path_for("out", "arm.rev2") == pathlib.Path("out/arm.rev2.review.json")
    assert pipeline._safe_name("Arm Mk 2.1") == "Arm_Mk_2_1"
    assert pipeline._is_cad_suffix("MODEL.STP") and not pipeline._is_cad_suffix("model.stl")
    assert pipeline._MOVABLE == frozenset(k for k in vantorel.JointKind if k != vantorel.JointKind.FIXED)
    assert pipeline._ROTOR_SOURCE == "schema:drone/rotor"


def test_loader_failure_keeps_the_loader_error_as_its_cause(tmp_path):
    from vantorel import pipeline, errors
    bad = tmp_path / "arm.stl"
    bad.write_text("solid arm\nfacet normal oops\n")
    with pytest.raises(errors.IngestFailedError) as info:
        pipeline.convert(bad, tmp_path / "out")
    cause = info.value.__cause__
    assert isinstance(cause, Exception) and not isinstance(cause, errors.VantorelError)
    assert str(cause) and str(cause) in info.value.message
    # A refusal of the preflight has no cause.
    with pytest.raises(errors.InputNotFoundError) as info:
        pipeline.convert(tmp_path / "missing.stl", tmp_path / "out")
    assert info.value.__cause__ is None


def write_box_stl(path, boxes=(((1, 1, 1), (0, 0, 0)),)):
    """Binary STL of axis-aligned boxes, each (size, corner)."""
    faces = [(0, 2, 1), (0, 3, 2), (4, 5, 6), (4, 6, 7), (0, 1, 5), (0, 5, 4),
             (1, 2, 6), (1, 6, 5), (2, 3, 7), (2, 7, 6), (3, 0, 4), (3, 4, 7)]
    data = bytearray(80) + struct.pack("<I", len(faces) * len(boxes))
    for size, corner in boxes:
        v = [tuple(c + s * u for c, s, u in zip(corner, size, unit))
             for unit in [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]]
        for f in faces:
            data += struct.pack("<3f", 0, 0, 0)
            for i in f:
                data += struct.pack("<3f", *v[i])
            data += b"\0\0"
    path.write_bytes(bytes(data))


def test_convert_refuses_bad_input_with_the_error_family(tmp_path):
    from vantorel import pipeline, errors
    out = tmp_path / "out"
    with pytest.raises(errors.InputNotFoundError, match="Input file not found"):
        pipeline.convert(tmp_path / "missing.stl", out)
    # A refused input leaves no folder behind.
    assert not out.exists()
    (tmp_path / "notes.txt").write_text("x")
    with pytest.raises(errors.UnsupportedInputError) as info:
        pipeline.convert(str(tmp_path / "notes.txt"), str(out), pipeline.PipelineOptions())
    assert info.value.code == "unsupported_input"


def test_convert_returns_a_result_whose_files_exist(tmp_path):
    from vantorel import pipeline
    source = tmp_path / "box.stl"
    write_box_stl(source)
    try:
        result = vantorel.convert(source, tmp_path / "out")
    except RuntimeError as e:
        if "is not available in this build" in str(e):
            pytest.skip(str(e))
        raise
    assert isinstance(result, vantorel.ConversionResult)
    paths = result.format_paths()
    assert "urdf" in paths and result.urdf_path.exists()
    assert all(pathlib.Path(p).exists() for p in paths.values())


def test_a_mistyped_data_folder_is_said_once_per_process(tmp_path):
    source = tmp_path / "box.stl"
    write_box_stl(source)
    missing = tmp_path / "vantorel_dat"
    said = (f"warning: VANTOREL_DATA_DIR names no folder ({missing}): "
            "the package data tables (priors, catalogues, materials) are not read\n")
    code = textwrap.dedent(f"""
        import vantorel
        for out in ("out1", "out2"):
            try:
                vantorel.convert({str(source)!r}, {str(tmp_path)!r} + "/" + out)
            except RuntimeError as e:
                if "is not available in this build" not in str(e):
                    raise
                print("unavailable")
    """)
    for data, times in ((missing, 1), (tmp_path, 0)):
        run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             env=dict(os.environ, VANTOREL_DATA_DIR=str(data)))
        assert run.returncode == 0, run.stderr
        if "unavailable" in run.stdout:
            pytest.skip("conversion is not available in this build")
        assert run.stderr.count("VANTOREL_DATA_DIR") == times, run.stderr
        assert run.stderr.count(said) == times, run.stderr


def test_declared_doors(tmp_path, monkeypatch):
    from vantorel import pipeline, errors
    write_box_stl(tmp_path / "box.stl")
    contract = tmp_path / "arm.json"
    contract.write_text(json.dumps({
        "schema": "vantorel.assembly/1", "units": "mm",
        "parts": [{"name": "base", "mesh": "box.stl"},
                  {"name": "arm", "mesh": "box.stl", "transform": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1]}],
        "joints": [{"parent": "base", "child": "arm", "type": "revolute", "axis": [0, 0, 1], "origin": [0, 0, 1]}],
    }))
    options = pipeline.PipelineOptions(write_zip=False, collect_uploads=False)
    result = pipeline.convert_contract(contract, tmp_path / "out", options)
    assert result.robot_name == "arm" and result.urdf_path.exists()
    assert [(j.parent, j.child, j.kind.value, j.actuated) for j in result.joints] == [("base", "arm", "revolute", True)]
    assert abs(result.joints[0].origin_xyz[2] - 0.001) < 1e-12  # millimetres
    bad = tmp_path / "bad.json"
    bad.write_text('{"schema": "vantorel.assembly/1", "units": "millimetres", "parts": []}')
    with pytest.raises(ValueError, match="Unknown units 'millimetres'"):
        pipeline.convert_contract(bad, tmp_path / "out")
    # A contract that is not there is the project's own missing input.
    with pytest.raises(errors.InputNotFoundError, match="Contract file not found: .*gone.json") as missing:
        pipeline.convert_contract(tmp_path / "gone.json", tmp_path / "out")
    assert (missing.value.code, missing.value.http_status) == ("input_not_found", 404)
    with pytest.raises(RuntimeError, match="no built URDF found under"):
        pipeline.convert_sw_graph(str(tmp_path / "no_package"), tmp_path / "out")
    for name in ("ONSHAPE_ACCESS_KEY", "ONSHAPE_SECRET_KEY", "ONSHAPE_SECRET_BEARER"):
        monkeypatch.delenv(name, raising=False)
    with pytest.raises(errors.CredentialsMissingError, match="No Onshape API credentials found"):
        pipeline.convert_onshape("https://cad.onshape.com/documents/abc", tmp_path / "out", wmv="v")
    with pytest.raises(TypeError, match="unexpected keyword argument 'colour'"):
        pipeline.convert_onshape("", tmp_path / "out", colour="red")


def test_multipose_door(tmp_path):
    from vantorel import pipeline
    # A plate with a block on it; in pose B the block has slid 0.1 along x.
    write_box_stl(tmp_path / "rest.stl", [((1, 1, 0.2), (0, 0, 0)), ((0.2, 0.3, 0.4), (0.1, 0.1, 0.2))])
    write_box_stl(tmp_path / "moved.stl", [((1, 1, 0.2), (0, 0, 0)), ((0.2, 0.3, 0.4), (0.2, 0.1, 0.2))])
    options = pipeline.PipelineOptions(write_zip=False, collect_uploads=False, log_dataset=False, orient_up=False)
    result = pipeline.convert_multipose(tmp_path / "rest.stl", str(tmp_path / "moved.stl"), tmp_path / "out", options)
    assert result.robot_name == "rest" and result.urdf_path.exists()
    [slide] = result.joints
    assert (slide.kind.value, slide.source, slide.confidence) == ("prismatic", "multipose:prismatic", 0.99)
    assert max(abs(a - b) for a, b in zip(slide.axis, (1.0, 0.0, 0.0))) < 1e-6
    assert abs(slide.limits[1] - 0.1) < 1e-6
    with pytest.raises(Exception, match="missing.stl"):
        pipeline.convert_multipose(tmp_path / "missing.stl", tmp_path / "moved.stl", tmp_path / "out2")
    assert not (tmp_path / "out2").exists()


def write_two_boxes_stl(path):
    """Two unit boxes, the second 2 along x: faces 0-11 the first, 12-23 the second."""
    write_box_stl(path, [((1, 1, 1), (0, 0, 0)), ((1, 1, 1), (2, 0, 0))])


def test_segmentation_doors(tmp_path):
    from types import SimpleNamespace
    from vantorel import pipeline
    source = tmp_path / "two.stl"
    write_two_boxes_stl(source)
    # Two boxes on the floor would stand welded to the world; the cut is what is asked about here.
    options = pipeline.PipelineOptions(collision=False, write_zip=False, collect_uploads=False, static_base=False)

    painted = pipeline.convert_boundary_painted(source, tmp_path / "labels", options, labels=[0] * 12 + [1.7] * 12)
    assert painted.num_links == 2 and painted.cut_planes == []
    assert (tmp_path / "labels" / "two.painted.glb").exists()
    cut = pipeline.convert_boundary_painted(source, tmp_path / "planes", options, planes=[{"axis": "x", "t": 0.5}])
    assert cut.cut_planes == [{"point": [1.5, 0.5, 0.5], "normal": [1.0, 0.0, 0.0], "axis": "x", "t": 0.5}]
    with pytest.raises(ValueError, match="provide exactly one of labels= or planes="):
        pipeline.convert_boundary_painted(source, tmp_path / "x", options)
    for bad in (float("nan"), float("inf"), "1", 2 ** 70):
        with pytest.raises(ValueError):
            pipeline.convert_boundary_painted(source, tmp_path / "x", options, labels=[0] * 23 + [bad])
    assert not (tmp_path / "x").exists()

    plan = {"groups": [{"members": [1], "name": "arm"}, {"members": [0], "name": "base"}], "unit_scale": 0.5}
    confirmed = pipeline.convert_confirmed_segmentation(source, plan, tmp_path / "plan", options)
    assert (tmp_path / "plan" / "two.confirmed.glb").exists()
    urdf = confirmed.urdf_path.read_text()
    assert '<link name="arm"' in urdf and '<link name="base"' in urdf
    with pytest.raises(ValueError, match="produced no parts"):
        pipeline.convert_confirmed_segmentation(source, {"groups": [{"members": [5]}]}, tmp_path / "none", options)

    auto = pipeline.convert_monolith_auto(source, tmp_path / "auto", options, max_cuts=3)
    assert auto.cut_planes == [] and auto.urdf_path.exists()

    box = SimpleNamespace(bounds=[[0.0, 0.0, 0.0], [2.0, 4.0, 6.0]])
    resolved = pipeline._resolve_planes([{"axis": "Y", "t": 0.25}, {"axis": "w"}], box)
    assert resolved == [{"point": [1.0, 1.0, 3.0], "normal": [0.0, 1.0, 0.0]}]
    assert pipeline._enrich_planes(resolved, box) == [dict(resolved[0], axis="y", t=0.25)]


def test_failed_package_body_leaves_nothing_registered():
    assert run_fresh("""
        import sys
        import types
        saved = sys.modules["types"]
        sys.modules["types"] = None  # the package body needs it: the import fails part-way
        try:
            import vantorel
        except ImportError:
            pass
        left = sorted(m for m in sys.modules if m.startswith("vantorel"))
        sys.modules["types"] = saved
        import vantorel
        print(left, vantorel.__version__, vantorel.models.JointKind is vantorel.JointKind)
    """) == "[] 0.1.0 True"


def write_grid_stl(path, n):
    """A connected n x n grid of squares (2 n^2 triangles) as binary STL."""
    import numpy as np
    xs, ys = np.meshgrid(np.arange(n), np.arange(n), indexing="ij")
    corners = np.stack([xs, ys, np.zeros_like(xs)], axis=-1).reshape(-1, 3).astype(np.float32)
    a, b, c, d = corners, corners + [1, 0, 0], corners + [1, 1, 0], corners + [0, 1, 0]
    tris = np.concatenate([np.stack([a, b, c], 1), np.stack([a, c, d], 1)])
    record = np.dtype([("normal", "<f4", 3), ("v", "<f4", (3, 3)), ("attr", "<u2")])
    data = np.zeros(len(tris), dtype=record)
    data["normal"][:, 2] = 1
    data["v"] = tris
    path.write_bytes(bytes(80) + np.uint32(len(tris)).tobytes() + data.tobytes())


def test_convert_lets_other_threads_run(tmp_path):
    import threading
    source = tmp_path / "grid.stl"
    write_grid_stl(source, 300)
    counter = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counter[0] += 1

    worker = threading.Thread(target=count)
    worker.start()
    try:
        before = counter[0]
        try:
            vantorel.convert(source, tmp_path / "out")
        except RuntimeError:
            pass  # a stage missing from this build; the loading already ran
        during = counter[0] - before
    finally:
        stop.set()
        worker.join()
    assert during > 10000
