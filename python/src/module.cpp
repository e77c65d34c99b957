// The Python extension module `vantorel`: a thin front end over the library.
// Records are exposed with their fields and JSON forms; errors of the family
// arrive as the matching Python exception classes.

#include <pybind11/pybind11.h>

#include "bindings.h"
#include "vantorel/version.h"

namespace py = pybind11;

PYBIND11_MODULE(vantorel, m) {
  m.doc() =
      "Automated CAD-to-URDF conversion pipeline.\n\n"
      "Its own work is CAD ingestion and the inference of joints and collision geometry; the robot\n"
      "model, URDF export, inertia computation and validation are left to the robot-model library.\n\n"
      "Stages:\n"
      "  1 Ingest     CAD files or Onshape documents to per-part triangle meshes   vantorel.ingest\n"
      "  2 Features   assembly graph and feature recognition                       vantorel.features\n"
      "  3a Joints    joint type, axis and origin inference                        vantorel.joints\n"
      "  3b Collision convex-decomposition collision meshes                        vantorel.collision\n"
      "  3c Inertia   Mirtich mass properties, through the robot-model library     vantorel.inertia\n"
      "  4 Assemble   building the robot model                                     vantorel.assemble\n"
      "  5 Validate   validation and URDF export                                   robot-model library\n";
  m.attr("__version__") = vantorel::kVersion;

  py::module_ errors = m.def_submodule("errors", "The user-facing error family.");
  vantorel::python::bind_errors(errors);
  py::module_ models = m.def_submodule("models", "Records shared by every stage.");
  vantorel::python::bind_models(models);

  for (const char* name : {"AssemblyPart", "ConversionResult", "JointPrediction", "JointKind"}) {
    m.attr(name) = models.attr(name);
  }
  py::list all;
  for (const char* name : {"AssemblyPart", "ConversionResult", "JointPrediction", "JointKind", "__version__"}) {
    all.append(name);
  }
  m.attr("__all__") = all;

  // Submodules must be importable as vantorel.models / vantorel.errors.
  py::module_ sys = py::module_::import("sys");
  sys.attr("modules")["vantorel.models"] = models;
  sys.attr("modules")["vantorel.errors"] = errors;
}
