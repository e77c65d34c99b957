#include "vantorel/export/ros2/package_meshes.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "vantorel/export/urdf_text.h"
#include "vantorel/util/files.h"
#include "vantorel/util/parallel.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/regex.h"
#include "vantorel/xml/escape.h"

namespace vantorel::exporters {
namespace fs = std::filesystem;

namespace {

bool has_mesh_suffix(const fs::path& path) { return mesh_suffixes().count(util::lower_suffix(path)) > 0; }

// A regular file at `path`, links followed; no on every error.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool inside_any(const fs::path& path, const std::vector<fs::path>& roots) {
  return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) { return util::resolves_inside(path, root); });
}

// The entries directly in `dir`, in code-point order of name; none when it
// cannot be listed.
std::vector<fs::directory_entry> sorted_entries(const fs::path& dir) {
  // Each name taken once: a folder of thousands of meshes would otherwise
  // split two paths on every comparison. Names in one folder are distinct,
  // so the order is the names' whatever the sort.
  std::vector<std::pair<std::string, fs::directory_entry>> named;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    named.emplace_back(it->path().filename().native(), *it);
  }
  std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<fs::directory_entry> entries;
  entries.reserve(named.size());
  for (auto& [name, entry] : named) entries.push_back(std::move(entry));
  return entries;
}

// A folder entry that may serve as a mesh: a regular file with a mesh
// suffix, or a link to one that resolves inside `root`.
bool mesh_file_entry(const fs::directory_entry& entry, const fs::path& root) {
  if (!has_mesh_suffix(entry.path())) return false;
  std::error_code ec;
  const fs::file_status own = entry.symlink_status(ec);
  if (ec) return false;
  if (fs::is_regular_file(own)) return true;
  return fs::is_symlink(own) && is_regular(entry.path()) && util::resolves_inside(entry.path(), root);
}

// The absolute path with every link resolved; lexically made absolute when
// the file is gone by now.
fs::path resolved_source(const fs::path& path) {
  if (const auto real = util::real_path(path)) return fs::path(*real);
  std::error_code ec;
  const fs::path absolute = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path) : absolute;
}

}  // namespace

MeshRoots package_mesh_roots(const fs::path& mesh_dir, const fs::path& urdf_path, const fs::path& out_dir) {
  const fs::path urdf_dir = urdf_path.parent_path().empty() ? fs::path(".") : urdf_path.parent_path();
  MeshRoots roots;
  // Never the URDF folder's parent: in the service that is the folder of
  // every job, and a crafted reference would name another job's mesh.
  roots.join = {mesh_dir, urdf_dir};
  roots.by_name = {mesh_dir, urdf_dir};
  roots.absolute_inside = {out_dir};
  return roots;
}

std::vector<std::string> mesh_filenames(std::string_view urdf_text) {
  static const util::Regex pattern(R"re(<mesh[^>]*\bfilename="([^"]+)")re");
  std::vector<std::string> uris;
  std::set<std::string> seen;
  for (const auto& match : pattern.find_all(urdf_text)) {
    if (seen.insert(*match.group(1)).second) uris.push_back(*match.group(1));
  }
  return uris;
}

const std::map<std::string, fs::path>& MeshNameSearch::index(std::size_t root_index) {
  if (const auto it = indexes_.find(root_index); it != indexes_.end()) return it->second;
  std::map<std::string, fs::path>& found = indexes_[root_index];
  const fs::path& root = roots_[root_index];
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return found;
  std::deque<fs::path> folders = {root};
  std::size_t seen = 0;
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.front());
    folders.pop_front();
    for (const fs::directory_entry& entry : sorted_entries(folder)) {
      if (++seen > kMaxNameSearchEntries) {
        truncated_.push_back(root);
        return found;
      }
      // Only real folders are entered: a link to a folder may lead anywhere.
      if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
        folders.push_back(entry.path());
      } else if (mesh_file_entry(entry, root)) {
        found.emplace(util::path_name(entry.path()), entry.path());
      }
    }
  }
  return found;
}

