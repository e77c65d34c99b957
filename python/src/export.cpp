// The `vantorel.export` package: the exporters beyond the URDF, each in its
// module (`vantorel.export.sdf`, `.world`, `.usd`, `.mjcf`, `.drake`,
// `.ros2_package`, `.gazebo_config`, `.moveit`, `.humanoid_gazebo`,
// `.humanoid_motion`), and the package's sixteen
// public names, each the very object its module holds
// (`vantorel.export.export_sdf is vantorel.export.sdf.export_sdf`).
// Exporters that write files run without the GIL.

#include "vantorel/export/export.h"

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <string>
#include <vector>

#include "bindings.h"
#include "json_caster.h"
#include "vantorel/util/pytext.h"

namespace py = pybind11;

namespace vantorel::python {
namespace {

namespace ex = vantorel::exporters;
using Path = std::filesystem::path;
using Joints = std::vector<models::JointPrediction>;
using OptionalJoints = std::optional<Joints>;
using OptionalText = std::optional<std::string>;

// Entry i names the submodule that kBinders[i] fills, so both tables must keep the same order and
// length: entry 5, "world", goes with bind_world. bind_export loops over the size of this table,
// and a row without a binder would read past the end of the other.
constexpr const char* kSubmodules[][2] = {
    {"ros2_package", "The ROS 2 description package of an exported URDF."},
    {"mjcf", "The MJCF model MuJoCo compiles from the URDF, improved in place."},
    {"sdf", "The SDFormat 1.9 model of a finished conversion."},
    {"usd", "The USD stage of a finished conversion, written as text."},
    {"drake", "Drake model directives for an exported URDF."},
    {"world", "A runnable SDFormat world around an SDF model."},
    {"gazebo_config", "The Gazebo ros2_control block of a packaged URDF."},
    {"moveit", "The MoveIt 2 configuration package, its planning groups and SRDF."},
    {"humanoid_gazebo", "The humanoid performance package for ROS 2 and Gazebo Sim."},
    {"humanoid_motion", "The canned humanoid motions and their sampling rules."},
};

// The parts as records of the caller's objects, so that what an exporter
// sets on a part (its visual mesh path) reaches the caller's record.
std::vector<models::AssemblyPart*> part_records(const py::list& parts) {
  // The pointers are borrowed from the Python objects in `parts` and stay valid only as long as
  // those objects live. The loop handles Python objects, so it needs the GIL.
  std::vector<models::AssemblyPart*> records;
  for (const auto& item : parts) records.push_back(&item.cast<models::AssemblyPart&>());
  return records;
}

// Copies the records by value and in order, so that the exporter can work without the GIL on data
// that Python threads do not share. Position i of the result stands for records[i], which bind_sdf
// relies on.
std::vector<models::AssemblyPart> copies(const std::vector<models::AssemblyPart*>& records) {
  std::vector<models::AssemblyPart> out;
  out.reserve(records.size());
  for (const auto* r : records) out.push_back(*r);
  return out;
}

void bind_ros2_package(py::module_& m) {
  m.def(
      "export_ros2_package",
      [](const Path& out_dir, const std::string& robot_name, const Path& urdf_path, const Path& mesh_dir,
         const Joints& joints, const std::optional<std::vector<models::AssemblyPart>>& parts, bool gazebo_control,
         const std::string& sim, const OptionalText& controllers_pkg) {
        // The arguments are already converted when the GIL is dropped, and pybind11 turns the
        // returned path into a Python object after the guard is gone. The other lambdas that
        // release on their first line work the same way.
        py::gil_scoped_release release;
        return ex::export_ros2_package(
                   out_dir, robot_name, urdf_path, mesh_dir, joints,
                   parts.value_or(std::vector<models::AssemblyPart>{}),
                   {.gazebo_control = gazebo_control, .sim = sim, .controllers_pkg = controllers_pkg})
            .package_dir;
      },
      py::arg("out_dir"), py::arg("robot_name"), py::arg("urdf_path"), py::arg("mesh_dir"), py::arg("joints"),
      py::arg("parts") = py::none(), py::arg("gazebo_control") = false, py::arg("sim") = "gz",
      py::arg("controllers_pkg") = py::none(),
      "Writes the ROS 2 description package <robot>_description under out_dir and returns its folder.");
}

void bind_mjcf(py::module_& m) {
  m.def("mjcf_available", &ex::mjcf_available, "Whether MuJoCo can be used: the physics worker is present.");
  m.def(
      "export_mjcf",
      [](const Path& urdf_path, const std::optional<Path>& out_path, const OptionalJoints& loop_joints) {
        py::gil_scoped_release release;
        return ex::export_mjcf(urdf_path, out_path, loop_joints.value_or(Joints{}));
      },
      py::arg("urdf_path"), py::arg("out_path") = py::none(), py::arg("loop_joints") = py::none(),
      "Writes the MJCF model of the URDF (default: beside it, .mjcf.xml) and returns its path.");
}

void bind_sdf(py::module_& m) {
  m.def(
      "export_sdf",
      [](const std::string& robot_name, const py::list& parts, const Joints& joints, const Path& mesh_dir,
         const Path& out_path, const OptionalJoints& loop_joints) {
        // Three steps follow: copy the caller's parts under the GIL, export from the copies
        // without it, then write the results back. `parts` is a py::list because a vector
        // parameter would be filled with converted copies, losing the link to the caller's
        // objects.
        const auto records = part_records(parts);
        std::vector<models::AssemblyPart> written = copies(records);
        Path result;
        {
          // The inner scope ends the release before the caller's records are written to below.
          py::gil_scoped_release release;
          result = ex::export_sdf(robot_name, written, joints, mesh_dir, out_path, loop_joints.value_or(Joints{}));
        }
        // Only visual_path travels back; anything else the exporter changes in its copies is
        // dropped. With two parts, written[0] updates records[0] and written[1] updates
        // records[1]. If export_sdf throws, this line is not reached and the caller's parts keep
        // their old paths.
        for (std::size_t i = 0; i < records.size(); ++i) records[i]->mesh.visual_path = written[i].mesh.visual_path;
        return result;
      },
      py::arg("robot_name"), py::arg("parts"), py::arg("joints"), py::arg("mesh_dir"), py::arg("out_path"),
      py::arg("loop_joints") = py::none(),
      "Writes the SDFormat 1.9 model and returns out_path; each part's merged visual mesh lands in mesh_dir and its "
      "path on the part.");
}

void bind_usd(py::module_& m) {
  m.def("usd_available", &ex::usd_available, "True: the stage is written as text and needs nothing optional.");
  m.def(
      "export_usd",
      [](const std::string& robot_name, const std::vector<models::AssemblyPart>& parts, const Joints& joints,
         const Path& out_path, const OptionalJoints& loop_joints) {
        // `parts` is a const vector here, so unlike in export_sdf nothing is written back to the
        // caller's records.
        py::gil_scoped_release release;
        return ex::export_usd(robot_name, parts, joints, out_path, loop_joints.value_or(Joints{}));
      },
      py::arg("robot_name"), py::arg("parts"), py::arg("joints"), py::arg("out_path"),
      py::arg("loop_joints") = py::none(), "Writes the USD stage (.usda text) and returns out_path.");
}

void bind_drake(py::module_& m) {
  m.def("drake_available", &ex::drake_available, "False: the Drake toolkit is not available to this system.");
  m.def(
      "export_drake",
      [](const Path& urdf_path, const std::optional<Path>& out_path, const OptionalText& robot_name,
         const OptionalText& base_link, bool weld_base) {
        py::gil_scoped_release release;
        return ex::export_drake(urdf_path, out_path,
                                {.robot_name = robot_name, .base_link = base_link, .weld_base = weld_base});
      },
      py::arg("urdf_path"), py::arg("out_path") = py::none(), py::kw_only(), py::arg("robot_name") = py::none(),
      py::arg("base_link") = py::none(), py::arg("weld_base") = false,
      "Writes Drake model directives that load the URDF (and weld base_link with weld_base) and returns their path.");
}

// A record with its fields, JSON forms and field-wise equality.
template <typename Record>
void record_forms(py::class_<Record>& cls, const std::string& name) {
  // The conversions go through the record's own Json support in both directions, so a new Record
  // type needs that and an operator== before it can be passed here.
  cls.def(
      "to_dict", [](const Record& r) { return Json(r); }, "The record as a map of its fields.");
  cls.def_static(
      "from_dict", [](const Json& d) { return d.get<Record>(); }, "The record from a map of its fields.");
  // py::is_operator makes a comparison with an unrelated type return NotImplemented instead of
  // raising TypeError, so `obstacle == 3` is simply False.
  cls.def(
      "__eq__", [](const Record& a, const Record& b) { return a == b; }, py::is_operator());
  // The records compare by value and their fields can be reassigned, so no hash would stay in step
  // with equality. None makes them unhashable, which keeps them out of sets and dict keys.
  cls.attr("__hash__") = py::none();
  // `name` is captured by value because the lambda lives as long as the class, well after
  // record_forms has returned.
  cls.def("__repr__", [name](const Record& r) { return name + "(" + util::json_dumps(Json(r)) + ")"; });
}

void bind_world(py::module_& m) {
  py::class_<ex::Obstacle> obstacle(m, "Obstacle", "One static box, sphere or cylinder placed in the world.");
  // Vector defaults are None, so that the signature needs no NumPy.
  obstacle
      .def(py::init([](std::string shape, std::vector<double> dims, const std::optional<models::Vec3>& xyz,
                       std::string name) {
             return ex::Obstacle{.shape = std::move(shape),
                                 .dims = std::move(dims),
                                 .xyz = xyz.value_or(models::Vec3::Zero()),
                                 .name = std::move(name)};
           }),
           py::arg("shape"), py::arg("dims"), py::arg("xyz") = py::none(), py::arg("name") = "obstacle")
      .def_readwrite("shape", &ex::Obstacle::shape)
      .def_readwrite("dims", &ex::Obstacle::dims)
      .def_readwrite("xyz", &ex::Obstacle::xyz)
      .def_readwrite("name", &ex::Obstacle::name);
  record_forms(obstacle, "Obstacle");

  py::class_<ex::WorldOptions> options(m, "WorldOptions", "The scene parameters of one world export.");
  options
      .def(py::init([](const std::optional<models::Vec3>& gravity, bool ground,
                       const std::optional<models::Vec3>& spawn_xyz,
                       const std::optional<std::vector<ex::Obstacle>>& obstacles) {
             // Starts from the C++ defaults and overwrites what was given: None for gravity,
             // spawn_xyz or obstacles leaves the struct's own value. `ground` is assigned in every
             // case, so its Python default of True decides when the caller omits it.
             ex::WorldOptions o;
             if (gravity) o.gravity = *gravity;
             o.ground = ground;
             if (spawn_xyz) o.spawn_xyz = *spawn_xyz;
             if (obstacles) o.obstacles = *obstacles;
             return o;
           }),
           py::arg("gravity") = py::none(), py::arg("ground") = true, py::arg("spawn_xyz") = py::none(),
           py::arg("obstacles") = py::none())
      .def_readwrite("gravity", &ex::WorldOptions::gravity)
      .def_readwrite("ground", &ex::WorldOptions::ground)
      .def_readwrite("spawn_xyz", &ex::WorldOptions::spawn_xyz)
      .def_readwrite("obstacles", &ex::WorldOptions::obstacles, "A copy: assign a new list to change it.");
  record_forms(options, "WorldOptions");

  m.def(
      "export_world",
      [](const Path& model_sdf_path, const Path& out_path, const std::optional<ex::WorldOptions>& options) {
        py::gil_scoped_release release;
        // Without options a default-built C++ WorldOptions is used, and the Python constructor
        // above is not involved.
        return ex::export_world(model_sdf_path, out_path, options.value_or(ex::WorldOptions{}));
      },
      py::arg("model_sdf_path"), py::arg("out_path"), py::arg("options") = py::none(),
      "Writes a runnable SDF world around the model of model_sdf_path and returns out_path.");
}

// The `sim` default is "classic" for both functions here but "gz" in export_ros2_package, so a
// caller who uses both and wants one simulator should pass `sim` explicitly.
void bind_gazebo_config(py::module_& m) {
  m.def(
      "generate_ros2_control_block",
      [](const Joints& joints, const std::string& robot_name, const std::string& sim, const OptionalText& pkg) {
        return ex::generate_ros2_control_block(joints, robot_name, sim, pkg);
      },
      py::arg("joints"), py::arg("robot_name") = "robot", py::arg("sim") = "classic",
      py::arg("controllers_pkg") = py::none(),
      "The Gazebo ros2_control block for the movable joints; empty text when none is movable.");
  m.def(
      "inject_ros2_control",
      [](const std::string& urdf_text, const Joints& joints, const std::string& robot_name, const std::string& sim,
         const OptionalText& pkg) { return ex::inject_ros2_control(urdf_text, joints, robot_name, sim, pkg); },
      py::arg("urdf_text"), py::arg("joints"), py::arg("robot_name") = "robot", py::arg("sim") = "classic",
      py::arg("controllers_pkg") = py::none(),
      "The URDF text with the ros2_control block before </robot>; unchanged when it has one or nothing moves.");
}

void bind_moveit(py::module_& m) {
  m.def(
      "build_planning_groups",
      [](const Joints& joints) {
        // Started as an explicit array: a default Json is null and would stay null when there are
        // no groups, so the caller would not get an empty list.
        Json groups = Json::array();
        // Each group is turned into the form that generate_srdf reads back, since both convert
        // ex::PlanningGroup through Json.
        for (const auto& g : ex::build_planning_groups(joints)) groups.push_back(Json(g));
        return groups;
      },
      py::arg("joints"),
      "The MoveIt planning groups of the joint tree: dicts with name, joints and (limbs) endEffectorLink.");
  m.def(
      "export_moveit_config",
      [](const std::string& robot_name, const Joints& joints, const Path& out_dir, const OptionalText& urdf_text,
         const std::optional<Path>& urdf_path) {
        py::gil_scoped_release release;
        return ex::export_moveit_config(robot_name, joints, out_dir, urdf_text, urdf_path);
      },
      py::arg("robot_name"), py::arg("joints"), py::arg("out_dir"), py::arg("urdf_text") = py::none(),
      py::arg("urdf_path") = py::none(),
      "Writes the MoveIt 2 configuration package under out_dir and returns its folder; None when nothing moves.");
  m.def(
      "generate_srdf",
      [](const std::string& robot_name, const Json& planning_groups,
         const std::vector<std::pair<std::string, std::string>>& disabled_pairs,
         const std::optional<Json>& group_states) {
        // Both conversions happen inside the try, so bad planning groups and bad group states are
        // reported alike. nlohmann::json throws out_of_range when `at` misses a key, which becomes
        // KeyError, and type_error for a value of the wrong kind: a string given as
        // planning_groups is not an array and ends as TypeError.
        try {
          return ex::generate_srdf(
              robot_name, planning_groups.get<std::vector<ex::PlanningGroup>>(), disabled_pairs,
              group_states ? group_states->get<std::vector<ex::GroupState>>() : std::vector<ex::GroupState>{});
        } catch (const nlohmann::json::out_of_range& e) {
          throw py::key_error(e.what());
        } catch (const nlohmann::json::type_error& e) {
          throw py::type_error(e.what());
        }
      },
      py::arg("robot_name"), py::arg("planning_groups"), py::arg("disabled_pairs"),
      py::arg("group_states") = py::none(),
      "The SRDF text of the planning groups (dicts), disabled pairs and optional named poses.");
}

constexpr void (*kBinders[])(py::module_&) = {bind_ros2_package, bind_mjcf,  bind_sdf,           bind_usd,
                                              bind_drake,        bind_world, bind_gazebo_config, bind_moveit,
                                              bind_humanoid_gazebo, bind_humanoid_motion};

// Which submodule holds each public name.
const char* module_of(std::string_view name) {
  // Some tests take whole names and others a fragment that related names share: "mjcf_available"
  // and "export_mjcf" both contain "mjcf", and "inject_ros2_control" contains "ros2_control".
  if (name == "export_ros2_package") return "ros2_package";
  if (name.find("mjcf") != std::string_view::npos) return "mjcf";
  if (name == "export_sdf") return "sdf";
  if (name.find("usd") != std::string_view::npos) return "usd";
  if (name.find("drake") != std::string_view::npos) return "drake";
  if (name == "export_world" || name == "WorldOptions" || name == "Obstacle") return "world";
  if (name.find("ros2_control") != std::string_view::npos) return "gazebo_config";
  // The fallback also takes names that no test recognises. A new public name from another
  // submodule needs its own test above; otherwise bind_export looks for it in moveit, the
  // attribute lookup fails and the import is undone.
  return "moveit";
}

}  // namespace

void bind_export(py::module_& m) {
  // Errors of the family cross as their Python classes.
  py::module_::import("vantorel.errors");
  // A module with `__path__` counts as a package to Python's import system. The list is empty, so
  // there is no folder to search, and the submodules are found through the sys.modules entries
  // made below.
  m.attr("__path__") = py::list();
  py::dict modules = py::module_::import("sys").attr("modules");
  std::vector<std::string> registered;
  try {
    for (std::size_t i = 0; i < std::size(kSubmodules); ++i) {
      const std::string name = kSubmodules[i][0], full = "vantorel.export." + name;
      // The ModuleType call returns a temporary object. reinterpret_borrow takes a reference of
      // its own, so the module outlives that temporary; stealing would leave `sub` with a
      // reference the temporary then gives up.
      auto sub =
          py::reinterpret_borrow<py::module_>(py::module_::import("types").attr("ModuleType")(full, kSubmodules[i][1]));
      modules[full.c_str()] = sub;
      registered.push_back(full);
      kBinders[i](sub);
      m.attr(name.c_str()) = sub;
    }
    py::list all;
    for (const std::string_view name : ex::api::PUBLIC_NAMES) {
      const std::string text(name);
      // Has to follow the loop above, which sets the submodules as attributes of the package. For
      // "export_sdf", module_of gives "sdf", and the object found there is set on the package
      // under the same name.
      m.attr(text.c_str()) = m.attr(module_of(name)).attr(text.c_str());
      all.append(text);
    }
    m.attr("__all__") = all;
  } catch (...) {
    // If a binder or a name lookup throws, the entries recorded so far are taken out of
    // sys.modules; otherwise a half-filled submodule would stay importable after the package
    // itself failed to load. The bare throw then passes on the original exception.
    for (const auto& full : registered) PyDict_DelItemString(modules.ptr(), full.c_str());
    throw;
  }
}

}  // namespace vantorel::python
