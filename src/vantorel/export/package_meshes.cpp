/*
 * Gathers the mesh files a URDF refers to into one package folder and points the URDF at the
 * copies. Planning extracts the distinct filenames, resolves each to a file inside the allowed
 * roots and claims a destination name for it in ClaimedMeshes; the folder sweep claims further
 * files in the same object. Copying then works from those claims, and rewriting works from the
 * plan's map of URI to destination name. Names go out first come, first served, so planning has to
 * run before the sweep for referenced files to get the plain names, and both have to finish before
 * copying.
 */
#include "vantorel/export/package_meshes.h"

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <system_error>

#include "vantorel/export/urdf_text.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/regex.h"
#include "vantorel/xml/escape.h"

namespace vantorel::exporters {
namespace fs = std::filesystem;

namespace {

// Upper-case suffixes count as well: part.STL is a mesh.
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
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  // The order of directory iteration is unspecified. Sorting keeps destination names and the
  // winner of a name search the same from run to run.
  std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  return entries;
}

// A folder entry that may serve as a mesh: a regular file with a mesh
// suffix, or a link to one that resolves inside `root`.
bool mesh_file_entry(const fs::directory_entry& entry, const fs::path& root) {
  if (!has_mesh_suffix(entry.path())) return false;
  std::error_code ec;
  // The status of the entry itself, so that a link shows up as a link and has to pass the
  // containment test below.
  const fs::file_status own = entry.symlink_status(ec);
  if (ec) return false;
  if (fs::is_regular_file(own)) return true;
  return fs::is_symlink(own) && is_regular(entry.path()) && util::resolves_inside(entry.path(), root);
}

// The absolute path with every link resolved; lexically made absolute when
// the file is gone by now.
fs::path resolved_source(const fs::path& path) {
  // The result is the key of a source in ClaimedMeshes, so one file reached by several spellings
  // or through a link yields one copy. A link's copy is therefore named after its target.
  if (const auto real = util::real_path(path)) return fs::path(*real);
  std::error_code ec;
  const fs::path absolute = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path) : absolute;
}

}  // namespace

MeshRoots package_mesh_roots(const fs::path& mesh_dir, const fs::path& urdf_path, const fs::path& out_dir) {
  const fs::path urdf_dir = urdf_path.parent_path().empty() ? fs::path(".") : urdf_path.parent_path();
  const fs::path urdf_parent = fs::absolute(urdf_dir).lexically_normal().parent_path();
  MeshRoots roots;
  roots.join = {mesh_dir, urdf_dir, urdf_parent};
  roots.by_name = {mesh_dir, urdf_dir};
  roots.absolute_inside = {out_dir};
  return roots;
}

