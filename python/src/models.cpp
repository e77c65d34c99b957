#include <pybind11/eigen.h>
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings.h"
#include "vantorel/models.h"
#include "vantorel/util/pytext.h"

namespace py = pybind11;
using namespace vantorel::models;

namespace {

// JointKind is a str-valued Python enum, so a member compares equal to its
// text as Python code expects; this caster converts it to and from ours.
py::object& joint_kind_class() {
  static auto* cls = new py::object();
  return *cls;
}

constexpr const char* kJointKindClass = R"PY(
import enum


class JointKind(str, enum.Enum):
    """Joint kinds; each member is its own text."""
    FIXED = "fixed"
    REVOLUTE = "revolute"
    CONTINUOUS = "continuous"
    PRISMATIC = "prismatic"
    SPHERICAL = "spherical"
    PLANAR = "planar"
    SCREW = "screw"

    def __str__(self):
        return self.value
)PY";

// Python dict <-> our JSON, through text so that floats keep their repr.
py::object json_to_python(const vantorel::Json& j) {
  return py::module_::import("json").attr("loads")(vantorel::util::json_dumps(j));
}

vantorel::Json python_to_json(const py::handle& obj) {
  const std::string text = py::module_::import("json").attr("dumps")(obj).cast<std::string>();
  return vantorel::Json::parse(text);
}

template <typename Record>
void add_json_methods(py::class_<Record>& cls) {
  cls.def("to_dict", [](const Record& r) { return json_to_python(vantorel::Json(r)); },
          "The record as a map of its fields in declaration order.");
  cls.def("to_json", [](const Record& r) { return vantorel::util::json_dumps(vantorel::Json(r)); });
  cls.def_static("from_dict", [](const py::dict& d) { return python_to_json(d).get<Record>(); });
  cls.def("__eq__", [](const Record& a, const Record& b) { return a == b; }, py::is_operator());
  cls.attr("__hash__") = py::none();
}

}  // namespace

namespace pybind11::detail {
template <>
struct type_caster<JointKind> {
  PYBIND11_TYPE_CASTER(JointKind, const_name("JointKind"));
  bool load(handle src, bool) {
    try {
      std::string text;
      if (py::isinstance(src, joint_kind_class())) text = src.attr("value").cast<std::string>();
      else if (py::isinstance<py::str>(src)) text = src.cast<std::string>();
      else return false;
      value = joint_kind_from_string(text);
      return true;
    } catch (const std::invalid_argument&) {
      return false;
    }
  }
  static handle cast(JointKind kind, return_value_policy, handle) {
    return joint_kind_class()(std::string(to_string(kind))).release();
  }
};
}  // namespace pybind11::detail

