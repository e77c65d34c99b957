// `vantorel.export.humanoid_gazebo` (the performance package generator) and
// `vantorel.export.humanoid_motion` (the canned motion library and its
// sampling rules). The generator runs without the GIL.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "bindings.h"
#include "json_caster.h"
#include "vantorel/export/humanoid/base.h"
#include "vantorel/export/humanoid/gazebo.h"
#include "vantorel/export/humanoid/motion.h"
#include "vantorel/util/pytext.h"

namespace py = pybind11;

namespace vantorel::python {

namespace ex = vantorel::exporters;
using Path = std::filesystem::path;
using OptionalText = std::optional<std::string>;

// Two functions each fill one Python module: the first with a result record and the generator that
// returns it, the second with the motion tables and a phase sampler. Arguments arrive as C++
// values or Json, go on to the exporters library, and the result is converted on the way back.
// File-system and JSON failures are caught inside the lambdas and raised as built-in Python
// exceptions. The two modules share no state; both only read the library's DEFAULT_MOTION.
void bind_humanoid_gazebo(py::module_& m) {
  m.attr("WALK_RAIL_JOINT") = std::string(ex::WALK_RAIL_JOINT);
  py::class_<ex::PerformancePackage>(m, "PerformancePackage", "What one performance package generation wrote.")
      .def_readwrite("path", &ex::PerformancePackage::path)
      .def_readwrite("package_name", &ex::PerformancePackage::package_name)
      .def_readwrite("joints", &ex::PerformancePackage::joints, "A copy: assign a new list to change it.")
      .def_readwrite("motions", &ex::PerformancePackage::motions, "A copy: assign a new list to change it.")
      .def("to_dict", [](const ex::PerformancePackage& p) { return Json(p); })
      .def("__eq__", [](const ex::PerformancePackage& a, const ex::PerformancePackage& b) { return a == b; })
      .def("__repr__", [](const ex::PerformancePackage& p) {
        return "PerformancePackage(" + util::json_dumps(Json(p)) + ")";
      });
  // Equality compares contents that Python can reassign, so instances are unhashable: hash(p)
  // raises TypeError, and a package cannot be a set member or a dict key.
  m.attr("PerformancePackage").attr("__hash__") = py::none();
  m.def(
      "generate_performance_package",
      [](const Path& export_dir, const Path& out_dir, const OptionalText& robot_name, const OptionalText& urdf_name,
         bool pin_base, const std::string& default_motion, const std::string& driver, bool walk, double face_yaw) {
        try {
          // The release sits inside the try block on purpose. Unwinding destroys it before a
          // handler runs, so the PyErr_SetString below is called with the GIL held again. No
          // argument is a Python object, which is what allows the whole generation to run without
          // it. A robot_name of None and one of "" reach the generator as the same empty string.
          py::gil_scoped_release release;
          return ex::generate_performance_package(export_dir, out_dir, robot_name.value_or(""),
                                                  {.urdf_name = urdf_name.value_or(""),
                                                   .pin_base = pin_base,
                                                   .default_motion = default_motion,
                                                   .driver = driver,
                                                   .walk = walk,
                                                   .face_yaw = face_yaw});
        } catch (const std::filesystem::filesystem_error& e) {
          // The error code is compared with a portable condition, so a missing path matches on
          // each platform, while a permission failure becomes a plain OSError. FileNotFoundError
          // derives from OSError, so catching the latter covers both.
          PyErr_SetString(e.code() == std::errc::no_such_file_or_directory ? PyExc_FileNotFoundError : PyExc_OSError,
                          e.what());
          throw py::error_already_set();
        }
      },
      py::arg("export_dir"), py::arg("out_dir"), py::arg("robot_name") = py::none(), py::kw_only(),
      py::arg("urdf_name") = py::none(), py::arg("pin_base") = true,
      py::arg("default_motion") = std::string(ex::DEFAULT_MOTION), py::arg("driver") = "ros2_control",
      py::arg("walk") = false, py::arg("face_yaw") = 0.0,
      "Writes the ament package <robot>_perform under out_dir from a humanoid export directory and returns what it "
      "wrote.");
}

void bind_humanoid_motion(py::module_& m) {
  m.attr("DEFAULT_MOTION") = std::string(ex::DEFAULT_MOTION);
  py::list bases;
  for (const std::string_view base : ex::KNOWN_BASES) bases.append(std::string(base));
  m.attr("KNOWN_BASES") = py::module_::import("builtins").attr("frozenset")(bases);
  m.def("known_motions", &ex::known_motions, "The library's motion names, in its order.");
  m.def("motions_json", &ex::motions_json, py::arg("indent") = 2,
        "The library as JSON text: {\"motions\": ..., \"default\": DEFAULT_MOTION}.");
  m.def(
      "joint_angles",
      [](const Json& motion, const Json& joint_bases, double phase) {
        try {
          ex::JointBases bases;
          // A joint_bases of {"j1": ["knee", "left"]} adds the entry j1 with base "knee" and side
          // "left"; elements after the second are ignored. A one-element array fails at at(1) and
          // surfaces as KeyError, and a number in place of a string surfaces as TypeError.
          for (const auto& [name, pair] : joint_bases.items()) {
            bases.emplace_back(name, ex::BaseSide{pair.at(0).get<std::string>(), pair.at(1).get<std::string>()});
          }
          // Starting from an object rather than a default Json, which is null, keeps the result an
          // empty mapping when joint_bases has no entries.
          Json out = Json::object();
          for (const auto& [name, angle] : ex::joint_angles(motion.get<ex::Motion>(), bases, phase)) out[name] = angle;
          return out;
        } catch (const nlohmann::json::out_of_range& e) {
          throw py::key_error(e.what());
        } catch (const nlohmann::json::type_error& e) {
          throw py::type_error(e.what());
        }
      },
      py::arg("motion"), py::arg("joint_bases"), py::arg("phase"),
      "Every joint of joint_bases (name -> (base, side)) at the motion's phase.");
}

}  // namespace vantorel::python
