#include "vantorel/validate/model_input.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include <Eigen/Eigenvalues>

#include "vantorel/corpus/urdf_model.h"
#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/corpus/values.h"
#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/file_names.h"
#include "vantorel/util/files.h"
#include "vantorel/util/parallel.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/xml/element_tree.h"
#include "vantorel/xml/writer.h"

namespace vantorel::validate {
namespace {

namespace fs = std::filesystem;
using xml::Element;

// MuJoCo 2.2.2 refuses a mesh of more triangles, or of less volume (it
// counts volume about the vertices' centre, with a margin here).
constexpr mesh::Index kMostTriangles = 200000;
constexpr double kLeastVolume = 1e-12;
// A flat mesh becomes a slab this thick, metres.
constexpr double kSlabThickness = 1e-4;

struct Document {
  Element root;
  Element* robot = nullptr;
  fs::path folder;
};

Element* child_named(Element& parent, std::string_view tag) {
  for (Element& child : parent.children) {
    if (child.tag == tag) return &child;
  }
  return nullptr;
}

void set_attribute(Element& element, const std::string& name, const std::string& value) {
  for (auto& [key, current] : element.attributes) {
    if (key == name) {
      current = value;
      return;
    }
  }
  element.attributes.emplace_back(name, value);
}

void drop_attribute(Element& element, std::string_view name) {
  std::erase_if(element.attributes, [&](const auto& a) { return a.first == name; });
}

Document read_document(const fs::path& urdf) {
  corpus::ParsedRobot parsed;
  std::optional<corpus::UrdfDocument> doc = corpus::read_urdf_document(urdf, parsed);
  if (!doc) throw ModelInputError("cannot read the URDF '" + urdf.filename().string() + "': " + *parsed.error);
  Document out{std::move(doc->document), nullptr, urdf.parent_path()};
  out.robot = out.root.tag == "robot" ? &out.root : child_named(out.root, "robot");
  return out;
}

// MuJoCo reads a URDF's visuals as nothing; their meshes need not be found.
void strip_visuals(Element& robot) {
  for (Element& link : robot.children) {
    if (link.tag == "link") std::erase_if(link.children, [](const Element& e) { return e.tag == "visual"; });
  }
}

// The compiler settings go into the URDF's <mujoco> element, created as the
// robot's first child when there is none; settings of its own stay.
void set_compiler(Element& robot, const xml::Attributes& settings) {
  Element* mujoco = child_named(robot, "mujoco");
  if (mujoco == nullptr) {
    robot.children.insert(robot.children.begin(), Element("mujoco"));
    mujoco = &robot.children.front();
  }
  Element* compiler = child_named(*mujoco, "compiler");
  if (compiler == nullptr) compiler = &xml::add_child(*mujoco, "compiler");
  for (const auto& [name, value] : settings) set_attribute(*compiler, name, value);
}

// MuJoCo 2.2 sizes its work stack by the degrees of freedom alone, about
// 5 (500 + dofs)^2 numbers, while the collision pass of its compile takes a
// table of bodies^2 / 2 body pairs from it: a robot of some 1,500 links and
// few joints is refused ("engine error: Stack overflow"), welded or not.
// Past this many links the stack is sized for both; below it MuJoCo's own
// size always has the room.
constexpr std::size_t kLinksOnMuJoCosStack = 1000;

std::size_t degrees_of_freedom(const std::string& type) {
  if (type == "fixed") return 0;
  if (type == "planar") return 3;
  if (type == "floating") return 6;
  return 1;
}

void size_stack_for_links(Element& robot) {
  std::size_t links = 0;
  std::size_t dofs = 6;  // the root, were it free
  for (const Element& e : robot.children) {
    if (e.tag == "link") ++links;
    const std::string* type = e.tag == "joint" ? e.get("type") : nullptr;
    if (type != nullptr) dofs += degrees_of_freedom(*type);
  }
  if (links <= kLinksOnMuJoCosStack) return;
  Element* mujoco = child_named(robot, "mujoco");
  if (mujoco == nullptr) return;
  Element* size = child_named(*mujoco, "size");
  if (size == nullptr) size = &xml::add_child(*mujoco, "size");
  if (size->get("nstack") != nullptr) return;  // the robot's own stands
  // Its own constraint rows count where it sets them; MuJoCo takes -1 (or
  // none) for its default of 500.
  const double rows = corpus::floats(size->get("njmax"), 1, -1.0)[0];
  const auto constraints = static_cast<std::size_t>(rows >= 0.0 && rows <= 1e6 ? rows : 500.0);
  const std::size_t own = 5 * (constraints + dofs) * (constraints + dofs) + 64 * links;
  const std::size_t pairs = (links + 1) * (links + 2) / 2;  // with the world
  const std::size_t most = static_cast<std::size_t>(std::numeric_limits<int>::max());
  set_attribute(*size, "nstack", std::to_string(std::min(own + pairs, most)));
}

std::string read_bytes(const fs::path& path) {
  try {
    return util::read_text_file(path);
  } catch (const std::filesystem::filesystem_error&) {
    throw ModelInputError("cannot read the mesh file '" + path.filename().string() + "'");
  }
}

// A collision mesh reference of the copy: its link, its <mesh> element.
struct MeshUse {
  std::string link;
  Element* collision_parent;  // the link element
  std::size_t collision_index;
  Element* mesh;
};

std::vector<MeshUse> collision_meshes(Element& robot) {
  std::vector<MeshUse> uses;
  for (Element& link : robot.children) {
    if (link.tag != "link") continue;
    const std::string* name = link.get("name");
    for (std::size_t i = 0; i < link.children.size(); ++i) {
      Element& collision = link.children[i];
      if (collision.tag != "collision") continue;
      Element* geometry = child_named(collision, "geometry");
      Element* mesh = geometry != nullptr ? child_named(*geometry, "mesh") : nullptr;
      if (mesh != nullptr) uses.push_back(MeshUse{name ? *name : "", &link, i, mesh});
    }
  }
  return uses;
}

// Removes the listed collision elements (link, index), listed in document order.
void drop_collisions(const std::vector<std::pair<Element*, std::size_t>>& dropped) {
  for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
    it->first->children.erase(it->first->children.begin() + static_cast<std::ptrdiff_t>(it->second));
  }
}

fs::path resolved_file(const MeshUse& use, const fs::path& folder) {
  const std::string* name = use.mesh->get("filename");
  const std::string text = name ? *name : "";
  const std::optional<fs::path> file = resolve_mesh(text, folder);
  if (!file || !fs::is_regular_file(*file)) {
    throw ModelInputError("collision mesh '" + text + "' of link '" + use.link +
                          "' is not a file inside the URDF's folder");
  }
  return *file;
}

bool is_binary_stl(const std::string& bytes) {
  if (bytes.size() < mesh::STL_HEADER_BYTES) return false;
  std::uint32_t count = 0;
  std::memcpy(&count, bytes.data() + 80, sizeof count);
  return count > 0 && bytes.size() == mesh::STL_HEADER_BYTES + mesh::STL_FACET_BYTES * std::uint64_t{count};
}

double volume_about_centre(const mesh::TriMesh& m) {
  if (m.num_vertices() == 0) return 0.0;
  const mesh::Vec3 centre = m.vertices.colwise().mean();
  double six_volume = 0.0;
  for (mesh::Index f = 0; f < m.num_faces(); ++f) {
    const mesh::Vec3 a = m.vertices.row(m.faces(f, 0)).transpose() - centre;
    const mesh::Vec3 b = m.vertices.row(m.faces(f, 1)).transpose() - centre;
    const mesh::Vec3 c = m.vertices.row(m.faces(f, 2)).transpose() - centre;
    six_volume += a.dot(b.cross(c));
  }
  return six_volume / 6.0;
}

// Whether MuJoCo 2.2.2 takes the mesh at this scale without building its
// hull: not too many triangles, and some volume.
bool mujoco_takes(const mesh::TriMesh& m, const std::vector<double>& scale) {
  const double scale_volume = std::abs(scale[0] * scale[1] * scale[2]);
  return m.num_faces() <= kMostTriangles && std::abs(volume_about_centre(m)) * scale_volume >= kLeastVolume;
}

// The hull of the points, or of a slab around them when they are flat;
// MeshError when they span no area.
mesh::TriMesh solid_hull(const mesh::Points& points) {
  try {
    mesh::TriMesh hull = mesh::convex_hull(points);
    if (std::abs(mesh::signed_volume(hull)) >= kLeastVolume) return hull;
  } catch (const mesh::MeshError&) {
  }
  const mesh::Vec3 centre = points.colwise().mean();
  const mesh::Points centred = points.rowwise() - centre.transpose();
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(centred.transpose() * centred);
  const mesh::Vec3 normal = solver.eigenvectors().col(0);
  mesh::Points slab(2 * points.rows(), 3);
  slab.topRows(points.rows()) = points.rowwise() + (0.5 * kSlabThickness * normal).transpose();
  slab.bottomRows(points.rows()) = points.rowwise() - (0.5 * kSlabThickness * normal).transpose();
  return mesh::convex_hull(slab);
}

std::optional<std::pair<double, double>> urdf_limits(const corpus::Joint& joint) {
  if (joint.type == "continuous") return std::pair{0.0, -1.0};
  if (joint.type != "revolute" && joint.type != "prismatic") return std::nullopt;
  if (!joint.limit) return std::pair{0.0, -1.0};
  return std::pair{joint.limit->lower.value_or(0.0), joint.limit->upper.value_or(0.0)};
}

// The screen's meshes: one flat name per file, and one per replaced
// (file, scale) pair.
class ScreenMeshes {
 public:
  explicit ScreenMeshes(ModelFiles& files) : files_(files) {}