namespace vantorel::python {

void bind_models(py::module_& m) {
  py::exec(kJointKindClass, m.attr("__dict__"));
  joint_kind_class() = m.attr("JointKind");
  joint_kind_class().attr("__module__") = "vantorel.models";

  py::class_<CylinderFeature> cyl(m, "CylinderFeature");
  cyl.def(py::init<Vec3, Vec3, double, double>(), py::arg("axis_origin"), py::arg("axis_dir"), py::arg("radius"),
          py::arg("area"))
      .def_readwrite("axis_origin", &CylinderFeature::axis_origin)
      .def_readwrite("axis_dir", &CylinderFeature::axis_dir)
      .def_readwrite("radius", &CylinderFeature::radius)
      .def_readwrite("area", &CylinderFeature::area);
  add_json_methods(cyl);

  py::class_<PlaneFeature> plane(m, "PlaneFeature");
  plane.def(py::init<Vec3, Vec3, double>(), py::arg("point"), py::arg("normal"), py::arg("area"))
      .def_readwrite("point", &PlaneFeature::point)
      .def_readwrite("normal", &PlaneFeature::normal)
      .def_readwrite("area", &PlaneFeature::area);
  add_json_methods(plane);

  py::class_<SphereFeature> sphere(m, "SphereFeature");
  sphere.def(py::init<Vec3, double, double>(), py::arg("center"), py::arg("radius"), py::arg("area"))
      .def_readwrite("center", &SphereFeature::center)
      .def_readwrite("radius", &SphereFeature::radius)
      .def_readwrite("area", &SphereFeature::area);
  add_json_methods(sphere);

  py::class_<BRepFeatures> brep(m, "BRepFeatures");
  brep.def(py::init([](std::vector<CylinderFeature> c, std::vector<PlaneFeature> p, std::vector<SphereFeature> s) {
             return BRepFeatures{std::move(c), std::move(p), std::move(s)};
           }),
           py::arg("cylinders") = std::vector<CylinderFeature>{}, py::arg("planes") = std::vector<PlaneFeature>{},
           py::arg("spheres") = std::vector<SphereFeature>{})
      .def_readwrite("cylinders", &BRepFeatures::cylinders)
      .def_readwrite("planes", &BRepFeatures::planes)
      .def_readwrite("spheres", &BRepFeatures::spheres);
  add_json_methods(brep);

  py::class_<PartMesh> mesh(m, "PartMesh");
  mesh.def(py::init([](std::string name, Vertices vertices, std::optional<Faces> faces) {
             return PartMesh{std::move(name), std::move(vertices), std::move(faces)};
           }),
           py::arg("name"), py::arg("vertices"), py::arg("faces"))
      .def_readwrite("name", &PartMesh::name)
      .def_readwrite("vertices", &PartMesh::vertices)
      .def_readwrite("faces", &PartMesh::faces)
      .def_readwrite("visual_path", &PartMesh::visual_path)
      .def_readwrite("visual_vertices", &PartMesh::visual_vertices)
      .def_readwrite("visual_faces", &PartMesh::visual_faces)
      .def_readwrite("collision_paths", &PartMesh::collision_paths)
      .def_readwrite("color", &PartMesh::color)
      .def_readwrite("density", &PartMesh::density)
      .def_readwrite("mass", &PartMesh::mass)
      .def_readwrite("is_watertight", &PartMesh::is_watertight)
      .def_readwrite("brep", &PartMesh::brep)
      .def_readwrite("merged_from", &PartMesh::merged_from)
      .def_readwrite("assembly_path", &PartMesh::assembly_path)
      .def_property_readonly("num_triangles", &PartMesh::num_triangles);
  add_json_methods(mesh);

  py::class_<AssemblyPart> part(m, "AssemblyPart");
  part.def(py::init([](PartMesh mesh_, int parent_index) { return AssemblyPart{std::move(mesh_), parent_index}; }),
           py::arg("mesh"), py::arg("parent_index") = -1)
      .def_readwrite("mesh", &AssemblyPart::mesh)
      .def_readwrite("parent_index", &AssemblyPart::parent_index);
  add_json_methods(part);

  py::class_<JointPrediction> joint(m, "JointPrediction");
  joint
      .def(py::init([](std::string parent, std::string child, JointKind kind, std::optional<Vec3> axis,
                       Vec3 origin_xyz, Vec3 origin_rpy, std::optional<std::pair<double, double>> limits,
                       std::optional<std::string> limits_source, std::optional<bool> actuated, double confidence,
                       std::string source, std::optional<std::pair<std::string, double>> mimic,
                       std::optional<double> screw_lead, bool is_loop) {
             return JointPrediction{std::move(parent), std::move(child), kind, axis, origin_xyz, origin_rpy, limits,
                                    std::move(limits_source), actuated, confidence, std::move(source),
                                    std::move(mimic), screw_lead, is_loop};
           }),
           py::arg("parent"), py::arg("child"), py::arg("kind") = JointKind::FIXED, py::arg("axis") = py::none(),
           py::arg("origin_xyz") = Vec3(Vec3::Zero()), py::arg("origin_rpy") = Vec3(Vec3::Zero()),
           py::arg("limits") = py::none(), py::arg("limits_source") = py::none(), py::arg("actuated") = py::none(),
           py::arg("confidence") = 1.0, py::arg("source") = "default", py::arg("mimic") = py::none(),
           py::arg("screw_lead") = py::none(), py::arg("is_loop") = false)
      .def_readwrite("parent", &JointPrediction::parent)
      .def_readwrite("child", &JointPrediction::child)
      .def_readwrite("kind", &JointPrediction::kind)
      .def_readwrite("axis", &JointPrediction::axis)
      .def_readwrite("origin_xyz", &JointPrediction::origin_xyz)
      .def_readwrite("origin_rpy", &JointPrediction::origin_rpy)
      .def_readwrite("limits", &JointPrediction::limits)
      .def_readwrite("limits_source", &JointPrediction::limits_source)
      .def_readwrite("actuated", &JointPrediction::actuated)
      .def_readwrite("confidence", &JointPrediction::confidence)
      .def_readwrite("source", &JointPrediction::source)
      .def_readwrite("mimic", &JointPrediction::mimic)
      .def_readwrite("screw_lead", &JointPrediction::screw_lead)
      .def_readwrite("is_loop", &JointPrediction::is_loop);
  add_json_methods(joint);

  py::class_<ConversionResult> result(m, "ConversionResult");
  result
      .def(py::init([](std::string robot_name, Path urdf_path, Path mesh_dir, int num_links, int num_joints) {
             return ConversionResult{std::move(robot_name), std::move(urdf_path), std::move(mesh_dir), num_links,
                                     num_joints};
           }),
           py::arg("robot_name"), py::arg("urdf_path"), py::arg("mesh_dir"), py::arg("num_links"),
           py::arg("num_joints"))
      .def_readwrite("robot_name", &ConversionResult::robot_name)
      .def_readwrite("urdf_path", &ConversionResult::urdf_path)
      .def_readwrite("mesh_dir", &ConversionResult::mesh_dir)
      .def_readwrite("num_links", &ConversionResult::num_links)
      .def_readwrite("num_joints", &ConversionResult::num_joints)
      .def_readwrite("validation_warnings", &ConversionResult::validation_warnings)
      .def_readwrite("joints", &ConversionResult::joints)
      .def_readwrite("loop_joints", &ConversionResult::loop_joints)
      .def_readwrite("sdf_path", &ConversionResult::sdf_path)
      .def_readwrite("usd_path", &ConversionResult::usd_path)
      .def_readwrite("mjcf_path", &ConversionResult::mjcf_path)
      .def_readwrite("drake_path", &ConversionResult::drake_path)
      .def_readwrite("ros2_package_path", &ConversionResult::ros2_package_path)
      .def_readwrite("world_path", &ConversionResult::world_path)
      .def_readwrite("moveit_config_path", &ConversionResult::moveit_config_path)
      .def("format_paths", [](const ConversionResult& r) {
        py::dict out;
        for (const auto& [id, path] : r.format_paths()) out[py::str(id)] = path;
        return out;
      });
  add_json_methods(result);
}

}  // namespace vantorel::python