std::optional<fs::path> MeshNameSearch::find(const std::string& name) {
  if (!has_mesh_suffix(name)) return std::nullopt;
  for (std::size_t i = 0; i < roots_.size(); ++i) {
    const auto& found = index(i);
    if (const auto it = found.find(name); it != found.end()) return it->second;
  }
  return std::nullopt;
}

namespace {

// The real paths of the join roots, each looked up once per export: a plan
// joins every reference to every root, and the roots do not move meanwhile.
// All are looked up at once, so the plan's threads share them as they stand.
class RealRoots {
 public:
  explicit RealRoots(const std::vector<fs::path>& roots) {
    for (const fs::path& root : roots) reals_.try_emplace(root.native(), util::real_path(root));
  }
  const std::optional<std::string>& of(const fs::path& root) const { return reals_.at(root.native()); }

 private:
  std::map<std::string, std::optional<std::string>> reals_;
};

// A found mesh file, with its real path when the search already resolved it.
struct FoundMesh {
  fs::path path;
  std::optional<std::string> real;
};

// Where a reference leads without the search by name: the file found, else
// the file name to search for (empty: the reference names no mesh).
struct JoinedMesh {
  std::optional<FoundMesh> found;
  std::string name;
};

JoinedMesh join_mesh_file(std::string_view uri, const MeshRoots& roots, const RealRoots& real_roots) {
  std::string text = attribute_text(util::py_strip(uri));
  if (text.find('\0') != std::string::npos) return {};
  for (const std::string_view prefix : {"package://", "model://"}) {
    if (!text.starts_with(prefix)) continue;
    const std::string rest = text.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    text = slash == std::string::npos ? rest : rest.substr(slash + 1);
    break;
  }
  if (text.empty()) return {};
  const fs::path path(text);
  // Whatever the way to it, only a mesh file enters a package users
  // download: a reference may not pull a key or a password file in from a
  // root (the URDF folder's parent is the user's or the job's own folder).
  if (!has_mesh_suffix(path)) return {};
  if (path.is_absolute()) {
    if (is_regular(path) && (inside_any(path, roots.absolute_inside) || inside_any(path, roots.join))) {
      return {FoundMesh{path, std::nullopt}, {}};
    }
  } else {
    // The reference itself, then its trailing components, longest first: a
    // package-relative reference ("meshes/visual/base.dae") with the mesh
    // folder given as the package's meshes/ finds "visual/base.dae" there,
    // so sibling visual/ and collision/ files of one name keep apart.
    const std::vector<fs::path> parts(path.begin(), path.end());
    for (std::size_t drop = 0; drop == 0 || drop + 1 < parts.size(); ++drop) {
      fs::path tail;
      for (std::size_t i = drop; i < parts.size(); ++i) tail /= parts[i];
      for (const fs::path& root : roots.join) {
        const fs::path joined = root / tail;
        if (!is_regular(joined)) continue;
        std::optional<std::string> real = util::real_path(joined);
        const std::optional<std::string>& real_root = real_roots.of(root);
        if (real && real_root && util::real_path_inside(*real, *real_root)) {
          return {FoundMesh{joined, std::move(real)}, {}};
        }
      }
    }
  }
  return {std::nullopt, util::pure_name(path)};
}

// The joined file, else the one the search by name finds.
std::optional<FoundMesh> found_or_named(JoinedMesh joined, MeshNameSearch& by_name) {
  if (joined.found || joined.name.empty()) return std::move(joined.found);
  std::optional<fs::path> named = by_name.find(joined.name);
  if (!named) return std::nullopt;
  return FoundMesh{std::move(*named), std::nullopt};
}

}  // namespace

std::optional<fs::path> resolve_mesh_file(std::string_view uri, const MeshRoots& roots, MeshNameSearch& by_name) {
  const RealRoots real_roots(roots.join);
  std::optional<FoundMesh> found = found_or_named(join_mesh_file(uri, roots, real_roots), by_name);
  if (!found) return std::nullopt;
  return std::move(found->path);
}

