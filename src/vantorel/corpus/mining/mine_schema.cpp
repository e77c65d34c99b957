#include "vantorel/corpus/mining/mine_schema.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <stdexcept>

#include "vantorel/corpus/mining/priors.h"
#include "vantorel/corpus/mining/table_io.h"
#include "vantorel/corpus/stats.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::corpus::mining {

namespace {

bool is_movable(std::string_view type) { return type == "revolute" || type == "continuous" || type == "prismatic"; }
bool is_counted(std::string_view type) { return is_movable(type) || type == "fixed"; }

std::string text_of(const Json* value) {
  if (value == nullptr || value->is_null()) return "";
  return value->is_string() ? value->get<std::string>() : util::py_str(*value);
}

// A present, non-empty text member.
std::optional<std::string> name_of(const Json& row, const char* key) {
  const Json* v = member(row, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  std::string text = text_of(v);
  if (text.empty()) return std::nullopt;
  return text;
}

// The counter's entries by count, descending, ties in first-counted order.
Json by_count(const Counter& counter) {
  auto entries = counter.entries;
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  Json out = Json::object();
  for (const auto& [key, count] : entries) out[key] = count;
  return out;
}

struct ClassBucket {
  long n_robots = 0;
  std::array<std::vector<double>, 4> dof;
  Counter type_mix;
  Counter topology;
  InsertionMap<Counter> token_types;
  Counter formats;
};

Json token_profile(const InsertionMap<Counter>& token_types) {
  std::vector<Json> entries;
  for (const auto& [token, types] : token_types.entries) {
    long n = 0;
    const std::pair<std::string, long>* top = nullptr;
    for (const auto& entry : types.entries) {
      n += entry.second;
      if (top == nullptr || entry.second > top->second) top = &entry;
    }
    if (n < MIN_TOKEN_SUPPORT) continue;
    Json e = Json::object();
    e["token"] = token;
    e["n"] = n;
    e["dominant_type"] = top->first;
    e["purity"] = util::py_round(static_cast<double>(top->second) / static_cast<double>(n), 2);
    Json counts = Json::object();
    for (const auto& [type, count] : types.entries) counts[type] = count;
    e["types"] = std::move(counts);
    entries.push_back(std::move(e));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Json& a, const Json& b) { return a["n"].get<long>() > b["n"].get<long>(); });
  if (entries.size() > 25) entries.resize(25);
  Json out = Json::array();
  for (auto& e : entries) out.push_back(std::move(e));
  return out;
}

}  // namespace

long dof_count(const Json* value) {
  if (is_empty_value(value)) return 0;
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (value->is_number_float()) return static_cast<long>(std::trunc(value->get<double>()));
  if (value->is_number()) return value->get<long>();
  if (value->is_string()) {
    if (const auto v = util::parse_py_int(value->get<std::string>())) return static_cast<long>(*v);
  }
  throw std::invalid_argument("not an integer: " + value->dump());
}

std::vector<Json> load_robots(const std::filesystem::path& path) {
  std::vector<Json> rows;
  for_each_jsonl_object(path, [&](const Json& row) { rows.push_back(row); });
  return rows;
}

JointsByRobot load_joints_by_robot(const std::filesystem::path& path) {
  JointsByRobot by_robot;
  for_each_jsonl_object(path, [&](const Json& row) { by_robot[robot_key(row)].push_back(row); });
  return by_robot;
}

std::string robot_key(const Json& row) { return text_of(member(row, "repo")) + "/" + text_of(member(row, "robot")); }

std::vector<std::string> schema_tokens(const Json& name) {
  const std::string text = util::ascii_lower(name.is_string() ? name.get<std::string>() : std::string());
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto word = [&](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!word(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && word(text[j])) ++j;
    const std::string run = text.substr(i, j - i);
    i = j;
    if (run.size() < 2) continue;
    if (std::all_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (std::find(std::begin(SCHEMA_STOPWORDS), std::end(SCHEMA_STOPWORDS), run) != std::end(SCHEMA_STOPWORDS)) {
      continue;
    }
    out.push_back(run);
  }
  return out;
}

Json percentiles(std::vector<double> vals, const std::vector<double>& qs) {
  Json out = Json::object();
  std::sort(vals.begin(), vals.end());
  const std::size_t n = vals.size();
  for (const double q : qs) {
    const std::string key = "p" + std::to_string(static_cast<long>(q * 100));
    if (n == 0) {
      out[key] = 0;
    } else if (n == 1) {
      out[key] = vals[0];
    } else {
      out[key] = util::py_round(sorted_percentile(vals, q), 2);
    }
  }
  return out;
}

std::optional<std::pair<double, double>> dof_range(const Json* entry) {
  if (entry == nullptr) return std::nullopt;
  const auto real = [](const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
      if (const auto d = util::parse_py_float(v.get<std::string>())) return *d;
    }
    throw std::invalid_argument("DOF range bound is not a number: " + v.dump());
  };
  if (entry->is_array() && entry->size() == 2) return std::make_pair(real((*entry)[0]), real((*entry)[1]));
  if (entry->is_number() || entry->is_boolean()) return std::make_pair(real(*entry), real(*entry));
  return std::nullopt;
}

