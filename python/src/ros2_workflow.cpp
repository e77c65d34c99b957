// vantorel.ros2.orchestrator: the workflow's one entry and its stage records,
// built with vantorel.ros2. A mission is a str (prose), a MissionSpec or a
// StackPlan; anything else raises TypeError before any event. Errors keep
// their kinds: ReviewRequiredError carries the bundle as its dict in
// `review`, ComposeError its own class, the not-implemented model source
// NotImplementedError; an error of the progress callback passes unchanged.

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings.h"
#include "json_caster.h"
#include "vantorel/ros2/compose/composer.h"
#include "vantorel/ros2/orchestrator/orchestrator.h"

namespace py = pybind11;

namespace vantorel::python {
namespace {

namespace orch = ros2::orchestrator;

py::object error_class(const char* name) { return py::module_::import("vantorel.errors").attr(name); }

void register_workflow_errors() {
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const ros2::intake::hitl::ReviewRequiredError& e) {
      py::object instance = error_class("ReviewRequiredError")(e.message(), e.review().to_dict());
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
    } catch (const orch::ComposeError& e) {
      py::object instance = error_class("ComposeError")(e.message());
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
    } catch (const orch::NotImplementedError& e) {
      PyErr_SetString(PyExc_NotImplementedError, e.what());
    }
  });
}

orch::Mission mission_of(const py::handle& mission, const py::module_& schema) {
  if (py::isinstance<py::str>(mission)) return mission.cast<std::string>();
  if (py::isinstance(mission, schema.attr("MissionSpec"))) return mission.cast<ros2::schema::MissionSpec>();
  if (py::isinstance(mission, schema.attr("StackPlan"))) return mission.cast<ros2::schema::StackPlan>();
  throw py::type_error("mission must be a StackPlan, MissionSpec, or str; got " +
                       py::str(py::type::handle_of(mission).attr("__name__")).cast<std::string>());
}

}  // namespace

void bind_ros2_workflow(py::module_& ros2) {
  register_workflow_errors();
  const std::string name = "vantorel.ros2.orchestrator";
  auto m = py::reinterpret_borrow<py::module_>(
      py::module_::import("types").attr("ModuleType")(name, "The ROS 2 workflow's one entry and its stage records."));
  py::module_::import("sys").attr("modules")[name.c_str()] = m;
  py::module_ schema = ros2.attr("schema");

  py::class_<orch::StageEvent>(m, "StageEvent")
      .def(py::init<std::string, std::string, std::string>(), py::arg("stage"), py::arg("status"),
           py::arg("detail") = "")
      .def_readwrite("stage", &orch::StageEvent::stage)
      .def_readwrite("status", &orch::StageEvent::status)
      .def_readwrite("detail", &orch::StageEvent::detail)
      .def("__eq__", [](const orch::StageEvent& a, const orch::StageEvent& b) { return a == b; }, py::is_operator())
      .def("__repr__", [](const orch::StageEvent& e) {
        return "StageEvent(stage=" + py::repr(py::str(e.stage)).cast<std::string>() +
               ", status=" + py::repr(py::str(e.status)).cast<std::string>() +
               ", detail=" + py::repr(py::str(e.detail)).cast<std::string>() + ")";
      });
  py::class_<orch::WorkflowResult>(m, "WorkflowResult")
      .def(py::init<std::string, std::filesystem::path, ros2::schema::StackPlan, ros2::schema::VerdictReport,
                    std::vector<orch::StageEvent>>(),
           py::arg("robot_name"), py::arg("ws_dir"), py::arg("plan"), py::arg("verdict"), py::arg("events"))
      .def_readwrite("robot_name", &orch::WorkflowResult::robot_name)
      .def_readwrite("ws_dir", &orch::WorkflowResult::ws_dir)
      .def_readwrite("plan", &orch::WorkflowResult::plan)
      .def_readwrite("verdict", &orch::WorkflowResult::verdict)
      .def_readwrite("events", &orch::WorkflowResult::events)
      .def("__eq__", [](const orch::WorkflowResult& a, const orch::WorkflowResult& b) { return a == b; },
           py::is_operator());
  py::tuple stages(orch::STAGES.size());
  for (std::size_t i = 0; i < orch::STAGES.size(); ++i) stages[i] = py::str(std::string(orch::STAGES[i]));
  m.attr("STAGES") = stages;
  m.def(
      "ros2_workflow",
      [schema](const py::object& mission, const std::filesystem::path& out_dir, const py::object& on_progress) {
        const orch::Mission chosen = mission_of(mission, schema);
        orch::ProgressCallback progress = nullptr;
        if (!on_progress.is_none()) {
          progress = [&on_progress](const orch::StageEvent& e) {
            py::gil_scoped_acquire held;
            on_progress(e);
          };
        }
        // The run blocks on builds and on the language-model service: other
        // Python threads (a local service among them) keep running.
        py::gil_scoped_release released;
        return orch::ros2_workflow(chosen, out_dir, progress);
      },
      py::arg("mission"), py::arg("out_dir"), py::kw_only(), py::arg("on_progress") = py::none(),
      "Runs intake, model, plan, generate and verify for a prose mission, a MissionSpec or a StackPlan.");
  // The callback's type, importable but not among the public names.
  const py::object callable = py::module_::import("typing").attr("Callable");
  m.attr("ProgressCallback") =
      callable.attr("__getitem__")(py::make_tuple(py::list(py::make_tuple(m.attr("StageEvent"))), py::none()));
  m.attr("__all__") = py::make_tuple("ros2_workflow", "StageEvent", "WorkflowResult", "STAGES");
  ros2.attr("orchestrator") = m;

  // vantorel.ros2.compose: a described mission composed into one URDF.
  const std::string compose_name = "vantorel.ros2.compose";
  auto compose = py::reinterpret_borrow<py::module_>(py::module_::import("types").attr("ModuleType")(
      compose_name, "A described mission composed from primitive modules into composed.urdf."));
  py::module_::import("sys").attr("modules")[compose_name.c_str()] = compose;
  compose.def(
      "compose_from_mission",
      [](const ros2::schema::MissionSpec& mission, const std::filesystem::path& out_dir) {
        const ros2::compose::ComposeResult result = ros2::compose::compose_from_mission(mission, out_dir);
        // What could not be built as asked is said the way Python says it.
        for (const std::string& warning : result.warnings) py::module_::import("warnings").attr("warn")(warning);
        return py::make_tuple(result.urdf_path, result.mesh_dir, result.joints);
      },
      py::arg("mission"), py::arg("out_dir"),
      "Writes <out_dir>/composed.urdf; returns (urdf path, mesh folder, movable joints); a class or drive no "
      "module builds is composed as a bare chassis with a UserWarning.");
  compose.attr("ComposeError") = error_class("ComposeError");
  compose.attr("__all__") = py::make_tuple("compose_from_mission", "ComposeError");
  ros2.attr("compose") = compose;
}

}  // namespace vantorel::python
