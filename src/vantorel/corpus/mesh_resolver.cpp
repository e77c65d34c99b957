#include "vantorel/corpus/mesh_resolver.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"

namespace vantorel::corpus {

namespace fs = std::filesystem;

namespace {

// Path(root) / rel as Python prints it: "." components and repeated
// separators gone.
fs::path joined(const fs::path& root, const fs::path& rel) { return fs::path(util::pure_path_text(root / rel)); }

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The first entry called `name` below `folder` (its own entries first, then
// each sub-folder in turn), as a path below `folder`; `accept` may pass a
// match over. Links to folders are not entered; unlistable folders are
// passed over.
template <typename Accept>
std::optional<fs::path> walk_for(const fs::path& folder, const std::string& name, const Accept& accept) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return std::nullopt;
  std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  for (const fs::path& entry : entries) {
    if (entry.filename() == name && accept(entry)) return entry;
  }
  for (const fs::path& entry : entries) {
    std::error_code kind;
    if (fs::is_symlink(entry, kind) || !fs::is_directory(entry, kind)) continue;
    if (std::optional<fs::path> hit = walk_for(entry, name, accept)) return hit;
  }
  return std::nullopt;
}

}  // namespace

MeshResolver::MeshResolver(fs::path urdf_dir, std::vector<fs::path> extra_paths, bool confined)
    : urdf_dir_(std::move(urdf_dir)), extra_paths_(std::move(extra_paths)), confined_(confined) {}

std::vector<fs::path> MeshResolver::search_roots() const {
  std::vector<fs::path> roots{urdf_dir_};
  if (!confined_) roots.emplace_back(util::pure_parent_text(urdf_dir_));
  roots.insert(roots.end(), extra_paths_.begin(), extra_paths_.end());
  return roots;
}

std::optional<fs::path> MeshResolver::resolve(std::optional<std::string_view> uri) const {
  if (!uri || uri->empty()) return std::nullopt;
  std::string reference(util::py_strip(*uri));
  for (std::string_view prefix : {std::string_view("package://"), std::string_view("model://")}) {
    if (!reference.starts_with(prefix)) continue;
    const std::string rest = reference.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    reference = slash == std::string::npos ? rest : rest.substr(slash + 1);
    break;
  }
  const fs::path ref(reference);
  const std::vector<fs::path> roots = search_roots();
  // Confined, a hit must resolve inside the folder it was found under.
  const auto allowed = [&](const fs::path& hit, const fs::path& root) {
    return !confined_ || util::resolves_inside(hit, root);
  };
  if (!confined_ && ref.is_absolute() && is_file(ref)) return fs::path(util::pure_path_text(ref));
  if (!confined_ || !ref.is_absolute()) {
    for (const fs::path& root : roots) {
      const fs::path candidate = root / ref;
      if (!reference.empty() && is_file(candidate) && allowed(candidate, root)) return joined(root, ref);
    }
  }
  const std::size_t slash = reference.rfind('/');
  const std::string name = slash == std::string::npos ? reference : reference.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  for (const fs::path& root : roots) {
    std::error_code ec;
    if (!fs::exists(root, ec)) continue;
    const auto accept = [&](const fs::path& hit) { return allowed(hit, root); };
    if (std::optional<fs::path> hit = walk_for(root, name, accept)) {
      return joined(root, hit->lexically_relative(root));
    }
  }
  return std::nullopt;
}

}  // namespace vantorel::corpus
