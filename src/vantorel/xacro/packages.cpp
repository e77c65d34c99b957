/*
 * Maps package names to folders and reads the package.xml files that give those names.
 * PackageResolver::find asks the caller's map, then a scan of the search paths, then the ament
 * index if enabled, and stops at the first hit. The scan runs at most once to completion and its
 * result is shared by copies of a resolver. A manifest that cannot be read or parsed is treated as
 * absent, so one broken package does not stop a lookup.
 */
#include "vantorel/xacro/packages.h"

#include <mutex>
#include <system_error>

#include "vantorel/util/ament_index.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::xacro {

namespace fs = std::filesystem;

namespace {

// Deep enough for a workspace inside a dataset (<root>/<repo>/src/<group>/<pkg>),
// shallow enough that a runaway tree cannot hold a lookup.
constexpr int kMaxSearchDepth = 8;
// 1,048,576 bytes. A manifest of exactly this size is still read, and one byte more makes
// manifest_of return nullopt.
constexpr std::uintmax_t kMaxManifestBytes = 1 << 20;

bool holds_manifest(const fs::path& folder) {
  std::error_code ec;
  // With the error_code form, a folder that cannot be examined gives false instead of an
  // exception.
  return fs::is_regular_file(folder / "package.xml", ec);
}

}  // namespace

// A once_flag cannot be copied, so it sits behind the shared pointer together with the map it
// guards. The map is written only inside call_once and read afterwards, so lookups need no other
// lock.
struct PackageResolver::Scan {
  std::once_flag once;
  std::map<std::string, fs::path> found;
};

PackageResolver::PackageResolver(std::map<std::string, fs::path> packages, std::vector<fs::path> search_paths,
                                 bool ament_index)
    : packages_(std::move(packages)),
      search_paths_(std::move(search_paths)),
      ament_index_(ament_index),
      scan_(std::make_shared<Scan>()) {}

// Sharing the scan is sound because it depends only on search_paths_, which the copy keeps; the
// caller's map plays no part in it.
PackageResolver PackageResolver::with_packages(std::map<std::string, fs::path> packages) const {
  PackageResolver copy = *this;
  copy.packages_ = std::move(packages);
  return copy;
}

namespace {

// The package.xml in `folder`, parsed; nullopt when there is none, it is
// too big or it does not parse.
std::optional<xml::Element> manifest_of(const fs::path& folder) {
  const fs::path manifest = folder / "package.xml";
  std::error_code ec;
  // The file type is tested first, so a directory or pipe by that name is never opened.
  if (!fs::is_regular_file(manifest, ec) || fs::file_size(manifest, ec) > kMaxManifestBytes || ec) return std::nullopt;
  try {
    return xml::parse(util::read_text_file(manifest));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> package_name(const fs::path& folder) {
  const std::optional<xml::Element> root = manifest_of(folder);
  if (!root) return std::nullopt;
  const xml::Element* name = root->find("name");
  if (name == nullptr) return std::nullopt;
  // A blank name counts as no name, which keeps an empty key out of the scan.
  const std::string trimmed(util::py_strip(name->text));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::set<std::string> declared_dependencies(const fs::path& folder) {
  std::set<std::string> out;
  const std::optional<xml::Element> root = manifest_of(folder);
  if (!root) return out;
  for (const xml::Element& child : root->children) {
    // Only direct children of the root are looked at. A package named by both build_depend and
    // exec_depend appears once in the set.
    if (!child.tag.ends_with("depend")) continue;
    const std::string trimmed(util::py_strip(child.text));
    if (!trimmed.empty()) out.insert(trimmed);
  }
  return out;
}

std::optional<fs::path> enclosing_package(const fs::path& start) {
  std::error_code ec;
  // The path is made absolute and normalised first because parent_path only cuts text: a relative
  // "urdf" would run out after one step, and ".." parts would be taken for levels.
  fs::path folder = fs::absolute(start, ec).lexically_normal();
  if (ec) return std::nullopt;
  // Tests the start folder and up to eight parents, nine folders in all. The file system root is
  // its own parent, which ends the climb early.
  for (int level = 0; level <= kMaxSearchDepth; ++level) {
    if (holds_manifest(folder)) return folder;
    if (folder == folder.parent_path()) break;
    folder = folder.parent_path();
  }
  return std::nullopt;
}

std::optional<fs::path> PackageResolver::find(const std::string& name) const {
  if (const auto it = packages_.find(name); it != packages_.end()) return it->second;
  if (scan_ && !search_paths_.empty()) {
    // Concurrent first lookups wait here for one walk. If the walk throws, the flag stays unset
    // and the next lookup tries again. Packages added after a finished walk are not noticed.
    std::call_once(scan_->once, [this] {
      const auto record = [this](const fs::path& folder) {
        // emplace leaves an existing entry alone, so the first folder recorded for a name wins.
        if (const std::optional<std::string> n = package_name(folder)) scan_->found.emplace(*n, folder);
      };
      for (const fs::path& root : search_paths_) {
        if (holds_manifest(root)) {
          record(root);
          continue;
        }
        // Governs descent only. A package folder is not entered but must still be recorded, hence
        // the separate tests on each entry in the loop, which also pass over symbolic links.
        const auto enter = [](const fs::path& folder, int depth) {
          const std::string leaf = folder.filename().string();
          return depth < kMaxSearchDepth && !leaf.starts_with(".") && !holds_manifest(folder);
        };
        for (const fs::path& entry : util::tree_entries(root, enter)) {
          std::error_code ec;
          if (entry.filename().string().starts_with(".") || fs::is_symlink(entry, ec) ||
              !fs::is_directory(entry, ec) || !holds_manifest(entry)) {
            continue;
          }
          record(entry);
        }
      }
    });
    if (const auto it = scan_->found.find(name); it != scan_->found.end()) return it->second;
  }
  if (ament_index_) return util::ament_package_share(name);
  return std::nullopt;
}

}  // namespace vantorel::xacro