const fs::path* ClaimedMeshes::source_of(const std::string& name) const {
  const auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &entries_[it->second].second;
}

std::string ClaimedMeshes::assign(const fs::path& src) {
  const std::string base = util::path_name(src);
  // Every name of a source ends with its file name, so its first name is
  // the one to reuse.
  if (const auto it = first_by_source_.find(src); it != first_by_source_.end()) return entries_[it->second].first;
  std::string name = base;
  if (source_of(base) != nullptr) {
    const std::string parent = util::path_name(src.parent_path());
    const std::string prefix = parent.empty() ? "" : parent + "_";
    name = prefix + base;
    for (int i = 1;; ++i) {
      const fs::path* owner = source_of(name);
      if (owner == nullptr || *owner == src) break;
      name = prefix + std::to_string(i) + "_" + base;
    }
  }
  by_name_.emplace(name, entries_.size());
  first_by_source_.emplace(src, entries_.size());
  entries_.emplace_back(name, src);
  return name;
}

bool ClaimedMeshes::claim_as(const std::string& name, const fs::path& src) {
  if (const fs::path* owner = source_of(name)) return *owner == src;
  by_name_.emplace(name, entries_.size());
  first_by_source_.emplace(src, entries_.size());
  entries_.emplace_back(name, src);
  return true;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> collada_image_references(std::string_view dae_text) {
  static const util::Regex pattern(R"re(<init_from>([^<]*)</init_from>)re");
  std::vector<std::string> refs;
  std::set<std::string> seen;
  for (const auto& match : pattern.find_all(dae_text)) {
    std::string ref = percent_decoded(attribute_text(util::py_strip(*match.group(1))));
    for (const std::string_view prefix : {"file://", "./"}) {
      if (ref.starts_with(prefix)) ref.erase(0, prefix.size());
    }
    if (texture_suffixes().count(util::lower_suffix(fs::path(ref))) == 0) continue;
    if (seen.insert(ref).second) refs.push_back(std::move(ref));
  }
  return refs;
}

std::vector<std::string> claim_mesh_textures(ClaimedMeshes& claimed) {
  std::vector<std::string> left_out;
  // Claiming adds entries: walk a copy of the meshes claimed so far.
  const std::vector<std::pair<std::string, fs::path>> meshes = claimed.entries();
  for (const auto& [mesh_name, src] : meshes) {
    if (util::lower_suffix(src) != ".dae") continue;
    std::string text;
    try {
      text = util::read_text_file(src);
    } catch (const std::exception&) {
      continue;  // copying it fails and says so
    }
    const fs::path folder = src.parent_path();
    for (const std::string& ref : collada_image_references(text)) {
      const fs::path rel = fs::path(ref).lexically_normal();
      const bool stays_inside = !rel.is_absolute() && !rel.empty() && *rel.begin() != "..";
      const fs::path file = folder / rel;
      std::string why;
      // A name inside the folder that names nothing is missing; one that
      // leaves the folder, by its words or through a link, is outside.
      std::error_code ec;
      if (!stays_inside) {
        why = "lies outside the mesh's folder";
      } else if (!fs::exists(file, ec)) {
        why = "was not found";
      } else if (!util::resolves_inside(file, folder)) {
        why = "lies outside the mesh's folder";
      } else if (!is_regular(file)) {
        why = "was not found";
      } else if (!claimed.claim_as(rel.generic_string(), resolved_source(file))) {
        why = "would take the place of another file in meshes/";
      }
      if (!why.empty()) left_out.push_back("texture '" + ref + "' of mesh '" + mesh_name + "' " + why + "; not packaged");
    }
  }
  return left_out;
}

MeshPlan plan_mesh_copies(std::string_view urdf_text, const MeshRoots& roots, MeshNameSearch& by_name,
                          ClaimedMeshes& claimed) {
  MeshPlan plan;
  const std::vector<std::string> uris = mesh_filenames(urdf_text);
  const RealRoots real_roots(roots.join);
  // A robot of thousands of parts names as many files, each a few lookups
  // to join to the roots: those run on the pool, each in its own slot. The
  // search by name (whose index fills as it is asked) and the naming take
  // them in order, and a failure surfaces where the loop in order meets it.
  std::vector<std::optional<JoinedMesh>> joined(uris.size());
  std::vector<std::exception_ptr> errors(uris.size());
  util::parallel_for(uris.size(), [&](std::size_t i) {
    try {
      joined[i] = join_mesh_file(uris[i], roots, real_roots);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  });
  for (std::size_t i = 0; i < uris.size(); ++i) {
    if (errors[i]) std::rethrow_exception(errors[i]);
    const std::string& uri = uris[i];
    const auto file = found_or_named(std::move(*joined[i]), by_name);
    if (!file) {
      plan.unresolved.push_back(uri);
      continue;
    }
    plan.uri_to_dest[uri] = claimed.assign(file->real ? fs::path(*file->real) : resolved_source(file->path));
  }
  return plan;
}

void claim_mesh_folder(const fs::path& mesh_dir, ClaimedMeshes& claimed) {
  std::error_code ec;
  if (!fs::is_directory(mesh_dir, ec)) return;
  // A regular file (no link) directly in the folder resolves to the folder's
  // real path and its own name: one lookup for the folder, none per file.
  const std::optional<std::string> real_dir = util::real_path(mesh_dir);
  for (const fs::directory_entry& entry : sorted_entries(mesh_dir)) {
    if (!mesh_file_entry(entry, mesh_dir)) continue;
    std::error_code status_error;
    const bool plain = real_dir && fs::is_regular_file(entry.symlink_status(status_error)) && !status_error;
    if (plain) {
      const std::string name = entry.path().filename().native();
      claimed.assign(fs::path(*real_dir == "/" ? "/" + name : *real_dir + "/" + name));
    } else {
      claimed.assign(resolved_source(entry.path()));
    }
  }
}

MeshCopies copy_planned_meshes(const ClaimedMeshes& claimed, const fs::path& dest_dir) {
  MeshCopies result;
  for (const auto& [name, src] : claimed.entries()) {
    try {
      const fs::path target = util::contained_path(dest_dir, name);
      std::error_code ec;
      const fs::file_status there = fs::symlink_status(target, ec);
      if (fs::exists(there)) {
        // The package's own meshes/ as the mesh folder: nothing to do.
        if (fs::equivalent(target, src, ec) && !ec) {
          result.copied.push_back(name);
          continue;
        }
        if (fs::is_directory(there)) {
          throw fs::filesystem_error("a folder is in the way", target, std::make_error_code(std::errc::is_a_directory));
        }
        // Removed first, so a link left there is replaced, never written through.
        fs::remove(target);
      }
      if (!is_regular(src)) {
        throw fs::filesystem_error("not a regular file", src, std::make_error_code(std::errc::invalid_argument));
      }
      if (target.parent_path() != dest_dir) fs::create_directories(target.parent_path());
      fs::copy_file(src, target);
      result.copied.push_back(name);
    } catch (const fs::filesystem_error& e) {
      result.failed.emplace_back(name, e.what());
    } catch (const std::invalid_argument& e) {
      result.failed.emplace_back(name, e.what());
    }
  }
  return result;
}

std::string rewrite_mesh_uris(std::string_view urdf_text, std::string_view pkg,
                              const std::map<std::string, std::string>& uri_to_dest) {
  static const util::Regex pattern(R"re(filename="([^"]+)")re");
  const std::string prefix = "filename=\"package://" + xml::escape_attribute(pkg) + "/meshes/";
  return pattern.sub(
      [&](const util::RegexMatch& match) {
        const auto it = uri_to_dest.find(*match.group(1));
        return it == uri_to_dest.end() ? match.str() : prefix + xml::escape_attribute(it->second) + "\"";
      },
      urdf_text);
}

}  // namespace vantorel::exporters
