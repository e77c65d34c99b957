#include "vantorel/corpus/mining/ground_archetypes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <stdexcept>
#include <system_error>

#include "vantorel/corpus/mining/mine_schema.h"
#include "vantorel/corpus/mining/table_io.h"
#include "vantorel/schema/classify.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"

namespace vantorel::corpus::mining {

namespace {

std::string class_of(const Json& row) {
  const Json* cls = member(row, "robot_class");
  if (is_empty_value(cls)) return "other";
  if (!cls->is_string()) throw std::invalid_argument("robot 'robot_class' is not text");
  return cls->get<std::string>();
}

// Rounded half to even, as an integer.
std::int64_t round_even(double x) { return static_cast<std::int64_t>(std::nearbyint(x)); }

}  // namespace

std::string coarse_class(const schema::Archetype& arch) {
  std::vector<std::string> names = arch.names;
  names.insert(names.end(), arch.aliases.begin(), arch.aliases.end());
  schema::DofSignature dof;
  const Json point = arch_dof_point(arch.dof);
  for (const auto& [key, value] : point.items()) dof[key] = value.get<int>();
  return schema::classify_robot({}, names, dof).first;
}

std::set<std::string> distinctive_tokens(const schema::Archetype& arch) {
  std::set<std::string> tokens;
  std::vector<std::string> phrases = arch.names;
  phrases.insert(phrases.end(), arch.aliases.begin(), arch.aliases.end());
  std::string id = arch.id;
  std::replace(id.begin(), id.end(), '_', ' ');
  phrases.push_back(id);
  for (const std::string& phrase : phrases) {
    for (auto& t : schema_tokens(Json(phrase))) tokens.insert(std::move(t));
  }
  for (const schema::RoleSpec& role : arch.roles) tokens.insert(role.tokens.begin(), role.tokens.end());
  std::set<std::string> out;
  for (const std::string& t : tokens) {
    if (util::py_len(t) < 3) continue;
    if (std::find(std::begin(GENERIC_TOKENS), std::end(GENERIC_TOKENS), t) != std::end(GENERIC_TOKENS)) continue;
    out.insert(t);
  }
  return out;
}

std::set<std::string> robot_tokens(const Json& robot) {
  std::set<std::string> out;
  const Json* tokens = member(robot, "tokens");
  if (!is_empty_value(tokens)) {
    if (!tokens->is_array()) throw std::invalid_argument("robot 'tokens' is not a list");
    for (const Json& t : *tokens) {
      if (!t.is_string()) throw std::invalid_argument("robot token is not text: " + t.dump());
      out.insert(t.get<std::string>());
    }
  }
  const Json* name = member(robot, "robot");
  for (auto& t : schema_tokens(name == nullptr ? Json() : *name)) out.insert(std::move(t));
  return out;
}

std::vector<const Json*> match_robots(const schema::Archetype& arch, const std::vector<Json>& robots,
                                      bool sole_in_class) {
  const std::string cls = coarse_class(arch);
  std::vector<const Json*> candidates;
  for (const Json& row : robots) {
    if (class_of(row) == cls) candidates.push_back(&row);
  }
  if (sole_in_class) return candidates;
  const std::set<std::string> distinctive = distinctive_tokens(arch);
  std::vector<const Json*> out;
  if (distinctive.empty()) return out;
  for (const Json* row : candidates) {
    const std::set<std::string> tokens = robot_tokens(*row);
    if (std::any_of(tokens.begin(), tokens.end(), [&](const std::string& t) { return distinctive.count(t) > 0; })) {
      out.push_back(row);
    }
  }
  return out;
}

bool range_subset(std::pair<double, double> inner, std::pair<double, double> outer) {
  return outer.first <= inner.first && inner.second <= outer.second;
}

Json propose(const schema::Archetype& arch, const std::vector<Json>& robots, bool sole_in_class) {
  const std::vector<const Json*> matched = match_robots(arch, robots, sole_in_class);
  const auto n = static_cast<std::int64_t>(matched.size());
  Json proposal = Json::object();
  proposal["archetype"] = arch.id;
  proposal["coarse_class"] = coarse_class(arch);
  proposal["support"] = n;
  proposal["sole_in_class"] = sole_in_class;
  Json keys = Json::object();
  for (const char* key : DOF_KEYS) {
    const auto curated = arch.dof.is_object() && arch.dof.contains(key) ? dof_range(&arch.dof[key]) : std::nullopt;
    if (!curated) continue;
    std::vector<double> sample;
    for (const Json* row : matched) {
      const Json* dof = member(*row, "dof");
      sample.push_back(static_cast<double>(is_empty_value(dof) ? 0 : dof_count(member(*dof, key))));
    }
    const Json pct = percentiles(sample, {0.1, 0.25, 0.5, 0.75, 0.9});
    const std::int64_t p10 = round_even(pct["p10"].get<double>());
    const std::int64_t p90 = round_even(pct["p90"].get<double>());
    const std::pair<double, double> iqr = {static_cast<double>(round_even(pct["p25"].get<double>())),
                                           static_cast<double>(round_even(pct["p75"].get<double>()))};
    // A tie keeps the curated bound.
    const Json apply_lo = static_cast<double>(p10) > curated->first ? Json(p10) : Json(curated->first);
    const Json apply_hi = static_cast<double>(p90) < curated->second ? Json(p90) : Json(curated->second);
    const double median = pct["p50"].get<double>();
    std::string status;
    if (n < MIN_SUPPORT) {
      status = "thin";
    } else if (median < curated->first || median > curated->second) {
      status = "conflict";
    } else if (sole_in_class && range_subset(iqr, *curated) &&
               (apply_lo.get<double>() != curated->first || apply_hi.get<double>() != curated->second) &&
               apply_lo.get<double>() <= apply_hi.get<double>()) {
      status = "refine";
    } else {
      status = "agree";
    }
    Json entry = Json::object();
    entry["curated"] = {curated->first, curated->second};
    entry["measured_apply"] = {apply_lo, apply_hi};
    entry["measured_iqr"] = {round_even(iqr.first), round_even(iqr.second)};
    entry["measured_p10_p90"] = {p10, p90};
    entry["median"] = pct["p50"];
    entry["n"] = n;
    entry["status"] = status;
    keys[key] = std::move(entry);
  }
  proposal["keys"] = std::move(keys);
  return proposal;
}

Json build_proposals(const std::filesystem::path& robots_path,
                     const std::optional<std::filesystem::path>& archetypes_path) {
  const std::vector<Json> robots = load_robots(robots_path);
  const schema::ArchetypeLibrary library = schema::load_archetypes(archetypes_path);
  std::map<std::string, int> per_class;
  for (const schema::Archetype& a : *library) ++per_class[coarse_class(a)];
  Json proposals = Json::array();
  for (const schema::Archetype& a : *library) proposals.push_back(propose(a, robots, per_class[coarse_class(a)] == 1));
  return proposals;
}


namespace {

std::string cell(const Json& value) {
  if (value.is_array()) return "[" + cell(value[0]) + ", " + cell(value[1]) + "]";
  if (value.is_number_float()) return util::float_repr(value.get<double>());
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

bool any_status(const Json& proposal, std::string_view status) {
  for (const auto& [key, entry] : proposal["keys"].items()) {
    if (entry["status"] == status) return true;
  }
  return false;
}

struct stat stat_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::system_error(errno, std::generic_category(), path.string());
  return st;
}

// A copy of `bytes` with the permission bits and the access and
// modification times `st` recorded before the catalogue was read.
void backup_copy(const std::string& bytes, const struct stat& st, const std::filesystem::path& to) {
  util::write_file_atomic(to, bytes);
  std::filesystem::permissions(to, static_cast<std::filesystem::perms>(st.st_mode & 07777));
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) throw std::system_error(errno, std::generic_category(), to.string());
}

}  // namespace

