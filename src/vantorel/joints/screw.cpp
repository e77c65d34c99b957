/*
 * Turns revolute and prismatic joints that have a screw-named part into screw joints, reading the
 * lead out of the part names. A joint first passes the kind, source and name filters, then gets an
 * axis, a lead and limits in that order, because the limits may be scaled by the lead. The name
 * readers share one set of compiled patterns and one millimetre window, and answer nullopt when a
 * name gives nothing usable.
 */
#include "vantorel/joints/screw.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "vantorel/joints/mechanism_common.h"
#include "vantorel/parts/semantic_prior.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/regex.h"

namespace vantorel::joints {
namespace {

struct Patterns {
  // The lookarounds bar only letters, so digits and underscores may touch the words: "acme2" and
  // "leadscrew_nut" match, "leadscrews" does not.
  util::Regex screw{
      "(?<![a-z])(lead[_ ]?screw|ball[_ ]?screw|acme|worm[_ ]?(gear|shaft)?|threaded[_ ]?rod|power[_ ]?screw|"
      "screw[_ ]?shaft|jack[_ ]?screw)(?![a-z])",
      util::Regex::kIgnoreCase};
  util::Regex lead{R"(lead[_ ]?(\d+(?:\.\d+)?)\s*mm|(\d+(?:\.\d+)?)\s*mm[_ ]?lead)", util::Regex::kIgnoreCase};
  util::Regex pitch{R"(pitch[_ ]?(\d+(?:\.\d+)?)(?:\s*mm)?)", util::Regex::kIgnoreCase};
  util::Regex starts{R"((\d+)[_ ]?-?[_ ]?start)", util::Regex::kIgnoreCase};
  // Letter code, nominal diameter, x or the multiplication sign, lead.
  util::Regex trap{"\\b(?:tr|t|m)\\s*\\d+(?:\\.\\d+)?\\s*[x\u00d7]\\s*(\\d+(?:\\.\\d+)?)", util::Regex::kIgnoreCase};
  // Unlike a \b, these lookarounds let an underscore touch the code, so "T8_lead_screw" still
  // yields 8.
  util::Regex tmaker{R"((?<![a-z0-9])t(\d+)(?![a-z0-9]))", util::Regex::kIgnoreCase};
};

const Patterns& patterns() {
  // Compiled on the first call and kept, so the regexes are not rebuilt for every name.
  static const Patterns compiled;
  return compiled;
}

}  // namespace

bool is_screw_name(const std::optional<std::string>& name) {
  return name && !name->empty() && patterns().screw.contains(*name);
}

std::optional<double> mm_to_m(double value) {
  // Written as a negated range test so that NaN, which fails every comparison, is rejected too.
  if (!(value >= 0.1 && value <= 100.0)) return std::nullopt;
  return value / 1000.0;
}

std::optional<double> mm_to_m(const std::string& text) {
  const std::string trimmed(util::py_strip(text));
  if (trimmed.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(trimmed.c_str(), &end);
  // strtod stops at the first character it cannot read; without this check "2,5" would pass as 2.
  if (end != trimmed.c_str() + trimmed.size()) return std::nullopt;
  return mm_to_m(value);
}

std::optional<double> parse_lead_from_name(const std::optional<std::string>& name) {
  if (!name || name->empty()) return std::nullopt;
  const std::string& n = *name;
  const auto& rx = patterns();
  // Only one of the two groups is set, depending on whether the number follows or precedes the
  // word.
  if (const auto m = rx.lead.search(n)) return mm_to_m(m->group(1) ? *m->group(1) : *m->group(2));
  if (const auto m = rx.pitch.search(n)) {
    const auto s = rx.starts.search(n);
    const double starts = s ? std::strtod(s->group(1)->c_str(), nullptr) : 1.0;
    // The window applies to the product, not the pitch: "pitch5_2start" gives 5 * 2 = 10 mm, so
    // 0.010. A written count of 0 is taken as 1.
    return mm_to_m(std::strtod(m->group(1)->c_str(), nullptr) * std::max(starts, 1.0));
  }
  if (const auto m = rx.trap.search(n)) return mm_to_m(*m->group(1));
  if (const auto m = rx.tmaker.search(n)) return mm_to_m(*m->group(1));
  return std::nullopt;
}

JointsAndCount detect_screw(const Parts& parts, Joints joints) {
  using models::JointKind;
  const mechanism::PartLookup lookup(parts);
  int promoted = 0;
  for (auto& j : joints) {
    if (j.kind != JointKind::REVOLUTE && j.kind != JointKind::PRISMATIC) continue;
    if (mechanism::is_declared_source(j.source)) continue;
    if (!is_screw_name(j.child) && !is_screw_name(j.parent)) continue;
    if (!j.axis) {
      const auto* child = lookup.find(j.child);
      const auto axis = child ? parts::derive_axis(*child) : std::nullopt;
      // Nothing on the joint has been changed yet, so skipping here leaves it exactly as it came.
      if (!axis) continue;
      j.axis = axis;
    }
    const bool was_rotary = j.kind == JointKind::REVOLUTE;
    j.kind = JointKind::SCREW;
    if (!j.screw_lead) {
      auto lead = parse_lead_from_name(j.child);
      if (!lead) lead = parse_lead_from_name(j.parent);
      j.screw_lead = lead;
    }
    // A screw's limits are travel in metres; a revolute's were angles.
    if (was_rotary && j.limits) {
      // Must run before the placeholder lead is filled in below, or angles would be scaled by a
      // lead that no name or joint gave.
      if (j.screw_lead) {
        const double per_radian = *j.screw_lead / (2.0 * std::numbers::pi);
        j.limits = std::make_pair(j.limits->first * per_radian, j.limits->second * per_radian);
      } else {
        j.limits = std::nullopt;
      }
    }
    if (!j.screw_lead) j.screw_lead = DEFAULT_SCREW_LEAD;
    if (!j.limits) j.limits = DEFAULT_SCREW_TRAVEL;
    j.confidence = std::max(j.confidence, 0.6);
    j.source = "name:screw";
    ++promoted;
  }
  return {std::move(joints), promoted};
}

}  // namespace vantorel::joints