Json arch_dof_point(const Json& dof) {
  Json point = Json::object();
  for (const char* key : DOF_KEYS) {
    const auto range = dof.is_object() ? dof_range(member(dof, key)) : std::nullopt;
    // nearbyint rounds an exact half to the even integer.
    point[key] = range ? static_cast<std::int64_t>(std::nearbyint((range->first + range->second) / 2)) : 0;
  }
  return point;
}

std::string classify_topology(const std::vector<Json>& joint_rows) {
  Counter children;
  Counter movable_children;
  for (const Json& j : joint_rows) {
    if (const auto child = name_of(j, "child")) {
      if (++children[*child] > 1) return "closed-loop";
    }
  }
  long max_branch = 0;
  for (const Json& j : joint_rows) {
    const auto parent = name_of(j, "parent");
    const Json* type = member(j, "type");
    if (!parent || type == nullptr || !type->is_string() || !is_movable(type->get_ref<const std::string&>())) continue;
    max_branch = std::max(max_branch, ++movable_children[*parent]);
  }
  return max_branch <= 1 ? "serial" : "tree";
}

Json mine_by_class(const std::vector<Json>& robots, const JointsByRobot& joints_by_robot) {
  InsertionMap<ClassBucket> buckets;
  static const std::vector<Json> no_joints;
  for (const Json& row : robots) {
    if (!row.is_object()) throw std::invalid_argument("robot row is not an object");
    const Json* cls_value = member(row, "robot_class");
    const std::string cls = (cls_value == nullptr || cls_value->is_null() || text_of(cls_value).empty())
                                ? std::string("other")
                                : text_of(cls_value);
    ClassBucket& b = buckets[cls];
    ++b.n_robots;
    const Json* dof = member(row, "dof");
    if (dof != nullptr && !dof->is_null() && !dof->is_object()) throw std::invalid_argument("robot 'dof' is not an object");
    for (std::size_t k = 0; k < DOF_KEYS.size(); ++k) {
      b.dof[k].push_back(static_cast<double>(dof == nullptr || dof->is_null() ? 0 : dof_count(member(*dof, DOF_KEYS[k]))));
    }
    if (const Json* hist = member(row, "joint_type_hist"); hist != nullptr && !hist->is_null()) {
      if (!hist->is_object()) throw std::invalid_argument("robot 'joint_type_hist' is not an object");
      for (const auto& [type, count] : hist->items()) b.type_mix[type] += dof_count(&count);
    }
    const Json* fmt = member(row, "fmt");
    ++b.formats[fmt == nullptr ? std::string("?") : text_of(fmt)];
    const auto it = joints_by_robot.find(robot_key(row));
    const std::vector<Json>& jr = it == joints_by_robot.end() ? no_joints : it->second;
    ++b.topology[classify_topology(jr)];
    for (const Json& j : jr) {
      const Json* type = member(j, "type");
      if (type == nullptr || !type->is_string() || !is_counted(type->get_ref<const std::string&>())) continue;
      const Json* child = member(j, "child");
      if (child != nullptr && !child->is_null() && !child->is_string()) {
        throw std::invalid_argument("joint 'child' is not text");
      }
      std::vector<std::string> seen;
      for (const std::string& token : schema_tokens(child == nullptr ? Json() : *child)) {
        if (std::find(seen.begin(), seen.end(), token) != seen.end()) continue;
        seen.push_back(token);
        ++b.token_types[token][type->get_ref<const std::string&>()];
      }
    }
  }
  auto ordered = buckets.entries;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.second.n_robots > b.second.n_robots; });
  Json result = Json::object();
  for (const auto& [cls, b] : ordered) {
    Json record = Json::object();
    record["n_robots"] = b.n_robots;
    record["thin"] = b.n_robots < MIN_CLASS_SUPPORT;
    Json signature = Json::object();
    for (std::size_t k = 0; k < DOF_KEYS.size(); ++k) signature[DOF_KEYS[k]] = percentiles(b.dof[k]);
    record["dof_signature"] = std::move(signature);
    record["type_mix"] = by_count(b.type_mix);
    record["topology"] = by_count(b.topology);
    record["formats"] = by_count(b.formats);
    record["top_tokens"] = token_profile(b.token_types);
    result[cls] = std::move(record);
  }
  return result;
}

}  // namespace vantorel::corpus::mining
