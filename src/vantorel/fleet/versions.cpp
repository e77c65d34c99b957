/*
 * Turns two robot descriptions into a structured diff and renders that diff as text, JSON or
 * Markdown. Names are first split into added, removed and shared; each shared record is then
 * compared field by field, and an entry is stored only when at least one field really changed. The
 * verdicts and reports read those stored entries and never go back to the descriptions. Diffing
 * two recorded versions picks the version numbers, resolves each to its snapshot file, and hands
 * both files to the same comparison.
 */
#include "vantorel/fleet/versions.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "vantorel/design_sync/identity_measures.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::fleet {
namespace {

namespace fs = std::filesystem;

// Decides whether a tolerance can be applied at all: one NaN or infinity sends the whole vector to
// exact comparison. An empty span counts as finite.
bool all_finite(std::span<const double> values) {
  return std::all_of(values.begin(), values.end(), [](double x) { return std::isfinite(x); });
}

// Exact comparison, length included. Equal infinities match, while a NaN matches nothing, itself
// included, so a vector holding one always differs.
bool same_values(std::span<const double> a, std::span<const double> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The finite measure above its tolerance; with a non-finite value on either
// side, any difference at all (equal infinities are no change, NaN always is).
bool relative_change(double a, double b, double eps) {
  // Strictly above: 1.0 against 1.001 gives 0.001 / 1.001 = 0.000999, which stays under a 0.001
  // tolerance, while 1.0011 gives 0.0011 and counts.
  if (std::isfinite(a) && std::isfinite(b)) return relative_difference(a, b) > eps;
  // The relative formula can't be used here: infinity over infinity is NaN, and NaN > eps is
  // false, so a real change would be lost.
  return !(a == b);
}

// The caller computes the measure beforehand, and it may be NaN; it is looked at only when both
// vectors are finite.
bool vector_change(std::span<const double> a, std::span<const double> b, double measure, double eps) {
  if (all_finite(a) && all_finite(b)) return measure > eps;
  return !same_values(a, b);
}

// Rounds for the report only. The decision that a value changed is taken earlier, on the unrounded
// numbers.
Json rounded_list(std::span<const double> values, int decimals) {
  Json list = Json::array();
  for (const double x : values) list.push_back(util::py_round(x, decimals));
  return list;
}

// Keeps full precision, unlike rounded_list; axes are reported this way, so 0.03489949670250097
// appears with all its digits.
Json plain_list(std::span<const double> values) { return Json(std::vector<double>(values.begin(), values.end())); }

// Absent limits become JSON null, which keeps them distinct from any pair of numbers.
Json limits_value(const std::optional<std::pair<double, double>>& limits) {
  if (!limits) return nullptr;
  return Json::array({limits->first, limits->second});
}

// When either side has no limits, they match only if both have none; gaining or losing limits is a
// change.
bool same_limits(const std::optional<std::pair<double, double>>& a, const std::optional<std::pair<double, double>>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->first == b->first && a->second == b->second;
}

// A template because links and joints live in different container types; it needs only iteration,
// contains() and a name on each record. The first pass over the new records fills added and
// shared, the second over the old ones fills removed.
template <typename Records>
void split_names(const Records& old, const Records& fresh, std::vector<std::string>& added,
                 std::vector<std::string>& removed, std::vector<std::string>& shared) {
  for (const auto& record : fresh) (old.contains(record.name) ? shared : added).push_back(record.name);
  for (const auto& record : old) {
    if (!fresh.contains(record.name)) removed.push_back(record.name);
  }
  // Sorting makes the result independent of the order in which the descriptions list their
  // records. The order is by bytes, so "link_10" comes before "link_2".
  for (auto* names : {&added, &removed, &shared}) std::sort(names->begin(), names->end());
}

double total_mass(const Description& d) {
  double total = 0.0;
  for (const LinkInfo& link : d.links) total += link.mass;
  return util::py_round(total, 6);
}

// Returns an empty object when nothing passed its tolerance; diff_descriptions relies on that to
// drop the link.
Json link_changes(const LinkInfo& o, const LinkInfo& n) {
  Json changes = Json::object();
  if (relative_change(o.mass, n.mass, MASS_REL_EPS)) {
    const double base = o.mass != 0.0 ? o.mass : 1e-12;
    changes["mass"] = Json{{"from", util::py_round(o.mass, 6)},
                           {"to", util::py_round(n.mass, 6)},
                           {"pct", util::py_round(100.0 * (n.mass - o.mass) / base, 2)}};
  }
  if (relative_change(o.inertia_trace, n.inertia_trace, INERTIA_REL_EPS)) {
    changes["inertia"] = Json{{"from", util::py_round(o.inertia_trace, 9)}, {"to", util::py_round(n.inertia_trace, 9)}};
  }
  // No tolerance here, and repeats count: two references to one mesh differ from a single
  // reference.
  if (o.meshes != n.meshes) changes["meshes"] = Json{{"from", o.meshes}, {"to", n.meshes}};
  return changes;
}

// The order of these checks is the order in which the keys show up in the JSON and Markdown, so
// moving a check changes the output. A new key must also go into KINEMATIC_KEYS, or
// kinematic_changed() will overlook it.
Json joint_changes(const JointInfo& o, const JointInfo& n) {
  Json changes = Json::object();
  if (o.type != n.type) changes["type"] = Json{{"from", o.type}, {"to", n.type}};
  if (o.parent != n.parent) changes["parent"] = Json{{"from", o.parent}, {"to", n.parent}};
  if (o.child != n.child) changes["child"] = Json{{"from", o.child}, {"to", n.child}};
  // Computed once for both the test and the report. Reversed or rescaled axes measure 0 degrees
  // and so produce no entry.
  const double angle = axis_angle_deg(o.axis, n.axis);
  if (vector_change(o.axis, n.axis, angle, AXIS_EPS_DEG)) {
    changes["axis"] = Json{{"from", plain_list(o.axis)}, {"to", plain_list(n.axis)}, {"angle_deg", util::py_round(angle, 2)}};
  }
  const double moved = distance(o.xyz, n.xyz);
  if (vector_change(o.xyz, n.xyz, moved, ORIGIN_EPS)) {
    changes["origin_xyz"] =
        Json{{"from", rounded_list(o.xyz, 6)}, {"to", rounded_list(n.xyz, 6)}, {"moved_m", util::py_round(moved, 6)}};
  }
  // Shares the origin's tolerance, read as radians. The triples are subtracted as plain numbers,
  // so 3.14159 against -3.14159 is 6.28 apart and is reported.
  if (vector_change(o.rpy, n.rpy, distance(o.rpy, n.rpy), ORIGIN_EPS)) {
    changes["origin_rpy"] = Json{{"from", rounded_list(o.rpy, 6)}, {"to", rounded_list(n.rpy, 6)}};
  }
  // Exact: NaN bounds never compare equal, so they always count.
  if (!same_limits(o.limits, n.limits)) changes["limits"] = Json{{"from", limits_value(o.limits)}, {"to", limits_value(n.limits)}};
  return changes;
}

// Writes nothing at all, heading included, when both lists are empty. The empty line added last
// separates this section from the next.
void section(std::vector<std::string>& lines, const char* heading, const std::vector<std::string>& added,
             const std::vector<std::string>& removed) {
  if (added.empty() && removed.empty()) return;
  lines.emplace_back(heading);
  for (const std::string& name : added) lines.push_back("- + `" + name + "` added");
  for (const std::string& name : removed) lines.push_back("- - `" + name + "` removed");
  lines.emplace_back();
}

// Writes one line per changed field, not per entry. Only "from" and "to" are printed, so pct,
// angle_deg and moved_m reach the JSON alone; at() throws if an entry lacks either key.
void change_section(std::vector<std::string>& lines, const char* heading, const std::vector<Json>& entries,
                    const char* name_key) {
  if (entries.empty()) return;
  lines.emplace_back(heading);
  for (const Json& entry : entries) {
    const std::string name = util::py_str(entry.at(name_key));
    for (const auto& [field, change] : entry.at("changes").items()) {
      lines.push_back("- `" + name + "` " + field + ": " + util::py_str(change.at("from")) + " -> " +
                      util::py_str(change.at("to")));
    }
  }
  lines.emplace_back();
}

std::string versions_text(const std::vector<std::int64_t>& versions) {
  return versions.empty() ? "none" : util::py_repr(Json(versions));
}

}  // namespace

// Dividing by the larger magnitude makes the result the same whichever side comes first. The 1e-12
// floor turns two zeros into 0 instead of 0/0.
double relative_difference(double a, double b) {
  return std::abs(a - b) / std::max({std::abs(a), std::abs(b), 1e-12});
}

double distance(std::span<const double> a, std::span<const double> b) {
  return design_sync::measures::vector_distance(a, b);
}

// The NaN ends up only in the reported angle_deg; whether such an axis changed is settled by exact
// comparison in vector_change.
double axis_angle_deg(std::span<const double> a, std::span<const double> b) {
  // The shared measure reads a NaN cosine as no angle at all.
  if (!all_finite(a) || !all_finite(b)) return std::nan("");
  return design_sync::measures::vector_angle_deg(a, b);
}

// Checking for non-empty lists is enough because diff_descriptions never stores an entry without
// changes.
bool DescriptionDiff::changed() const {
  return !links_added.empty() || !links_removed.empty() || !link_changes.empty() || !joints_added.empty() ||
         !joints_removed.empty() || !joint_changes.empty();
}

// Link changes are deliberately not consulted, since mass, inertia and meshes don't count as
// kinematic, whereas a whole link added or removed does.
bool DescriptionDiff::kinematic_changed() const {
  if (!links_added.empty() || !links_removed.empty() || !joints_added.empty() || !joints_removed.empty()) return true;
  for (const Json& entry : joint_changes) {
    for (const std::string_view key : KINEMATIC_KEYS) {
      if (entry.at("changes").contains(key)) return true;
    }
  }
  return false;
}

// Totals are shown with four decimals, so a tiny mass change can be listed as a changed link while
// both totals print the same.
std::string DescriptionDiff::summary() const {
  return std::to_string(links_added.size()) + " link(s) added, " + std::to_string(links_removed.size()) + " removed, " +
         std::to_string(link_changes.size()) + " changed; " + std::to_string(joints_added.size()) + " joint(s) added, " +
         std::to_string(joints_removed.size()) + " removed, " + std::to_string(joint_changes.size()) +
         " changed; mass " + util::format_fixed(mass_before, 4) + " -> " + util::format_fixed(mass_after, 4) + " kg";
}

// The verdicts and the summary are worked out at call time, so they follow any edit made to the
// public lists beforehand.
Json DescriptionDiff::to_dict() const {
  return Json{{"schema", DIFF_SCHEMA},
              {"changed", changed()},
              {"kinematic_changed", kinematic_changed()},
              {"summary", summary()},
              {"mass_before", mass_before},
              {"mass_after", mass_after},
              {"links", Json{{"added", links_added}, {"removed", links_removed}, {"changed", link_changes}}},
              {"joints", Json{{"added", joints_added}, {"removed", joints_removed}, {"changed", joint_changes}}}};
}

// Every line gets its own line break. A report with sections therefore ends in a blank line, while
// one without differences ends right after its last sentence.
std::string DescriptionDiff::to_markdown(std::string_view title) const {
  std::vector<std::string> lines = {"# " + std::string(title), "", summary(), ""};
  if (!changed()) {
    lines.emplace_back("No differences.");
  } else {
    section(lines, "## Links", links_added, links_removed);
    change_section(lines, "## Link changes", link_changes, "link");
    section(lines, "## Joints", joints_added, joints_removed);
    change_section(lines, "## Joint changes", joint_changes, "joint");
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

DescriptionDiff diff_descriptions(const Description& old, const Description& fresh) {
  DescriptionDiff diff;
  std::vector<std::string> shared_links, shared_joints;
  split_names(old.links, fresh.links, diff.links_added, diff.links_removed, shared_links);
  split_names(old.joints, fresh.joints, diff.joints_added, diff.joints_removed, shared_joints);
  // The totals cover all links of each side, including those added or removed, and not just the
  // shared ones.
  diff.mass_before = total_mass(old);
  diff.mass_after = total_mass(fresh);
  for (const std::string& name : shared_links) {
    // Both lookups find a record because a shared name was seen in both descriptions.
    Json changes = link_changes(*old.links.find(name), *fresh.links.find(name));
    if (!changes.empty()) diff.link_changes.push_back(Json{{"link", name}, {"changes", std::move(changes)}});
  }
  for (const std::string& name : shared_joints) {
    Json changes = joint_changes(*old.joints.find(name), *fresh.joints.find(name));
    if (!changes.empty()) diff.joint_changes.push_back(Json{{"joint", name}, {"changes", std::move(changes)}});
  }
  return diff;
}

DescriptionDiff diff_urdfs(const fs::path& old_urdf, const fs::path& new_urdf) {
  // A snapshot in another format would read as an empty robot and give a
  // diff of nothing, or of everything, instead of saying what it is.
  const Description old = Description::from_robot_urdf(old_urdf);
  // The old file is read in its own statement because C++ leaves the evaluation order of arguments
  // open; if both files are bad, the error is always about the old one.
  return diff_descriptions(old, Description::from_robot_urdf(new_urdf));
}

fs::path snapshot_urdf(const design_sync::SyncProject& proj, std::int64_t version) {
  const fs::path path = proj.version_dir(version) / design_sync::SNAPSHOT_URDF;
  // With the error code overload, a path that can't be examined counts as not regular and ends in
  // the NotFoundError below instead of a filesystem exception.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    throw NotFoundError("version v" + std::to_string(version) + " has no snapshot URDF (" + path.string() +
                        "); it predates version snapshots or was exported without a URDF");
  }
  return path;
}

VersionDiffResult diff_versions(const fs::path& project_dir, std::optional<std::int64_t> old,
                                std::optional<std::int64_t> fresh) {
  // Loading comes first, so a folder that holds no project fails here, before any version is
  // counted. The zeros are overwritten below.
  VersionDiffResult r{design_sync::SyncProject::load(project_dir), 0, 0, {}};
  const std::vector<std::int64_t> available = r.proj.versions();
  // The count matters only when a bound has to be chosen from the list. With both bounds given,
  // one recorded version can be compared with itself.
  if (available.size() < 2 && (!old || !fresh)) {
    throw std::invalid_argument("need two snapshotted versions to diff (have " + versions_text(available) + ")");
  }
  r.new_version = fresh.value_or(available.back());
  if (old) {
    r.old_version = *old;
  } else {
    // Needs the list in ascending order. It finds the first version not below the new one, so the
    // entry before it is the highest one below: in [1, 2, 3, 5, 7] a new version of 5 leads to 3.
    // The new version need not be recorded; 9 would lead to 7.
    const auto below = std::lower_bound(available.begin(), available.end(), r.new_version);
    if (below == available.begin()) {
      throw std::invalid_argument("no snapshotted version below v" + std::to_string(r.new_version) +
                                  " to diff against (have " + versions_text(available) + ")");
    }
    r.old_version = *std::prev(below);
  }
  // Resolved in its own statement before the new one, so when both snapshots are absent the error
  // names the old version.
  const fs::path old_urdf = snapshot_urdf(r.proj, r.old_version);
  r.diff = diff_urdfs(old_urdf, snapshot_urdf(r.proj, r.new_version));
  return r;
}

}  // namespace vantorel::fleet
