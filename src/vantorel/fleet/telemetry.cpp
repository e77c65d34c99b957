#include "vantorel/fleet/telemetry.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "vantorel/fleet/description.h"
#include "vantorel/ros2/doctor/report.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::fleet {
namespace {

namespace fs = std::filesystem;

const char* const kDash = " \u2014 ";

// Exactly "revolute", "prismatic" or "continuous", letter case included.
bool is_movable(std::string_view type) { return ros2::doctor::is_movable_type(type); }

std::string f4(double x) { return util::format_fixed(x, 4); }

}  // namespace

Json JointTrace::to_dict() const {
  // A log's non-finite position has no JSON number: it is null there.
  const auto number = [](double x) { return std::isfinite(x) ? Json(util::py_round(x, 6)) : Json(nullptr); };
  return Json{{"name", name}, {"samples", samples}, {"min", number(minimum)}, {"max", number(maximum)},
              {"span", number(span())}};
}

std::vector<JointTrace> summarize_log(const fs::path& log_path, const std::optional<std::string>& topic) {
  std::vector<JointTrace> traces;
  std::unordered_map<std::string, std::size_t> index;
  JointStateStream stream = read_joint_states(log_path, topic);
  // Logs name the same joints in the same order sample after sample: the
  // trace found at each index last time is tried before the map.
  std::vector<std::size_t> last;
  JointSample sample;
  while (stream.next(sample)) {
    const std::size_t n = std::min(sample.names.size(), sample.positions.size());
    if (last.size() < n) last.resize(n, traces.max_size());
    for (std::size_t i = 0; i < n; ++i) {
      const double p = sample.positions[i];
      std::size_t k = last[i];
      if (k >= traces.size() || traces[k].name != sample.names[i]) {
        const auto [it, inserted] = index.try_emplace(sample.names[i], traces.size());
        if (inserted) {
          last[i] = traces.size();
          traces.push_back({sample.names[i], 1, p, p});
          continue;
        }
        k = last[i] = it->second;
      }
      JointTrace& t = traces[k];
      ++t.samples;
      // A NaN is a broken sample, never an extreme; a trace it began takes
      // its extremes from the first number after it, or the check would read
      // every later position against NaN and find nothing past a limit.
      if (std::isnan(p)) continue;
      if (!(p >= t.minimum)) t.minimum = p;
      if (!(p <= t.maximum)) t.maximum = p;
    }
  }
  return traces;
}

Json TwinFinding::to_dict() const {
  return Json{{"severity", severity}, {"code", code}, {"joint", joint}, {"message", message}};
}

std::vector<TwinFinding> TwinCheckReport::errors() const {
  std::vector<TwinFinding> out;
  for (const TwinFinding& f : findings) {
    if (f.severity == "error") out.push_back(f);
  }
  return out;
}

bool TwinCheckReport::ok() const {
  return std::none_of(findings.begin(), findings.end(), [](const TwinFinding& f) { return f.severity == "error"; });
}

std::string TwinCheckReport::summary() const {
  std::size_t e = 0, w = 0, i = 0;
  for (const TwinFinding& f : findings) {
    e += f.severity == "error";
    w += f.severity == "warning";
    i += f.severity == "info";
  }
  return std::to_string(traces.size()) + " joint(s) observed; " + std::to_string(e) + " error, " + std::to_string(w) +
         " warning, " + std::to_string(i) + " info";
}

Json TwinCheckReport::to_dict() const {
  Json t = Json::array(), f = Json::array();
  for (const JointTrace& trace : traces) t.push_back(trace.to_dict());
  for (const TwinFinding& finding : findings) f.push_back(finding.to_dict());
  return Json{{"schema", TWIN_CHECK_SCHEMA}, {"urdf", urdf},          {"log", log},
              {"ok", ok()},                  {"summary", summary()}, {"traces", std::move(t)},
              {"findings", std::move(f)},    {"suggested_calibration", suggested ? suggested->to_dict() : Json(nullptr)}};
}