  // The key a file's source is kept under: one file in any spelling.
  static std::string key_of(const fs::path& file) { return util::real_path(file).value_or(file.string()); }

  // Reads each file of `files` once (`keys`: theirs), at once on the shared
  // pool, before any is placed: a robot's few dozen meshes read one after
  // another cost its screen milliseconds. A file that cannot be read keeps
  // its error for the place that meets it.
  void read_ahead(const std::vector<fs::path>& files, const std::vector<std::string>& keys) {
    std::vector<std::size_t> fresh;
    std::set<std::string_view> met;
    for (std::size_t k = 0; k < files.size(); ++k) {
      if (met.insert(keys[k]).second) fresh.push_back(k);
    }
    std::vector<Source> read(fresh.size());
    util::parallel_for(fresh.size(), [&](std::size_t n) {
      try {
        read[n] = read_source(files[fresh[n]]);
      } catch (...) {
        read[n].error = std::current_exception();
      }
    });
    for (std::size_t n = 0; n < fresh.size(); ++n) sources_.emplace(keys[fresh[n]], std::move(read[n]));
  }

  // Points `use` at its mesh (`file`, read ahead under `key`) in the copy;
  // false when the mesh has no area and its collision element must go.
  bool place(const MeshUse& use, const fs::path& file, const std::string& key) {
    Source& source = source_for(key);
    const std::string* scale_text = use.mesh->get("scale");
    const std::vector<double> s = corpus::floats(scale_text, 3, 1.0);
    if (mujoco_takes(source.mesh, s)) {
      if (source.name.empty()) source.name = add(file, source.bytes.empty() ? mesh::stl_bytes(source.mesh) : source.bytes);
      set_attribute(*use.mesh, "filename", source.name);
      return true;
    }
    const std::string hull_key = key + "\n" + (scale_text ? *scale_text : "");
    auto [it, fresh] = hulls_.try_emplace(hull_key);
    if (fresh) {
      mesh::Points scaled = source.mesh.vertices;
      for (int k = 0; k < 3; ++k) scaled.col(k) *= s[static_cast<std::size_t>(k)];
      try {
        it->second = add(file, mesh::stl_bytes(solid_hull(scaled)));
      } catch (const mesh::MeshError&) {
        it->second.clear();
      }
    }
    if (it->second.empty()) return false;
    set_attribute(*use.mesh, "filename", it->second);
    drop_attribute(*use.mesh, "scale");
    return true;
  }

