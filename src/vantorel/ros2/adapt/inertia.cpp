/*
 * Recomputes the inertial block of links that carry a mesh, after the tree has been rescaled. For
 * each such link it loads the mesh, derives the density from the stated mass and the volume before
 * the rescale, computes mass properties at the present size, and writes them in the link's frame.
 * The mesh scales in the tree must already include the factors passed in, since the earlier size
 * is found by dividing them out. A link without a mesh, or whose mesh cannot be resolved or
 * loaded, keeps the block it has.
 */
#include "vantorel/ros2/adapt/inertia.h"

#include <Eigen/Dense>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "vantorel/inertia/mass_properties.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/ros2/adapt/rescale.h"
#include "vantorel/ros2/model/prepare.h"
#include "vantorel/ros2/model_from_urdf/joint_reader.h"
#include "vantorel/ros2/model_from_urdf/link_transforms.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/xml/writer.h"

namespace vantorel::ros2::adapt {
namespace {

namespace fs = std::filesystem;

// Both pointers are borrowed from the link's own children. They are read before write_inertial
// runs, which may add a child to that same list.
struct Found {
  const xml::Element* holder = nullptr;  // the <visual> or <collision>
  const xml::Element* mesh = nullptr;
};

// Holders with a primitive shape are passed over, so a mesh in the second <visual> is still found.
// Both pointers are null when there is none.
Found first_mesh(const xml::Element& link, std::string_view kind) {
  for (const xml::Element& holder : link.children) {
    if (holder.tag != kind) continue;
    const xml::Element* geometry = holder.find("geometry");
    const xml::Element* mesh = geometry != nullptr ? geometry->find("mesh") : nullptr;
    if (mesh != nullptr) return {&holder, mesh};
  }
  return {};
}

// A missing or empty attribute means 1 1 1, and a single number applies to all axes. Any other
// count throws, and the caller lets that through, so the whole adaptation stops.
Eigen::Vector3d scale_of(const xml::Element& mesh) {
  const std::string* text = mesh.get("scale");
  std::vector<double> v;
  std::istringstream words(text != nullptr && !text->empty() ? *text : std::string("1 1 1"));
  for (std::string word; words >> word;) v.push_back(util::py_float(word));
  if (v.size() == 1) return Eigen::Vector3d::Constant(v[0]);
  if (v.size() == 3) return {v[0], v[1], v[2]};
  throw std::invalid_argument("a mesh scale needs one or three numbers, got '" + (text ? *text : "") + "'");
}

// A missing, unreadable, zero or negative mass counts as not stated; the caller then leaves the
// density of the part at its default.
std::optional<double> stated_mass(const xml::Element& link) {
  const xml::Element* inertial = link.find("inertial");
  const xml::Element* mass = inertial != nullptr ? inertial->find("mass") : nullptr;
  if (mass == nullptr) return std::nullopt;
  const std::string* value = mass->get("value");
  const std::optional<double> m = util::parse_py_float(value != nullptr ? *value : "0");
  return m && *m > 0.0 ? m : std::nullopt;
}

// Scales a copy of the vertices, because the loaded mesh is shared by every link that names the
// same file, each with its own scale.
models::PartMesh part_of(const std::string& name, const mesh::TriMesh& loaded, const Eigen::Vector3d& scale) {
  models::PartMesh part;
  part.name = name;
  part.vertices = loaded.vertices;
  for (int axis = 0; axis < 3; ++axis) part.vertices.col(axis) *= scale[axis];
  part.faces = loaded.faces;
  return part;
}

// Reuses the first inertial block so that it keeps its place in the link. The old children are
// dropped as a whole: an old rpy left behind would turn the new tensor, which is given in link
// axes.
void write_inertial(xml::Element& link, const Eigen::Vector3d& com, double mass, const Eigen::Matrix3d& tensor) {
  xml::Element* inertial = nullptr;
  for (xml::Element& c : link.children) {
    if (c.tag == "inertial") {
      inertial = &c;
      break;
    }
  }
  if (inertial == nullptr) inertial = &xml::add_child(link, "inertial");
  inertial->children.clear();
  const double xyz[] = {com.x(), com.y(), com.z()};
  xml::add_child(*inertial, "origin", {{"xyz", numbers_text(xyz)}, {"rpy", "0 0 0"}});
  xml::add_child(*inertial, "mass", {{"value", util::format_general(mass, 6)}});
  const auto g = [](double v) { return util::format_general(v, 6); };
  xml::add_child(*inertial, "inertia",
                 {{"ixx", g(tensor(0, 0))}, {"ixy", g(tensor(0, 1))}, {"ixz", g(tensor(0, 2))},
                  {"iyy", g(tensor(1, 1))}, {"iyz", g(tensor(1, 2))}, {"izz", g(tensor(2, 2))}});
}

}  // namespace

void recompute_scaled_inertia(xml::Element& root, const model_from_urdf::MeshSearch& search,
                              std::span<const double> rescale) {
  if (rescale.size() != 3) throw std::invalid_argument("a rescale needs three factors");
  const Eigen::Vector3d factors(rescale[0], rescale[1], rescale[2]);
  std::map<fs::path, std::optional<mesh::TriMesh>> loaded;  // each file once per call
  for (xml::Element& link : root.children) {
    if (link.tag != "link") continue;
    Found found = first_mesh(link, "visual");
    if (found.mesh == nullptr) found = first_mesh(link, "collision");
    if (found.mesh == nullptr) continue;
    const std::string* filename = found.mesh->get("filename");
    const std::optional<fs::path> file =
        model_from_urdf::resolve_mesh_path(filename != nullptr ? *filename : "", search);
    if (!file) continue;
    // An empty slot is stored first and stays empty when loading fails, so a broken file is tried
    // only once and later links naming it are skipped too.
    auto [slot, fresh] = loaded.try_emplace(*file);
    if (fresh) {
      try {
        slot->second = mesh::load_mesh(*file);
      } catch (const std::exception&) {
        slot->second.reset();
      }
    }
    if (!slot->second) continue;
    const Eigen::Vector3d scale = scale_of(*found.mesh);
    const std::string* name_attr = link.get("name");
    const std::string name = name_attr != nullptr ? *name_attr : "";
    models::PartMesh scaled = part_of(name, *slot->second, scale);
    if (const std::optional<double> mass = stated_mass(link)) {
      // With a scale of 0.002 and a factor of 2 the earlier scale is 0.001. A 2 kg box of 0.6 x
      // 0.3 x 0.1 m has a volume of 0.018 and a density of about 111; at twice the size, 0.144 x
      // 111 gives 16 kg.
      models::PartMesh before = part_of(name, *slot->second, scale.cwiseQuotient(factors));
      before.mass = *mass;
      const double volume = inertia::compute_mass_properties(before).volume;
      // A mesh with next to no volume, such as a flat sheet, would yield an enormous density, so
      // the default is kept instead.
      if (volume > 1e-9) scaled.density = *mass / volume;
    }
    const inertia::MassProperties props = inertia::compute_mass_properties(scaled);
    // The mesh sits in its holder's frame; the inertial frame is the link's.
    const xml::Element* origin = found.holder->find("origin");
    const std::vector<double> xyz = model_from_urdf::floats(origin ? origin->get("xyz") : nullptr, 3);
    const std::vector<double> rpy = model_from_urdf::floats(origin ? origin->get("rpy") : nullptr, 3);
    const model_from_urdf::Transform t =
        model_from_urdf::origin_transform({xyz[0], xyz[1], xyz[2]}, {rpy[0], rpy[1], rpy[2]});
    const Eigen::Matrix3d r = t.topLeftCorner<3, 3>();
    const auto& c = props.inertia;
    Eigen::Matrix3d tensor;
    tensor << c.ixx(), c.ixy(), c.ixz(), c.ixy(), c.iyy(), c.iyz(), c.ixz(), c.iyz(), c.izz();
    // The inertial origin is the centre of mass, so the holder's offset moves that point only,
    // while the tensor is just rotated into link axes.
    write_inertial(link, r * props.com + t.topRightCorner<3, 1>(), props.mass, r * tensor * r.transpose());
  }
}

}  // namespace vantorel::ros2::adapt
