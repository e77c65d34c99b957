/*
 * Registers the library's shared records with pybind11 and converts joint kinds between C++ and a
 * Python string enum. bind_models runs the enum's source in the module it is given, keeps the
 * resulting class in one process-wide slot, then registers the records. The JointKind caster reads
 * that slot in both directions, so the slot must be filled before a joint kind crosses. Other
 * values go through the included casters for matrices, containers, paths and Json, which must be
 * visible here because a binding picks its caster when its template is compiled.
 */
#include <pybind11/eigen.h>
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <string>
#include <vector>

#include "bindings.h"
#include "json_caster.h"
#include "record_binding.h"
#include "vantorel/models.h"
#include "vantorel/util/pytext.h"

namespace py = pybind11;
using namespace vantorel::models;
using vantorel::python::RecordBinding;

namespace {

// JointKind is a str-valued Python enum, so a member compares equal to its
// text as Python code expects; this caster converts it to and from ours.
py::object& joint_kind_class() {
  // Allocated once and not deleted: a static py::object would drop its reference at process exit,
  // when the interpreter may already be gone. The slot starts as a null handle until bind_models
  // sets it, and a later run of bind_models replaces the class.
  static auto* cls = new py::object();
  return *cls;
}

// Written in Python: the JointKind enum, a str-valued enum as Python code
// expects.
constexpr const char* kJointKindEnum = R"PY(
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

}  // namespace

namespace pybind11::detail {
// Must stand before the bindings below: they have to see this specialisation when they are
// compiled, or pybind11 would treat JointKind as a registered class, which it is not.
template <>
struct type_caster<JointKind> {
  // Declares the member `value` that load fills, so JointKind must be default-constructible, and
  // sets the type name shown in Python signatures.
  PYBIND11_TYPE_CASTER(JointKind, const_name("JointKind"));
  bool load(handle src, bool) {
    try {
      std::string text;
      // A member and its plain text take the same path: JointKind.SCREW and "screw" both reach
      // joint_kind_from_string as "screw". Other objects, None and numbers included, give false,
      // so pybind11 tries the next overload and finally raises TypeError.
      if (py::isinstance(src, joint_kind_class())) text = src.attr("value").cast<std::string>();
      else if (py::isinstance<py::str>(src)) text = src.cast<std::string>();
      else return false;
      value = joint_kind_from_string(text);
      return true;
    } catch (const std::invalid_argument&) {
      // Text rejected with invalid_argument counts as a failed conversion, so a bad argument ends
      // in TypeError; an escaping invalid_argument would become ValueError instead.
      return false;
    }
  }
  // Calling an Enum class with a value looks up the existing member, so equal kinds arrive as the
  // same object and `is` tests work. The text from to_string must be one of the values in the enum
  // source above; a kind added in C++ alone would raise ValueError here.
  static handle cast(JointKind kind, return_value_policy, handle) {
    return joint_kind_class()(std::string(to_string(kind))).release();
  }
};
}  // namespace pybind11::detail

