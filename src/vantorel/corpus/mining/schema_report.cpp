#include "vantorel/corpus/mining/schema_report.h"

#include <algorithm>
#include <map>
#include <set>

#include "vantorel/corpus/mining/ground_archetypes.h"
#include "vantorel/corpus/mining/mine_schema.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"

namespace vantorel::corpus::mining {

namespace {

const Json* record_of(const Json& by_class, const std::string& cls) {
  const auto it = by_class.find(cls);
  return it == by_class.end() ? nullptr : &*it;
}

void stable_sort_desc(Json& array, const char* key) {
  std::vector<Json> items(array.begin(), array.end());
  std::stable_sort(items.begin(), items.end(),
                   [&](const Json& x, const Json& y) { return x[key].get<long>() > y[key].get<long>(); });
  array = Json::array();
  for (auto& item : items) array.push_back(std::move(item));
}

// Integers plain, reals in their shortest round-trip form with ".0" kept.
std::string num(const Json& value) {
  if (value.is_number_float()) return util::float_repr(value.get<double>());
  if (value.is_number()) return std::to_string(value.get<long>());
  return util::json_dumps(value);
}

std::string pair_text(const Json& pair) { return "[" + num(pair[0]) + ", " + num(pair[1]) + "]"; }

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

}  // namespace

Json archetype_coverage(const Json& by_class, const std::vector<schema::Archetype>* library) {
  schema::ArchetypeLibrary loaded;
  if (library == nullptr) {
    loaded = schema::load_archetypes();
    library = loaded.get();
  }
  Json to_class = Json::object();
  std::map<std::string, std::vector<std::string>> to_archetypes;
  for (const schema::Archetype& a : *library) {
    const std::string cls = coarse_class(a);
    to_class[a.id] = cls;
    to_archetypes[cls].push_back(a.id);
  }
  Json grounded = Json::array();
  Json thin = Json::array();
  Json mismatches = Json::array();
  for (const schema::Archetype& a : *library) {
    const std::string cls = to_class[a.id].get<std::string>();
    const Json* data = record_of(by_class, cls);
    Json entry = {{"archetype", a.id}, {"mapped_class", cls}, {"class_robots", data ? (*data)["n_robots"].get<long>() : 0}};
    if (data == nullptr || (*data)["thin"].get<bool>()) {
      thin.push_back(std::move(entry));
      continue;
    }
    grounded.push_back(std::move(entry));
    const auto declared = a.dof.is_object() ? dof_range(a.dof.contains("movable") ? &a.dof["movable"] : nullptr)
                                            : std::nullopt;
    if (!declared) continue;
    const Json& measured = (*data)["dof_signature"]["movable"];
    if (declared->second < measured["p10"].get<double>() || declared->first > measured["p90"].get<double>()) {
      mismatches.push_back({{"archetype", a.id},
                            {"mapped_class", cls},
                            {"declared_movable", {declared->first, declared->second}},
                            {"measured_movable_p10_p90", {measured["p10"], measured["p90"]}}});
    }
  }
  Json gaps = Json::array();
  for (const auto& [cls, record] : by_class.items()) {
    if (to_archetypes.count(cls) || record["thin"].get<bool>()) continue;
    const Json& topology = record["topology"];
    gaps.push_back({{"class", cls},
                    {"n_robots", record["n_robots"]},
                    {"dominant_topology", topology.empty() ? Json(nullptr) : Json(topology.begin().key())}});
  }
  stable_sort_desc(grounded, "class_robots");
  stable_sort_desc(gaps, "n_robots");
  Json class_to = Json::object();
  for (const auto& [cls, ids] : to_archetypes) class_to[cls] = ids;
  Json coverage = Json::object();
  coverage["archetype_to_class"] = std::move(to_class);
  coverage["class_to_archetypes"] = std::move(class_to);
  coverage["grounded"] = std::move(grounded);
  coverage["thin_or_unsupported"] = std::move(thin);
  coverage["dof_range_mismatches"] = std::move(mismatches);
  coverage["data_classes_without_archetype"] = std::move(gaps);
  return coverage;
}

Json build_report(const std::filesystem::path& robots_path, const std::filesystem::path& joints_path,
                  const std::vector<schema::Archetype>* library) {
  const std::vector<Json> robots = load_robots(robots_path);
  const JointsByRobot joints = load_joints_by_robot(joints_path);
  long n_joint_rows = 0;
  for (const auto& [key, rows] : joints) n_joint_rows += static_cast<long>(rows.size());
  Json by_class = mine_by_class(robots, joints);
  Json report = Json::object();
  report["n_robots"] = static_cast<long>(robots.size());
  report["n_joint_rows"] = n_joint_rows;
  report["min_class_support"] = MIN_CLASS_SUPPORT;
  report["coverage"] = archetype_coverage(by_class, library);
  report["by_class"] = std::move(by_class);
  // Keep the documented member order: by_class before coverage.
  Json ordered = Json::object();
  for (const char* key : {"n_robots", "n_joint_rows", "min_class_support", "by_class", "coverage"}) {
    ordered[key] = std::move(report[key]);
  }
  ordered["source"] = util::pure_name(robots_path) + " + " + util::pure_name(joints_path);
  return ordered;
}

std::string render_report_md(const Json& report) {
  const std::string dot = "  \u00b7  ";
  const std::string dash = " \u2014 ";
  std::vector<std::string> lines = {"# Data-grounded robot schema report", ""};
  lines.push_back("- robots mined: **" + num(report["n_robots"]) + "**" + dot + "joint rows: **" +
                  num(report["n_joint_rows"]) + "**");
  lines.push_back("- source: `" + report["source"].get<std::string>() + "`" + dot +
                  "min class support: " + num(report["min_class_support"]));
  lines.insert(lines.end(), {"", "## Per-class measured DOF signature", "",
                             "| class | robots | movable p10/50/90 | rev p50 | pris p50 | cont p50 | topology | thin |",
                             "|---|---|---|---|---|---|---|---|"});
  for (const auto& [cls, r] : report["by_class"].items()) {
    const Json& sig = r["dof_signature"];
    std::vector<std::string> topo;
    for (const auto& [name, count] : r["topology"].items()) {
      if (topo.size() == 3) break;
      topo.push_back(name + ":" + num(count));
    }
    lines.push_back("| " + cls + " | " + num(r["n_robots"]) + " | " + num(sig["movable"]["p10"]) + "/" +
                    num(sig["movable"]["p50"]) + "/" + num(sig["movable"]["p90"]) + " | " +
                    num(sig["revolute"]["p50"]) + " | " + num(sig["prismatic"]["p50"]) + " | " +
                    num(sig["continuous"]["p50"]) + " | " + joined(topo) + " | " +
                    (r["thin"].get<bool>() ? "yes" : "") + " |");
  }
  const Json& cov = report["coverage"];
  lines.insert(lines.end(), {"", "## Coverage vs hand-curated archetypes", ""});
  std::vector<std::string> gaps;
  for (const Json& g : cov["data_classes_without_archetype"]) {
    gaps.push_back(g["class"].get<std::string>() + " (" + num(g["n_robots"]) + ")");
  }
  lines.push_back("**Data classes with no archetype (" + std::to_string(gaps.size()) + "):** " +
                  (gaps.empty() ? "none" + dash + "every data class has an archetype" : joined(gaps)));
  lines.push_back("");
  std::vector<std::string> thin;
  for (const Json& t : cov["thin_or_unsupported"]) thin.push_back(t["archetype"].get<std::string>());
  lines.push_back("**Thin/unsupported archetypes (" + std::to_string(thin.size()) + "):** " +
                  (thin.empty() ? std::string("none") : joined(thin)));
  lines.push_back("");
  const Json& mismatches = cov["dof_range_mismatches"];
  lines.push_back("**DOF-range mismatches (" + std::to_string(mismatches.size()) + ")**" + dash +
                  "archetype's hand-set movable range vs measured p10-p90:");
  if (mismatches.empty()) {
    lines.push_back("- none" + dash + "every grounded archetype's range overlaps the data.");
  } else {
    lines.insert(lines.end(), {"", "| archetype | class | declared | measured p10-p90 |", "|---|---|---|---|"});
    for (const Json& m : mismatches) {
      lines.push_back("| " + m["archetype"].get<std::string>() + " | " + m["mapped_class"].get<std::string>() + " | " +
                      pair_text(m["declared_movable"]) + " | " + pair_text(m["measured_movable_p10_p90"]) + " |");
    }
  }
  lines.insert(lines.end(), {"", "## Class -> archetypes (which fine classes share a coarse data bucket)", ""});
  for (const auto& [cls, ids] : cov["class_to_archetypes"].items()) {
    const Json* data = record_of(report["by_class"], cls);
    lines.push_back("- **" + cls + "** (" + (data ? num((*data)["n_robots"]) : std::string("0")) +
                    " robots): " + joined(ids.get<std::vector<std::string>>()));
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

}  // namespace vantorel::corpus::mining
