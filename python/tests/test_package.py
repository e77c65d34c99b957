import json

import pytest

import vantorel
from vantorel import models
from vantorel import errors


def test_version_and_all():
    assert vantorel.__version__ == "0.1.0"
    assert vantorel.__all__ == ["AssemblyPart", "ConversionResult", "JointPrediction", "JointKind", "__version__"]


def test_every_module_the_package_help_names_imports():
    import importlib
    import re
    # Modules, not the functions called in the text ("vantorel.convert(...)").
    named = sorted(set(re.findall(r"\bvantorel\.([a-z_0-9]+)\b(?!\()", vantorel.__doc__)))
    assert "pipeline" in named and "export" in named
    for name in named:
        module = importlib.import_module("vantorel." + name)
        assert module is getattr(vantorel, name)


def test_reexports_are_the_same_objects():
    for name in ("AssemblyPart", "ConversionResult", "JointPrediction", "JointKind"):
        assert getattr(vantorel, name) is getattr(models, name)


def test_joint_kind_is_its_text():
    assert vantorel.JointKind("revolute") is vantorel.JointKind.REVOLUTE
    assert vantorel.JointKind.REVOLUTE == "revolute"
    assert [k.value for k in vantorel.JointKind] == [
        "fixed", "revolute", "continuous", "prismatic", "spherical", "planar", "screw"]
    with pytest.raises(ValueError):
        vantorel.JointKind("ball")


def test_joint_prediction_defaults_and_dict():
    j = vantorel.JointPrediction("base", "arm")
    assert j.kind == vantorel.JointKind.FIXED
    assert j.axis is None and j.limits is None and j.mimic is None
    assert j.confidence == 1.0 and j.source == "default" and j.is_loop is False
    d = j.to_dict()
    assert list(d) == ["parent", "child", "kind", "axis", "origin_xyz", "origin_rpy", "limits",
                       "limits_source", "actuated", "confidence", "source", "mimic", "screw_lead", "is_loop"]
    assert d["kind"] == "fixed"
    j2 = vantorel.JointPrediction("a", "b", kind="revolute", axis=(0, 0, 1), limits=(-1.0, 1.0))
    assert j2.kind is vantorel.JointKind.REVOLUTE
    assert vantorel.JointPrediction.from_dict(j2.to_dict()) == j2
    assert json.loads(j2.to_json())["limits"] == [-1.0, 1.0]


def test_assembly_part_and_result():
    import numpy as np
    mesh = models.PartMesh("p", np.zeros((3, 3)), np.array([[0, 1, 2]]))
    part = vantorel.AssemblyPart(mesh)
    assert part.parent_index == -1
    assert part.mesh.num_triangles == 1
    assert vantorel.AssemblyPart.from_dict(part.to_dict()) == part
    r = vantorel.ConversionResult("bot", "/nonexistent/bot.urdf", "/tmp/meshes", 1, 0)
    assert r.format_paths() == {"urdf": __import__("pathlib").Path("/nonexistent/bot.urdf")}
    assert r.validation_warnings == []


def test_error_family():
    assert issubclass(errors.IngestFailedError, errors.VantorelError)
    e = errors.InputTooLargeError("too big")
    assert str(e) == "too big"
    assert e.to_dict() == {"error": "input_too_large", "message": "too big"}
    assert list(e.to_dict()) == ["error", "message"]
    assert (errors.VantorelError.code, errors.VantorelError.http_status) == ("error", 400)
    assert errors.EmptyInputError.http_status == errors.IngestFailedError.http_status == 422
    assert (errors.ModelFromUrdfError.code, errors.ModelFromUrdfError.http_status) == ("model_from_urdf_failed", 422)
    assert issubclass(errors.ModelFromUrdfError, errors.VantorelError)
    assert (errors.CredentialsMissingError.code, errors.CredentialsMissingError.http_status) == ("credentials_missing", 401)
    assert issubclass(errors.CredentialsMissingError, errors.VantorelError)