 private:
  struct Source {
    mesh::TriMesh mesh;
    std::string bytes;  // the file's own bytes when it is a binary STL
    std::string name;   // its flat name, once used as it is
    std::exception_ptr error;  // what reading it threw, for its first place
  };

  static Source read_source(const fs::path& file) {
    Source source;
    std::string bytes = read_bytes(file);
    if (is_binary_stl(bytes)) {
      std::optional<mesh::TriMesh> read = mesh::read_binary_stl(file, std::uint64_t{1} << 40);
      if (!read) throw ModelInputError("cannot read the mesh file '" + file.filename().string() + "'");
      source.mesh = std::move(*read);
      source.bytes = std::move(bytes);
    } else {
      try {
        source.mesh = mesh::load_mesh(file);
      } catch (const mesh::MeshError& error) {
        throw ModelInputError(error.what());
      }
    }
    return source;
  }

  Source& source_for(const std::string& key) {
    Source& source = sources_.at(key);
    if (source.error) std::rethrow_exception(source.error);
    return source;
  }

  std::string add(const fs::path& file, std::string bytes) {
    const std::string name =
        "m" + std::to_string(files_.files.size()) + "_" + util::safe_file_stem(util::path_stem(file)) + ".stl";
    files_.files.emplace_back(name, std::move(bytes));
    return name;
  }

