/*
 * Resolves a file reference against a root folder, loads one mesh file, and tests whether a mesh
 * has area. The three functions do not call each other: file_inside only yields a path,
 * load_single_mesh checks file type and size on a descriptor before handing the path to a reader,
 * and has_area looks at a mesh already in memory. file_inside reports a refusal as nullopt with a
 * reason, the loader as an exception.
 */
#include "vantorel/ingest/single_mesh.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <stdexcept>

#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/mesh/threedxml.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"

namespace vantorel::ingest {

namespace fs = std::filesystem;

std::optional<fs::path> file_inside(const fs::path& root, const fs::path& base, const std::string& reference,
                                    const std::string& what, std::string& why) {
  if (reference.find('\0') != std::string::npos) {
    why = "it holds a NUL character";
    return std::nullopt;
  }
  const fs::path inside_root = fs::absolute(root).lexically_normal();
  const fs::path given(reference);
  // Folding ".." away before the comparison is what exposes an escape: root /a/b, base /a/b/c and
  // reference "../../x" give /a/x, which is "../x" relative to the root and is refused.
  const fs::path absolute = (given.is_absolute() ? given : fs::absolute(base) / given).lexically_normal();
  const fs::path relative = absolute.lexically_relative(inside_root);
  fs::path candidate;
  try {
    // Thrown so that this test and contained_path share one handler and one reason. The relative
    // path is empty when none can be formed between the two.
    if (relative.empty() || *relative.begin() == "..") throw std::invalid_argument("outside");
    candidate = util::contained_path(inside_root, relative.string());
  } catch (const std::invalid_argument&) {
    why = "it lies outside " + what;
    return std::nullopt;
  }
  std::error_code ec;
  // A file that does not exist is not refused here; its path is returned, and opening it is what
  // fails.
  if (fs::exists(candidate, ec) && !util::resolves_inside(candidate, inside_root)) {
    why = "it leads out of " + what + " through a link";
    return std::nullopt;
  }
  return candidate;
}

mesh::TriMesh load_single_mesh(const fs::path& path, double max_file_mb) {
  // A FIFO, a device or a folder is refused before any reader opens it.
  int fd = -1;
  try {
    fd = util::open_regular_file(path);
  } catch (const fs::filesystem_error& error) {
    const bool other = error.code() == std::errc::invalid_argument;
    throw mesh::MeshError("cannot read mesh file '" + path.filename().string() + "': " +
                          (other ? std::string("not a regular file") : error.code().message()));
  }
  struct stat st {};
  // The result is kept so that the descriptor is closed before check_file_size, whose exception
  // would otherwise leak it.
  const bool measured = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (measured) ceilings::check_file_size(path.filename().string(), static_cast<std::uintmax_t>(st.st_size), max_file_mb);
  mesh::TriMesh loaded = util::lower_suffix(path) == ".3dxml" ? mesh::read_3dxml(path) : mesh::load_mesh(path);
  mesh::process(loaded);
  return loaded;
}

bool has_area(const mesh::TriMesh& m) {
  if (m.empty()) return false;
  // mesh::area(m) > 0 without its array of face areas, the size of a welded
  // file's faces: a sum of terms that are not negative is positive exactly
  // when one term is and none is not a number.
  mesh::check_face_indices(m);
  bool positive = false;
  for (mesh::Index f = 0; f < m.num_faces(); ++f) {
    const mesh::Vec3 a = m.vertices.row(m.faces(f, 0)).transpose();
    const mesh::Vec3 b = m.vertices.row(m.faces(f, 1)).transpose();
    const mesh::Vec3 c = m.vertices.row(m.faces(f, 2)).transpose();
    const double twice = (b - a).cross(c - a).norm();
    // No early return on the first positive face: a later NaN must still turn the answer to false,
    // as it would spoil the sum.
    if (std::isnan(twice)) return false;
    // Halved before the comparison because half of the smallest denormal rounds to zero.
    positive = positive || 0.5 * twice > 0.0;
  }
  return positive;
}

}  // namespace vantorel::ingest
