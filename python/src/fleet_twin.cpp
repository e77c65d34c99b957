// The twin check's half of `vantorel.fleet`: joint traces, findings, the
// report, `summarize_log` (a dict in first-appearance order) and
// `check_twin`, both reading the log without the GIL.

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings.h"
#include "json_caster.h"
#include "vantorel/fleet/telemetry.h"

namespace py = pybind11;

namespace vantorel::python {

namespace fl = vantorel::fleet;

// Logs of joint states go in and plain result records come out: summarize_log hands back the
// traces alone, while check_twin returns a report that joins traces, findings and an optional
// suggested calibration. That calibration is the UnitCalibration class registered by
// bind_fleet_units, which therefore has to run earlier. Span, errors, ok and the summaries come
// from member functions, so they are worked out from the record's current fields at each access.
// Both log readers let other Python threads run while they work.
void bind_fleet_twin(py::module_& m) {
  m.attr("LIMIT_TOL") = fl::LIMIT_TOL;
  m.attr("MOTION_EPS") = fl::MOTION_EPS;
  m.attr("NARROW_TRAVEL_FRAC") = fl::NARROW_TRAVEL_FRAC;
  // With the defaults, a trace that has seen nothing has the same minimum and maximum, 0.0, as a
  // joint that stayed at zero; samples is what tells the two apart.
  py::class_<fl::JointTrace>(m, "JointTrace", "Observed statistics for one joint across a log.")
      .def(py::init<std::string, std::int64_t, double, double>(), py::arg("name"), py::arg("samples") = 0,
           py::arg("minimum") = 0.0, py::arg("maximum") = 0.0)
      .def_readwrite("name", &fl::JointTrace::name)
      .def_readwrite("samples", &fl::JointTrace::samples)
      .def_readwrite("minimum", &fl::JointTrace::minimum)
      .def_readwrite("maximum", &fl::JointTrace::maximum)
      .def_property_readonly("span", &fl::JointTrace::span)
      .def("to_dict", &fl::JointTrace::to_dict)
      .def("__eq__", [](const fl::JointTrace& a, const fl::JointTrace& b) { return a == b; }, py::is_operator());
  py::class_<fl::TwinFinding>(m, "TwinFinding", "One finding of the twin check.")
      .def(py::init<std::string, std::string, std::string, std::string>(), py::arg("severity"), py::arg("code"),
           py::arg("joint"), py::arg("message"))
      .def_readwrite("severity", &fl::TwinFinding::severity)
      .def_readwrite("code", &fl::TwinFinding::code)
      .def_readwrite("joint", &fl::TwinFinding::joint)
      .def_readwrite("message", &fl::TwinFinding::message)
      .def("to_dict", &fl::TwinFinding::to_dict)
      .def("__eq__", [](const fl::TwinFinding& a, const fl::TwinFinding& b) { return a == b; }, py::is_operator());
  py::class_<fl::TwinCheckReport>(m, "TwinCheckReport", "The twin check's findings, traces and suggested calibration.")
      .def(py::init([](std::string urdf, std::string log, std::vector<fl::JointTrace> traces,
                       std::vector<fl::TwinFinding> findings, std::optional<fl::UnitCalibration> suggested) {
             // Members are filled in declaration order, with urdf and log next to each other as
             // plain strings. Passing None for suggested leaves the optional empty, meaning that
             // no calibration is proposed.
             return fl::TwinCheckReport{std::move(urdf), std::move(log), std::move(traces), std::move(findings),
                                        std::move(suggested)};
           }),
           py::arg("urdf"), py::arg("log"), py::arg("traces") = std::vector<fl::JointTrace>{},
           py::arg("findings") = std::vector<fl::TwinFinding>{}, py::arg("suggested") = py::none())
      .def_readwrite("urdf", &fl::TwinCheckReport::urdf)
      .def_readwrite("log", &fl::TwinCheckReport::log)
      .def_readwrite("traces", &fl::TwinCheckReport::traces)
      .def_readwrite("findings", &fl::TwinCheckReport::findings)
      .def_readwrite("suggested", &fl::TwinCheckReport::suggested)
      .def_property_readonly("errors", &fl::TwinCheckReport::errors)
      .def_property_readonly("ok", &fl::TwinCheckReport::ok)
      .def("summary", &fl::TwinCheckReport::summary)
      .def("to_dict", &fl::TwinCheckReport::to_dict)
      .def("__eq__", [](const fl::TwinCheckReport& a, const fl::TwinCheckReport& b) { return a == b; }, py::is_operator());
  m.def(
      "summarize_log",
      [](const std::filesystem::path& log_path, const std::optional<std::string>& topic) {
        std::vector<fl::JointTrace> traces;
        {
          // The inner block limits the release to the reading of the log. The dict and its keys
          // below are Python objects and need the GIL, which the destructor takes back at the
          // closing brace, also when the read throws.
          py::gil_scoped_release release;
          traces = fl::summarize_log(log_path, topic);
        }
        py::dict out;
        for (fl::JointTrace& t : traces) {
          // The key must be made before the trace is moved on the next line, since the move may
          // leave its name empty. Python dicts keep insertion order, so the order of the vector
          // carries over.
          const py::str key(t.name);
          out[key] = py::cast(std::move(t));
        }
        return out;
      },
      py::arg("log_path"), py::kw_only(), py::arg("topic") = py::none(),
      "The log's joint traces by name, in the order each name first appears.");
  // The guard can wrap the whole call because the arguments are already C++ values by then; the
  // report becomes a Python object only after the GIL is held again.
  m.def("check_twin", &fl::check_twin, py::arg("urdf_path"), py::arg("log_path"), py::kw_only(),
        py::arg("topic") = py::none(), py::arg("unit_id") = py::none(), py::call_guard<py::gil_scoped_release>(),
        "Compares a joint-state log with the twin description at urdf_path.");
}

}  // namespace vantorel::python