  ModelFiles& files_;
  std::map<std::string, Source> sources_;
  std::map<std::string, std::string> hulls_;
};

}  // namespace

std::optional<fs::path> resolve_mesh(const std::string& name, const fs::path& folder) {
  constexpr std::string_view kPackage = "package://";
  if (name.starts_with(kPackage)) {
    const std::string rest = name.substr(kPackage.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    const std::string package = rest.substr(0, slash);
    const fs::path inside = rest.substr(slash + 1);
    if (inside.empty() || inside.is_absolute()) return std::nullopt;
    for (fs::path at = fs::absolute(folder); !at.empty(); at = at.parent_path()) {
      if (at.filename() == package) {
        const fs::path file = at / inside;
        return util::resolves_inside(file, at) ? std::optional(file) : std::nullopt;
      }
      if (at == at.parent_path()) break;
    }
    return std::nullopt;
  }
  const fs::path relative = name;
  if (name.empty() || name.find("://") != std::string::npos || relative.is_absolute()) return std::nullopt;
  const fs::path file = folder / relative;
  return util::resolves_inside(file, folder) ? std::optional(file) : std::nullopt;
}

namespace {

std::vector<LinkBox> placed_boxes(const Element& robot, const ModelFiles& model);

// The screen's model of `urdf`. With `placed`, a robot it welds gets its
// placed boxes there instead of its text, which is then left empty.
ScreenModel prepared_screen(const fs::path& urdf, bool soften_bounds, bool weld_past_ceiling,
                            bool* welded = nullptr, std::vector<LinkBox>* placed = nullptr) {
  Document doc = read_document(urdf);
  Element& robot = *doc.robot;
  strip_visuals(robot);
  if (weld_past_ceiling) {
    const auto movable = std::ranges::count_if(robot.children, [](const Element& e) {
      const std::string* type = e.tag == "joint" ? e.get("type") : nullptr;
      return type != nullptr && *type != "fixed";
    });
    if (static_cast<std::size_t>(movable) > MOST_SIMULATED_JOINTS) {
      if (welded != nullptr) *welded = true;
      for (Element& joint : robot.children) {
        if (joint.tag == "joint") set_attribute(joint, "type", "fixed");
      }
    }
  }
  ScreenModel out;
  out.model.main_name = "model.urdf";

  // Links: centres of mass; the root is the first link no joint leads to.
  std::set<std::string> children;
  for (Element& joint : robot.children) {
    if (joint.tag != "joint") continue;
    corpus::Joint parsed = corpus::parse_joint(joint);
    children.insert(parsed.child);
    bool zero_axis = false;
    if (parsed.axis) {
      const Eigen::Vector3d axis(parsed.axis->data());
      zero_axis = !axis.allFinite() || axis.norm() == 0.0;
      if (zero_axis) {
        if (Element* element = child_named(joint, "axis")) set_attribute(*element, "xyz", "1 0 0");
      }
    }
    out.joints.push_back(ScreenJointInfo{.name = parsed.name, .child = parsed.child, .type = parsed.type,
                                         .limits = urdf_limits(parsed), .zero_axis = zero_axis});
  }
  for (const Element& link : robot.children) {
    if (link.tag != "link") continue;
    const std::string* name = link.get("name");
    if (name == nullptr) continue;
    if (out.root_link.empty() && !children.contains(*name)) out.root_link = *name;
    const std::optional<corpus::Inertial> inertial = corpus::parse_inertial(link);
    out.com_in_link[*name] =
        inertial ? Eigen::Vector3d(inertial->origin_xyz.data()) : Eigen::Vector3d::Zero();
  }

  ScreenMeshes meshes(out.model);
  std::vector<std::pair<Element*, std::size_t>> dropped;
  // The files as far as the first that is not one, read ahead; each mesh is
  // then placed in order, and the first error in that order is the one told.
  const std::vector<MeshUse> uses = collision_meshes(robot);
  std::vector<fs::path> files;
  std::vector<std::string> keys;
  std::exception_ptr unresolved;
  for (const MeshUse& use : uses) {
    try {
      files.push_back(resolved_file(use, doc.folder));
    } catch (...) {
      unresolved = std::current_exception();
      break;
    }
    keys.push_back(ScreenMeshes::key_of(files.back()));
  }
  meshes.read_ahead(files, keys);
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (!meshes.place(uses[k], files[k], keys[k])) dropped.emplace_back(uses[k].collision_parent, uses[k].collision_index);
  }
  if (unresolved) std::rethrow_exception(unresolved);
  drop_collisions(dropped);
  xml::Attributes compiler = {{"fusestatic", "false"}, {"convexhull", "false"}};
  if (soften_bounds) compiler.insert(compiler.end(), {{"boundmass", "1e-6"}, {"boundinertia", "1e-9"}});
  if (placed != nullptr && welded != nullptr && *welded) {
    *placed = placed_boxes(robot, out.model);
    return out;
  }
  set_compiler(robot, compiler);
  // Unsoftened, the model is MuJoCo's own import of the file, refusals and all.
  if (soften_bounds) size_stack_for_links(robot);
  out.model.main_text = xml::to_string(doc.root);
  return out;
}

}  // namespace

