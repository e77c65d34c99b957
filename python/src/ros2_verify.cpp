// vantorel.ros2.verify: the verification loop's fifteen names, each the very
// object the loop uses (the static stage, the gate, the process backends and
// the live run's record, the evidence observers, the failure taxonomy). An
// Executor subclassed in Python serves the gate like a built-in one; the gate
// runs with the GIL released, taking it back only to call such an executor.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings.h"
#include "json_caster.h"
#include "vantorel/ros2/verify/mission_checks.h"
#include "vantorel/ros2/verify/verify.h"

namespace py = pybind11;

namespace vantorel::python {
namespace {

namespace verify = ros2::verify;
using verify::EnvOverlay;
using verify::ExecResult;

// These become __all__, so each name must exist on the module by the end of bind_ros2_verify; a
// star import raises AttributeError for one that does not.
constexpr const char* kVerifyNames[] = {"verify_stub",
                                        "run_gate",
                                        "Executor",
                                        "ExecResult",
                                        "SubprocessExecutor",
                                        "LiveSubprocessExecutor",
                                        "LiveBringupResult",
                                        "Observation",
                                        "check_rosout_errors",
                                        "check_tf_tree",
                                        "check_joint_states_finite",
                                        "check_node_liveness",
                                        "check_use_sim_time_consistent",
                                        "FAILURE_TAXONOMY",
                                        "classify"};

// An Executor written in Python.
class PyExecutor : public verify::Executor {
 public:
  // The macro takes the GIL, looks up a Python method of this name and converts its result back.
  // If the subclass does not define the method, the call raises a RuntimeError about a pure
  // virtual function.
  bool available(const std::string& tool) override { PYBIND11_OVERRIDE_PURE(bool, verify::Executor, available, tool); }
  // The empty last macro argument stands for an empty parameter list.
  bool can_launch() override { PYBIND11_OVERRIDE_PURE(bool, verify::Executor, can_launch, ); }
  ExecResult run(const std::vector<std::string>& cmd, const std::filesystem::path& cwd, double timeout_s,
                 const std::optional<EnvOverlay>& env) override {
    // The arguments are passed by position, so a Python override must keep the order cmd, cwd,
    // timeout, env but may name them as it likes.
    PYBIND11_OVERRIDE_PURE(ExecResult, verify::Executor, run, cmd, cwd, timeout_s, env);
  }
};

// Uses Python's own repr, so quotes and line breaks are escaped as in any Python string. It needs
// the GIL.
std::string repr_text(const std::string& text) { return py::repr(py::str(text)).cast<std::string>(); }

void bind_backends(py::module_& m) {
  // The Python names stdout and stderr map to stdout_text and stderr_text, since the plain names
  // are macros in the C standard library.
  py::class_<ExecResult>(m, "ExecResult")
      .def(py::init<int, std::string, std::string>(), py::arg("returncode"), py::arg("stdout") = "",
           py::arg("stderr") = "")
      .def_readwrite("returncode", &ExecResult::returncode)
      .def_readwrite("stdout", &ExecResult::stdout_text)
      .def_readwrite("stderr", &ExecResult::stderr_text)
      .def_property_readonly("ok", &ExecResult::ok)
      .def_property_readonly("combined_output", &ExecResult::combined_output)
      .def("__eq__", [](const ExecResult& a, const ExecResult& b) { return a == b; }, py::is_operator())
      .def("__repr__", [](const ExecResult& r) {
        // A result with code 0, output "ok" and no error text prints as ExecResult(returncode=0,
        // stdout='ok', stderr='').
        return "ExecResult(returncode=" + std::to_string(r.returncode) + ", stdout=" + repr_text(r.stdout_text) +
               ", stderr=" + repr_text(r.stderr_text) + ")";
      });
  const auto run_doc = "Runs cmd in cwd; a failed, timed-out (124) or unstartable (127) command is a result.";
  // PyExecutor is named as the second type so that a Python subclass gets an object whose virtual
  // calls reach its methods. run releases the GIL while a command is working, and an override in
  // Python takes it back through the macro. This class must be registered before the two below, as
  // pybind11 refuses a derived class whose base it does not know.
  py::class_<verify::Executor, PyExecutor>(m, "Executor")
      .def(py::init<>())
      .def("available", &verify::Executor::available, py::arg("tool"))
      .def("can_launch", &verify::Executor::can_launch)
      .def("run", &verify::Executor::run, py::arg("cmd"), py::arg("cwd"),
           py::arg("timeout") = verify::kDefaultRunTimeoutS, py::arg("env") = py::none(), run_doc,
           py::call_guard<py::gil_scoped_release>());
  // Live launching has to be asked for: the flag is false unless the caller sets it.
  py::class_<verify::SubprocessExecutor, verify::Executor>(m, "SubprocessExecutor")
      .def(py::init<bool>(), py::arg("can_launch_live") = false);
  // Inherits available, can_launch and run through the chain of bases, so it can be passed
  // wherever an Executor is expected, run_gate included.
  py::class_<verify::LiveSubprocessExecutor, verify::SubprocessExecutor>(m, "LiveSubprocessExecutor")
      .def(py::init<std::optional<int>>(), py::arg("ros_domain_id") = py::none())
      .def_readwrite("ros_domain_id", &verify::LiveSubprocessExecutor::ros_domain_id)
      .def(
          "launch_and_observe",
          [](verify::LiveSubprocessExecutor& self, const std::filesystem::path& ws_dir, const std::string& pkg,
             double settle_time, double observe_time, std::optional<std::vector<std::string>> launch_args) {
            // The values are matched to the struct by position, so this order must follow the
            // member order of LaunchObserveOptions. None for launch_args is passed on as an empty
            // optional, not as an empty list.
            verify::LaunchObserveOptions options{settle_time, observe_time, std::move(launch_args)};
            // Other Python threads keep running during the settle and observe times. The caller's
            // references keep self alive, and the result is converted once the GIL is held again.
            py::gil_scoped_release released;
            return self.launch_and_observe(ws_dir, pkg, options);
          },
          py::arg("ws_dir"), py::arg("bringup_pkg"), py::arg("settle_time") = verify::kDefaultSettleTimeS,
          py::arg("observe_time") = verify::kDefaultObserveTimeS, py::arg("launch_args") = py::none(),
          "Launches bringup.launch.py, observes it, tears it down and returns what it saw.");

  using Live = verify::LiveBringupResult;
  // The constructor takes only the three launch facts. The other fields start at their C++
  // defaults and, mission_evidence apart, can be assigned afterwards, which lets Python code build
  // a result without a live run.
  py::class_<Live>(m, "LiveBringupResult")
      .def(py::init([](bool launched, bool survived_settle, std::string launch_log) {
             Live live;
             live.launched = launched;
             live.survived_settle = survived_settle;
             live.launch_log = std::move(launch_log);
             return live;
           }),
           py::arg("launched"), py::arg("survived_settle"), py::arg("launch_log"))
      .def_readwrite("launched", &Live::launched)
      .def_readwrite("survived_settle", &Live::survived_settle)
      .def_readwrite("launch_log", &Live::launch_log)
      .def_readwrite("node_names", &Live::node_names)
      .def_readwrite("tf_edges", &Live::tf_edges)
      .def_readwrite("joint_states", &Live::joint_states)
      .def_readwrite("controllers", &Live::controllers)
      .def_readwrite("observer_error", &Live::observer_error)
      .def_readwrite("ros_domain_id", &Live::ros_domain_id)
      .def_property_readonly("mission_evidence",
                             [](const Live& live) -> std::optional<Json> {
                               // The evidence crosses as a map built afresh on each access, or
                               // None when there is none. Editing that map does not change the
                               // result, and the property cannot be assigned.
                               if (!live.mission_evidence) return std::nullopt;
                               return verify::to_dict(*live.mission_evidence);
                             })
      .def_readwrite("costmap", &Live::costmap)
      .def_readwrite("recording_paths", &Live::recording_paths);
}

void bind_observers(py::module_& m) {
  py::class_<verify::Observation>(m, "Observation")
      .def(py::init([](std::string check, bool ok, std::string detail, Json evidence) {
             // Filled by position, so the order must follow the members of Observation: check, ok,
             // detail, evidence. The default evidence is an empty object that is converted anew
             // for each call, so observations do not share one dict.
             return verify::Observation{std::move(check), ok, std::move(detail), std::move(evidence)};
           }),
           py::arg("check"), py::arg("ok"), py::arg("detail") = "", py::arg("evidence") = Json::object())
      .def_readwrite("check", &verify::Observation::check)
      .def_readwrite("ok", &verify::Observation::ok)
      .def_readwrite("detail", &verify::Observation::detail)
      .def_readwrite("evidence", &verify::Observation::evidence)
      .def("to_dict", &verify::Observation::to_dict)
      .def("__eq__", [](const verify::Observation& a, const verify::Observation& b) { return a == b; },
           py::is_operator());
  m.def("check_rosout_errors", &verify::check_rosout_errors, py::arg("lines"));
  // required_frames may be left out, in which case the check receives None rather than an empty
  // list.
  m.def("check_tf_tree", &verify::check_tf_tree, py::arg("edges"), py::arg("required_frames") = py::none());
  // Joint values cross as floats, so NaN and the infinities reach the check.
  m.def(
      "check_joint_states_finite",
      [](const std::map<std::string, double>& values) {
        // The dict has already become a std::map of doubles, so a value that is not a number is
        // refused with TypeError before this runs. The map is walked in name order: {"b": 1, "a":
        // 2} is inserted as a, then b.
        Json object = Json::object();
        for (const auto& [name, value] : values) object[name] = value;
        return verify::check_joint_states_finite(object);
      },
      py::arg("values"));
  m.def("check_node_liveness", &verify::check_node_liveness, py::arg("node_states"));
  m.def("check_use_sim_time_consistent", &verify::check_use_sim_time_consistent, py::arg("node_params"));
}

}  // namespace

// Expects the schema classes to be bound already, since run_gate takes a StackPlan and a TaskSpec.
// It creates the module, fills it, then hangs it on the parent it was given.
void bind_ros2_verify(py::module_& ros2) {
  const std::string name = "vantorel.ros2.verify";
  auto m = py::reinterpret_borrow<py::module_>(py::module_::import("types").attr("ModuleType")(
      name,
      "The verification loop: the static stage on its own (verify_stub), the staged gate run_gate with its bounded "
      "deterministic-repair-then-language-model loop on build failures, the pluggable process backend, the "
      "evidence observers, the failure taxonomy, the deterministic repairs and the language-model diagnosis."));
  // Makes the dotted import work; the attribute set on the parent at the end serves plain access
  // such as ros2.verify.
  py::module_::import("sys").attr("modules")[name.c_str()] = m;
  bind_backends(m);
  bind_observers(m);
  m.def("verify_stub", &verify::verify_stub, py::arg("ws_dir"), py::arg("plan"),
        "The static stage alone: a report with one check of stage 'static'.");
  m.def(
      "run_gate",
      [](const std::filesystem::path& ws_dir, const ros2::schema::StackPlan& plan, verify::Executor* executor,
         int repair_budget, bool use_llm_fallback, std::optional<std::vector<std::string>> launch_args,
         std::optional<ros2::schema::TaskSpec> task) {
        // Everything Python passed is gathered into the options while the GIL is still held.
        verify::GateOptions options;
        // None arrives as a null pointer. The pointer is borrowed: the caller's argument keeps the
        // executor alive until the call returns.
        options.executor = executor;
        options.repair_budget = repair_budget;
        options.use_llm_fallback = use_llm_fallback;
        // None and an empty list mean the same here, unlike in launch_and_observe, which keeps
        // them apart.
        options.launch_args = launch_args.value_or(std::vector<std::string>{});
        options.task = std::move(task);
        // Released for the whole gate. An executor written in Python still works, because each
        // PyExecutor method takes the GIL for the length of its call.
        py::gil_scoped_release released;
        return verify::run_gate(ws_dir, plan, options);
      },
      py::arg("ws_dir"), py::arg("plan"), py::arg("executor") = py::none(), py::arg("repair_budget") = 2,
      py::arg("use_llm_fallback") = true, py::arg("launch_args") = py::none(), py::arg("task") = py::none(),
      "Judges a generated workspace stage by stage; the first failing check ends the run.");
  // The taxonomy rows are made as named tuples, so Python can read them by field name or unpack
  // them, but cannot assign to a field.
  const py::object row = py::module_::import("collections")
                             .attr("namedtuple")("FailureClass", py::make_tuple("cls", "signatures", "repair_handler"));
  py::list rows;
  // Rows follow the order of failure_taxonomy().
  for (const auto& entry : verify::failure_taxonomy()) {
    // The tuple is created at full length and every slot is then filled, so no empty slot reaches
    // Python. A class without signatures gets an empty tuple.
    py::tuple signatures(entry.signatures.size());
    for (std::size_t i = 0; i < entry.signatures.size(); ++i) signatures[i] = py::str(entry.signatures[i]);
    // An entry without a repair handler carries None. The py::object wrapper gives both branches
    // of the conditional a common type.
    rows.append(row(entry.cls, signatures, entry.repair_handler ? py::object(py::str(*entry.repair_handler)) : py::none()));
  }
  // Stored as a tuple, so the shared table cannot be extended or reordered from Python.
  m.attr("FAILURE_TAXONOMY") = py::tuple(rows);
  m.def("classify", [](const std::string& log_text) { return verify::classify(log_text); }, py::arg("log_text"),
        "The first failure class one of whose signatures the lower-cased text holds, or None.");
  py::list all;
  // The names are listed only, not looked up, so a missing one is not noticed here, unlike in
  // bind_ros2, where every name is fetched from the schema module.
  for (const char* public_name : kVerifyNames) all.append(public_name);
  m.attr("__all__") = py::tuple(all);
  ros2.attr("verify") = m;
}

}  // namespace vantorel::python
