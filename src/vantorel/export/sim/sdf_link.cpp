#include "vantorel/export/sim/sdf_link.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "vantorel/assemble/visual_meshes.h"
#include "vantorel/export/number_text.h"
#include "vantorel/util/file_names.h"
#include "vantorel/xml/writer.h"

namespace vantorel::exporters::sdf_detail {

namespace fs = std::filesystem;
using models::Vec3;

namespace {

void add_mesh(xml::Element& geometry, const std::string& uri) {
  xml::Element& mesh = xml::add_child(geometry, "mesh");
  xml::add_child(mesh, "uri", uri);
}

bool lies_directly_in(const fs::path& file, const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  const fs::path parent = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  return fs::equivalent(parent, dir, ec) && !ec;
}

double dimension(const models::PrimitiveCollision& prim, std::size_t i, const char* what) {
  if (prim.dims.size() <= i) {
    throw std::invalid_argument("a " + prim.shape + " collision primitive needs its " + what + " (dims[" +
                                std::to_string(i) + "]), got " + std::to_string(prim.dims.size()) + " value(s)");
  }
  return prim.dims[i];
}

}  // namespace

void emit_inertial(xml::Element& link, const models::PartMesh& part, const Vec3& fo,
                   const MassPropertiesFn& mass_properties) {
  const inertia::MassProperties mp = mass_properties(part);
  xml::Element& inertial = xml::add_child(link, "inertial");
  xml::add_child(inertial, "pose", pose_text(mp.com - fo));
  xml::add_child(inertial, "mass", general9(mp.mass));
  xml::Element& tensor = xml::add_child(inertial, "inertia");
  const auto& t = mp.inertia;
  const double diagonal = std::max({std::abs(t.ixx()), std::abs(t.iyy()), std::abs(t.izz())});
  // A product is written beside the diagonal; what a sum leaves of a zero
  // one (1e-22 beside 1e-6) is 0.
  for (const auto& [name, value, scale] :
       {std::tuple{"ixx", t.ixx(), 0.0}, std::tuple{"ixy", t.ixy(), diagonal}, std::tuple{"ixz", t.ixz(), diagonal},
        std::tuple{"iyy", t.iyy(), 0.0}, std::tuple{"iyz", t.iyz(), diagonal}, std::tuple{"izz", t.izz(), 0.0}}) {
    xml::add_child(tensor, name, general9_beside(value, scale));
  }
}

std::string visual_reference(models::PartMesh& part, const std::string& link_name, const fs::path& mesh_dir) {
  if (part.visual_path && lies_directly_in(*part.visual_path, mesh_dir)) return assemble::rel(*part.visual_path);
  return assemble::write_visual_mesh(part, link_name, mesh_dir);
}

void emit_material(xml::Element& visual, const std::optional<models::Rgba>& color) {
  if (!color) return;
  models::Rgba c = *color;
  for (double& v : c) v = std::clamp(v, 0.0, 1.0);
  const auto text = [](std::initializer_list<double> values) {
    std::string out;
    for (const double v : values) out += (out.empty() ? "" : " ") + general4(v);
    return out;
  };
  xml::Element& material = xml::add_child(visual, "material");
  xml::add_child(material, "ambient", text({c[0] * 0.4, c[1] * 0.4, c[2] * 0.4, c[3]}));
  xml::add_child(material, "diffuse", text({c[0], c[1], c[2], c[3]}));
  xml::add_child(material, "specular", "0.1 0.1 0.1 1");
}

void emit_primitive(xml::Element& geometry, const models::PrimitiveCollision& prim) {
  if (prim.shape == "box") {
    xml::Element& box = xml::add_child(geometry, "box");
    xml::add_child(box, "size", vector_text(prim.dims));
  } else if (prim.shape == "cylinder") {
    const double radius = dimension(prim, 0, "radius");
    const double length = dimension(prim, 1, "length");
    xml::Element& cylinder = xml::add_child(geometry, "cylinder");
    xml::add_child(cylinder, "radius", general9(radius));
    xml::add_child(cylinder, "length", general9(length));
  } else if (prim.shape == "sphere") {
    const double radius = dimension(prim, 0, "radius");
    xml::Element& sphere = xml::add_child(geometry, "sphere");
    xml::add_child(sphere, "radius", general9(radius));
  } else {
    throw std::invalid_argument("unknown primitive shape: '" + prim.shape + "'");
  }
}

void emit_visual_collision(xml::Element& link, models::PartMesh& part, const std::string& link_name, const Vec3& fo,
                           const fs::path& mesh_dir, const std::string& file_stem) {
  const std::string uri = visual_reference(part, file_stem.empty() ? util::safe_file_stem(link_name) : file_stem, mesh_dir);
  {
    xml::Element& visual = xml::add_child(link, "visual", {{"name", link_name + "_visual"}});
    xml::add_child(visual, "pose", pose_text(-fo));
    add_mesh(xml::add_child(visual, "geometry"), uri);
    emit_material(visual, part.color);
  }
  const auto collision = [&](std::size_t k, const std::string& pose) -> xml::Element& {
    xml::Element& c = xml::add_child(link, "collision", {{"name", link_name + "_collision_" + std::to_string(k)}});
    xml::add_child(c, "pose", pose);
    return xml::add_child(c, "geometry");
  };
  if (!part.collision_primitives.empty()) {
    for (std::size_t k = 0; k < part.collision_primitives.size(); ++k) {
      const models::PrimitiveCollision& prim = part.collision_primitives[k];
      emit_primitive(collision(k, pose_text(prim.xyz - fo, prim.rpy)), prim);
    }
    return;
  }
  for (std::size_t k = 0; k < part.collision_paths.size(); ++k) {
    add_mesh(collision(k, pose_text(-fo)), assemble::rel(part.collision_paths[k]));
  }
}

}  // namespace vantorel::exporters::sdf_detail