ScreenModel screen_input(const fs::path& urdf, bool soften_bounds) { return prepared_screen(urdf, soften_bounds, false); }

RestPose rest_pose(const fs::path& urdf, bool place_welded) {
  RestPose out;
  ScreenModel screen = prepared_screen(urdf, true, true, &out.welded, place_welded ? &out.placed : nullptr);
  out.model = std::move(screen.model);
  return out;
}

namespace {

// The box of a binary STL's vertices, scaled and then placed by `pose`.
std::optional<std::pair<Eigen::Vector3d, Eigen::Vector3d>> placed_mesh_box(std::string_view stl,
                                                                           const Eigen::Vector3d& scale,
                                                                           const Eigen::Matrix4d& pose) {
  if (stl.size() < mesh::STL_HEADER_BYTES) return std::nullopt;
  std::uint32_t count = 0;
  std::memcpy(&count, stl.data() + 80, sizeof count);
  if (count == 0 || stl.size() < mesh::STL_HEADER_BYTES + mesh::STL_FACET_BYTES * std::uint64_t{count}) {
    return std::nullopt;
  }
  const Eigen::Matrix3d r = pose.topLeftCorner<3, 3>() * scale.asDiagonal();
  const Eigen::Vector3d t = pose.topRightCorner<3, 1>();
  Eigen::Vector3d lo = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
  Eigen::Vector3d hi = -lo;
  const char* facet = stl.data() + mesh::STL_HEADER_BYTES;
  for (std::uint32_t f = 0; f < count; ++f, facet += mesh::STL_FACET_BYTES) {
    for (int v = 0; v < 3; ++v) {
      float xyz[3];
      std::memcpy(xyz, facet + 12 * (v + 1), sizeof xyz);
      const Eigen::Vector3d p = r * Eigen::Vector3f(xyz[0], xyz[1], xyz[2]).cast<double>() + t;
      lo = lo.cwiseMin(p);
      hi = hi.cwiseMax(p);
    }
  }
  return std::pair{lo, hi};
}

// What MuJoCo's URDF reader refuses, said of the link it is met in.
ModelInputError refused(const std::string& link, const std::string& why) {
  return ModelInputError("link '" + link + "': " + why);
}

// Exactly `n` numbers as MuJoCo reads an attribute (none of Python's forms),
// absent when the attribute is; ModelInputError for anything else.
std::optional<std::vector<double>> numbers(const Element& e, const char* name, std::size_t n, const std::string& link) {
  const std::string* text = e.get(name);
  if (text == nullptr) return std::nullopt;
  const auto wrong = [&] { return refused(link, "'" + std::string(name) + "' is not " + std::to_string(n) + " numbers"); };
  std::vector<double> out;
  for (const std::string_view token : util::py_split(*text)) {
    const std::string word(token);
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    if (end != word.c_str() + word.size() || !std::isfinite(value)) throw wrong();
    out.push_back(value);
  }
  if (out.size() != n) throw wrong();
  return out;
}

// The sizes of a primitive, each required and above zero.
std::vector<double> positive(const Element& shape, const char* name, std::size_t n, const std::string& link) {
  const std::optional<std::vector<double>> values = numbers(shape, name, n, link);
  if (!values) throw refused(link, "a " + shape.tag + " without '" + name + "'");
  for (const double v : *values) {
    if (!(v > 0.0)) throw refused(link, "a " + shape.tag + " of a size not above zero");
  }
  return *values;
}

// The one child of `parent` of that tag, or none; a second is refused.
const Element* only_child(const Element& parent, std::string_view tag, const std::string& link) {
  const Element* found = nullptr;
  for (const Element& child : parent.children) {
    if (child.tag != tag) continue;
    if (found != nullptr) throw refused(link, "a repeated <" + std::string(tag) + ">");
    found = &child;
  }
  return found;
}

// The half extents along the world axes of a primitive turned by `r`, as
// MuJoCo bounds its box, sphere and cylinder (a disc swept along its axis).
Eigen::Vector3d primitive_half_extents(const Element& shape, const Eigen::Matrix3d& r, const std::string& link) {
  if (shape.tag == "box") {
    const std::vector<double> size = positive(shape, "size", 3, link);
    return r.cwiseAbs() * (0.5 * Eigen::Vector3d(size[0], size[1], size[2]));
  }
  const double radius = positive(shape, "radius", 1, link)[0];
  if (shape.tag == "sphere") return Eigen::Vector3d::Constant(radius);
  const double length = positive(shape, "length", 1, link)[0];
  const Eigen::Vector3d axis = r.col(2);
  const Eigen::Vector3d disc = (Eigen::Vector3d::Ones() - axis.cwiseAbs2()).cwiseMax(0.0).cwiseSqrt() * radius;
  return disc + axis.cwiseAbs() * (0.5 * length);
}

// An <origin>'s pose; identity without one.
Eigen::Matrix4d origin_of(const Element& parent, const std::string& link) {
  const Element* origin = only_child(parent, "origin", link);
  if (origin == nullptr) return Eigen::Matrix4d::Identity();
  const std::vector<double> xyz = numbers(*origin, "xyz", 3, link).value_or(std::vector<double>{0, 0, 0});
  const std::vector<double> rpy = numbers(*origin, "rpy", 3, link).value_or(std::vector<double>{0, 0, 0});
  return corpus::origin_matrix({xyz[0], xyz[1], xyz[2]}, {rpy[0], rpy[1], rpy[2]});
}

using Files = std::map<std::string_view, std::string_view>;
using Bounds = std::pair<Eigen::Vector3d, Eigen::Vector3d>;

// The bounds of one <collision> of a link placed at `pose`; none for a mesh
// not among the files. Of several shapes in one geometry MuJoCo reads a
// box, else a cylinder, else a sphere, else the mesh. What its URDF reader
// refuses throws ModelInputError: no box is better than one MuJoCo would
// not give.
std::optional<Bounds> collision_bounds(const Element& collision, const std::string& link,
                                       const Eigen::Matrix4d& pose, const Files& files) {
  const Element* geometry = only_child(collision, "geometry", link);
  if (geometry == nullptr) throw refused(link, "a collision without <geometry>");
  const Element* read = nullptr;
  for (const char* kind : {"box", "cylinder", "sphere", "mesh"}) {
    if ((read = only_child(*geometry, kind, link)) != nullptr) break;
  }
  if (read == nullptr) {
    const std::string what = geometry->children.empty() ? "no shape" : "a shape MuJoCo does not read ('" +
                                                                           geometry->children.front().tag + "')";
    throw refused(link, "a collision geometry of " + what);
  }
  const Eigen::Matrix4d at = pose * origin_of(collision, link);
  if (read->tag == "mesh") {
    const std::string* name = read->get("filename");
    const auto file = files.find(name != nullptr ? std::string_view(*name) : std::string_view());
    if (file == files.end()) return std::nullopt;
    const std::vector<double> s = numbers(*read, "scale", 3, link).value_or(std::vector<double>{1, 1, 1});
    return placed_mesh_box(file->second, Eigen::Vector3d(s[0], s[1], s[2]), at);
  }
  const Eigen::Vector3d half = primitive_half_extents(*read, at.topLeftCorner<3, 3>(), link);
  const Eigen::Vector3d centre = at.topRightCorner<3, 1>();
  return Bounds{centre - half, centre + half};
}

// The name of the joint element's <parent> or <child> link.
std::string joint_end(const Element& joint, std::string_view end, const std::string& name,
                      const std::map<std::string, const Element*>& links) {
  const Element* e = joint.find(end);
  const std::string* link = e != nullptr ? e->get("link") : nullptr;
  if (link == nullptr || !links.contains(*link)) {
    throw ModelInputError("joint '" + name + "': its " + std::string(end) + " is no link");
  }
  return *link;
}

std::vector<LinkBox> placed_boxes(const Element& robot, const ModelFiles& model) {
  struct Hang {
    std::string child;
    Eigen::Matrix4d origin;
  };
  std::vector<std::string> links;
  std::map<std::string, const Element*> link_named;
  for (const Element& e : robot.children) {
    if (e.tag != "link") continue;
    const std::string* name = e.get("name");
    if (name == nullptr) throw ModelInputError("a link without a name");
    if (!link_named.emplace(*name, &e).second) throw ModelInputError("link '" + *name + "' is written twice");
    links.push_back(*name);
  }
  std::map<std::string, std::vector<Hang>> below;
  std::set<std::string> hung;
  for (const Element& e : robot.children) {
    if (e.tag != "joint") continue;
    const std::string* name = e.get("name");
    const std::string joint = name != nullptr ? *name : "";
    const std::string parent = joint_end(e, "parent", joint, link_named);
    const std::string child = joint_end(e, "child", joint, link_named);
    if (!hung.insert(child).second) throw ModelInputError("link '" + child + "' hangs from more than one joint");
    below[parent].push_back(Hang{child, origin_of(e, child)});
  }
  // MuJoCo reads a link named "world" as its world body, wherever it stands:
  // a robot hung from a bare one as its one root (as the base is welded to
  // the world) is placed as MuJoCo places it; any other is refused.
  if (const auto world = link_named.find("world"); world != link_named.end()) {
    const bool alone = !hung.contains("world") &&
                       std::ranges::none_of(world->second->children, [](const Element& c) { return c.tag == "collision"; }) &&
                       std::ranges::count_if(links, [&](const std::string& l) { return !hung.contains(l); }) == 1;
    if (!alone) throw ModelInputError("link 'world' is not the one root, bare, that MuJoCo's world body can stand for");
  }
  Files files;
  for (const auto& [name, bytes] : model.files) files.emplace(name, bytes);

  // MuJoCo hangs every link no joint leads to from the world, in the order
  // they are written, and numbers the bodies depth-first, children in the
  // order of their joints; every joint stands at zero.
  std::vector<LinkBox> out;
  std::set<std::string> seen;
  for (const std::string& base : links) {
    if (hung.contains(base)) continue;
    std::vector<std::pair<std::string, Eigen::Matrix4d>> stack{{base, Eigen::Matrix4d::Identity()}};
    while (!stack.empty()) {
      const auto [name, pose] = std::move(stack.back());
      stack.pop_back();
      seen.insert(name);
      std::optional<LinkBox> box;
      for (const Element& collision : link_named.at(name)->children) {
        if (collision.tag != "collision") continue;
        const std::optional<Bounds> b = collision_bounds(collision, name, pose, files);
        if (!b) continue;
        if (!box) {
          box = LinkBox{.link = name, .min = b->first, .max = b->second};
        } else {
          box->min = box->min.cwiseMin(b->first);
          box->max = box->max.cwiseMax(b->second);
        }
      }
      if (box) out.push_back(std::move(*box));
      if (const auto next = below.find(name); next != below.end()) {
        for (auto it = next->second.rbegin(); it != next->second.rend(); ++it) {
          stack.emplace_back(it->child, pose * it->origin);
        }
      }
    }
  }
  // Each link hangs from one joint, so only a circle of joints is out of reach.
  if (seen.size() != links.size()) {
    for (const std::string& l : links) {
      if (!seen.contains(l)) throw ModelInputError("link '" + l + "' is reached from no root (a joint cycle)");
    }
  }
  return out;
}

}  // namespace

