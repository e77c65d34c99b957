/*
 * Scans a checkout's datasets folder for package.xml files and keeps the resulting name-to-folder
 * map in one object per process. `install` fills the map under the lock, and `find` consults it
 * before asking the ament index. The readers take the same lock, so they see either the empty map
 * or a finished one.
 */
#include "vantorel/retrieval/corpus_packages.h"

#include <system_error>

#include "vantorel/util/ament_index.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::retrieval {
namespace {

namespace fs = std::filesystem;

// The package name a package.xml declares, or none.
std::optional<std::string> package_name(const fs::path& file) {
  const std::string text = util::read_text_file(file);
  try {
    const xml::Element root = xml::parse(text);
    const xml::Element* name = root.find("name");
    if (name == nullptr) return std::nullopt;
    std::string trimmed(util::py_strip(name->text));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
  } catch (const xml::ParseError&) {
    return std::nullopt;
  }
}

}  // namespace

dataset::PackageMap scan_corpus_packages(const fs::path& repo_root) {
  dataset::PackageMap packages;
  const fs::path datasets = repo_root / "datasets";
  std::error_code ec;
  if (!fs::is_directory(datasets, ec)) return packages;
  // The dataset roots are often links into a shared store: those are
  // followed, links below them are not. Path order keeps "first wins"
  // independent of the file system's listing order.
  for (const fs::path& top : util::tree_entries(datasets, [](const fs::path&, int) { return false; })) {
    // The entry itself comes first, so a package.xml lying directly in datasets/ is considered
    // too.
    std::vector<fs::path> entries = {top};
    if (fs::is_directory(top, ec)) {
      for (fs::path& entry : util::tree_entries(top)) entries.push_back(std::move(entry));
    }
    for (const fs::path& entry : entries) {
      if (entry.filename() != "package.xml" || !fs::is_regular_file(entry, ec)) continue;
      // `emplace` leaves an existing key alone, which is what makes the first path win.
      if (auto name = package_name(entry)) packages.emplace(std::move(*name), entry.parent_path());
    }
  }
  return packages;
}

void CorpusPackages::install(const fs::path& repo_root, const dataset::XacroEngine& engine) {
  std::lock_guard guard(lock_);
  // An engine whose callable is unset counts as unavailable, and the test for that has to precede
  // the call.
  if (installed_ || !engine.available || !engine.available()) return;
  packages_ = scan_corpus_packages(repo_root);
  // Set after the scan, so a scan that throws leaves the map uninstalled and a later call can
  // retry.
  installed_ = true;
}

bool CorpusPackages::installed() const {
  std::lock_guard guard(lock_);
  return installed_;
}

dataset::PackageMap CorpusPackages::packages() const {
  std::lock_guard guard(lock_);
  return packages_;
}

std::optional<fs::path> CorpusPackages::find(const std::string& pkg) const {
  {
    // The inner block releases the lock before the ament lookup, which needs no shared state.
    std::lock_guard guard(lock_);
    if (const auto it = packages_.find(pkg); it != packages_.end()) return it->second;
  }
  return util::ament_package_share(pkg);
}

CorpusPackages& process_corpus_packages() {
  // Allocated once and not destroyed at exit, so the reference stays valid even for code running
  // during static destruction.
  static auto* packages = new CorpusPackages();
  return *packages;
}

}  // namespace vantorel::retrieval
