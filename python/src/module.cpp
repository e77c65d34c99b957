// The Python extension module `vantorel`: a thin front end over the library.
// Records are exposed with their fields and JSON forms; errors of the family
// arrive as the matching Python exception classes.
//
// The package root is light: importing it builds only `vantorel.models`. The
// other submodules live in the same library file and are built when first
// imported (`import vantorel.pipeline`) or first reached as an attribute
// (`vantorel.pipeline`). The module uses multi-phase initialisation, which
// pybind11's single-phase PYBIND11_MODULE cannot express: when the package
// body fails, the interpreter drops the half-made module and a later import
// starts afresh.

#include <Python.h>
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <cstring>

#include "bindings.h"
#include "vantorel/version.h"

namespace py = pybind11;

namespace {

constexpr const char* kDoc =
    "Automated CAD-to-URDF conversion.\n\n"
    "vantorel.convert(input_path, out_dir, options=None) turns one CAD or mesh file into a robot\n"
    "package (URDF, meshes, review document and the formats the options ask for) and returns its\n"
    "ConversionResult; errors arrive as the classes of vantorel.errors.\n\n"
    "Submodules, each built when first imported:\n"
    "  vantorel.models      the shared records (parts, joints, conversion results)\n"
    "  vantorel.errors      the user-facing error family\n"
    "  vantorel.pipeline    the conversion doors and their options (PipelineOptions, replace)\n"
    "  vantorel.export      SDF, world, USD, MJCF, Drake, ROS 2 and MoveIt packages\n"
    "  vantorel.review      the review document and its editable joint rows\n"
    "  vantorel.dudaredere  design-sync projects\n"
    "  vantorel.fleet       units, description versions and the change gate\n"
    "  vantorel.service     the local conversion service\n"
    "  vantorel.ros2        the ROS 2 workflow\n"
    "  vantorel.retrieval   retrieved robots made into packages\n";

// Submodules built on first import: name, documentation, binder.
struct LazySubmodule {
  const char* name;
  const char* doc;
  void (*bind)(py::module_&);
};
void bind_errors_module(py::module_& m) { vantorel::python::bind_errors(m); }
void bind_pipeline_module(py::module_& m) {
  // Errors crossing from the pipeline need their Python classes.
  py::module_::import("vantorel.errors");
  vantorel::python::bind_pipeline(m);
}
void bind_export_module(py::module_& m) { vantorel::python::bind_export(m); }
void bind_service_module(py::module_& m) { vantorel::python::bind_service(m); }
void bind_review_module(py::module_& m) {
  py::module_::import("vantorel.errors");
  vantorel::python::bind_review(m);
}
void bind_dudaredere_module(py::module_& m) { vantorel::python::bind_dudaredere(m); }
void bind_fleet_module(py::module_& m) { vantorel::python::bind_fleet(m); }
void bind_ros2_module(py::module_& m) { vantorel::python::bind_ros2(m); }
void bind_retrieval_module(py::module_& m) { vantorel::python::bind_retrieval(m); }
constexpr LazySubmodule kLazySubmodules[] = {
    {"errors", "The user-facing error family.", bind_errors_module},
    {"pipeline", "End-to-end conversion pipeline.", bind_pipeline_module},
    {"export", "The exporters beyond the URDF: simulator formats, ROS 2 and MoveIt packages.", bind_export_module},
    {"service", "The local conversion service: job store, jobs and the HTTP application.", bind_service_module},
    {"review", "The review document of a conversion and its editable joint rows.", bind_review_module},
    {"dudaredere", "Design-sync projects: robots that keep their reviewed joints across CAD revisions.",
     bind_dudaredere_module},
    {"fleet", "Fleets of a design-sync project: units and their calibrations, description versions, the change gate.",
     bind_fleet_module},
    {"ros2", "The ROS 2 workflow: the mission, stack-plan and verdict contracts.", bind_ros2_module},
    {"retrieval", "Retrieved real robots made into packages, edited and fitted with sensors; the describe agent.",
     bind_retrieval_module},
};

// Builds `vantorel.<name>`, registers it and sets it on the package.
py::object build_submodule(const std::string& name) {
  for (const LazySubmodule& sub : kLazySubmodules) {
    if (name != sub.name) continue;
    const std::string full = "vantorel." + name;
    py::dict modules = py::module_::import("sys").attr("modules");
    if (modules.contains(full)) return modules[full.c_str()];
    auto module = py::reinterpret_borrow<py::module_>(py::module_::import("types").attr("ModuleType")(full, sub.doc));
    modules[full.c_str()] = module;
    try {
      sub.bind(module);
    } catch (...) {
      PyDict_DelItemString(modules.ptr(), full.c_str());
      PyErr_Clear();
      throw;
    }
    py::module_::import("vantorel").attr(sub.name) = module;
    return module;
  }
  throw py::attribute_error("module 'vantorel' has no attribute '" + name + "'");
}

// The package's __getattr__: a lazy submodule, or the conversion entry point
// (`vantorel.convert`), which builds the pipeline only when first reached.
py::object package_getattr(const std::string& name) {
  if (name == "convert") return build_submodule("pipeline").attr("convert");
  return build_submodule(name);
}

// The import hook for the lazy submodules and the package's __getattr__.
constexpr const char* kLazyImport = R"PY(
import importlib.machinery as _machinery


class _LazySubmoduleLoader:
    def __init__(self, build):
        self._build = build

