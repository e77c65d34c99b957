/*
 * Expands the xacro files under a list of roots into plain URDF files, grouped in one folder per
 * repository, with a manifest of their licences. expand_xacro first builds a package search path
 * over all roots, then walks each root, skips fragments and passes the rest to expand_one, which
 * turns exceptions into status texts. Files that expand to a robot with joints get a destination
 * folder, a licence and a free file name. One failed expansion is counted and does not stop the
 * run.
 */
#include "vantorel/dataset/xacro_expand.h"

#include <map>
#include <mutex>
#include <new>
#include <set>
#include <system_error>

#include "vantorel/corpus/build.h"
#include "vantorel/dataset/asset_record.h"
#include "vantorel/dataset/catalog_stats.h"
#include "vantorel/dataset/licenses.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"
#include "vantorel/xacro/xacro.h"

namespace vantorel::dataset {
namespace {

namespace fs = std::filesystem;

// The longer suffix is tested first; otherwise arm.urdf.xacro would become arm.urdf and later
// arm.urdf.urdf. Case is ignored in the test but kept in the result: Arm.URDF.xacro gives Arm. The
// 11 and 6 are the suffix lengths.
std::string output_name(const std::string& file_name) {
  const std::string lower = util::py_lower(file_name);
  if (lower.ends_with(".urdf.xacro")) return file_name.substr(0, file_name.size() - 11);
  if (lower.ends_with(".xacro")) return file_name.substr(0, file_name.size() - 6);
  return file_name;
}

// Where each repository's files go and under which licence, for one run.
class Destinations {
 public:
  // The destination folder name of `repo` of root number `root_index`.
  std::string dest_for(std::size_t root_index, const std::string& root_name, const std::string& repo) {
    const auto key = std::make_pair(root_index, repo);
    if (const auto it = dest_.find(key); it != dest_.end()) return it->second;
    std::string dest = repo;
    // The plain name goes to the first root that asks. For a repository r in three roots all named
    // src the results are r, src__r and src__r_2.
    if (taken_.count(dest) != 0) dest = root_name + "__" + repo;
    for (int n = 2; taken_.count(dest) != 0; ++n) dest = root_name + "__" + repo + "_" + std::to_string(n);
    taken_.insert(dest);
    return dest_[key] = dest;
  }

