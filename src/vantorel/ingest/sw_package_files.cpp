/*
 * Turns the paths, type names and mesh references of an exporter package into values the loader
 * can use. The path steps build on one another: the URDF path leads to the package folder, which
 * bounds the mesh references, and a resolved reference can be read as a mesh in metres. A missing
 * URDF throws, while a mesh that cannot be used gives nullopt and a reason in `why`, leaving the
 * decision to the caller.
 */
#include "vantorel/ingest/sw_package_files.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <vector>

#include "vantorel/ingest/single_mesh.h"
#include "vantorel/util/paths.h"

namespace vantorel::ingest {

namespace fs = std::filesystem;
using models::JointKind;

// The match is exact and case-sensitive; nullopt leaves the treatment of other types to the
// caller.
std::optional<JointKind> sw_joint_kind(std::string_view urdf_type) {
  if (urdf_type == "revolute") return JointKind::REVOLUTE;
  if (urdf_type == "continuous") return JointKind::CONTINUOUS;
  if (urdf_type == "prismatic") return JointKind::PRISMATIC;
  if (urdf_type == "fixed") return JointKind::FIXED;
  return std::nullopt;
}

fs::path resolve_urdf_path(const fs::path& pkg_dir_or_urdf) {
  std::error_code ec;
  if (fs::is_regular_file(pkg_dir_or_urdf, ec) && util::lower_suffix(pkg_dir_or_urdf) == ".urdf") {
    return pkg_dir_or_urdf;
  }
  if (fs::is_directory(pkg_dir_or_urdf, ec)) {
    // An existing "urdf" subfolder is searched alone, even when it turns out to hold no URDF.
    const fs::path search = fs::is_directory(pkg_dir_or_urdf / "urdf", ec) ? pkg_dir_or_urdf / "urdf" : pkg_dir_or_urdf;
    std::vector<std::string> names;
    // A directory error ends the scan without throwing, and names gathered so far still count.
    for (fs::directory_iterator it(search, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!name.starts_with('.') && name.size() > 5 && name.ends_with(".urdf")) names.push_back(name);
    }
    // Directory order is unspecified; taking the smallest name makes the choice repeatable.
    if (!names.empty()) return search / *std::min_element(names.begin(), names.end());
  }
  throw SwGraphIngestError("no built URDF found under '" + pkg_dir_or_urdf.string() + "' \u2014 run " +
                           std::string(SWEXPORTER_NAME) + "'s build() (or `export`) first");
}

// "pkg/urdf/r.urdf" and "pkg/r.urdf" both give "pkg"; a bare "r.urdf" gives ".".
fs::path package_root(const fs::path& urdf_path) {
  const fs::path folder = urdf_path.has_parent_path() ? urdf_path.parent_path() : fs::path(".");
  return folder.filename() == "urdf" && folder.has_parent_path() ? folder.parent_path() : folder;
}

std::optional<fs::path> resolve_mesh_reference(const std::string& reference, const fs::path& urdf_dir,
                                               const fs::path& package_root, std::string& why) {
  constexpr std::string_view kPackage = "package://";
  constexpr std::string_view kFile = "file://";
  if (reference.starts_with(kPackage)) {
    const std::size_t slash = reference.find('/', kPackage.size());
    const std::string rest = slash == std::string::npos ? std::string() : reference.substr(slash + 1);
    // The rest names a file below the package folder, never an absolute one.
    if (fs::path(rest).is_absolute()) {
      why = "it lies outside the package folder";
      return std::nullopt;
    }
    return file_inside(package_root, package_root, rest, "the package folder", why);
  }
  return file_inside(package_root, urdf_dir, reference.starts_with(kFile) ? reference.substr(kFile.size()) : reference,
                     "the package folder", why);
}

std::optional<mesh::TriMesh> load_link_mesh(const fs::path& path, std::string& why, double max_file_mb) {
  mesh::TriMesh loaded;
  try {
    loaded = load_single_mesh(path, max_file_mb);
  } catch (const std::exception& e) {
    why = e.what();
    return std::nullopt;
  }
  if (loaded.vertices.rows() == 0) {
    why = "'" + path.filename().string() + "' holds no vertices";
    return std::nullopt;
  }
  if (!has_area(loaded)) {
    why = "'" + path.filename().string() + "' has no faces with area (points or lines only)";
    return std::nullopt;
  }
  const std::string suffix = util::lower_suffix(path);
  // The suffix is in lower case, so the file name's case does not affect the scaling.
  if (std::find(MM_MESH_EXTENSIONS.begin(), MM_MESH_EXTENSIONS.end(), suffix) != MM_MESH_EXTENSIONS.end()) {
    loaded.vertices *= 0.001;
  }
  return loaded;
}

// Both ends must lie within the tolerance, so a range sharing just one end with the placeholder is
// kept.
bool is_placeholder_limits(JointKind kind, double lower, double upper) {
  std::pair<double, double> reference;
  if (kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS) {
    reference = PLACEHOLDER_REVOLUTE;
  } else if (kind == JointKind::PRISMATIC) {
    reference = PLACEHOLDER_PRISMATIC;
  } else {
    return false;
  }
  return std::abs(lower - reference.first) < PLACEHOLDER_TOL && std::abs(upper - reference.second) < PLACEHOLDER_TOL;
}

}  // namespace vantorel::ingest