TwinCheckReport check_twin(const fs::path& urdf_path, const fs::path& log_path, const std::optional<std::string>& topic,
                           const std::optional<std::string>& unit_id) {
  // An SDF or MJCF file parses as XML too, and would have every logged
  // joint reported unknown rather than the file said to be the wrong kind.
  const Description twin = Description::from_robot_urdf(urdf_path);
  TwinCheckReport report{urdf_path.string(), log_path.string()};
  report.traces = summarize_log(log_path, topic);
  std::sort(report.traces.begin(), report.traces.end(),
            [](const JointTrace& a, const JointTrace& b) { return a.name < b.name; });

  UnitCalibration suggestion;
  suggestion.unit_id = unit_id && !unit_id->empty() ? *unit_id : urdf_path.stem().string();
  suggestion.notes = "suggested from " + log_path.filename().string();
  auto add = [&](const char* severity, const char* code, const std::string& joint, std::string message) {
    report.findings.push_back({severity, code, joint, std::move(message)});
  };

  for (const JointTrace& t : report.traces) {
    // The finding keeps the name whole; its message quotes it clipped.
    const std::string name = util::clip_quoted(t.name);
    const JointInfo* joint = twin.joints.find(t.name);
    if (joint == nullptr) {
      add("error", "unknown_joint", t.name, "log drives '" + name + "' but the description has no such joint");
      continue;
    }
    const double span = t.span();
    if (!is_movable(joint->type)) {
      if (span > MOTION_EPS) {
        add("error", "moving_fixed_joint", t.name,
            "'" + name + "' is " + joint->type + " in the description but moved " + f4(span) + " in the log");
      }
      continue;
    }
    if (std::isnan(span)) {
      // Only NaN was logged for it: the log says nothing of where it went.
      add("warning", "never_observed", t.name, "movable joint '" + name + "' has no numeric position in the log");
      continue;
    }
    if (span <= MOTION_EPS) {
      add("info", "static_joint", t.name, "'" + name + "' never moved in this log (not proof it is fixed)");
    }
    if (!joint->limits) continue;
    const auto [lower, upper] = *joint->limits;
    const double below = lower - t.minimum;
    const double above = t.maximum - upper;
    if (below > LIMIT_TOL || above > LIMIT_TOL) {
      // An infinite position is a broken sample, not a travel: no limit or
      // zero offset drawn from it could be applied.
      const bool finite = std::isfinite(t.minimum) && std::isfinite(t.maximum);
      add("error", "limit_violation", t.name,
          "'" + name + "' reached [" + f4(t.minimum) + ", " + f4(t.maximum) + "] outside the twin's limits [" + f4(lower) +
              ", " + f4(upper) + "]" + kDash + "the twin's limits are wrong" +
              (finite ? "" : "; the log's positions are not finite, so no calibration is suggested for it"));
      if (!finite) continue;
      JointCalibration cal;
      // A shifted zero moves both limits by the offset: it explains a log
      // past one end only when the logged travel fits in the declared one.
      const bool fits = span <= (upper - lower) + LIMIT_TOL;
      if (fits && below > LIMIT_TOL && !(above > LIMIT_TOL)) {
        cal.zero_offset = util::py_round(-below, 6);
      } else if (fits && above > LIMIT_TOL && !(below > LIMIT_TOL)) {
        cal.zero_offset = util::py_round(above, 6);
      } else {
        cal.limits = std::pair{util::py_round(std::min(lower, t.minimum), 6), util::py_round(std::max(upper, t.maximum), 6)};
      }
      suggestion.joints.set(t.name, cal);
      continue;
    }
    if (span > MOTION_EPS) {
      const double declared = upper - lower;
      if (declared > 0 && span / declared < NARROW_TRAVEL_FRAC) {
        add("info", "narrow_travel", t.name,
            "'" + name + "' used " + util::format_fixed(100 * span / declared, 0) + "% of its declared travel" + kDash +
                "limits may still be a placeholder");
      }
    }
  }

  std::vector<const JointInfo*> joints;
  for (const JointInfo& j : twin.joints) joints.push_back(&j);
  std::sort(joints.begin(), joints.end(), [](const JointInfo* a, const JointInfo* b) { return a->name < b->name; });
  for (const JointInfo* j : joints) {
    if (!is_movable(j->type)) continue;
    const auto at = std::lower_bound(report.traces.begin(), report.traces.end(), j->name,
                                     [](const JointTrace& t, const std::string& name) { return t.name < name; });
    const bool seen = at != report.traces.end() && at->name == j->name;
    if (!seen) {
      add("warning", "never_observed", j->name,
          "movable joint '" + util::clip_quoted(j->name) + "' never appears in the log");
    }
  }
  // A log that gave nothing must not pass as a twin that agrees with it.
  if (report.traces.empty()) {
    add("error", "empty_log", "", "no joint positions could be read from " + log_path.filename().string());
  }
  if (!suggestion.joints.empty()) report.suggested = std::move(suggestion);
  return report;
}

}  // namespace vantorel::fleet