std::vector<LinkBox> placed_link_boxes(const ModelFiles& model) {
  const Element root = xml::parse(model.main_text);
  const Element* robot = root.tag == "robot" ? &root : root.find("robot");
  if (robot == nullptr) throw ModelInputError("the model has no <robot> element");
  return placed_boxes(*robot, model);
}

MjcfInput mjcf_input(const fs::path& urdf, const fs::path& mjcf_folder) {
  Document doc = read_document(urdf);
  Element& robot = *doc.robot;
  strip_visuals(robot);
  MjcfInput out;
  out.model.main_name = "model.urdf";
  std::map<std::string, std::string> by_name;  // file name -> resolved path
  std::optional<fs::path> folder;
  for (const MeshUse& use : collision_meshes(robot)) {
    const fs::path file = resolved_file(use, doc.folder);
    const fs::path here = fs::absolute(file).lexically_normal().parent_path();
    if (folder && *folder != here) {
      throw ModelInputError("the collision meshes lie in more than one folder; MuJoCo takes one mesh folder");
    }
    folder = here;
    const std::string key = util::real_path(file).value_or(file.string());
    const std::string name = file.filename().string();
    const auto [it, fresh] = by_name.try_emplace(name, key);
    if (!fresh && it->second != key) {
      throw ModelInputError("two collision meshes are named '" + name + "' in different folders");
    }
    if (fresh) out.model.files.emplace_back(name, read_bytes(file));
  }
  xml::Attributes settings = {{"fusestatic", "false"}};
  if (folder) {
    const fs::path meshdir = folder->lexically_relative(fs::absolute(mjcf_folder).lexically_normal());
    settings.insert(settings.begin(), {"meshdir", meshdir.empty() || meshdir == "." ? "./" : meshdir.generic_string() + "/"});
  }
  set_compiler(robot, settings);
  size_stack_for_links(robot);
  out.model.main_text = xml::to_string(doc.root);
  return out;
}

