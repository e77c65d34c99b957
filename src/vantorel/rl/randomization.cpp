/*
 * Turns a finished conversion into bounds for randomised simulation. build_randomization walks the
 * joints once for limit ranges, keeping the movable kinds, and again to gather link names, fixed
 * joints included; each link is then paired with the mass method from the inertia quality rows.
 * joint_entry widens limits by the fraction from limit_uncertainty, while mass_scale_range reads a
 * constant table. Nothing is kept between calls.
 */
#include "vantorel/rl/randomization.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "vantorel/export/urdf_text.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"

namespace vantorel::rl {
namespace {

using models::JointKind;
using Range = std::pair<double, double>;

constexpr Range kDefaultMassRange = {0.95, 1.05};
constexpr Range kFrictionRange = {0.6, 1.4};
constexpr Range kRestitutionRange = {0.0, 0.2};

struct MethodRange {
  std::string_view method;
  Range range;
};
// From the mass-properties ladder, most to least trusted.
constexpr std::array<MethodRange, 4> kMassRangeByMethod = {{
    {"mirtich", {0.95, 1.05}},            // exact integration of a watertight mesh
    {"mirtich_repaired", {0.9, 1.1}},     // the same on a repaired copy
    {"mirtich_voxelized", {0.85, 1.15}},  // solid-fill voxels of the real shape
    {"hull_fallback", {0.7, 1.3}},        // the convex hull of the whole part
}};

// Matched as substrings of the lower-cased source, so the words must be lower case themselves.
constexpr std::array<std::string_view, 6> kGuessedWords = {"placeholder", "prior", "corpus",
                                                           "semantic",    "default", "guess"};
constexpr std::array<std::string_view, 6> kMeasuredWords = {"sim", "self-collision", "measured",
                                                            "brep", "human", "motion"};

constexpr std::string_view kNote =
    "Ranges are randomization bounds, not measurements. Wider = less certain in the recovered value. "
    "friction/restitution are a standard sim2real sweep (not geometry-recoverable) \u2014 narrow to your "
    "hardware.";

// Python's min and max of two numbers: the first unless the second compares
// below (above) it, so a NaN second argument never wins.
double first_unless_below(double a, double b) { return b < a ? b : a; }
// Argument order matters: a NaN in first place stays, so a caller that wants NaN replaced puts the
// constant first.
double first_unless_above(double a, double b) { return b > a ? b : a; }

bool contains_any(std::string_view text, const std::array<std::string_view, 6>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

Json range_json(double low, double high) { return Json::array({low, high}); }

// Example: limits -1.57 to 1.57 from "brep:cylinder" at confidence 0.8 give a span of 3.14, a
// fraction of 0.07 and a delta of 0.2198, so the lower limit may move within [-1.7898, -1.3502]
// and the upper within [1.3502, 1.7898].
Json joint_entry(const models::JointPrediction& joint) {
  Json entry = Json::object();
  entry["joint"] = "j_" + joint.child;
  entry["kind"] = std::string(models::to_string(joint.kind));
  entry["confidence"] = util::py_round(joint.confidence, 3);
  const bool has_source = joint.limits_source && !joint.limits_source->empty();
  entry["limits_source"] = has_source ? *joint.limits_source : joint.source;
  if (!joint.limits || joint.kind == JointKind::CONTINUOUS) return entry;
  const auto [lo, hi] = *joint.limits;
  // The floor keeps equal, inverted or NaN spans from giving a zero, negative or NaN delta. At the
  // largest fraction, 0.3, the floor yields 3e-7, too small to survive rounding to 6 decimals on
  // its own.
  const double span = first_unless_above(1e-6, hi - lo);
  // The joint's own limits source only: a joint without one gets the
  // neutral base, whatever stage decided it.
  const double frac = limit_uncertainty(joint.limits_source, joint.confidence);
  const double delta = span * frac;
  entry["nominal_limits"] = range_json(lo, hi);
  // The outer end may pass the nominal limit; the inner end stops at the opposite one. With a
  // fraction of at most 0.3 that stop can matter only where the floor replaced the span.
  entry["lower_range"] = range_json(util::py_round(lo - delta, 6), util::py_round(first_unless_below(hi, lo + delta), 6));
  entry["upper_range"] = range_json(util::py_round(first_unless_above(lo, hi - delta), 6), util::py_round(hi + delta, 6));
  entry["uncertainty_frac"] = frac;
  return entry;
}

// A link's recorded method; later rows of one name replace earlier ones.
std::map<std::string, Json> methods_by_link(const std::vector<Json>& inertia_quality) {
  std::map<std::string, Json> out;
  for (const Json& row : inertia_quality) {
    if (!row.is_object() || !row.contains("name")) {
      // Rows are checked even for links no joint names, so a single malformed row fails the build.
      throw std::invalid_argument("inertia quality row without \"name\": " + util::json_dumps(row));
    }
    const Json& name = row.at("name");
    // A name that is no text cannot be any joint's link.
    if (!name.is_string()) continue;
    // Only a missing key becomes "mirtich"; a method present as null or a number is kept as it is.
    out[name.get<std::string>()] = row.contains("method") ? row.at("method") : Json("mirtich");
  }
  return out;
}

}  // namespace

double limit_uncertainty(const std::optional<std::string>& source, double confidence) {
  const std::string text = util::py_lower(source.value_or(""));
  // Guessed words are tested first, so "corpus:motion-weak", which matches both lists, takes 0.25;
  // at confidence 0.3 that grows to 0.25 + 0.07 = 0.32 and is capped at 0.3 below.
  const double base = contains_any(text, kGuessedWords) ? 0.25 : contains_any(text, kMeasuredWords) ? 0.05 : 0.12;
  const double c = first_unless_above(0.0, first_unless_below(1.0, confidence));
  return util::py_round(first_unless_below(0.3, base + (1.0 - c) * 0.1), 4);
}

std::pair<double, double> mass_scale_range(std::string_view method) {
  for (const MethodRange& entry : kMassRangeByMethod) {
    // The whole name is compared, case included, so "mirtich" does not catch "mirtich_repaired".
    if (entry.method == method) return entry.range;
  }
  return kDefaultMassRange;
}

Json RandomizationSpec::to_dict() const {
  Json out = Json::object();
  out["schema"] = std::string(RANDOMIZATION_SCHEMA);
  out["robot_name"] = robot_name;
  out["note"] = std::string(kNote);
  // Parentheses matter: braces would wrap the list in one more array.
  out["joints"] = Json(joints);
  out["links"] = Json(links);
  out["physics"] = physics;
  return out;
}

RandomizationSpec build_randomization(const models::ConversionResult& result) {
  RandomizationSpec spec{.robot_name = result.robot_name};
  for (const models::JointPrediction& joint : result.joints) {
    if (exporters::is_movable(joint.kind)) spec.joints.push_back(joint_entry(joint));
  }
  const std::map<std::string, Json> methods = methods_by_link(result.inertia_quality);
  // Byte order of UTF-8 text is code-point order, as Python sorts.
  std::set<std::string> links;
  // Joints of every kind count here, so a link held only by fixed joints still gets a mass range.
  for (const models::JointPrediction& joint : result.joints) {
    links.insert(joint.parent);
    links.insert(joint.child);
  }
  for (const std::string& link : links) {
    const auto found = methods.find(link);
    const Json method = found != methods.end() ? found->second : Json("mirtich");
    // A method that is not text still appears in the entry but gets the default range.
    const Range range = method.is_string() ? mass_scale_range(method.get<std::string>()) : kDefaultMassRange;
    Json entry = Json::object();
    entry["link"] = link;
    entry["mass_method"] = method;
    entry["mass_scale_range"] = range_json(range.first, range.second);
    spec.links.push_back(std::move(entry));
  }
  spec.physics["friction_range"] = range_json(kFrictionRange.first, kFrictionRange.second);
  spec.physics["restitution_range"] = range_json(kRestitutionRange.first, kRestitutionRange.second);
  return spec;
}

}  // namespace vantorel::rl