namespace vantorel::python {

// The dictionary of m serves as the globals of the enum source, so the class lands in the module
// directly. The order is enum, slot, records: converting a joint kind needs the slot.
void bind_models(py::module_& m) {
  py::exec(kJointKindEnum, m.attr("__dict__"));
  joint_kind_class() = m.attr("JointKind");
  // pickle finds a class by its __module__ and name, so this has to be the path it can be imported
  // from.
  joint_kind_class().attr("__module__") = "vantorel.models";

  // Smaller records come first and ConversionResult last. pybind11 writes a class's Python name
  // into a signature only if the class is already registered, and the C++ name otherwise, so a
  // record used by another belongs above it.
  RecordBinding<CylinderFeature>(m, "CylinderFeature")
      .field("axis_origin", &CylinderFeature::axis_origin)
      .field("axis_dir", &CylinderFeature::axis_dir)
      .field("radius", &CylinderFeature::radius)
      .field("area", &CylinderFeature::area)
      .finish(4);

  RecordBinding<PlaneFeature>(m, "PlaneFeature")
      .field("point", &PlaneFeature::point)
      .field("normal", &PlaneFeature::normal)
      .field("area", &PlaneFeature::area)
      .finish(3);

  RecordBinding<SphereFeature>(m, "SphereFeature")
      .field("center", &SphereFeature::center)
      .field("radius", &SphereFeature::radius)
      .field("area", &SphereFeature::area)
      .finish(3);

  RecordBinding<BRepFeatures>(m, "BRepFeatures")
      .field("cylinders", &BRepFeatures::cylinders)
      .field("planes", &BRepFeatures::planes)
      .field("spheres", &BRepFeatures::spheres)
      .finish(0);

  RecordBinding<VisualComponent>(m, "VisualComponent")
      .field("name", &VisualComponent::name)
      .field("vertices", &VisualComponent::vertices)
      .field("faces", &VisualComponent::faces)
      .field("color", &VisualComponent::color)
      .finish(3);

  RecordBinding<PrimitiveCollision>(m, "PrimitiveCollision")
      .field("shape", &PrimitiveCollision::shape)
      .field("dims", &PrimitiveCollision::dims)
      .field("xyz", &PrimitiveCollision::xyz)
      .field("rpy", &PrimitiveCollision::rpy)
      .finish(2);

  // num_triangles comes from a method rather than a data member, so it is added to the class after
  // finish, as a property without a setter.
  RecordBinding<PartMesh>(m, "PartMesh")
      .field("name", &PartMesh::name)
      .field("vertices", &PartMesh::vertices)
      .field("faces", &PartMesh::faces)
      .field("visual_path", &PartMesh::visual_path)
      .field("visual_vertices", &PartMesh::visual_vertices)
      .field("visual_faces", &PartMesh::visual_faces)
      .field("visual_components", &PartMesh::visual_components)
      .field("collision_paths", &PartMesh::collision_paths)
      .field("collision_primitives", &PartMesh::collision_primitives)
      .field("color", &PartMesh::color)
      .field("density", &PartMesh::density)
      .field("mass", &PartMesh::mass)
      .field("is_watertight", &PartMesh::is_watertight)
      .field("brep", &PartMesh::brep)
      .field("merged_from", &PartMesh::merged_from)
      .field("assembly_path", &PartMesh::assembly_path)
      .finish(3)
      .def_property_readonly("num_triangles", &PartMesh::num_triangles);

  RecordBinding<PortFrame>(m, "PortFrame")
      .field("name", &PortFrame::name)
      .field("parent", &PortFrame::parent)
      .field("xyz", &PortFrame::xyz)
      .field("rpy", &PortFrame::rpy)
      .finish(2);

  RecordBinding<AssemblyPart>(m, "AssemblyPart")
      .field("mesh", &AssemblyPart::mesh)
      .field("parent_index", &AssemblyPart::parent_index)
      .finish(1);

  // kind crosses through the JointKind caster above: assigning "revolute" reads back as
  // JointKind.REVOLUTE.
  RecordBinding<JointPrediction>(m, "JointPrediction")
      .field("parent", &JointPrediction::parent)
      .field("child", &JointPrediction::child)
      .field("kind", &JointPrediction::kind)
      .field("axis", &JointPrediction::axis)
      .field("origin_xyz", &JointPrediction::origin_xyz)
      .field("origin_rpy", &JointPrediction::origin_rpy)
      .field("limits", &JointPrediction::limits)
      .field("limits_source", &JointPrediction::limits_source)
      .field("actuated", &JointPrediction::actuated)
      .field("confidence", &JointPrediction::confidence)
      .field("source", &JointPrediction::source)
      .field("mimic", &JointPrediction::mimic)
      .field("screw_lead", &JointPrediction::screw_lead)
      .field("is_loop", &JointPrediction::is_loop)
      .finish(2);

  RecordBinding<ConversionResult>(m, "ConversionResult")
      .field("robot_name", &ConversionResult::robot_name)
      .field("urdf_path", &ConversionResult::urdf_path)
      .field("mesh_dir", &ConversionResult::mesh_dir)
      .field("num_links", &ConversionResult::num_links)
      .field("num_joints", &ConversionResult::num_joints)
      .field("validation_warnings", &ConversionResult::validation_warnings)
      .field("inertia_quality", &ConversionResult::inertia_quality)
      .field("joints", &ConversionResult::joints)
      .field("sim_report", &ConversionResult::sim_report)
      .field("sim_repair", &ConversionResult::sim_repair)
      .field("loop_joints", &ConversionResult::loop_joints)
      .field("sdf_path", &ConversionResult::sdf_path)
      .field("usd_path", &ConversionResult::usd_path)
      .field("mjcf_path", &ConversionResult::mjcf_path)
      .field("drake_path", &ConversionResult::drake_path)
      .field("ros2_package_path", &ConversionResult::ros2_package_path)
      .field("world_path", &ConversionResult::world_path)
      .field("moveit_config_path", &ConversionResult::moveit_config_path)
      .field("sensors", &ConversionResult::sensors)
      .field("roundtrip", &ConversionResult::roundtrip)
      .field("template_report", &ConversionResult::template_report)
      .field("simspec", &ConversionResult::simspec)
      .field("drive_pairs", &ConversionResult::drive_pairs)
      .field("vlm_report", &ConversionResult::vlm_report)
      .field("schema_report", &ConversionResult::schema_report)
      .field("role_report", &ConversionResult::role_report)
      .field("warm_start", &ConversionResult::warm_start)
      .field("cut_planes", &ConversionResult::cut_planes)
      .field("mobility_report", &ConversionResult::mobility_report)
      .field("ports", &ConversionResult::ports)
      .field("dropped_parts", &ConversionResult::dropped_parts)
      .field("orientation", &ConversionResult::orientation)
      .field("renamed", &ConversionResult::renamed)
      .field("gate", &ConversionResult::gate)
      .field("cut_apart", &ConversionResult::cut_apart)
      .finish(5)
      .def("format_paths", [](const ConversionResult& r) {
        // Builds a new dict on each call, so changing it leaves the record alone. Entries keep the
        // order in which format_paths yields them.
        py::dict out;
        for (const auto& [id, path] : r.format_paths()) out[py::str(id)] = path;
        return out;
      });

}

}  // namespace vantorel::python
