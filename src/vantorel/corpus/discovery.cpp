#include "vantorel/corpus/discovery.h"

#include <algorithm>
#include <system_error>

#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::corpus {
namespace {

namespace fs = std::filesystem;

std::string join_text(const std::string& dir, const std::string& rel) {
  if (rel.empty()) return dir;
  if (dir == ".") return util::pure_path_text(rel);
  return util::pure_path_text(dir == "/" ? "/" + rel : dir + "/" + rel);
}

}  // namespace

std::vector<fs::path> find_urdf_files(const fs::path& root) {
  const auto enter = [](const fs::path& folder, int depth) {
    const std::string name = folder.filename().string();
    return depth + 1 <= MAX_URDF_DEPTH && !name.starts_with('.') &&
           std::find(SKIPPED_URDF_FOLDERS.begin(), SKIPPED_URDF_FOLDERS.end(), util::ascii_lower(name)) ==
               SKIPPED_URDF_FOLDERS.end();
  };
  std::vector<fs::path> found;
  for (fs::path& entry : util::tree_entries(root, enter)) {
    std::error_code status_ec;
    if (util::lower_suffix(entry) == ".urdf" && !entry.filename().string().starts_with('.') &&
        fs::is_regular_file(entry, status_ec)) {
      found.push_back(std::move(entry));
    }
  }
  return found;
}

bool is_robot_description(const fs::path& urdf) {
  ParsedRobot parsed{.name = "", .path = ""};
  if (read_urdf_document(urdf, parsed)) return true;
  return !parsed.error.value_or("").starts_with("no <robot> root");
}

std::vector<std::string> mesh_candidates(const fs::path& urdf_path, const std::string& mesh_file) {
  std::optional<std::string> pkg;
  std::string rel = mesh_file;
  constexpr std::string_view kScheme = "package://";
  if (mesh_file.starts_with(kScheme)) {
    const std::size_t slash = mesh_file.find('/', kScheme.size());
    if (slash != std::string::npos && slash > kScheme.size()) {
      pkg = mesh_file.substr(kScheme.size(), slash - kScheme.size());
      rel = mesh_file.substr(slash + 1);
      // The pattern's "." stops at a line feed.
      if (const std::size_t feed = rel.find('\n'); feed != std::string::npos) rel.resize(feed);
    }
  }
  rel.erase(0, std::min(rel.find_first_not_of("/\\"), rel.size()));

  std::vector<std::string> bases{util::pure_parent_text(urdf_path)};
  while (bases.size() < 7) {
    std::string up = util::pure_parent_text(bases.back());
    if (up == bases.back()) break;
    bases.push_back(std::move(up));
  }

  std::vector<std::string> candidates;
  for (const std::string& up : bases) {
    candidates.push_back(join_text(up, rel));
    if (pkg) {
      candidates.push_back(join_text(join_text(up, *pkg), rel));
      candidates.push_back(join_text(join_text(util::pure_parent_text(up), *pkg), rel));
    }
  }
  return candidates;
}

std::optional<fs::path> resolve_mesh(const fs::path& urdf_path, const std::optional<std::string>& mesh_file) {
  if (!mesh_file || mesh_file->empty()) return std::nullopt;
  for (const std::string& candidate : mesh_candidates(urdf_path, *mesh_file)) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return fs::path(candidate);
  }
  return std::nullopt;
}

std::string missing_meshes_text(const std::vector<std::string>& references) {
  if (references.empty()) return {};
  constexpr std::size_t kNamed = 3;
  std::string text = std::to_string(references.size()) + " mesh file(s) not found: ";
  for (std::size_t i = 0; i < std::min(references.size(), kNamed); ++i) {
    text += (i == 0 ? "" : ", ") + util::clip_quoted(references[i]);
  }
  if (references.size() > kNamed) text += " and " + std::to_string(references.size() - kNamed) + " more";
  return text;
}

}  // namespace vantorel::corpus
