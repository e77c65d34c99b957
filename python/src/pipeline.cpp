// The `vantorel.pipeline` submodule: the conversion options record, `replace`,
// `convert` (run without the GIL) and the shared helpers of the front doors.

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <string>

#include "bindings.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/declared_doors.h"
#include "vantorel/pipeline/multipose_door.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/pipeline/preflight.h"
#include "vantorel/pipeline/shared_tail.h"
#include "vantorel/util/json_read.h"
#include "vantorel/util/pytext.h"

namespace py = pybind11;

namespace vantorel::python {
namespace {

using pipeline::PipelineOptions;

// The list a record's user_sensors hands out: every change made through it
// is written back to the record (whose own value is a copy).
constexpr const char* kSensorList = R"PY(
class _SensorList(list):
    __slots__ = ("_owner",)

    def __init__(self, owner, items):
        super().__init__(items)
        self._owner = owner


def _writing_back(name):
    change = getattr(list, name)

    def method(self, *args, **kwargs):
        result = change(self, *args, **kwargs)
        type(self._owner).user_sensors.fset(self._owner, list(self))
        return result

    method.__name__ = name
    return method


for _name in ("append", "extend", "insert", "pop", "remove", "clear", "sort", "reverse",
              "__setitem__", "__delitem__", "__iadd__", "__imul__"):
    setattr(_SensorList, _name, _writing_back(_name))
)PY";

// Exact, case-sensitive search through the option table. set_fields asks here first because
// assigning an unknown attribute would raise AttributeError, while Python callers expect TypeError
// for an unknown keyword.
bool is_option_name(const std::string& name) {
  for (const auto& field : pipeline::option_fields()) {
    if (field.name == name) return true;
  }
  return false;
}

// Sets each named field through its typed attribute, so a value of the wrong
// kind raises TypeError as the attribute itself would.
void set_fields(py::object record, const py::dict& changes, const char* caller) {
  // Fields are set one by one in dict order, so a failure halfway leaves the earlier ones changed.
  // Both callers therefore pass a fresh record that is dropped when this throws.
  for (const auto& [key, value] : changes) {
    const std::string name = py::str(key);
    if (!is_option_name(name)) {
      throw py::type_error(std::string(caller) + "() got an unexpected keyword argument '" + name + "'");
    }
    // Goes through the Python attribute, so user_sensors reaches its JSON setter and the other
    // fields their typed ones.
    record.attr(key) = value;
  }
}

// Registers PipelineOptions and `replace`. The constructor and `replace` share set_fields, so they
// accept the same names and values and differ only in the record they start from and the caller
// named in errors.
void bind_options(py::module_& m) {
  py::class_<PipelineOptions> cls(m, "PipelineOptions", "Tunable options for a conversion run.");
  // Positional and keyword arguments are first merged into one dict by field name, then applied to
  // a default record. Fields not mentioned keep their defaults.
  cls.def(py::init([](const py::args& args, const py::kwargs& kwargs) {
    const auto& fields = pipeline::option_fields();
    // Checked before the loop below, which indexes fields by argument position.
    if (args.size() > fields.size()) {
      throw py::type_error("PipelineOptions() takes at most " + std::to_string(fields.size()) +
                           " positional arguments");
    }
    py::object record = py::cast(PipelineOptions{});
    py::dict changes;
    // Positions follow the order of option_fields(): the first argument goes to fields[0], the
    // second to fields[1]. Reordering that table changes what positional calls mean.
    for (std::size_t i = 0; i < args.size(); ++i) changes[py::str(std::string(fields[i].name))] = args[i];
    for (const auto& [key, value] : kwargs) {
      // Python itself refuses a repeated keyword, so a key already present was given by position
      // too.
      if (changes.contains(key)) {
        throw py::type_error("PipelineOptions() got multiple values for argument '" + std::string(py::str(key)) + "'");
      }
      changes[key] = value;
    }
    set_fields(record, changes, "PipelineOptions");
    return record.cast<PipelineOptions>();
  }));

// Expands once per entry of the option list, so a new option gets its attribute without a change
// here. The type and default are unused; option_name turns the C++ member name into the Python
// one, and set_fields relies on that name matching option_fields().
#define VANTOREL_BIND_OPTION(type, member, default_value) \
  cls.def_readwrite(std::string(pipeline::option_name(#member)).c_str(), &PipelineOptions::member);
  VANTOREL_PIPELINE_OPTIONS(VANTOREL_BIND_OPTION)
#undef VANTOREL_BIND_OPTION

  // user_sensors holds JSON maps: replaces the plain attribute bound above.
  // The list handed out writes its changes back, so that appending a sensor
  // to a record's list adds it to the record.
  py::dict scope;
  // Runs in a private dict, so the helper class does not appear in the module; the getter's
  // capture keeps it alive.
  py::exec(kSensorList, scope);
  py::object sensor_list = scope["_SensorList"];
  // Each read builds a new list from the record's current value. A change made through the list
  // writes the whole list back, so of two lists read earlier, the one changed last decides what
  // the record holds. Editing a map inside the list is not itself written back until a method of
  // the list changes it.
  cls.def_property(
      "user_sensors",
      [sensor_list](const py::object& self) {
        // Takes the Python object rather than a C++ reference because the list keeps it as its
        // owner, which also keeps the record alive while the list exists.
        const auto& o = self.cast<const PipelineOptions&>();
        return sensor_list(self, py::module_::import("json").attr("loads")(util::json_dumps(Json(o.user_sensors))));
      },
      [](PipelineOptions& o, const py::object& value) {
        // A value that json.dumps cannot serialise raises TypeError here, before the record is
        // touched.
        const std::string text = py::module_::import("json").attr("dumps")(value).cast<std::string>();
        try {
          // The record is assigned only after parsing and replace have both succeeded, so a
          // rejected value leaves it unchanged.
          o = pipeline::replace(o, Json{{"user_sensors", vantorel::util::parse_json(text)}});
        } catch (const nlohmann::json::exception& e) {
          throw py::type_error(std::string("user_sensors: ") + e.what());
        }
      });
  // is_operator makes a comparison with another type return NotImplemented, so Python answers
  // False instead of raising TypeError.
  cls.def("__eq__", [](const PipelineOptions& a, const PipelineOptions& b) { return a == b; }, py::is_operator());
  // Records are mutable and compare by value, so a hash could change while one is a dict key or
  // set member; None makes them unhashable.
  cls.attr("__hash__") = py::none();
  cls.def("__repr__", [](const PipelineOptions& o) { return pipeline::repr(o); });
  // Lets copy.copy work; returning by value gives the new Python object its own C++ record.
  cls.def("__copy__", [](const PipelineOptions& o) { return o; });

  m.def(
      "replace",
      [](const PipelineOptions& options, const py::kwargs& changes) {
        // The changes go to this copy, so an error in set_fields cannot leave `options` half
        // changed.
        py::object copy = py::cast(PipelineOptions(options));
        set_fields(copy, changes, "replace");
        return copy.cast<PipelineOptions>();
      },
      py::arg("options"), "A new record equal to `options` except for the named fields; `options` is unchanged.");
}

// The Onshape loader's keyword arguments, read while the GIL is held; the
// conversion then runs without it.
models::ConversionResult convert_onshape_binding(const std::string& source, const std::filesystem::path& out_dir,
                                                 const std::optional<PipelineOptions>& options,
                                                 const py::kwargs& onshape_kwargs) {
  pipeline::OnshapeSelection selection;
  for (const auto& [key, value] : onshape_kwargs) {
    const std::string name = py::str(key);
    // For the arguments that may be absent: None becomes nullopt, other values must be strings.
    // wmv and configuration do not use it, so None is refused for them; leaving them out keeps the
    // defaults of OnshapeSelection.
    const auto text = [&]() -> std::optional<std::string> {
      if (value.is_none()) return std::nullopt;
      return value.cast<std::string>();
    };
    if (name == "url") selection.url = text();
    else if (name == "document_id") selection.document_id = text();
    else if (name == "element_id") selection.element_id = text();
    else if (name == "wmv_id") selection.wmv_id = text();
    else if (name == "wmv") selection.wmv = value.cast<std::string>();
    else if (name == "configuration") selection.configuration = value.cast<std::string>();
    else if (name == "use_onshape_mass") selection.use_onshape_mass = value.cast<bool>();
    else throw py::type_error("load_onshape_assembly() got an unexpected keyword argument '" + name + "'");
  }
  // Released only now because the loop above reads Python objects; a call_guard on the binding
  // would cover that loop too. From here on the code must use C++ values only. The GIL is taken
  // back on return, before the result is converted.
  py::gil_scoped_release release;
  return pipeline::convert_onshape(source, out_dir, options.value_or(PipelineOptions{}), selection);
}

}  // namespace

// bind_options comes first so that the signatures below can name PipelineOptions. The conversion
// functions return ConversionResult, which must already be registered by vantorel.models.
void bind_pipeline(py::module_& m) {
  m.doc() = "End-to-end conversion pipeline: CAD input -> validated URDF package.";
  bind_options(m);

  // The guard covers only the body: pybind11 converts the arguments before it and the result after
  // it, both with the GIL held. The body may therefore touch no Python object. Passing None for
  // options arrives as an empty optional and means default options; the next three functions
  // follow the same pattern.
  m.def(
      "convert",
      [](const std::filesystem::path& input_path, const std::filesystem::path& out_dir,
         const std::optional<PipelineOptions>& options) {
        return pipeline::convert(input_path, out_dir, options.value_or(PipelineOptions{}));
      },
      py::arg("input_path"), py::arg("out_dir"), py::arg("options") = py::none(),
      py::call_guard<py::gil_scoped_release>(),
      "Converts one CAD or mesh file into a robot package in out_dir and returns its ConversionResult.");
  m.def(
      "convert_contract",
      [](const std::filesystem::path& source, const std::filesystem::path& out_dir,
         const std::optional<PipelineOptions>& options) {
        return pipeline::convert_contract(source, out_dir, options.value_or(PipelineOptions{}));
      },
      py::arg("source"), py::arg("out_dir"), py::arg("options") = py::none(),
      py::call_guard<py::gil_scoped_release>(),
      "Converts an assembly.json contract (declared joints, no inference) into a robot package in out_dir.");
  m.def(
      "convert_sw_graph",
      [](const std::filesystem::path& pkg_dir, const std::filesystem::path& out_dir,
         const std::optional<PipelineOptions>& options) {
        return pipeline::convert_sw_graph(pkg_dir, out_dir, options.value_or(PipelineOptions{}));
      },
      py::arg("pkg_dir"), py::arg("out_dir"), py::arg("options") = py::none(),
      py::call_guard<py::gil_scoped_release>(),
      "Converts a built SolidWorks exporter package (or its URDF) into a robot package in out_dir.");
  m.def(
      "convert_multipose",
      [](const std::filesystem::path& input_a, const std::filesystem::path& input_b,
         const std::filesystem::path& out_dir, const std::optional<PipelineOptions>& options) {
        return pipeline::convert_multipose(input_a, input_b, out_dir, options.value_or(PipelineOptions{}));
      },
      py::arg("input_a"), py::arg("input_b"), py::arg("out_dir"), py::arg("options") = py::none(),
      py::call_guard<py::gil_scoped_release>(),
      "Converts an assembly captured in two poses (input_a at rest, input_b articulated, the same export of the "
      "same parts) into a robot package in out_dir, its joints measured from the motion between the poses.");
  m.def("convert_onshape", &convert_onshape_binding, py::arg("source"), py::arg("out_dir"),
        py::arg("options") = py::none(),
        "Converts an Onshape assembly (its URL, or the document chosen by the loader's keyword arguments: url, "
        "document_id, element_id, wmv_id, wmv, configuration, use_onshape_mass) into a robot package in out_dir.");
  bind_segmentation_doors(m);
  // The ROS 2 workflow under the pipeline's name: vantorel.ros2 is built on
  // the first call, not with this module, and everything passes unchanged.
  m.def(
      "ros2_workflow",
      [](const py::object& mission, const py::object& out_dir, const py::object& on_progress) {
        // Runs with the GIL held, unlike the conversions above, since it imports a module and
        // passes Python objects on.
        return py::module_::import("vantorel.ros2").attr("orchestrator").attr("ros2_workflow")(
            mission, out_dir, py::arg("on_progress") = on_progress);
      },
      py::arg("mission"), py::arg("out_dir"), py::kw_only(), py::arg("on_progress") = py::none(),
      "Runs the ROS 2 workflow (a StackPlan, a MissionSpec or a prose mission) into out_dir.");
  m.def("review_path_for", &pipeline::review_path_for, py::arg("out_dir"), py::arg("robot_name"),
        "Where the review document of the conversion into out_dir named robot_name lives.");
  m.def("_safe_name", &pipeline::safe_name, py::arg("stem"));
  m.def(
      "_is_cad_suffix", [](const std::filesystem::path& path) { return pipeline::is_cad_suffix(path); },
      py::arg("path"));

  // The members are made by calling the Python class with each kind's text, as the JointKind
  // caster is defined in models.cpp and is not visible here.
  py::object joint_kind = py::module_::import("vantorel.models").attr("JointKind");
  py::list movable;
  for (const auto kind : pipeline::MOVABLE) movable.append(joint_kind(std::string(models::to_string(kind))));
  // A frozenset cannot be changed by callers. Members hash and compare as their text, so a plain
  // string such as "revolute" can be tested against it as well as a JointKind.
  m.attr("_MOVABLE") = py::module_::import("builtins").attr("frozenset")(movable);
  m.attr("_UPRIGHT_SPREAD_FRACTION") = pipeline::UPRIGHT_SPREAD_FRACTION;
  m.attr("_ELONGATED_RATIO") = pipeline::ELONGATED_RATIO;
  m.attr("_ROTOR_SOURCE") = std::string(pipeline::ROTOR_SOURCE);
}

}  // namespace vantorel::python
