#include "vantorel/schema/skeleton.h"

#include <set>
#include <stdexcept>

#include "vantorel/schema/archetypes.h"
#include "vantorel/util/files.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/paths.h"

namespace vantorel::schema {
namespace {

[[noreturn]] void bad_link(const std::string& link, const std::string& what) {
  throw std::runtime_error("skeleton link '" + link + "': " + what);
}

// A member that is text or null; `fallback` when absent.
std::optional<std::string> optional_text(const Json& link, const char* key, const std::string& name,
                                         std::optional<std::string> fallback) {
  const auto it = link.find(key);
  if (it == link.end()) return fallback;
  if (it->is_null()) return std::nullopt;
  if (!it->is_string()) bad_link(name, std::string("\"") + key + "\" must be text or null");
  return it->get<std::string>();
}

double number(const Json& v, const std::string& name, const char* key) {
  if (!v.is_number()) bad_link(name, std::string("\"") + key + "\" holds a value that is no number");
  return v.get<double>();
}

SkeletonLink read_link(const Json& link) {
  if (!link.is_object()) throw std::runtime_error("skeleton \"links\" holds an entry that is no object");
  const auto name_it = link.find("name");
  if (name_it == link.end() || !name_it->is_string()) {
    throw std::runtime_error("skeleton link without a text \"name\"");
  }
  SkeletonLink out;
  out.name = name_it->get<std::string>();
  out.parent = optional_text(link, "parent", out.name, std::nullopt);
  out.joint = optional_text(link, "joint", out.name, out.name);
  if (const auto it = link.find("origin"); it != link.end()) {
    if (!it->is_array() || it->size() != 3) bad_link(out.name, "\"origin\" must be three numbers");
    for (int k = 0; k < 3; ++k) out.origin[k] = number((*it)[k], out.name, "origin");
  }
  out.axis = optional_text(link, "axis", out.name, std::nullopt);
  out.type = optional_text(link, "type", out.name, "fixed");
  if (const auto it = link.find("limits"); it != link.end() && !is_empty_json(*it)) {
    if (!it->is_array() || it->size() < 2) bad_link(out.name, "\"limits\" must be [lower, upper]");
    out.limits = std::pair{number((*it)[0], out.name, "limits"), number((*it)[1], out.name, "limits")};
  }
  if (const auto it = link.find("paired"); it != link.end()) out.paired = !is_empty_json(*it);
  if (const auto it = link.find("central"); it != link.end()) out.central = !is_empty_json(*it);
  return out;
}

}  // namespace

std::optional<std::string> skeleton_for(std::string_view class_id) {
  if (class_id == "humanoid" || class_id == "biped" || class_id == "android") return "humanoid";
  return std::nullopt;
}

std::optional<models::JointKind> skeleton_kind(const std::optional<std::string>& type) {
  if (type == "revolute") return models::JointKind::REVOLUTE;
  if (type == "continuous") return models::JointKind::CONTINUOUS;
  if (type == "fixed") return models::JointKind::FIXED;
  return std::nullopt;
}

std::filesystem::path skeleton_dir() { return util::package_data_path("schema/skeletons"); }

Skeleton load_skeleton(const std::string& skel_id, const std::optional<std::filesystem::path>& dir) {
  if (skel_id.find('/') != std::string::npos || skel_id.find('\\') != std::string::npos) {
    throw std::invalid_argument("skeleton id '" + skel_id + "' is no plain file name");
  }
  const std::filesystem::path path = util::contained_path(dir.value_or(skeleton_dir()), skel_id + ".json");
  std::optional<Json> doc = util::read_json_file(path);
  if (!doc) throw std::runtime_error("cannot read skeleton file '" + path.string() + "' as UTF-8 JSON");
  const auto links = doc->is_object() ? doc->find("links") : doc->end();
  if (links == doc->end() || !links->is_array()) {
    throw std::runtime_error("skeleton file '" + path.string() + "' has no \"links\" array");
  }
  Skeleton out;
  for (const Json& link : *links) out.links.push_back(read_link(link));
  out.document = std::move(*doc);
  return out;
}

models::Vec3 abs_origin(const SkeletonLink& link, const std::map<std::string, const SkeletonLink*>& by_name) {
  models::Vec3 sum = link.origin;
  std::set<std::string> walked;
  std::optional<std::string> cur = link.parent;
  while (cur) {
    const auto it = by_name.find(*cur);
    if (it == by_name.end() || !it->second->parent) break;
    if (!walked.insert(*cur).second) {
      bad_link(link.name, "its parents loop through '" + *cur + "'");
    }
    sum += it->second->origin;
    cur = it->second->parent;
  }
  return sum;
}

}  // namespace vantorel::schema
