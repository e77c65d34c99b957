/*
 * Finds the file behind a mesh reference and turns a geometry element into points in its own
 * frame. A reference is reduced to a candidate path, tried under each root and filtered by
 * acceptable; a mesh then gives its scaled vertices, and a primitive the corners of its bounding
 * box. A mesh that cannot be found or loaded gives no value, while a malformed number throws.
 */
#include "vantorel/ros2/model_from_urdf/geometry.h"

#include <array>
#include <system_error>

#include "vantorel/mesh/scene_io.h"
#include "vantorel/ros2/model_from_urdf/joint_reader.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::ros2::model_from_urdf {
namespace {

namespace fs = std::filesystem;

std::string candidate_of(const std::string& ref) {
  constexpr std::string_view kPackage = "package://";
  if (!ref.starts_with(kPackage)) return ref;
  const std::string rest = ref.substr(ref.find("//") + 2);
  const std::size_t slash = rest.find('/');
  return slash == std::string::npos ? rest : rest.substr(slash + 1);
}

// The candidate's last "/"-separated component.
std::string last_component(const std::string& candidate) {
  const std::size_t slash = candidate.rfind('/');
  return slash == std::string::npos ? candidate : candidate.substr(slash + 1);
}

// The error_code overload makes a path that cannot be examined count as absent instead of
// throwing. Containment is tested against all the roots, so "../meshes/base.stl" may leave the
// root it was tried under if it lands inside another.
bool acceptable(const fs::path& path, const MeshSearch& search) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return false;
  if (!search.contained) return true;
  for (const fs::path& root : search.roots) {
    if (util::resolves_inside(path, root)) return true;
  }
  return false;
}

double real_or_zero(const xml::Element& el, std::string_view name) {
  const std::string* text = el.get(name);
  return text != nullptr ? util::py_float(*text) : 0.0;
}

// The eight corners of the box of half extents h, x slowest, negative first.
models::Vertices box_corners(const models::Vec3& h) {
  models::Vertices corners(8, 3);
  for (int i = 0; i < 8; ++i) {
    // The bits of i pick the signs: i = 5 is binary 101, which gives +x, -y, +z.
    corners.row(i) << ((i & 4) ? h.x() : -h.x()), ((i & 2) ? h.y() : -h.y()), ((i & 1) ? h.z() : -h.z());
  }
  return corners;
}

std::optional<models::Vertices> mesh_points(const xml::Element& mesh, const MeshSearch& search) {
  const std::string* filename = mesh.get("filename");
  // A missing filename is searched as an empty reference, which names the root folder itself.
  const std::optional<fs::path> file = resolve_mesh_path(filename != nullptr ? *filename : "", search);
  if (!file) return std::nullopt;
  models::Vertices points;
  try {
    points = mesh::load_mesh(*file).vertices;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The scale is read only once the file has loaded.
  const std::vector<double> scale = floats(mesh.get("scale"), 3, 1.0);
  // Done outside the try block, so a bad scale throws instead of passing for a mesh that did not
  // load. A scale of "2" reads as 2, 1, 1 and stretches x alone.
  points.col(0) *= scale[0];
  points.col(1) *= scale[1];
  points.col(2) *= scale[2];
  return points;
}

}  // namespace

std::optional<fs::path> resolve_mesh_path(const std::string& ref, const MeshSearch& search) {
  const std::string candidate = candidate_of(ref);
  for (const fs::path& root : search.roots) {
    // Both spellings are tried under one root before the next, so a bare-name hit in an earlier
    // root beats the full path in a later one. Joining an absolute candidate replaces the root, so
    // such a path is tried where it stands, provided there is at least one root.
    for (const fs::path& path : {root / candidate, root / last_component(candidate)}) {
      if (acceptable(path, search)) return path;
    }
  }
  return std::nullopt;
}

std::optional<models::Vertices> geometry_local_corners(const xml::Element& geometry, const MeshSearch& search) {
  // The first kind present decides: a mesh that fails is not replaced by a primitive.
  if (const xml::Element* mesh = geometry.find("mesh")) return mesh_points(*mesh, search);
  if (const xml::Element* box = geometry.find("box")) {
    // Missing sizes count as 0: "0.2 0.1" gives half extents 0.1, 0.05, 0, a flat box.
    const std::vector<double> size = floats(box->get("size"), 3);
    return box_corners(models::Vec3(size[0], size[1], size[2]) / 2.0);
  }
  if (const xml::Element* cylinder = geometry.find("cylinder")) {
    const double r = real_or_zero(*cylinder, "radius");
    return box_corners(models::Vec3(r, r, real_or_zero(*cylinder, "length") / 2.0));
  }
  if (const xml::Element* sphere = geometry.find("sphere")) {
    const double r = real_or_zero(*sphere, "radius");
    return box_corners(models::Vec3(r, r, r));
  }
  return std::nullopt;
}

}  // namespace vantorel::ros2::model_from_urdf