    def create_module(self, spec):
        return self._build(spec.name.rpartition(".")[2])

    def exec_module(self, module):
        pass


class _LazySubmoduleFinder:
    def __init__(self, names, build):
        self._names = frozenset("vantorel." + n for n in names)
        self._loader = _LazySubmoduleLoader(build)

    def find_spec(self, fullname, path=None, target=None):
        if fullname in self._names:
            return _machinery.ModuleSpec(fullname, self._loader)
        return None
)PY";

void install_lazy_submodules(py::module_& m) {
  py::dict scope;
  py::exec(kLazyImport, scope);
  py::list names;
  for (const LazySubmodule& sub : kLazySubmodules) names.append(sub.name);
  py::cpp_function build([](const std::string& name) { return build_submodule(name); });
  py::object finder = scope["_LazySubmoduleFinder"](names, build);
  py::list meta_path = py::module_::import("sys").attr("meta_path");
  meta_path.insert(0, finder);
  m.attr("__getattr__") = py::cpp_function(package_getattr);
}

void run_package_body(py::module_ m) {
  m.doc() = kDoc;
  m.attr("__version__") = vantorel::kVersion;
  // A package, so that `import vantorel.<sub>` consults the finder.
  m.attr("__path__") = py::list();

  auto models = py::reinterpret_borrow<py::module_>(
      py::module_::import("types").attr("ModuleType")("vantorel.models", "Records shared by every stage."));
  vantorel::python::bind_models(models);
  m.attr("models") = models;
  py::module_::import("sys").attr("modules")["vantorel.models"] = models;
  for (const char* name : {"AssemblyPart", "ConversionResult", "JointPrediction", "JointKind"}) {
    m.attr(name) = models.attr(name);
  }
  py::list all;
  for (const char* name : {"AssemblyPart", "ConversionResult", "JointPrediction", "JointKind", "__version__"}) {
    all.append(name);
  }
  m.attr("__all__") = all;
  install_lazy_submodules(m);
}

int exec_package(PyObject* module) {
  try {
    py::detail::get_internals();
    run_package_body(py::reinterpret_borrow<py::module_>(module));
    return 0;
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
  }
  // Nothing half-made stays registered: the interpreter drops the package
  // itself, the records module goes here.
  PyObject* modules = PyImport_GetModuleDict();
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (PyDict_GetItemString(modules, "vantorel.models")) PyDict_DelItemString(modules, "vantorel.models");
  PyErr_Restore(type, value, traceback);
  return -1;
}

PyModuleDef_Slot kSlots[] = {{Py_mod_exec, reinterpret_cast<void*>(&exec_package)}, {0, nullptr}};

PyModuleDef kDefinition = {PyModuleDef_HEAD_INIT, "vantorel", nullptr, 0, nullptr, kSlots, nullptr, nullptr, nullptr};

}  // namespace

extern "C" PYBIND11_EXPORT PyObject* PyInit_vantorel() {
  // Only the module definition here; the package body runs in the
  // interpreter's execution step.
  return PyModuleDef_Init(&kDefinition);
}
