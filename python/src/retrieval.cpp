// vantorel.retrieval: the describe flow's entry points, one submodule each
// as the library has them: `query` (retrieve_candidates), `materialize`
// (materialize_retrieved, materialize_composition, MaterializeError), `edit`
// (strip_end_effector, has_end_effector), `sensors` (mount_sensors) and
// `agent` (plan_from_text, apply_nl_edit, detect_named_pick,
// detect_no_gripper). The package itself exports nothing else. Sensors are
// built by the composer's builders (ros2/compose). Paths are
// taken as str or os.PathLike and returned as pathlib.Path.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings.h"
#include "json_caster.h"
#include "vantorel/retrieval/agent.h"
#include "vantorel/retrieval/edit.h"
#include "vantorel/retrieval/materialize.h"
#include "vantorel/retrieval/query.h"
#include "vantorel/retrieval/sensors.h"
#include "vantorel/ros2/compose/library.h"
#include "vantorel/ros2/compose/sensor_builders.h"

namespace py = pybind11;

namespace vantorel::python {
namespace {

namespace fs = std::filesystem;
using namespace retrieval;

// Builds a module object by hand and makes it reachable in two ways: through sys.modules for
// import statements and as an attribute of the parent for dotted access. The caller fills it
// afterwards.
py::module_ submodule(py::module_& parent, const std::string& name, const char* doc) {
  const std::string full = "vantorel.retrieval." + name;
  auto module = py::reinterpret_borrow<py::module_>(py::module_::import("types").attr("ModuleType")(full, doc));
  // The import system looks in sys.modules first, so this entry is what lets "import
  // vantorel.retrieval.query" succeed without a file on disk.
  py::module_::import("sys").attr("modules")[full.c_str()] = module;
  parent.attr(name.c_str()) = module;
  return module;
}

void bind_query(py::module_& q) {
  q.def(
      "retrieve_candidates",
      [](const std::string& robot_cls, const std::string& drive, const std::optional<Json>& dims,
         const std::vector<std::string>& tokens, std::int64_t k, const std::optional<Json>& index,
         const std::optional<fs::path>& repo_root, const std::optional<std::string>& require_class,
         std::optional<std::int64_t> min_dof, std::optional<std::int64_t> max_dof, bool distinct_families) {
        // The optional filters are passed on as they came: None in Python arrives as an empty
        // optional, not as zero, so min_dof=0 and min_dof=None stay distinct.
        CandidateOptions options{.k = k,
                                 .repo_root = repo_root,
                                 .require_class = require_class,
                                 .min_dof = min_dof,
                                 .max_dof = max_dof,
                                 .distinct_families = distinct_families};
        // The overload is chosen by presence, not by content: an empty index record still counts
        // as given and is used, and only None selects the overload without an index.
        return index ? retrieve_candidates(robot_cls, drive, dims, tokens, *index, options)
                     : retrieve_candidates(robot_cls, drive, dims, tokens, options);
      },
      py::arg("robot_cls"), py::arg("drive"), py::arg("dims") = py::none(), py::arg("tokens") = std::vector<std::string>{},
      py::kw_only(), py::arg("k") = 5, py::arg("index") = py::none(), py::arg("repo_root") = py::none(),
      py::arg("require_class") = py::none(), py::arg("min_dof") = py::none(), py::arg("max_dof") = py::none(),
      py::arg("distinct_families") = false,
      "Ranked candidate rows of the file index (or of `index`, an index record), best first.");
}

void bind_materialize(py::module_& m) {
  // Static because the translator below is a lambda without captures that pybind11 keeps after
  // this function returns; it can name the exception object only if that object has static
  // storage.
  static py::exception<MaterializeError> error(m, "MaterializeError", PyExc_Exception);
  error.doc() = std::string(kMaterializeErrorDescription);
  // The exception is rethrown so that its type can be tested. Any type other than MaterializeError
  // leaves the lambda, and pybind11 offers it to the next translator.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const MaterializeError& e) {
      error(e.what());
    }
  });
  m.def(
      "materialize_retrieved",
      [](const Json& candidate, const fs::path& out_dir) {
        // The result record is reduced to a pair, which Python receives as a tuple (urdf, meshes),
        // so callers can unpack it directly.
        const Materialized r = materialize_retrieved(candidate, out_dir);
        return std::make_pair(r.urdf, r.meshes);
      },
      py::arg("candidate"), py::arg("out_dir"),
      "(urdf path, distinct mesh files copied) of the candidate's self-contained package in `out_dir`.");
  m.def(
      "materialize_composition",
      [](const Json& base, const Json& payload, const fs::path& out_dir, const std::string& prefix) {
        // Same tuple shape as materialize_retrieved. The prefix can be given only by keyword.
        const Materialized r = materialize_composition(base, payload, out_dir, prefix);
        return std::make_pair(r.urdf, r.meshes);
      },
      py::arg("base_cand"), py::arg("payload_cand"), py::arg("out_dir"), py::kw_only(), py::arg("prefix") = "arm_",
      "(urdf path, mesh count) of the payload mounted on the base in one package in `out_dir`.");
}

