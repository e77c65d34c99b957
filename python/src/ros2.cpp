// vantorel.ros2: the ROS 2 workflow's contracts. The package offers the ten
// contract names; vantorel.ros2.schema holds them with the controller hint
// record and the two validating entries. A document whose structure cannot
// be read raises TypeError; a refused contract raises SchemaValidationError.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.h"
#include "json_caster.h"
#include "record_binding.h"
#include "vantorel/ros2/schema/mission.h"
#include "vantorel/ros2/schema/stack_plan.h"
#include "vantorel/ros2/schema/verdict.h"

namespace py = pybind11;

namespace vantorel::python {
namespace {

using namespace ros2::schema;

// The package surface: exactly these names.
constexpr const char* kContractNames[] = {"MissionSpec",   "RobotSpec",     "SensorSpec", "StackPlan",
                                          "StacksSpec",    "TargetsSpec",   "TaskSpec",   "VerdictReport",
                                          "GateCheck",     "SchemaValidationError"};

// Takes the class handle that RecordBinding::finish gives back and adds the check to it. The
// records bound below with this helper can be built, or filled by attribute, with values that
// break a rule; nothing is checked until validate is called.
template <typename Record>
void with_validate(py::class_<Record>& cls) {
  cls.def("validate", &Record::validate, "Raises SchemaValidationError at the first broken rule.");
}

void bind_mission(py::module_& s) {
  // The order of the field calls is part of the Python interface: it sets the positional arguments
  // and __match_args__, so RobotSpec("a", "b") fills cls and source. Moving a line changes what
  // existing positional calls mean.
  auto robot = RecordBinding<RobotSpec>(s, "RobotSpec")
                   .field("cls", &RobotSpec::cls)
                   .field("source", &RobotSpec::source)
                   .field("drive", &RobotSpec::drive)
                   .field("reference", &RobotSpec::reference)
                   .field("dimensions", &RobotSpec::dimensions)
                   .field("payload", &RobotSpec::payload)
                   .finish(0);
  // finish returns a reference into the temporary RecordBinding, which is gone by now. Plain auto
  // copied the class handle out of it; auto& would be left dangling.
  with_validate(robot);
  // finish(1) makes the first field mandatory: SensorSpec("lidar") sets type and keeps the other
  // defaults, while SensorSpec() raises TypeError. The mandatory field must therefore stay first.
  auto sensor = RecordBinding<SensorSpec>(s, "SensorSpec")
                    .field("type", &SensorSpec::type)
                    .field("mount", &SensorSpec::mount)
                    .field("rate_hz", &SensorSpec::rate_hz)
                    .field("range_m", &SensorSpec::range_m)
                    .field("mount_offset", &SensorSpec::mount_offset)
                    .finish(1);
  with_validate(sensor);
  // Reached through the schema module only, since its name is not in kContractNames.
  auto controller =
      RecordBinding<ControllerSpec>(s, "ControllerSpec").field("path_tracking", &ControllerSpec::path_tracking).finish(0);
  with_validate(controller);
  auto stacks = RecordBinding<StacksSpec>(s, "StacksSpec")
                    .field("localization", &StacksSpec::localization)
                    .field("navigation", &StacksSpec::navigation)
                    .field("manipulation", &StacksSpec::manipulation)
                    .field("controller", &StacksSpec::controller)
                    .finish(0);
  with_validate(stacks);
  auto task = RecordBinding<TaskSpec>(s, "TaskSpec")
                  .field("kind", &TaskSpec::kind)
                  .field("world", &TaskSpec::world)
                  .field("world_name", &TaskSpec::world_name)
                  .field("success", &TaskSpec::success)
                  .field("waypoints", &TaskSpec::waypoints)
                  .finish(0);
  with_validate(task);
  auto targets = RecordBinding<TargetsSpec>(s, "TargetsSpec")
                     .field("distro", &TargetsSpec::distro)
                     .field("sim", &TargetsSpec::sim)
                     .finish(0);
  with_validate(targets);
  // Zero required fields means that MissionSpec() succeeds and holds the C++ defaults throughout.
  auto mission = RecordBinding<MissionSpec>(s, "MissionSpec")
                     .field("robot", &MissionSpec::robot)
                     .field("sensors", &MissionSpec::sensors)
                     .field("stacks", &MissionSpec::stacks)
                     .field("task", &MissionSpec::task)
                     .field("targets", &MissionSpec::targets)
                     .field("notes", &MissionSpec::notes)
                     .finish(0);
  with_validate(mission);
  // Unlike the from_dict of the record, which only reads the map, this entry also applies the
  // rules before it returns the mission.
  s.def("validate_mission_spec", &validate_mission_spec, py::arg("payload"),
        "The mission read from `payload`, once every rule has passed.");
  s.def("sensor_gz_topic", &sensor_gz_topic, py::arg("mount"), py::arg("sensor_type"),
        "The simulator topic of a declared sensor: /<mount or 'sensor'>/<type>.");
}

void bind_plan_and_verdict(py::module_& s) {
  // Only robot_name is mandatory; StackPlan("rover") leaves the remaining ten fields at their
  // defaults.
  auto plan = RecordBinding<StackPlan>(s, "StackPlan")
                  .field("robot_name", &StackPlan::robot_name)
                  .field("distro", &StackPlan::distro)
                  .field("sim", &StackPlan::sim)
                  .field("packages", &StackPlan::packages)
                  .field("controllers", &StackPlan::controllers)
                  .field("localization", &StackPlan::localization)
                  .field("navigation", &StackPlan::navigation)
                  .field("manipulation", &StackPlan::manipulation)
                  .field("perception", &StackPlan::perception)
                  .field("launch_order", &StackPlan::launch_order)
                  .field("notes", &StackPlan::notes)
                  .finish(1);
  with_validate(plan);
  s.def("validate_stack_plan", &validate_stack_plan, py::arg("payload"),
        "The plan read from `payload`, once every rule has passed.");

  // Two fields are mandatory, stage and passed, so GateCheck("build", True) is the shortest call.
  // Neither this record nor the report below gets a validate method.
  RecordBinding<GateCheck>(s, "GateCheck")
      .field("stage", &GateCheck::stage)
      .field("passed", &GateCheck::passed)
      .field("evidence", &GateCheck::evidence)
      .field("taxonomy_class", &GateCheck::taxonomy_class)
      .field("repair_applied", &GateCheck::repair_applied)
      .field("message", &GateCheck::message)
      .finish(2);
  // The calls after finish still belong to the same expression, so the temporary binding is alive
  // while they run. passed and first_failure are computed from the report; they are neither
  // constructor arguments nor part of its field list.
  RecordBinding<VerdictReport>(s, "VerdictReport")
      .field("robot_name", &VerdictReport::robot_name)
      .field("checks", &VerdictReport::checks)
      .field("recording_paths", &VerdictReport::recording_paths)
      .finish(1)
      .def_property_readonly("passed", &VerdictReport::passed)
      .def_property_readonly("first_failure",
                             [](const VerdictReport& v) -> std::optional<GateCheck> {
                               // A null pointer means that no check failed and becomes None.
                               // Otherwise the check is copied, so Python holds its own GateCheck
                               // and edits to it do not reach the report.
                               const GateCheck* failure = v.first_failure();
                               return failure ? std::optional<GateCheck>(*failure) : std::nullopt;
                             })
      .def("blocker", &VerdictReport::blocker, "The one-line blocker of the first failing check, or None.");
}

}  // namespace

void bind_ros2(py::module_& m) {
  // Imported up front because SchemaValidationError is shared from it below; if the import fails,
  // nothing here has been bound yet.
  py::module_::import("vantorel.errors");
  // Only ContractReadError is handled here; any other exception escapes the rethrow and goes on to
  // the next translator.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const ContractReadError& e) {
      PyErr_SetString(PyExc_TypeError, e.what());
    }
  });

  const std::string name = "vantorel.ros2.schema";
  auto schema = py::reinterpret_borrow<py::module_>(
      py::module_::import("types").attr("ModuleType")(name, "The mission, stack-plan and verdict contracts."));
  // Lets "import vantorel.ros2.schema" find the module, which has no file of its own.
  py::module_::import("sys").attr("modules")[name.c_str()] = schema;
  // This is the very class from the errors module, so an except clause under either name catches
  // the same exception.
  schema.attr("SchemaValidationError") = py::module_::import("vantorel.errors").attr("SchemaValidationError");
  bind_mission(schema);
  bind_plan_and_verdict(schema);

  // Marks the module as a package, which dotted imports below it require; the empty list leaves no
  // folder to search.
  m.attr("__path__") = py::list();
  m.attr("schema") = schema;
  bind_ros2_workflow(m);
  // Runs after the contracts are bound, because the signature of run_gate names StackPlan and
  // TaskSpec, and pybind11 writes out raw C++ names for classes it does not know yet.
  bind_ros2_verify(m);
  py::list all;
  for (const char* contract : kContractNames) {
    // The package and the schema module share one object per name, so isinstance works whichever
    // path a class was imported from. A listed name that the schema module lacks raises
    // AttributeError here, at import.
    m.attr(contract) = schema.attr(contract);
    all.append(contract);
  }
  m.attr("__all__") = all;
}

}  // namespace vantorel::python
