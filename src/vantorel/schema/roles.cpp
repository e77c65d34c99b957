#include "vantorel/schema/roles.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantorel/joints/motion_prior.h"
#include "vantorel/joints/semantic_prior_table.h"
#include "vantorel/util/json_read.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/unicase.h"
#include "vantorel/util/utf8.h"

namespace vantorel::schema {
namespace {

// The parsed file, or nullopt when it cannot be read or parsed.
std::optional<Json> read_json(const std::filesystem::path& path) {
  try {
    const std::string bytes = util::read_file_bytes(path);
    if (!util::is_valid_utf8(bytes)) return std::nullopt;
    return util::parse_json(bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

[[noreturn]] void bad_library(const std::string& what) { throw std::runtime_error("role lexicon: " + what); }

const Json& list_at(const Json& object, const char* key, const char* what) {
  static const Json empty = Json::array();
  if (!object.is_object()) bad_library(std::string(what) + " is not an object");
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return empty;
  if (!it->is_array()) bad_library(std::string("\"") + key + "\" is not a list");
  return *it;
}

RoleLexicon build_lexicon(const Json& doc) {
  // token -> (role, count) in order of first count
  std::map<std::string, std::vector<std::pair<std::optional<std::string>, int>>> counts;
  for (const Json& archetype : list_at(doc, "archetypes", "the library")) {
    for (const Json& role_entry : list_at(archetype, "roles", "an archetype")) {
      if (!role_entry.is_object()) bad_library("a role entry is not an object");
      std::optional<std::string> role;
      if (const auto it = role_entry.find("role"); it != role_entry.end() && !it->is_null()) {
        if (!it->is_string()) bad_library("a role name is not text");
        role = it->get<std::string>();
      }
      for (const Json& text : list_at(role_entry, "tokens", "a role entry")) {
        if (!text.is_string()) bad_library("a role token is not text");
        std::vector<std::string> tokens = joints::tokenize(text.get_ref<const std::string&>());
        if (tokens.empty()) tokens.push_back(util::py_lower(text.get_ref<const std::string&>()));
        for (const std::string& token : tokens) {
          auto& cells = counts[token];
          const auto cell = std::find_if(cells.begin(), cells.end(), [&](const auto& c) { return c.first == role; });
          if (cell == cells.end()) {
            cells.emplace_back(role, 1);
          } else {
            ++cell->second;
          }
        }
      }
    }
  }
  RoleLexicon lexicon;
  for (const auto& [token, cells] : counts) {
    const auto best =
        std::max_element(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    lexicon.emplace(token, best->first);
  }
  return lexicon;
}

// The name's distinct tokens, longest first, first appearance among equals.
std::vector<std::string> tokens_by_length(std::string_view name) {
  std::vector<std::string> distinct;
  for (std::string& token : joints::tokenize(name)) {
    if (std::find(distinct.begin(), distinct.end(), token) == distinct.end()) distinct.push_back(std::move(token));
  }
  std::stable_sort(distinct.begin(), distinct.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return distinct;
}

}  // namespace

std::filesystem::path role_priors_path() { return util::package_data_path("schema/role_priors.json"); }

RoleLexicon read_role_lexicon(const std::filesystem::path& library) {
  const std::optional<Json> doc = read_json(library);
  return doc ? build_lexicon(*doc) : RoleLexicon{};
}

Json read_role_priors(const std::filesystem::path& path) {
  std::optional<Json> doc = read_json(path);
  if (doc && doc->is_object() && doc->contains("tokens")) return std::move(*doc);
  return Json::object();
}

const RoleLexicon& role_lexicon() {
  static std::mutex mutex;
  static std::optional<RoleLexicon> cached;
  const std::lock_guard lock(mutex);
  if (!cached) cached = read_role_lexicon(archetypes_path());  // a shape error throws and caches nothing
  return *cached;
}

const Json& role_priors() {
  static const Json table = read_role_priors(role_priors_path());
  return table;
}

std::optional<std::string> tag_role(std::string_view name) { return tag_role_in(name, role_lexicon(), role_priors()); }

std::optional<std::string> tag_role_in(std::string_view name, const RoleLexicon& lexicon, const Json& priors) {
  if (lexicon.empty()) return std::nullopt;
  const std::vector<std::string> tokens = tokens_by_length(name);
  for (const std::string& token : tokens) {
    const auto it = lexicon.find(token);
    if (it != lexicon.end()) return it->second;
  }
  const auto table = priors.find("tokens");
  if (table == priors.end()) return std::nullopt;
  if (!table->is_object()) throw std::runtime_error("role priors: \"tokens\" is not an object");
  for (const std::string& token : tokens) {
    const auto entry = table->find(token);
    if (entry == table->end() || is_empty_json(*entry)) continue;
    if (!entry->is_object()) throw std::runtime_error("role priors: the entry of \"" + token + "\" is not an object");
    const auto role = entry->find("role");
    if (role != entry->end() && role->is_string() && !role->get_ref<const std::string&>().empty()) {
      return role->get<std::string>();
    }
  }
  return std::nullopt;
}

namespace {

// A JSON object filled key by key as operator[] would (a key keeps its first
// place and takes its last value), without operator[]'s scan of the members
// on every write: a robot of thousands of joints made that quadratic.
class ObjectBuilder {
 public:
  void set(const std::string& key, Json value) {
    const auto [it, added] = place_.try_emplace(key, members_.size());
    if (added) {
      members_.emplace_back(key, std::move(value));
    } else {
      members_[it->second].second = std::move(value);
    }
  }
  std::size_t size() const { return members_.size(); }
  Json take() {
    Json object = Json::object();
    auto& members = object.get_ref<Json::object_t&>();
    members.reserve(members_.size());
    for (auto& [key, value] : members_) members.emplace_back(std::move(key), std::move(value));
    return object;
  }

 private:
  std::vector<std::pair<std::string, Json>> members_;
  std::unordered_map<std::string, std::size_t> place_;
};

}  // namespace

Json tag_roles(const Joints& joints) {
  ObjectBuilder roles;
  ObjectBuilder intent;
  for (const auto& joint : joints) {
    // A joint record without a joint name looks up the empty name, which
    // gives no role.
    const std::optional<std::string> role = tag_role(joint.child);
    if (role && !role->empty()) roles.set(joint.child, *role);
    if (joint.actuated) intent.set(joint.child, *joint.actuated);
  }
  const auto n = roles.size();
  return Json{{"roles", roles.take()}, {"intent", intent.take()}, {"n_roles", n}};
}

std::optional<bool> actuated_prior(std::string_view name, std::optional<models::JointKind> kind) {
  const auto suggestion =
      joints::suggest_motion(std::nullopt, name, kind.value_or(models::JointKind::REVOLUTE), nullptr, std::nullopt);
  if (!suggestion || !suggestion->actuated_frac) return std::nullopt;
  if (*suggestion->actuated_frac >= 0.85) return true;
  if (*suggestion->actuated_frac <= 0.15) return false;
  return std::nullopt;
}

}  // namespace vantorel::schema
