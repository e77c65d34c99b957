// The unit half of `vantorel.fleet`: calibrations, the registry and unit
// builds. A calibration's `joints` and `links` are dicts of their entries
// (read and replaced whole). A build given a calibration record or an
// options record works on that very object, as the library does. A
// fleet's `units` is its own vector, bound opaquely, so `fleet.get(serial)`
// and `fleet.units[i]` are the held records: a change made through them is
// what the next `save` writes.

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>
#include <pybind11/stl_bind.h>

#include <string>

#include "vantorel/fleet/twins.h"

// Calibrations, the unit registry and the build functions are exposed here, with one rule deciding
// whether a Python edit lasts: calibration entries are handed out as copies, registry records as
// references. This declaration takes the vector of unit records out of pybind11's automatic list
// conversion, and it must precede any code that would use that conversion for the type, hence its
// place ahead of the other project headers. bind_twins later gives the vector its own Python
// class. A build goes from a project directory and a calibration through the library to a
// UnitBuild.
PYBIND11_MAKE_OPAQUE(std::vector<vantorel::fleet::UnitRecord>)

#include "bindings.h"
#include "json_caster.h"

namespace py = pybind11;

namespace vantorel::python {
namespace {

namespace fl = vantorel::fleet;

// Each entry is copied into the dict, so an edit takes three steps: read d = cal.joints, change
// d[key].zero_offset, then assign cal.joints = d. Changing cal.joints[key] directly alters a
// temporary.
template <typename Entry>
py::dict entries_dict(const fl::KeyedEntries<Entry>& entries) {
  py::dict d;
  for (const auto& [key, entry] : entries) d[py::str(key)] = entry;
  return d;
}

// Here the dict's own keys are kept, as the entries carry no name, and a key that is not a string
// makes the cast throw. None gives an empty set, so cal.joints = None clears the joints. The new
// set is complete before a setter assigns it, which means that a bad value leaves the calibration
// as it was.
template <typename Entry>
fl::KeyedEntries<Entry> entries_from(const py::object& given) {
  fl::KeyedEntries<Entry> entries;
  if (given.is_none()) return entries;
  for (const auto item : given.cast<py::dict>()) entries.set(item.first.cast<std::string>(), item.second.cast<Entry>());
  return entries;
}

void bind_calibration(py::module_& m) {
  // None marks a delta as absent, which differs from a measured zero. The conversion takes lists
  // of any length for origin_xyz_offset and axis, but limits only from a sequence of exactly two
  // numbers.
  py::class_<fl::JointCalibration>(m, "JointCalibration", "Measured deltas for one joint on one physical unit.")
      .def(py::init<double, std::optional<std::vector<double>>, std::optional<std::pair<double, double>>,
                    std::optional<std::vector<double>>>(),
           py::arg("zero_offset") = 0.0, py::arg("origin_xyz_offset") = py::none(), py::arg("limits") = py::none(),
           py::arg("axis") = py::none())
      .def_readwrite("zero_offset", &fl::JointCalibration::zero_offset)
      .def_readwrite("origin_xyz_offset", &fl::JointCalibration::origin_xyz_offset)
      .def_readwrite("limits", &fl::JointCalibration::limits)
      .def_readwrite("axis", &fl::JointCalibration::axis)
      .def_property_readonly("empty", &fl::JointCalibration::empty)
      .def("to_dict", &fl::JointCalibration::to_dict)
      .def_static("from_dict", [](const Json& d) { return fl::JointCalibration::from_dict(d); }, py::arg("d"))
      .def("__eq__", [](const fl::JointCalibration& a, const fl::JointCalibration& b) { return a == b; }, py::is_operator());
  py::class_<fl::LinkCalibration>(m, "LinkCalibration", "Measured deltas for one link (as-built mass).")
      .def(py::init<std::optional<double>, std::optional<double>>(), py::arg("mass") = py::none(),
           py::arg("mass_scale") = py::none())
      .def_readwrite("mass", &fl::LinkCalibration::mass)
      .def_readwrite("mass_scale", &fl::LinkCalibration::mass_scale)
      .def("to_dict", &fl::LinkCalibration::to_dict)
      .def_static("from_dict", [](const Json& d) { return fl::LinkCalibration::from_dict(d); }, py::arg("d"))
      .def("__eq__", [](const fl::LinkCalibration& a, const fl::LinkCalibration& b) { return a == b; }, py::is_operator());
  py::class_<fl::UnitCalibration>(m, "UnitCalibration", "One physical unit's calibration delta against the master description.")
      .def(py::init([](std::string unit_id, std::string notes, const py::object& joints, const py::object& links) {
             return fl::UnitCalibration{std::move(unit_id), std::move(notes), entries_from<fl::JointCalibration>(joints),
                                        entries_from<fl::LinkCalibration>(links)};
           }),
           py::arg("unit_id"), py::arg("notes") = "", py::arg("joints") = py::none(), py::arg("links") = py::none())
      .def_readwrite("unit_id", &fl::UnitCalibration::unit_id)
      .def_readwrite("notes", &fl::UnitCalibration::notes)
      .def_property(
          "joints", [](const fl::UnitCalibration& c) { return entries_dict(c.joints); },
          [](fl::UnitCalibration& c, const py::object& d) { c.joints = entries_from<fl::JointCalibration>(d); })
      .def_property(
          "links", [](const fl::UnitCalibration& c) { return entries_dict(c.links); },
          [](fl::UnitCalibration& c, const py::object& d) { c.links = entries_from<fl::LinkCalibration>(d); })
      .def("to_dict", &fl::UnitCalibration::to_dict)
      .def_static("from_dict", &fl::UnitCalibration::from_dict, py::arg("d"))
      .def("save", &fl::UnitCalibration::save, py::arg("path"))
      .def_static("load", &fl::UnitCalibration::load, py::arg("path"))
      .def("for_joint", [](const fl::UnitCalibration& c, const std::string& parent, const std::string& child) {
             // The library returns a pointer to the stored entry, or null when the pair has none.
             // Python gets None or a copy, so editing the result does not change the calibration;
             // go through the joints property for that.
             const fl::JointCalibration* entry = c.for_joint(parent, child);
             return entry == nullptr ? std::optional<fl::JointCalibration>() : std::optional(*entry);
           },
           py::arg("parent"), py::arg("child"))
      .def("__eq__", [](const fl::UnitCalibration& a, const fl::UnitCalibration& b) { return a == b; }, py::is_operator());
  m.attr("CALIBRATION_SCHEMA") = fl::CALIBRATION_SCHEMA;
  m.def(
      "apply_unit_calibration",
      [](const review::ReviewDocument& doc, const fl::UnitCalibration& cal) {
        // The new document is moved into its Python object, which saves copying it a second time;
        // the document passed in is taken as const.
        auto [unit, applied] = fl::apply_unit_calibration(doc, cal);
        return py::make_tuple(py::cast(std::move(unit)), py::cast(applied));
      },
      py::arg("doc"), py::arg("cal"), "(unit document, applied lines): the calibration folded into a copy of `doc`.");
  m.def(
      "apply_link_calibration",
      [](py::dict masses, const fl::UnitCalibration& cal) {
        // The library works on a C++ map, so the masses are copied out here and written back after
        // it returns. If a conversion or the calibration throws, the caller's dict is still
        // untouched.
        std::map<std::string, double> values;
        for (const auto item : masses) values[item.first.cast<std::string>()] = item.second.cast<double>();
        const std::vector<std::string> notes = fl::apply_link_calibration(values, cal);
        // The caller's own dict is updated, not a new one. All masses are rewritten, calibrated or
        // not, so an integer 2 comes back as 2.0. Existing keys keep their place, and a name that
        // the library added is appended. Only the notes are returned.
        for (const auto& [name, mass] : values) masses[py::str(name)] = mass;
        return notes;
      },
      py::arg("result_links"), py::arg("cal"));
}

void bind_twins(py::module_& m) {
  // not_carried is not a constructor argument; a record made in Python starts with the C++ default
  // and can have it assigned afterwards.
  py::class_<fl::UnitRecord>(m, "UnitRecord", "Registry entry for one physical unit.")
      .def(py::init<std::string, std::int64_t, std::string, std::int64_t, std::string, std::string>(), py::arg("serial"),
           py::arg("master_version"), py::arg("updated") = "", py::arg("calibrated_joints") = 0, py::arg("notes") = "",
           py::arg("serial_given") = "")
      .def_readwrite("serial", &fl::UnitRecord::serial)
      .def_readwrite("master_version", &fl::UnitRecord::master_version)
      .def_readwrite("updated", &fl::UnitRecord::updated)
      .def_readwrite("calibrated_joints", &fl::UnitRecord::calibrated_joints)
      .def_readwrite("notes", &fl::UnitRecord::notes)
      .def_readwrite("serial_given", &fl::UnitRecord::serial_given)
      .def_readwrite("not_carried", &fl::UnitRecord::not_carried)
      .def("to_dict", &fl::UnitRecord::to_dict)
      .def_static("from_dict", &fl::UnitRecord::from_dict, py::arg("d"))
      .def("__eq__", [](const fl::UnitRecord& a, const fl::UnitRecord& b) { return a == b; }, py::is_operator());
  // This has to come before Fleet. The default for its units argument is converted to a Python
  // object while the constructor is being registered, and as the vector is opaque, that needs this
  // class to exist; with the order reversed, importing the module would fail.
  py::bind_vector<std::vector<fl::UnitRecord>>(m, "UnitRecordList", "The registered units, in the order first registered.");
  // Fleets built without units do not share a list, because the constructor takes the default
  // vector by value. The reference_internal policy on get makes the returned record point at the
  // stored element and keeps the fleet alive as long as the record is in use; a copying policy
  // would let save miss the caller's edits.
  py::class_<fl::Fleet>(m, "Fleet", "The unit registry for one master project.")
      .def(py::init<std::filesystem::path, std::string, std::vector<fl::UnitRecord>>(), py::arg("directory"),
           py::arg("master_name"), py::arg("units") = std::vector<fl::UnitRecord>{})
      .def_readwrite("directory", &fl::Fleet::directory)
      .def_readwrite("master_name", &fl::Fleet::master_name)
      .def_readwrite("units", &fl::Fleet::units)
      .def_property_readonly("path", &fl::Fleet::path)
      .def_property_readonly("units_dir", &fl::Fleet::units_dir)
      .def("unit_dir", &fl::Fleet::unit_dir, py::arg("serial"))
      .def("get", [](fl::Fleet& f, const std::string& serial) { return f.get(serial); }, py::arg("serial"),
           py::return_value_policy::reference_internal)
      .def("save", &fl::Fleet::save)
      .def_static("load", &fl::Fleet::load, py::arg("directory"), py::arg("master_name") = py::none());
  py::class_<fl::UnitBuild>(m, "UnitBuild", "What one unit build produced.")
      .def_readonly("serial", &fl::UnitBuild::serial)
      .def_readonly("directory", &fl::UnitBuild::directory)
      .def_readonly("review_path", &fl::UnitBuild::review_path)
      .def_readonly("urdf_path", &fl::UnitBuild::urdf_path)
      .def_readonly("applied", &fl::UnitBuild::applied)
      .def_readonly("not_carried", &fl::UnitBuild::not_carried)
      .def_readonly("failure", &fl::UnitBuild::failure)
      .def("summary", &fl::UnitBuild::summary);
  m.def(
      "build_unit",
      [](const std::filesystem::path& dir, const py::object& calibration, std::optional<std::string> serial,
         pipeline::PipelineOptions* options, bool export_unit) {
        // The options stay a raw pointer, so None becomes null and a given record is the caller's
        // own object, kept alive by the call's arguments. The three members are filled by
        // position.
        const fl::UnitBuildOptions how{std::move(serial), options, export_unit};
        // No call guard is used for this function, because the type test and the casts work on a
        // Python object and need the GIL. Each branch finishes its conversion first and releases
        // only for the build itself.
        if (py::isinstance<fl::UnitCalibration>(calibration)) {
          // Casting to a reference rather than a value lets changes the build makes to the
          // calibration show up in the caller's record.
          fl::UnitCalibration& record = calibration.cast<fl::UnitCalibration&>();
          const py::gil_scoped_release release;
          return fl::build_unit(dir, record, how);
        }
        // Anything that is not a calibration record must convert to a path, from a str or an
        // os.PathLike object; other types raise here, before the build starts.
        const auto path = calibration.cast<std::filesystem::path>();
        const py::gil_scoped_release release;
        return fl::build_unit(dir, path, how);
      },
      py::arg("project_dir"), py::arg("calibration"), py::kw_only(), py::arg("serial") = py::none(),
      py::arg("options") = py::none(), py::arg("export") = true,
      "Derives one unit from the master review document and a calibration (a record or a file's path).");
  // Unlike build_unit, all the arguments are C++ values when the body starts, so a call guard over
  // the whole call is enough.
  m.def(
      "rebuild_units",
      [](const std::filesystem::path& dir, pipeline::PipelineOptions* options, bool export_units) {
        return fl::rebuild_units(dir, options, export_units);
      },
      py::arg("project_dir"), py::kw_only(), py::arg("options") = py::none(), py::arg("export") = true,
      py::call_guard<py::gil_scoped_release>());
  m.def(
      "stale_units",
      [](const std::filesystem::path& dir) {
        py::list stale;
        // Moving the units one by one into a py::list gives callers an ordinary list; a vector of
        // UnitRecord returned directly would appear as a UnitRecordList. The units come from
        // reading the directory, so editing one does not affect a Fleet the caller has loaded.
        for (auto& unit : fl::stale_units(dir)) stale.append(py::cast(std::move(unit)));
        return stale;
      },
      py::arg("project_dir"));
  m.def("load_unit_review", &fl::load_unit_review, py::arg("project_dir"), py::arg("serial"));
}

}  // namespace

// The imports come first because they register the review document and pipeline options classes
// that the functions below take or return. Calibrations precede the twins so that UnitCalibration
// exists before the build functions that accept it.
void bind_fleet_units(py::module_& m) {
  py::module_::import("vantorel.pipeline");
  py::module_::import("vantorel.review");
  bind_calibration(m);
  bind_twins(m);
}

}  // namespace vantorel::python
