/*
 * Copies meshes into one folder under distinct names, reserves hull names beside them, and later
 * turns a reference back into the file it names. copy_in and note_written both record reference
 * and path in by_reference_, which file_of reads; MeshLookup::find asks that map first and falls
 * back on the input's packages and then the resolver. Names of copies and hulls meet in
 * taken_folded_, lower-cased. hull_name only reserves a name, so a hull's reference finds nothing
 * until note_written has recorded it.
 */
#include "vantorel/ros2/doctor/mesh_folder.h"

#include <system_error>

#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/file_names.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"

namespace vantorel::ros2::doctor {

namespace fs = std::filesystem;

std::string MeshFolder::reference(const std::string& name) const { return util::path_name(dir_) + "/" + name; }

bool MeshFolder::taken(const std::string& name) const { return taken_folded_.contains(util::py_lower(name)); }

void MeshFolder::create() const { fs::create_directories(dir_); }

std::optional<std::string> MeshFolder::copy_in(const fs::path& source) {
  std::error_code ec;
  // The error_code form turns a missing or unreadable source into nullopt instead of an exception.
  if (!fs::is_regular_file(source, ec)) return std::nullopt;
  if (!exporters::mesh_suffixes().contains(util::lower_suffix(source))) return std::nullopt;
  const std::optional<std::string> real = util::real_path(source);
  if (!real) return std::nullopt;
  // A rerun into the folder a previous run filled references its files in
  // place instead of copying a file onto itself.
  if (util::resolves_inside(*real, dir_)) {
    const std::optional<std::string> folder = util::real_path(dir_);
    if (folder) {
      // lexically_relative compares path text only, so both sides must be real paths. Subfolders
      // survive: "sub/arm.stl" in the folder becomes "<folder name>/sub/arm.stl".
      const std::string inside = fs::path(*real).lexically_relative(*folder).generic_string();
      const std::string ref = reference(inside);
      taken_folded_.insert(util::py_lower(inside));
      by_reference_[ref] = *real;
      return ref;
    }
  }
  // assign gives a name for a new file and for a known one alike; only the growth of entries()
  // tells a first claim, which must be copied, from a repeat.
  const std::size_t before = claimed_.entries().size();
  const std::string name = claimed_.assign(fs::path(*real));
  if (claimed_.entries().size() > before) {
    // A first claim: copy now. A name another run's hull took is replaced.
    try {
      const fs::path target = util::contained_path(dir_, name);
      create();
      fs::copy_file(*real, target, fs::copy_options::overwrite_existing);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    // Recorded only once the copy is there: a failed copy keeps its claim but has no entry here,
    // which is how a later call for the same file recognises the failure and does not try again.
    taken_folded_.insert(util::py_lower(name));
  } else if (!taken(name)) {
    return std::nullopt;  // its copy failed before
  }
  const std::string ref = reference(name);
  by_reference_[ref] = util::contained_path(dir_, name);
  return ref;
}

std::string MeshFolder::hull_name(const std::string& label) {
  const std::string stem = util::safe_file_stem(label);
  std::string name = stem + "_hull.stl";
  for (int n = 2; taken(name); ++n) name = stem + "_" + std::to_string(n) + "_hull.stl";
  // Reserved before the hull exists, so a second label with the same stem gets "_2" even while the
  // first file is still unwritten.
  taken_folded_.insert(util::py_lower(name));
  return name;
}

void MeshFolder::note_written(const std::string& name) {
  by_reference_[reference(name)] = util::contained_path(dir_, name);
  written_.insert(reference(name));
}

std::optional<fs::path> MeshFolder::file_of(const std::string& reference) const {
  const auto it = by_reference_.find(reference);
  return it == by_reference_.end() ? std::nullopt : std::optional<fs::path>(it->second);
}

std::optional<fs::path> MeshLookup::find(const std::string& reference) const {
  if (folder != nullptr) {
    if (auto file = folder->file_of(reference)) return file;
  }
  return find_input(reference);
}

std::optional<fs::path> MeshLookup::find_input(const std::string& reference) const {
  constexpr std::string_view kPackage = "package://";
  const std::string_view ref = util::py_strip(reference);
  if (packages != nullptr && ref.starts_with(kPackage)) {
    const std::string_view rest = ref.substr(kPackage.size());
    const std::size_t slash = rest.find('/');
    if (slash != std::string_view::npos && slash > 0) {
      if (const std::optional<fs::path> root = packages->find(std::string(rest.substr(0, slash)))) {
        const fs::path file = *root / fs::path(std::string(rest.substr(slash + 1)));
        std::error_code ec;
        // The package's own folder holds the file, links followed.
        if (fs::is_regular_file(file, ec) && util::resolves_inside(file, *root)) return file;
      }
    }
  }
  return resolver.resolve(reference);
}

mesh::TriMesh MeshLookup::load(const fs::path& file) const {
  if (const auto it = loaded.find(file); it != loaded.end()) return it->second;
  mesh::TriMesh read = mesh::load_mesh(file);
  const auto rows = static_cast<std::size_t>(read.num_vertices() + read.num_faces());
  // A mesh bigger than the whole cache is handed back unkept, so it does not push out the others.
  if (rows > MESH_CACHE_ROWS) return read;
  if (loaded_rows + rows > MESH_CACHE_ROWS) {
    // Starts over: links that share a mesh mostly stand together in a
    // description, so the meshes read next are the ones named next.
    loaded.clear();
    // The count must restart with the map. With 4,000,000 rows kept, a mesh of 300,000 would pass
    // the limit of 4,194,304, so the cache ends up holding just those 300,000.
    loaded_rows = 0;
  }
  loaded_rows += rows;
  return loaded.emplace(file, std::move(read)).first->second;
}

}  // namespace vantorel::ros2::doctor
