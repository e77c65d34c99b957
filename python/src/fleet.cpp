// The `vantorel.fleet` submodule: description versions and the change gate
// (the units are bound in fleet_units.cpp, the twin check in fleet_twin.cpp).
// A description's `links` and `joints` are dicts keyed by name in document
// order; a diff's change entries and a change request's JSON members are
// plain Python values. The gate, approval and rejection run without the GIL.

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <string>

#include "bindings.h"
#include "json_caster.h"
#include "vantorel/fleet/change_gate.h"
#include "vantorel/fleet/versions.h"
#include "vantorel/util/pytext.h"
#include "vantorel/xml/element_tree.h"

namespace py = pybind11;

namespace vantorel::python {
namespace {

namespace fl = vantorel::fleet;

// Python's view of URDF descriptions, their diffs and the change requests built on them is
// registered here, and bind_fleet puts the whole submodule together. Link and joint records cross
// the border by copy: as_dict builds a new dict on each read, and from_dict_of rebuilds the C++
// collection from a given one. Diffs and change requests are bound as records with thin wrappers
// over the library's functions. bind_fleet first installs the exception translation, then runs the
// binders, units before the twin check, and last publishes the names for star imports.
template <typename Record>
py::dict as_dict(const fl::NamedRecords<Record>& records) {
  py::dict d;
  // The assignment copies the record into a new Python object. Setting d.links["arm"].mass = 2.0
  // therefore changes only that copy, and since the property has no setter, a changed set of links
  // needs a new Description.
  for (const Record& r : records) d[py::str(r.name)] = r;
  return d;
}

// The dict's keys are dropped and each record is filed under its own name, so {"a": LinkInfo("b")}
// yields a record called b. None gives an empty collection. A value of the wrong type makes the
// cast throw, so the caller gets an error rather than a partly filled description.
template <typename Record>
fl::NamedRecords<Record> from_dict_of(const py::object& given) {
  fl::NamedRecords<Record> records;
  if (given.is_none()) return records;
  for (const auto item : given.cast<py::dict>()) records.put(item.second.cast<Record>());
  return records;
}

void bind_description(py::module_& m) {
  // Reading meshes builds a new Python list each time, so link.meshes.append("x.stl") is lost;
  // assign a whole list to change the record.
  py::class_<fl::LinkInfo>(m, "LinkInfo", "One link: mass, inertia trace and mesh file names.")
      .def(py::init<std::string, double, double, std::vector<std::string>>(), py::arg("name"), py::arg("mass") = 0.0,
           py::arg("inertia_trace") = 0.0, py::arg("meshes") = std::vector<std::string>{})
      .def_readwrite("name", &fl::LinkInfo::name)
      .def_readwrite("mass", &fl::LinkInfo::mass)
      .def_readwrite("inertia_trace", &fl::LinkInfo::inertia_trace)
      .def_readwrite("meshes", &fl::LinkInfo::meshes)
      .def("__eq__", [](const fl::LinkInfo& a, const fl::LinkInfo& b) { return a == b; }, py::is_operator());
  py::class_<fl::JointInfo>(m, "JointInfo", "One joint: type, links, axis, origin and limits.")
      .def(py::init<std::string, std::string, std::string, std::string, fl::Vec3, fl::Vec3, fl::Vec3,
                    std::optional<std::pair<double, double>>>(),
           py::arg("name"), py::arg("type") = "fixed", py::arg("parent") = "", py::arg("child") = "",
           py::arg("axis") = fl::Vec3{}, py::arg("xyz") = fl::Vec3{}, py::arg("rpy") = fl::Vec3{},
           py::arg("limits") = py::none())
      .def_readwrite("name", &fl::JointInfo::name)
      .def_readwrite("type", &fl::JointInfo::type)
      .def_readwrite("parent", &fl::JointInfo::parent)
      .def_readwrite("child", &fl::JointInfo::child)
      .def_readwrite("axis", &fl::JointInfo::axis)
      .def_readwrite("xyz", &fl::JointInfo::xyz)
      .def_readwrite("rpy", &fl::JointInfo::rpy)
      .def_readwrite("limits", &fl::JointInfo::limits)
      .def("__eq__", [](const fl::JointInfo& a, const fl::JointInfo& b) { return a == b; }, py::is_operator());
  py::class_<fl::Description>(m, "Description", "The comparable content of one URDF.")
      .def(py::init([](std::string robot_name, const py::object& links, const py::object& joints) {
             return fl::Description{std::move(robot_name), from_dict_of<fl::LinkInfo>(links),
                                    from_dict_of<fl::JointInfo>(joints)};
           }),
           py::arg("robot_name") = "", py::arg("links") = py::none(), py::arg("joints") = py::none())
      .def_readwrite("robot_name", &fl::Description::robot_name)
      .def_property_readonly("links", [](const fl::Description& d) { return as_dict(d.links); })
      .def_property_readonly("joints", [](const fl::Description& d) { return as_dict(d.joints); })
      .def_static("from_urdf", &fl::Description::from_urdf, py::arg("path"))
      .def_static(
          "from_element",
          [](const py::object& root) {
            // The element is turned back into text and parsed by the same C++ code as other XML
            // text. The "unicode" encoding makes tostring return a str instead of bytes. A parse
            // error's line and column thus refer to this serialised text, not to the file the
            // element was first read from, and later edits of the element do not reach the
            // description.
            const py::object tostring = py::module_::import("xml.etree.ElementTree").attr("tostring");
            return fl::Description::from_text(tostring(root, py::arg("encoding") = "unicode").cast<std::string>());
          },
          py::arg("root"))
      .def("__eq__", [](const fl::Description& a, const fl::Description& b) { return a == b; }, py::is_operator());
}

void bind_versions(py::module_& m) {
  // These are copies of C++ constants: assigning a new value to the Python attribute does not
  // alter the threshold that the diff functions use.
  m.attr("MASS_REL_EPS") = fl::MASS_REL_EPS;
  m.attr("ORIGIN_EPS") = fl::ORIGIN_EPS;
  m.attr("AXIS_EPS_DEG") = fl::AXIS_EPS_DEG;
  m.attr("INERTIA_REL_EPS") = fl::INERTIA_REL_EPS;
  py::class_<fl::DescriptionDiff>(m, "DescriptionDiff", "Human-readable difference between two URDF descriptions.")
      .def(py::init<>())
      .def_readwrite("links_added", &fl::DescriptionDiff::links_added)
      .def_readwrite("links_removed", &fl::DescriptionDiff::links_removed)
      .def_readwrite("link_changes", &fl::DescriptionDiff::link_changes)
      .def_readwrite("joints_added", &fl::DescriptionDiff::joints_added)
      .def_readwrite("joints_removed", &fl::DescriptionDiff::joints_removed)
      .def_readwrite("joint_changes", &fl::DescriptionDiff::joint_changes)
      .def_readwrite("mass_before", &fl::DescriptionDiff::mass_before)
      .def_readwrite("mass_after", &fl::DescriptionDiff::mass_after)
      .def_property_readonly("changed", &fl::DescriptionDiff::changed)
      .def_property_readonly("kinematic_changed", &fl::DescriptionDiff::kinematic_changed)
      .def("summary", &fl::DescriptionDiff::summary)
      .def("to_dict", &fl::DescriptionDiff::to_dict)
      .def("to_markdown", &fl::DescriptionDiff::to_markdown, py::arg("title") = fl::DEFAULT_DIFF_TITLE);
  m.def("diff_descriptions", &fl::diff_descriptions, py::arg("old"), py::arg("new"),
        "Diff two parsed descriptions, ignoring numeric noise (see the *_EPS consts).");
  m.def("diff_urdfs", &fl::diff_urdfs, py::arg("old_urdf"), py::arg("new_urdf"));
  m.def(
      "diff_versions",
      [](const std::filesystem::path& dir, std::optional<std::int64_t> old, std::optional<std::int64_t> fresh) {
        // An omitted version arrives as an empty optional, and the library settles which recorded
        // version that means. The result struct is flattened into a tuple, so callers depend on
        // the order project, old, new, diff.
        fl::VersionDiffResult r = fl::diff_versions(dir, old, fresh);
        return py::make_tuple(py::cast(r.proj), r.old_version, r.new_version, py::cast(r.diff));
      },
      py::arg("project_dir"), py::arg("old") = py::none(), py::arg("new") = py::none(),
      "(project, old, new, diff) of two recorded versions' snapshot URDFs.");
}

void bind_changes(py::module_& m) {
  m.attr("PENDING") = fl::PENDING;
  m.attr("APPROVED") = fl::APPROVED;
  m.attr("BLOCKED") = fl::BLOCKED;
  m.attr("REJECTED") = fl::REJECTED;
  m.attr("NO_CHANGE") = fl::NO_CHANGE;
  m.attr("CHANGES_DIR") = fl::CHANGES_DIR;
  py::class_<fl::ChangeRequest>(m, "ChangeRequest", "One proposed description change and every check run against it.")
      .def(py::init([](std::string change_id, std::string project, std::int64_t base_version, std::string candidate,
                       std::string status, std::optional<std::string> created, std::string author, std::string title) {
             // The record is default-constructed and then filled, so what is not a parameter here,
             // such as blockers or decisions, keeps its C++ default until it is assigned.
             fl::ChangeRequest cr;
             cr.change_id = std::move(change_id);
             cr.project = std::move(project);
             cr.base_version = base_version;
             cr.candidate = std::move(candidate);
             cr.status = std::move(status);
             // None leaves the record's own default for created in place, whereas an empty string
             // is stored as given.
             if (created) cr.created = *created;
             cr.author = std::move(author);
             cr.title = std::move(title);
             return cr;
           }),
           py::arg("change_id"), py::arg("project"), py::arg("base_version"), py::arg("candidate"),
           py::arg("status") = fl::PENDING, py::arg("created") = py::none(), py::arg("author") = "",
           py::arg("title") = "")
      .def_readwrite("change_id", &fl::ChangeRequest::change_id)
      .def_readwrite("project", &fl::ChangeRequest::project)
      .def_readwrite("base_version", &fl::ChangeRequest::base_version)
      .def_readwrite("candidate", &fl::ChangeRequest::candidate)
      .def_readwrite("status", &fl::ChangeRequest::status)
      .def_readwrite("created", &fl::ChangeRequest::created)
      .def_readwrite("author", &fl::ChangeRequest::author)
      .def_readwrite("title", &fl::ChangeRequest::title)
      .def_readwrite("diff", &fl::ChangeRequest::diff)
      .def_readwrite("diff_data", &fl::ChangeRequest::diff_data)
      .def_readwrite("lint_errors", &fl::ChangeRequest::lint_errors)
      .def_readwrite("lint_warnings", &fl::ChangeRequest::lint_warnings)
      .def_readwrite("sim", &fl::ChangeRequest::sim)
      .def_readwrite("blockers", &fl::ChangeRequest::blockers)
      .def_readwrite("skipped", &fl::ChangeRequest::skipped)
      .def_readwrite("decisions", &fl::ChangeRequest::decisions)
      .def_readonly("candidate_sha256", &fl::ChangeRequest::candidate_sha256)
      .def_readonly("base_sha256", &fl::ChangeRequest::base_sha256)
      .def_readonly("lint_summary", &fl::ChangeRequest::lint_summary)
      .def_property_readonly("passed", &fl::ChangeRequest::passed)
      .def("to_dict", &fl::ChangeRequest::to_dict)
      .def_static("from_dict", &fl::ChangeRequest::from_dict, py::arg("d"))
      .def("to_markdown", &fl::ChangeRequest::to_markdown);
  m.def("load_change", &fl::load_change, py::arg("project_dir"), py::arg("change_id"));
  m.def(
      "list_changes", [](const std::filesystem::path& dir) { return fl::list_changes(dir); }, py::arg("project_dir"));
  m.def(
      "gate_change",
      [](const std::filesystem::path& dir, const std::filesystem::path& candidate, std::string title,
         std::string author, bool run_sim, bool auto_approve_safe) {
        // The options are filled by position. Title and author are both strings, so swapping them
        // would still compile and store each under the other's name. The call guard covers only
        // this body: arguments are converted before the GIL is released and the change request
        // after it is taken back, and so nothing in here may touch a Python object.
        return fl::gate_change(dir, candidate, {std::move(title), std::move(author), run_sim, auto_approve_safe});
      },
      py::arg("project_dir"), py::arg("candidate_urdf"), py::kw_only(), py::arg("title") = "", py::arg("author") = "",
      py::arg("run_sim") = true, py::arg("auto_approve_safe") = true, py::call_guard<py::gil_scoped_release>(),
      "Gates a candidate URDF: diff, lint, physics screen; saves and returns the change request.");
  // pybind11 matches these names to the C++ parameters purely by position, so a reordering in the
  // library must be repeated here; who and note have the same type and would be exchanged
  // silently.
  m.def("approve_change", &fl::approve_change, py::arg("project_dir"), py::arg("change_id"), py::kw_only(),
        py::arg("who") = "", py::arg("note") = "", py::arg("promote") = true, py::call_guard<py::gil_scoped_release>());
  m.def("reject_change", &fl::reject_change, py::arg("project_dir"), py::arg("change_id"), py::kw_only(),
        py::arg("who") = "", py::arg("note") = "", py::call_guard<py::gil_scoped_release>());
}

}  // namespace

void bind_fleet(py::module_& m) {
  // The project returned by diff_versions can be converted only once its class is registered, and
  // importing that module does the registering.
  py::module_::import("vantorel.dudaredere");  // the projects these operations open
  // Exceptions that match neither handler leave this function, and pybind11 then offers them to
  // the next translator. The registration is global rather than tied to this submodule, so it also
  // covers the functions bound by bind_fleet_units and bind_fleet_twin.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const fl::NotFoundError& e) {
      PyErr_SetString(PyExc_FileNotFoundError, e.what());
    } catch (const xml::ParseError& e) {
      py::object error = py::module_::import("xml.etree.ElementTree").attr("ParseError")(e.what());
      error.attr("position") = py::make_tuple(e.line(), e.column());
      PyErr_SetObject(error.get_type().ptr(), error.ptr());
    }
  });
  // Units go first because the twin report has a UnitCalibration member. pybind11 writes
  // signatures at registration time, and a class not yet registered would appear in the docstrings
  // under its C++ name.
  bind_fleet_units(m);
  bind_description(m);
  bind_versions(m);
  bind_changes(m);
  bind_fleet_twin(m);
  // The package's names in their order.
  py::list all;
  // A star import looks up each of these names and fails if one is absent, so renaming a binding
  // means changing this list too. Helpers left out, such as LinkInfo, JointTrace and the EPS
  // constants, can still be reached as attributes of the module.
  for (const char* name : {"UnitCalibration", "JointCalibration", "LinkCalibration", "apply_unit_calibration", "Fleet",
                           "UnitRecord", "UnitBuild", "build_unit", "rebuild_units", "stale_units", "Description",
                           "DescriptionDiff", "diff_descriptions", "diff_urdfs", "diff_versions", "ChangeRequest",
                           "gate_change", "approve_change", "reject_change", "list_changes", "load_change",
                           "check_twin", "TwinCheckReport", "summarize_log"}) {
    all.append(name);
  }
  m.attr("__all__") = all;
}

}  // namespace vantorel::python