ModelFiles mjcf_file_input(const fs::path& mjcf) {
  ModelFiles out{.main_name = "model.xml", .main_text = util::read_text_file(mjcf), .files = {}};
  const Element root = xml::parse(out.main_text);
  const fs::path folder = mjcf.parent_path().empty() ? fs::path(".") : mjcf.parent_path();
  std::string meshdir, texturedir;
  xml::walk(root, [&](const Element& e) {
    if (e.tag != "compiler") return true;
    if (const std::string* dir = e.get("meshdir")) meshdir = *dir;
    if (const std::string* dir = e.get("texturedir")) texturedir = *dir;
    return true;
  });
  std::map<std::string, std::string> by_name;  // file name -> resolved path
  xml::walk(root, [&](const Element& e) {
    if (e.tag == "include") throw ModelInputError("<include> is not read");
    const std::string* file = e.get("file");
    if (file == nullptr || (e.tag != "mesh" && e.tag != "hfield" && e.tag != "skin" && e.tag != "texture")) return true;
    const fs::path dir = e.tag == "texture" ? texturedir : meshdir;
    const fs::path path = folder / dir / *file;
    std::error_code ec;
    if (dir.is_absolute() || fs::path(*file).is_absolute() || !util::resolves_inside(path, folder) ||
        !fs::is_regular_file(path, ec)) {
      throw ModelInputError("<" + e.tag + "> file '" + *file + "' is not a file inside the MJCF's folder");
    }
    const std::string key = util::real_path(path).value_or(path.string());
    const std::string name = path.filename().string();
    const auto [it, fresh] = by_name.try_emplace(name, key);
    if (!fresh && it->second != key) throw ModelInputError("two files are named '" + name + "' in different folders");
    if (fresh) out.files.emplace_back(name, read_bytes(path));
    return true;
  });
  return out;
}

