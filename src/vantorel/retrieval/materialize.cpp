#include "vantorel/retrieval/materialize.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <map>
#include <system_error>

#include "vantorel/dataset/xacro_if_needed.h"
#include "vantorel/export/ros2/package_meshes.h"
#include "vantorel/ros2/model_from_urdf/geometry.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/paths.h"
#include "vantorel/xml/writer.h"

namespace vantorel::retrieval {

namespace fs = std::filesystem;

std::vector<fs::path> search_paths(const fs::path& source) {
  std::vector<fs::path> roots = {source.parent_path()};
  for (int i = 0; i < 6; ++i) {
    const fs::path& last = roots.back();
    roots.push_back(last.has_relative_path() ? last.parent_path() : last);
  }
  return roots;
}

std::string safe_name(std::string_view name) {
  std::string out;
  bool in_run = false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    const bool keep = (u < 0x80 && std::isalnum(u)) || c == '_' || c == '.' || c == '-';
    if (keep) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
  }
  const std::size_t first = out.find_first_not_of("._");
  if (first == std::string::npos) return "robot";
  const std::size_t last = out.find_last_not_of("._");
  return out.substr(first, last - first + 1);
}

namespace {

std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return util::json_dumps(value);
}

// The row's non-empty "name", else none.
std::optional<std::string> row_name(const Json& row) {
  if (!row.is_object() || !row.contains("name")) return std::nullopt;
  std::string name = text_of(row.at("name"));
  if (name.empty()) return std::nullopt;
  return name;
}

bool is_mesh_file(const fs::path& file) {
  std::string suffix = file.extension().string();
  std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return std::tolower(c); });
  return exporters::mesh_suffixes().count(suffix) > 0;
}

// A reference that names a file outside any search root: absolute, or a
// file:// address.
bool is_absolute_reference(const std::string& ref) {
  if (ref.rfind("file://", 0) == 0) return true;
  if (ref.rfind("package://", 0) == 0) return false;
  return !ref.empty() && ref.front() == '/';
}

}  // namespace

fs::path copy_destination(const fs::path& mesh_dir, const fs::path& source, const std::string& key) {
  const std::string name = source.filename().string();
  const std::string stem = source.stem().string();
  const std::string suffix = source.extension().string();
  fs::path dest = util::contained_path(mesh_dir, name);
  for (int counter = 1;; ++counter) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dest, ec))) return dest;
    if (util::real_path(dest) == key) return dest;
    dest = util::contained_path(mesh_dir, stem + "_" + std::to_string(counter) + suffix);
  }
}

fs::path repository_folder(const Json& candidate) {
  const fs::path source = candidate.at("resolved_path").get<std::string>();
  if (candidate.contains("path") && candidate.at("path").is_string()) {
    const fs::path rel = candidate.at("path").get<std::string>();
    const auto parts = static_cast<std::size_t>(std::distance(rel.begin(), rel.end()));
    if (rel.is_relative() && parts > 3) {
      fs::path repo = source;
      for (std::size_t i = 0; i + 3 < parts; ++i) repo = repo.parent_path();
      return repo;
    }
  }
  for (fs::path up = source.parent_path(); up.has_relative_path(); up = up.parent_path()) {
    if (up.filename() == "datasets") return up;
  }
  return source.parent_path();
}

std::vector<xml::Element*> elements_named(xml::Element& root, std::string_view tag) {
  std::vector<xml::Element*> found;
  std::vector<xml::Element*> stack = {&root};
  while (!stack.empty()) {
    xml::Element* e = stack.back();
    stack.pop_back();
    if (e->tag == tag) found.push_back(e);
    for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) stack.push_back(&*it);
  }
  return found;
}

std::string urdf_file_text(xml::Element& robot) {
  xml::indent(robot, "  ");
  robot.tail.clear();
  return xml::document_text(robot, kUrdfDeclaration);
}

void write_urdf(xml::Element& robot, const fs::path& path) { util::write_text_file(path, urdf_file_text(robot)); }

xml::Element read_urdf(const fs::path& path) { return xml::parse(util::read_text_file(path)); }

Materialized materialize_retrieved(const Json& candidate, const fs::path& out_dir, const XacroSeam& xacro) {
  fs::create_directories(out_dir);
  const fs::path source = candidate.at("resolved_path").get<std::string>();
  const std::string src = source.string();
  const dataset::XacroResult expanded = dataset::expand_xacro_if_needed(source, xacro.engine, xacro.packages);
  if (expanded.error && !expanded.error->empty()) {
    throw MaterializeError("xacro expand failed for " + src + ": " + *expanded.error);
  }
  xml::Element root;
  try {
    root = xml::parse(expanded.urdf_text);
  } catch (const xml::ParseError& e) {
    std::throw_with_nested(MaterializeError(src + " does not parse as URDF: " + e.what()));
  }

  const ros2::model_from_urdf::MeshSearch search{.roots = search_paths(source)};
  const fs::path repo = repository_folder(candidate);
  const fs::path mesh_dir = out_dir / "meshes";
  std::map<std::string, std::string> copied;
  std::size_t missing = 0;
  for (xml::Element* mesh : elements_named(root, "mesh")) {
    const std::string* filename = mesh->get("filename");
    if (filename == nullptr || filename->empty()) continue;
    std::optional<fs::path> found;
    if (!is_absolute_reference(*filename)) found = ros2::model_from_urdf::resolve_mesh_path(*filename, search);
    std::error_code ec;
    if (!found || !fs::is_regular_file(*found, ec) || !is_mesh_file(*found) || !util::resolves_inside(*found, repo)) {
      ++missing;
      continue;
    }
    const std::string key = *util::real_path(*found);
    auto it = copied.find(key);
    if (it == copied.end()) {
      fs::create_directories(mesh_dir);
      const fs::path dest = copy_destination(mesh_dir, *found, key);
      if (!fs::exists(fs::symlink_status(dest, ec))) util::write_text_file(dest, util::read_text_file(*found));
      it = copied.emplace(key, "meshes/" + dest.filename().string()).first;
    }
    for (auto& [name, value] : mesh->attributes) {
      if (name == "filename") value = it->second;
    }
  }
  if (copied.empty()) {
    throw MaterializeError("no meshes resolved for " + src + " (" + std::to_string(missing) +
                           " refs unresolved) -- would render as a bare skeleton");
  }
  const std::string name = row_name(candidate).value_or(source.stem().string());
  const fs::path out = util::contained_path(out_dir, safe_name(name) + ".urdf");
  write_urdf(root, out);
  return {out, copied.size()};
}

std::optional<std::string> root_link(const xml::Element& robot) {
  std::vector<std::string> children;
  for (const xml::Element& joint : robot.children) {
    if (joint.tag != "joint") continue;
    if (const xml::Element* child = joint.find("child"); child != nullptr) {
      if (const std::string* link = child->get("link")) children.push_back(*link);
    }
  }
  const xml::Element* first = nullptr;
  for (const xml::Element& link : robot.children) {
    if (link.tag != "link") continue;
    if (first == nullptr) first = &link;
    const std::string* name = link.get("name");
    if (name != nullptr && !name->empty() && std::find(children.begin(), children.end(), *name) == children.end()) {
      return *name;
    }
  }
  if (first == nullptr || first->get("name") == nullptr) return std::nullopt;
  return *first->get("name");
}

}  // namespace vantorel::retrieval