std::string render_grounding_report(const Json& proposals) {
  const std::string dot = "  \u00b7  ";
  long refining = 0, conflicting = 0;
  std::vector<std::string> thin;
  for (const Json& p : proposals) {
    refining += any_status(p, "refine");
    conflicting += any_status(p, "conflict");
    if (p["support"].get<long>() < MIN_SUPPORT) thin.push_back(p["archetype"].get<std::string>());
  }
  std::sort(thin.begin(), thin.end());
  std::string md = "# Archetype DOF grounding (curated vs measured corpus)\n\n";
  md += "- archetypes: " + std::to_string(proposals.size()) + dot + "will refine: **" + std::to_string(refining) +
        "**" + dot + "conflicts (flagged, not applied): " + std::to_string(conflicting) + dot +
        "thin/no-data: " + std::to_string(thin.size()) + "\n\n";
  md += "## Refinements \u2014 tighten curated range to the data's IQR cluster (applied with --apply)\n\n"
        "| archetype | key | curated | measured IQR (p25-p75) | median | n |\n|---|---|---|---|---|---|\n";
  for (const Json& p : proposals) {
    for (const auto& [key, e] : p["keys"].items()) {
      if (e["status"] != "refine") continue;
      md += "| " + cell(p["archetype"]) + " | " + key + " | " + cell(e["curated"]) + " | " + cell(e["measured_iqr"]) +
            " | " + cell(e["median"]) + " | " + cell(e["n"]) + " |\n";
    }
  }
  md += "\n## Conflicts \u2014 data cluster sits OUTSIDE curation (kept curated; review)\n\n"
        "| archetype | class | key | curated | measured IQR | median | n | likely cause |\n"
        "|---|---|---|---|---|---|---|---|\n";
  for (const Json& p : proposals) {
    for (const auto& [key, e] : p["keys"].items()) {
      if (e["status"] != "conflict") continue;
      md += "| " + cell(p["archetype"]) + " | " + cell(p["coarse_class"]) + " | " + key + " | " + cell(e["curated"]) +
            " | " + cell(e["measured_iqr"]) + " | " + cell(e["median"]) + " | " + cell(e["n"]) +
            " | coarse class != archetype (e.g. humanoid vs biped, gripper vs linear stage) |\n";
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < thin.size(); ++i) joined += (i ? ", " : "") + thin[i];
  md += "\n## Thin / no matching data (kept curated)\n\n" + (thin.empty() ? std::string("none") : joined) + "\n";
  return md;
}

WriteBack apply_proposals(const Json& proposals, const std::filesystem::path& target) {
  // Taken before reading, which may move the access time.
  const struct stat before = stat_of(target);
  const std::string text = util::read_text_file(target);
  Json doc = util::json_loads(text);
  std::map<std::string, const Json*> by_id;
  for (const Json& p : proposals) by_id[p["archetype"].get<std::string>()] = &p;
  WriteBack result;
  if (doc.is_object() && doc.contains("archetypes")) {
    for (Json& entry : doc["archetypes"]) {
      if (!entry.is_object() || !entry.contains("id")) throw std::invalid_argument("archetype entry without \"id\"");
      const auto it = by_id.find(entry["id"].is_string() ? entry["id"].get<std::string>() : entry["id"].dump());
      if (it == by_id.end()) continue;
      Json keys = Json::array();
      for (const auto& [key, e] : (*it->second)["keys"].items()) {
        if (e["status"] != "refine") continue;
        if (!entry.contains("dof")) entry["dof"] = Json::object();
        entry["dof"][key] = e["measured_apply"];
        keys.push_back(key);
      }
      if (keys.empty()) continue;
      ++result.archetypes_changed;
      result.keys_changed += static_cast<long>(keys.size());
      entry["dof_provenance"] = {{"source", "measured:corpus_v2"}, {"support", (*it->second)["support"]}, {"keys", keys}};
    }
  }
  if (result.archetypes_changed == 0) return result;
  std::filesystem::path backup = target;
  backup.replace_extension(".json.bak");
  backup_copy(text, before, backup);
  result.backup = backup;
  util::write_file_atomic(target, util::json_dumps(doc, {2, false, true}) + "\n");
  return result;
}

}  // namespace vantorel::corpus::mining