void bind_edit_functions(py::module_& e) {
  // Both functions are bound without a wrapper, so they run with the GIL held.
  e.def("strip_end_effector", &strip_end_effector, py::arg("urdf_path"),
        "Cuts the gripper subtrees out of the URDF in place; returns how many links went (0: file untouched).");
  e.def("has_end_effector", &has_end_effector, py::arg("urdf_path"),
        "Whether strip_end_effector would cut something.");
}

// A sensor request from a dict or from any object with the fields.
SensorRequest request_of(const py::handle& item) {
  // A dict takes the JSON route through sensor_request; any other object is read attribute by
  // attribute below.
  if (py::isinstance<py::dict>(item)) return sensor_request(item.cast<Json>());
  // A missing attribute and one set to None look the same here, so objects that carry only some of
  // the fields are accepted.
  const auto field = [&](const char* name) { return py::getattr(item, name, py::none()); };
  // Starts from the record's own defaults, and only attributes that are not None overwrite them.
  // An object with type "lidar" and rate_hz None changes r.type and leaves r.rate_hz as it was
  // built.
  SensorRequest r;
  if (!field("type").is_none()) r.type = field("type").cast<std::string>();
  if (!field("mount").is_none()) r.mount = field("mount").cast<std::string>();
  if (!field("rate_hz").is_none()) r.rate_hz = field("rate_hz").cast<double>();
  if (!field("range_m").is_none()) r.range_m = field("range_m").cast<double>();
  return r;
}

void bind_sensors(py::module_& s) {
  s.def(
      "mount_sensors",
      [](const fs::path& urdf, const py::iterable& sensors) {
        // All requests are read before mount_sensors is called, so an entry that cannot be
        // converted raises before the URDF is handed over. Any iterable will do, a generator
        // included, and the order is kept.
        std::vector<SensorRequest> requests;
        for (const py::handle& item : sensors) requests.push_back(request_of(item));
        // The builders are a parameter of mount_sensors; this binding settles on the composer's
        // set, and Python callers cannot pass another.
        return mount_sensors(urdf, requests, ros2::compose::composer_sensor_builders());
      },
      py::arg("urdf_path"), py::arg("sensors"),
      "Mounts the lidar and camera requests (dicts or SensorSpec) on the package's URDF with the composer's "
      "sensor builders; returns how many (0: the file untouched).");
}

void bind_agent(py::module_& a) {
  // Maps None to the empty text, so callers can hand over a missing description without a check.
  // The lambdas below copy it, because they live on after this function returns.
  const auto text_of = [](const std::optional<std::string>& t) { return t.value_or(""); };
  a.def(
      "plan_from_text", [text_of](const std::optional<std::string>& text) { return plan_from_text(text_of(text)); },
      py::arg("text"), "{'pick': family key or None, 'no_gripper': bool} of a description.");
  a.def(
      "detect_named_pick",
      [text_of](const std::optional<std::string>& text) { return detect_named_pick(text_of(text)); },
      py::arg("text"));
  a.def(
      "detect_no_gripper",
      [text_of](const std::optional<std::string>& text) { return detect_no_gripper(text_of(text)); },
      py::arg("text"));
  a.def(
      "apply_nl_edit",
      [text_of](const Json& plan, const std::optional<std::string>& instruction) {
        // The answer can come from a language model, so other Python threads may run meanwhile.
        // The plan and the instruction are C++ values already, and text_of touches no Python
        // object.
        py::gil_scoped_release release;
        return apply_nl_edit(plan, text_of(instruction));
      },
      py::arg("plan"), py::arg("instruction"), "(new plan, 'llm' or 'heuristic').");
}

}  // namespace

// Each submodule is created and registered before its bind function fills it. The local handles
// may go afterwards, since sys.modules and the parent's attributes hold the references.
void bind_retrieval(py::module_& m) {
  // A module needs __path__ to count as a package; without it, importing a dotted name below it
  // fails. The empty list gives the import system no folder to search, so only the submodules
  // registered here are found.
  m.attr("__path__") = py::list();
  auto query = submodule(m, "query", "Candidate robot files for a described robot.");
  bind_query(query);
  auto materialize = submodule(m, "materialize", "Self-contained packages of retrieved robots.");
  bind_materialize(materialize);
  auto edit = submodule(m, "edit", "Gripper removal on a materialised package.");
  bind_edit_functions(edit);
  auto sensors = submodule(m, "sensors", "Lidars and cameras mounted on a materialised package.");
  bind_sensors(sensors);
  auto agent = submodule(m, "agent", "The describe agent's build plan and plan edits.");
  bind_agent(agent);
}

}  // namespace vantorel::python
