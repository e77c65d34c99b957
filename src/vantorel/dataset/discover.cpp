#include "vantorel/dataset/discover.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "vantorel/corpus/text_file.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"
#include "vantorel/util/utf8.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::dataset {
namespace {

namespace fs = std::filesystem;

struct PackageManifest {
  std::string name;      // trimmed
  std::string licenses;  // the <license> texts, one a line
};

// The trimmed text of the document element's first direct <name> child with
// the licences the package declares, or nullopt when the file is malformed
// or names no package.
std::optional<PackageManifest> read_package(const fs::path& package_xml) {
  const std::string bytes = corpus::read_file_bytes(package_xml);
  if (!util::is_valid_utf8(bytes)) return std::nullopt;
  try {
    const xml::Element root = xml::parse(bytes);
    const xml::Element* name = root.find("name");
    if (name == nullptr || name->text.empty()) return std::nullopt;
    PackageManifest out{std::string(util::py_strip(name->text)), ""};
    for (const xml::Element& child : root.children) {
      if (child.tag == "license") out.licenses += child.text + "\n";
    }
    return out;
  } catch (const xml::ParseError&) {
    return std::nullopt;
  }
}

}  // namespace

bool is_model_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  const std::string suffix = util::lower_suffix(path);
  if (std::find(MODEL_EXT.begin(), MODEL_EXT.end(), suffix) == MODEL_EXT.end()) return false;
  return path.generic_string().find("/.git/") == std::string::npos;
}

std::vector<AssetRecord> discover(const std::vector<fs::path>& roots) {
  std::vector<AssetRecord> records;
  for (const fs::path& root : roots) {
    std::error_code ec;
    if (!fs::exists(root, ec)) continue;
    const std::string source = util::pure_name(root);
    const auto manifest = load_license_manifest(root);
    std::vector<fs::path> repos;
    for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
      std::error_code dir_ec;
      if (fs::is_directory(entry.path(), dir_ec)) repos.push_back(entry.path());
    }
    std::sort(repos.begin(), repos.end(), util::path_order_less);
    for (const fs::path& repo_dir : repos) {
      const std::string repo = repo_dir.filename().string();
      std::optional<LicensePair> hint;
      if (const auto it = manifest.find(repo); it != manifest.end()) hint = it->second;
      for (const fs::path& file : util::tree_entries(repo_dir)) {
        if (!is_model_file(file)) continue;
        try {
          if (auto record = analyze_file(file, source, repo, repo_dir, hint, fs::path(root))) {
            records.push_back(std::move(*record));
          }
        } catch (const std::exception&) {
          // One file that cannot be analysed never stops the catalogue.
        }
      }
    }
  }
  return records;
}

std::map<std::string, PackageLicense> known_package_licenses(const fs::path& datasets_dir,
                                                             const std::vector<AssetRecord>& existing) {
  std::map<std::pair<std::string, std::string>, LicensePair> by_repo;
  for (const AssetRecord& r : existing) {
    if (r.kind == "robot" && r.license_class == PERMISSIVE_CLASS && r.source != FLAT_SOURCE) {
      by_repo[{r.source, r.repo}] = {r.license, r.license_class};
    }
  }
  std::map<std::string, PackageLicense> out;
  std::error_code ec;
  if (!fs::is_directory(datasets_dir, ec)) return out;
  for (const fs::path& file : util::tree_entries(datasets_dir)) {
    if (file.filename() != "package.xml" || !fs::is_regular_file(file, ec)) continue;
    const auto parts = relative_parts(file, datasets_dir);
    if (parts.size() < 2) continue;
    const auto repo = by_repo.find({parts[0], parts[1]});
    if (repo == by_repo.end()) continue;
    const auto package = read_package(file);
    if (!package) continue;
    // A package that declares a nonpermissive licence, or keeps one nearer
    // than its repository's, is not vouched for by that repository's
    // permissive robots.
    if (detect_license_text(package->licenses).license_class == NONPERMISSIVE_CLASS ||
        find_license(file, datasets_dir / parts[0] / parts[1]).license_class == NONPERMISSIVE_CLASS) {
      continue;
    }
    out[package->name] = {repo->second.name, repo->second.license_class, parts[0] + "/" + parts[1]};
  }
  return out;
}

std::vector<AssetRecord> discover_verified_flat_dataset(const fs::path& dataset_root, const fs::path& datasets_dir,
                                                        const std::vector<AssetRecord>& existing) {
  const auto packages = known_package_licenses(datasets_dir, existing);
  std::vector<AssetRecord> records;
  const fs::path urdf_files = dataset_root / "urdf_files";
  std::error_code ec;
  if (!fs::is_directory(urdf_files, ec)) return records;
  for (const fs::path& file : util::tree_entries(urdf_files)) {
    if (!is_model_file(file)) continue;
    std::optional<AssetRecord> record;
    std::string text;
    try {
      record = analyze_file(file, std::string(FLAT_SOURCE), relative_parts(file, urdf_files).front(), dataset_root,
                            std::nullopt, dataset_root, &text);
    } catch (const std::exception&) {
      continue;
    }
    if (!record || record->kind != "robot") continue;
    const std::string head(util::py_prefix(text, LICENSE_HEAD_CHARS));
    const LicensePair header = detect_license_text(head);
    if (header.license_class == PERMISSIVE_CLASS || header.license_class == NONPERMISSIVE_CLASS) {
      // A nonpermissive header is as much evidence as a permissive one: no
      // package elsewhere may vouch it away.
      record->license = header.name;
      record->license_class = header.license_class;
      record->license_src = "embedded header";
    } else {
      record->license = "unknown";
      record->license_class = std::string(UNKNOWN_CLASS);
      record->license_src = "";
      for (const std::string& part : relative_parts(file, dataset_root)) {
        if (const auto it = packages.find(part); it != packages.end()) {
          record->license = it->second.name;
          record->license_class = it->second.license_class;
          record->license_src = "cross-verified via " + it->second.vouched_by;
          break;
        }
      }
    }
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace vantorel::dataset