std::vector<std::string> mesh_filenames(std::string_view urdf_text) {
  // [^>]* keeps the match within one tag, and \b refuses names such as xfilename. The captured
  // text stays undecoded because the rewrite looks it up in exactly that form.
  static const util::Regex pattern(R"re(<mesh[^>]*\bfilename="([^"]+)")re");
  std::vector<std::string> uris;
  std::set<std::string> seen;
  for (const auto& match : pattern.find_all(urdf_text)) {
    // First-occurrence order is kept, since it decides which of two equally named files gets the
    // plain name.
    if (seen.insert(*match.group(1)).second) uris.push_back(*match.group(1));
  }
  return uris;
}

const std::map<std::string, fs::path>& MeshNameSearch::index(std::size_t root_index) {
  if (const auto it = indexes_.find(root_index); it != indexes_.end()) return it->second;
  // Stored before the walk, so a missing root or a walk cut short is remembered too and not
  // repeated.
  std::map<std::string, fs::path>& found = indexes_[root_index];
  const fs::path& root = roots_[root_index];
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return found;
  // First in, first out gives a breadth-first walk. With emplace keeping the first path for a
  // name, the file nearest the root wins.
  std::deque<fs::path> folders = {root};
  std::size_t seen = 0;
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.front());
    folders.pop_front();
    for (const fs::directory_entry& entry : sorted_entries(folder)) {
      // Folders and non-mesh files count towards the limit too. What was found up to that point
      // stays usable, and the root is noted as truncated.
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
  // Checked first, so that a name without a mesh suffix never starts a walk. Root order comes
  // before depth: a deep hit in the first root beats a shallow one in the second.
  if (!has_mesh_suffix(name)) return std::nullopt;
  for (std::size_t i = 0; i < roots_.size(); ++i) {
    const auto& found = index(i);
    if (const auto it = found.find(name); it != found.end()) return it->second;
  }
  return std::nullopt;
}

std::optional<fs::path> resolve_mesh_file(std::string_view uri, const MeshRoots& roots, MeshNameSearch& by_name) {
  std::string text = attribute_text(util::py_strip(uri));
  // System calls end a path at its first NUL, so the file opened would differ from the text
  // checked.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  for (const std::string_view prefix : {"package://", "model://"}) {
    if (!text.starts_with(prefix)) continue;
    const std::string rest = text.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    text = slash == std::string::npos ? rest : rest.substr(slash + 1);
    break;
  }
  if (text.empty()) return std::nullopt;
  const fs::path path(text);
  if (path.is_absolute()) {
    if (is_regular(path) && (inside_any(path, roots.absolute_inside) || inside_any(path, roots.join))) return path;
  } else {
    for (const fs::path& root : roots.join) {
      const fs::path joined = root / path;
      // Containment is tested on the joined path, so ".." is fine as long as the path ends up back
      // inside the root.
      if (is_regular(joined) && util::resolves_inside(joined, root)) return joined;
    }
  }
  const std::string name = util::pure_name(path);
  if (name.empty()) return std::nullopt;
  return by_name.find(name);
}

// The pointer leads into entries_, so do not hold it across an assign, which appends there.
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
    // A file directly under "/" has no parent name. The first candidate is then the taken name
    // again, and the loop moves on to "1_x.stl".
    const std::string prefix = parent.empty() ? "" : parent + "_";
    name = prefix + base;
    for (int i = 1;; ++i) {
      const fs::path* owner = source_of(name);
      if (owner == nullptr || *owner == src) break;
      name = prefix + std::to_string(i) + "_" + base;
    }
  }
  // Both maps record the index the new entry is about to get, so they must be filled before
  // entries_ grows.
  by_name_.emplace(name, entries_.size());
  first_by_source_.emplace(src, entries_.size());
  entries_.emplace_back(name, src);
  return name;
}

MeshPlan plan_mesh_copies(std::string_view urdf_text, const MeshRoots& roots, MeshNameSearch& by_name,
                          ClaimedMeshes& claimed) {
  MeshPlan plan;
  for (const std::string& uri : mesh_filenames(urdf_text)) {
    const auto file = resolve_mesh_file(uri, roots, by_name);
    if (!file) {
      // Without a map entry, the rewrite leaves this URI as written.
      plan.unresolved.push_back(uri);
      continue;
    }
    plan.uri_to_dest[uri] = claimed.assign(resolved_source(*file));
  }
  return plan;
}

void claim_mesh_folder(const fs::path& mesh_dir, ClaimedMeshes& claimed) {
  std::error_code ec;
  if (!fs::is_directory(mesh_dir, ec)) return;
  for (const fs::directory_entry& entry : sorted_entries(mesh_dir)) {
    if (mesh_file_entry(entry, mesh_dir)) claimed.assign(resolved_source(entry.path()));
  }
}

MeshCopies copy_planned_meshes(const ClaimedMeshes& claimed, const fs::path& dest_dir) {
  MeshCopies result;
  for (const auto& [name, src] : claimed.entries()) {
    try {
      const fs::path target = util::contained_path(dest_dir, name);
      std::error_code ec;
      // Links are not followed, so even a dangling link at the target counts as present and gets
      // removed.
      const fs::file_status there = fs::symlink_status(target, ec);
      if (fs::exists(there)) {
        // The package's own meshes/ as the mesh folder: nothing to do.
        if (fs::equivalent(target, src, ec) && !ec) {
          result.copied.push_back(name);
          continue;
        }
        // fs::remove would silently delete an empty folder, so folders are refused first.
        if (fs::is_directory(there)) {
          throw fs::filesystem_error("a folder is in the way", target, std::make_error_code(std::errc::is_a_directory));
        }
        // Removed first, so a link left there is replaced, never written through.
        fs::remove(target);
      }
      if (!is_regular(src)) {
        throw fs::filesystem_error("not a regular file", src, std::make_error_code(std::errc::invalid_argument));
      }
      // Without an overwrite option copy_file fails on an existing target, hence the removal
      // above.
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
  // The pattern matches the filename attribute of other elements too, such as plugins; those
  // missing from the map are put back unchanged.
  return pattern.sub(
      [&](const util::RegexMatch& match) {
        const auto it = uri_to_dest.find(*match.group(1));
        return it == uri_to_dest.end() ? match.str() : prefix + xml::escape_attribute(it->second) + "\"";
      },
      urdf_text);
}

}  // namespace vantorel::exporters