bool leave_out_mesh(MjcfInput& input, const std::string& mesh_name) {
  Element root = xml::parse(input.model.main_text);
  Element* robot = root.tag == "robot" ? &root : child_named(root, "robot");
  if (robot == nullptr) return false;
  std::vector<std::pair<Element*, std::size_t>> dropped;
  std::set<std::string> files;
  for (const MeshUse& use : collision_meshes(*robot)) {
    const std::string* name = use.mesh->get("filename");
    const fs::path file = name ? fs::path(*name).filename() : fs::path();
    if (util::path_stem(file) != mesh_name) continue;
    input.left_out.push_back(use.link + ": " + file.string());
    files.insert(file.string());
    dropped.emplace_back(use.collision_parent, use.collision_index);
  }
  if (dropped.empty()) return false;
  drop_collisions(dropped);
  std::erase_if(input.model.files, [&](const auto& f) { return files.contains(f.first); });
  input.model.main_text = xml::to_string(root);
  return true;
}

std::optional<std::string> refused_mesh_name(std::string_view error) {
  const bool about_mesh = error.find("mesh") != std::string_view::npos ||
                          error.find("qhull") != std::string_view::npos || error.find("STL") != std::string_view::npos;
  constexpr std::string_view kObject = "Object name = ";
  const std::size_t at = error.rfind(kObject);
  if (!about_mesh || at == std::string_view::npos) return std::nullopt;
  const std::size_t from = at + kObject.size();
  const std::size_t to = error.find(", id = ", from);
  if (to == std::string_view::npos || to == from) return std::nullopt;
  return std::string(error.substr(from, to - from));
}

}  // namespace vantorel::validate
