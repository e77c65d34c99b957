/*
 * Sorts robot-description files by scanning their text, each step feeding the next: the text gives
 * the first element's name, that name and the text give the format, and the format, the path and a
 * joint count give the kind. Several probes come in two versions, one over text in hand and one
 * that reads a path and calls the first. Mesh resolution stands apart: it takes a parsed robot and
 * asks the file system about its references.
 */
#include "vantorel/dataset/sniff.h"

#include <system_error>

#include "vantorel/corpus/text_file.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/regex.h"
#include "vantorel/util/unicase.h"

namespace vantorel::dataset {
namespace {

namespace fs = std::filesystem;

const util::Regex& xml_decl_re() {
  static const util::Regex re(R"(<\?xml.*?\?>)", util::Regex::kDotAll);
  return re;
}
// The match is the shortest one; a greedy pattern would run from the first comment to the last and
// swallow the elements between them.
const util::Regex& xml_comment_re() {
  static const util::Regex re(R"(<!--.*?-->)", util::Regex::kDotAll);
  return re;
}
// The name must start with a letter or underscore, so closing tags and DOCTYPE lines do not match.
const util::Regex& root_tag_re() {
  static const util::Regex re(R"(<\s*([A-Za-z_][\w:.-]*))");
  return re;
}

long count_matches(const util::Regex& re, std::string_view text) {
  return static_cast<long>(re.find_all(text).size());
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The path below `root` when it lies there (components compared as written).
std::string hint_text(const fs::path& path, const std::optional<fs::path>& root) {
  const std::string whole = path.generic_string();
  if (!root) return whole;
  const std::string p = util::pure_path_text(path);
  const std::string r = util::pure_path_text(*root);
  if (r == ".") return p.starts_with("/") || p.starts_with("../") || p == ".." ? whole : p;
  // The closing slash keeps a root /data/rob from matching /data/robots/a.urdf; a root of "/"
  // already has it.
  const std::string prefix = r == "/" ? r : r + "/";
  return p.starts_with(prefix) ? p.substr(prefix.size()) : whole;
}

}  // namespace

std::optional<std::string> read_model_text(const fs::path& path) {
  try {
    return util::normalize_newlines(corpus::read_text_dropping_invalid(path));
  } catch (const corpus::ReadError&) {
    return std::nullopt;
  }
}

std::optional<std::string> sniff_root_text(std::string_view text) {
  std::string head(util::py_prefix(text, SNIFF_CHARS));
  head = xml_decl_re().sub("", head);
  head = xml_comment_re().sub("", head);
  // A comment still open here has its end beyond the window, or nowhere, so what follows is
  // comment text and is dropped.
  if (const std::size_t open = head.find("<!--"); open != std::string::npos) head.resize(open);
  const auto m = root_tag_re().search(head);
  if (!m) return std::nullopt;
  const std::string& name = *m->groups[1];
  // Drops a namespace prefix: for "a:Robot" the last colon is at 1, so the name starts at 2 and
  // gives "robot".
  return util::py_lower(std::string_view(name).substr(name.rfind(':') == std::string::npos ? 0 : name.rfind(':') + 1));
}

std::optional<std::string> sniff_root(const fs::path& path) {
  const auto text = read_model_text(path);
  if (!text) return std::nullopt;
  return sniff_root_text(*text);
}

bool is_xacro_text(std::string_view text) {
  const std::string_view head = util::py_prefix(text, XACRO_HEAD_CHARS);
  // Rules out files that use "${" for something else; the other two marks contain the word
  // themselves.
  if (!contains(head, "xacro")) return false;
  return contains(head, "xmlns:xacro") || contains(head, "<xacro:") || contains(head, "${");
}

bool is_xacro(const fs::path& path) {
  const auto text = read_model_text(path);
  return text && is_xacro_text(*text);
}

std::string detect_format(const fs::path& path, const std::optional<std::string>& root_tag,
                          const std::optional<std::string>& text) {
  if (!root_tag) return "config";
  std::string fmt;
  if (*root_tag == "robot") {
    fmt = "urdf";
  } else if (*root_tag == "mujoco") {
    fmt = "mjcf";
  } else if (*root_tag == "sdf") {
    fmt = "sdf";
  } else {
    return "config";
  }
  if (fmt == "urdf") {
    if (util::lower_suffix(path) == ".xacro") return "xacro";
    if (text ? is_xacro_text(*text) : is_xacro(path)) return "xacro";
  }
  return fmt;
}

std::pair<long, long> count_sdf_mjcf_text(const fs::path& path, std::string_view text) {
  // The word boundary admits a tag with attributes or a bare one but not longer names such as
  // linkage, and closing tags do not match, so an element counts once.
  static const util::Regex link_re(R"(<link\b)");
  static const util::Regex body_re(R"(<body\b)");
  static const util::Regex joint_re(R"(<joint\b)");
  const std::string suffix = util::lower_suffix(path);
  const util::Regex& links = suffix == ".sdf" || suffix == ".world" ? link_re : body_re;
  return {count_matches(links, text), count_matches(joint_re, text)};
}

std::pair<long, long> count_sdf_mjcf(const fs::path& path) {
  const auto text = read_model_text(path);
  if (!text) return {0, 0};
  return count_sdf_mjcf_text(path, *text);
}

std::string classify_kind(const fs::path& path, std::string_view fmt, long n_joints,
                          const std::optional<fs::path>& dataset_root) {
  if (fmt == "config") return "config";
  const std::string search = util::py_lower(hint_text(path, dataset_root));
  // Hints come before the format, so a URDF under a props folder is an object; the joint count is
  // consulted only for sdf files that are not worlds.
  for (std::string_view hint : OBJECT_DIR_HINTS) {
    if (contains(search, hint)) return "object";
  }
  if (fmt == "urdf" || fmt == "xacro" || fmt == "mjcf") return "robot";
  if (fmt == "sdf") {
    if (contains(util::lower_suffix(path), "world") || util::path_stem(path).ends_with("world")) return "world";
    return n_joints > 0 ? "robot" : "object";
  }
  return "unknown";
}

std::pair<long, long> resolve_meshes(const corpus::ParsedRobot& robot, const fs::path& model_dir) {
  const std::string dir = util::pure_path_text(model_dir);
  const std::string parent = util::pure_parent_text(dir);
  // For a model in /r/arm/urdf the bases are /r/arm/urdf, /r/arm and /r. A package reference to
  // arm/meshes/a.stl is cut to meshes/a.stl, which the second base turns into /r/arm/meshes/a.stl.
  const std::array<fs::path, 3> bases = {dir, parent, util::pure_parent_text(parent)};
  long refs = 0;
  long resolved = 0;
  const auto exists = [](const fs::path& p) {
    // With an error code, a path that cannot be examined counts as absent instead of throwing.
    std::error_code ec;
    return fs::exists(p, ec);
  };
  for (const corpus::Link& link : robot.links) {
    for (const auto* geometry : {&link.visual, &link.collision}) {
      if (!*geometry || !(*geometry)->mesh_file || (*geometry)->mesh_file->empty()) continue;
      ++refs;
      std::string candidate = *(*geometry)->mesh_file;
      if (candidate.starts_with("package://")) {
        candidate = candidate.substr(candidate.find("//") + 2);
        if (const std::size_t slash = candidate.find('/'); slash != std::string::npos) {
          candidate = candidate.substr(slash + 1);
        }
      }
      const fs::path name = util::pure_name(candidate);
      for (const fs::path& base : bases) {
        if (exists(base / candidate) || exists(base / name)) {
          ++resolved;
          break;
        }
      }
    }
  }
  return {refs, resolved};
}

}  // namespace vantorel::dataset