 private:
  std::map<std::pair<std::size_t, std::string>, std::string> dest_;
  std::set<std::string> taken_;
};

std::string manifest_text(const std::map<std::string, LicensePair>& licenses) {
  Json repos = Json::array();
  for (const auto& [dest, lic] : licenses) {
    repos.push_back(Json{{"dest", dest}, {"license", lic.name}, {"license_class", lic.license_class}});
  }
  return util::json_dumps(Json{{"repos", std::move(repos)}}, {.indent = 1});
}

}  // namespace

XacroEngine default_xacro_engine() {
  // One package scan per search path, shared by the files of a batch; the
  // caller's own packages come first at every call.
  struct Cache {
    std::mutex mutex;
    std::string package_path;
    xacro::PackageResolver resolver;
  };
  // Copies of the engine share this one cache through the pointer; the mutex could not be copied
  // with the function object.
  auto cache = std::make_shared<Cache>();
  return {.available = [] { return true; },
          .process_file = [cache](const fs::path& file, const std::string& ros_package_path,
                                  const PackageMap& packages) {
            xacro::Options options;
            {
              const std::lock_guard<std::mutex> lock(cache->mutex);
              // The empty path is rebuilt at every call, since it equals the cache's initial value
              // and would otherwise pass for a resolver already built.
              if (cache->package_path != ros_package_path || cache->package_path.empty()) {
                std::vector<fs::path> paths;
                std::size_t start = 0;
                while (start <= ros_package_path.size()) {
                  // At the last entry find gives npos, which min cuts to the text's length. Empty
                  // entries are skipped: "/a::/b" yields /a and /b, then start becomes 7 and the
                  // loop ends.
                  const std::size_t colon = std::min(ros_package_path.find(':', start), ros_package_path.size());
                  if (colon > start) paths.emplace_back(ros_package_path.substr(start, colon - start));
                  start = colon + 1;
                }
                cache->package_path = ros_package_path;
                cache->resolver = xacro::PackageResolver({}, std::move(paths));
              }
              options.packages = cache->resolver.with_packages(packages);
            }
            try {
              return xacro::process_file(file, options);
            } catch (const xacro::Error& e) {
              // The kind becomes the type name that expand_one puts into its status. Exceptions
              // not caught here pass through unchanged and are reported there as a plain Error.
              throw XacroError(e.kind(), e.what());
            } catch (const fs::filesystem_error& e) {
              throw XacroError("OSError", e.what());
            } catch (const std::bad_alloc&) {
              throw XacroError("MemoryError", "out of memory");
            }
          }};
}

// With an error set, the counts are left out altogether. The `failed` list is not part of the
// JSON.
Json to_json(const ExpansionSummary& s) {
  if (s.error) return Json{{"error", *s.error}};
  return Json{{"candidates", s.candidates},         {"fragments_skipped", s.fragments_skipped},
              {"expanded", s.expanded},             {"no_joints", s.no_joints},
              {"errors", s.errors},                 {"error_reasons", corpus::counter_json(s.error_reasons)},
              {"renamed", s.renamed}};
}

std::string build_ros_package_path(const std::vector<fs::path>& roots) {
  std::set<std::string> dirs;
  for (const fs::path& root : roots) {
    std::error_code ec;
    if (!fs::exists(root, ec)) continue;
    for (const fs::path& entry : util::tree_entries(root)) {
      // Two parents up is the folder that holds the package: /ws/src/pkg/package.xml gives
      // /ws/src. The set merges packages side by side and sorts the result.
      if (entry.filename() == "package.xml") dirs.insert(util::pure_parent_text(util::pure_parent_text(entry)));
    }
  }
  std::string out;
  for (const std::string& dir : dirs) out += (out.empty() ? "" : ":") + dir;
  return out;
}

bool is_fragment(const fs::path& path) {
  // The name is lower-cased and the markers are not, so a marker must be in lower case to match.
  const std::string name = util::py_lower(util::pure_name(path));
  for (std::string_view marker : FRAGMENT_MARKERS) {
    if (name.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::pair<std::optional<std::string>, std::string> expand_one(const fs::path& path, const XacroEngine& engine,
                                                              const std::string& ros_package_path,
                                                              std::string* why) {
  std::string text;
  try {
    text = engine.process_file(path, ros_package_path, {});
  } catch (const XacroError& e) {
    if (why != nullptr) *why = e.what();
    return {std::nullopt, "error:" + e.type_name()};
  } catch (const std::exception& e) {
    if (why != nullptr) *why = e.what();
    return {std::nullopt, "error:Error"};
  }
  // A plain text search, not a parse; the text is returned only with status "ok".
  if (text.find("<robot") == std::string::npos || text.find("<joint") == std::string::npos) {
    return {std::nullopt, "no_joints"};
  }
  return {std::move(text), "ok"};
}

ExpansionSummary expand_xacro(const std::vector<fs::path>& roots, const fs::path& out, const XacroEngine& engine) {
  ExpansionSummary summary;
  if (!engine.available || !engine.available()) {
    summary.error = "xacro-not-installed";
    return summary;
  }
  const std::string package_path = build_ros_package_path(roots);
  fs::create_directories(out);
  std::map<std::string, LicensePair> licenses;  // by destination folder
  Destinations destinations;
  std::set<std::string> written;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    const fs::path& root = roots[i];
    std::error_code ec;
    if (!fs::exists(root, ec)) continue;
    const auto manifest = load_license_manifest(root);
    for (const fs::path& file : util::tree_entries(root)) {
      if (!file.filename().string().ends_with(".xacro") || !fs::is_regular_file(file, ec)) continue;
      if (file.generic_string().find("/.git/") != std::string::npos) continue;
      if (is_fragment(file)) {
        ++summary.fragments_skipped;
        continue;
      }
      // Each candidate ends in exactly one of expanded, no_joints or errors, so in a completed run
      // the three add up to this count.
      ++summary.candidates;
      std::string why;
      auto [text, status] = expand_one(file, engine, package_path, &why);
      if (status == "no_joints") {
        ++summary.no_joints;
        continue;
      }
      if (status != "ok") {
        ++summary.errors;
        ++summary.error_reasons[status];
        summary.failed.emplace_back(file.generic_string(), status.substr(status.find(':') + 1) + ": " + why);
        continue;
      }
      std::string repo = "_";
      try {
        repo = relative_parts(file, root).at(0);
      } catch (const std::exception&) {
        // Not below the root: the placeholder name stands.
      }
      const std::string dest = destinations.dest_for(i, util::pure_name(root), repo);
      // The licence is settled once per folder, by the first file expanded into it; the root's
      // manifest takes precedence over a search.
      if (licenses.count(dest) == 0) {
        if (const auto it = manifest.find(repo); it != manifest.end()) {
          licenses[dest] = it->second;
        } else {
          const FoundLicense found = find_license(file, root / repo);
          licenses[dest] = {found.name, found.license_class};
        }
      }
      const fs::path dir = util::contained_path(out, dest);
      fs::create_directories(dir);
      const std::string name = output_name(util::pure_name(file));
      std::string target = name + ".urdf";
      // arm.xacro and arm.urdf.xacro of one repository both want arm.urdf; the second gets
      // arm_2.urdf. The set knows this run's files, not those already on disk, so a rerun picks
      // the same names.
      for (int n = 2; written.count(dest + "/" + target) != 0; ++n) target = name + "_" + std::to_string(n) + ".urdf";
      if (target != name + ".urdf") ++summary.renamed;
      written.insert(dest + "/" + target);
      util::write_text_file(util::contained_path(dir, target), *text);
      ++summary.expanded;
    }
  }
  if (!licenses.empty()) util::write_text_file(out / "manifest.json", manifest_text(licenses));
  summary.error_reasons = by_count(std::move(summary.error_reasons));
  return summary;
}

}  // namespace vantorel::dataset
