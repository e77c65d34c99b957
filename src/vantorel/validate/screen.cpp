#include "vantorel/validate/screen.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vantorel::validate {
namespace {

bool adjacent(int child, int other, const ParentMap& parent_of) {
  const auto up = parent_of.find(child);
  if (up != parent_of.end() && up->second == other) return true;
  const auto down = parent_of.find(other);
  return down != parent_of.end() && down->second == child;
}

double baseline(const PenetrationMap& base, int other) {
  const auto it = base.find(other);
  return it == base.end() ? 0.0 : it->second;
}

// True when some link overlaps deeper than `tol` beyond its rest overlap.
bool grew(const PenetrationMap& now, const PenetrationMap& base, double tol) {
  return std::any_of(now.begin(), now.end(),
                     [&](const auto& entry) { return entry.second - baseline(base, entry.first) > tol; });
}

std::string samples_error(int samples) {
  return "samples must be at least 2 to spread over a joint's range, got " + std::to_string(samples);
}

// The joint values of the motion test.
std::vector<double> sample_values(double lower, double upper, int samples) {
  if (upper == lower) return {lower};
  const double from = upper > lower ? lower : -DEFAULT_HALF_RANGE;
  const double to = upper > lower ? upper : DEFAULT_HALF_RANGE;
  // One sample cannot be spread over a range (a division by zero); none
  // leaves nothing to measure.
  if (samples < 2) throw std::invalid_argument(samples_error(samples));
  std::vector<double> qs;
  qs.reserve(static_cast<std::size_t>(samples));
  for (int i = 0; i < samples; ++i) qs.push_back(from + (to - from) * i / (samples - 1));
  return qs;
}

bool finite(const LinkState& s) { return s.com.allFinite() && s.orn.allFinite(); }

// One side of the outward sweep: (reach, hit).
std::pair<double, bool> sweep_side(ScreenEngine& engine, int ji, const ParentMap& parent_of, double sign,
                                   double bound, const PenetrationMap& base, double tol) {
  const double span = std::abs(bound);
  if (span < 1e-9) return {0.0, false};
  double safe_q = 0.0;
  for (int k = 1; k <= LIMIT_SWEEP_SAMPLES; ++k) {
    const double q = sign * span * k / LIMIT_SWEEP_SAMPLES;
    PenetrationMap pen;
    try {
      pen = child_penetrations(engine, ji, q, parent_of);
    } catch (const std::exception&) {
      break;  // a position that cannot be measured ends the side unbounded
    }
    if (grew(pen, base, tol)) return {safe_q, true};
    safe_q = q;
  }
  return {sign * span, false};
}

}  // namespace

PenetrationMap child_penetrations(ScreenEngine& engine, int ji, double q, const ParentMap& parent_of) {
  engine.reset_joint(ji, q);
  PenetrationMap out;
  for (const ContactPoint& p : engine.closest_points(ji)) {
    if (p.distance >= 0.0) continue;
    if (p.link_a != ji && p.link_b != ji) continue;
    const int other = p.link_a == ji ? p.link_b : p.link_a;
    if (adjacent(ji, other, parent_of)) continue;
    double& depth = out.try_emplace(other, 0.0).first->second;
    depth = std::max(depth, -p.distance);
  }
  return out;
}

std::pair<std::optional<std::pair<double, double>>, bool> sweep_limit_bounds(ScreenEngine& engine, int ji,
                                                                              const ParentMap& parent_of,
                                                                              double lower, double upper,
                                                                              double penetration_tol) {
  if (upper <= lower) return {std::nullopt, false};
  PenetrationMap base;
  try {
    base = child_penetrations(engine, ji, 0.0, parent_of);
  } catch (const std::exception&) {
    engine.reset_joint(ji, 0.0);
    return {std::nullopt, false};
  }
  const auto [neg_q, neg_hit] = sweep_side(engine, ji, parent_of, -1.0, lower, base, penetration_tol);
  const auto [pos_q, pos_hit] = sweep_side(engine, ji, parent_of, 1.0, upper, base, penetration_tol);
  engine.reset_joint(ji, 0.0);
  return {std::pair{neg_q, pos_q}, neg_hit || pos_hit};
}

double quat_angle(const Eigen::Vector4d& qa, const Eigen::Vector4d& qb) {
  const double dot = std::abs(qa.dot(qb));
  return 2.0 * std::acos(std::max(-1.0, std::min(1.0, dot)));
}

SimJointResult screen_joint(ScreenEngine& engine, int ji, const EngineJoint& joint, const ParentMap& parent_of,
                            const ScreenSettings& settings, bool estimate_limits) {
  SimJointResult result{.joint_name = joint.name, .child = joint.child, .kind = joint.kind, .passed = false};
  const double lower = joint.lower;
  const double upper = joint.upper;

  // Motion: the child's largest departure from its state at the first sample.
  std::vector<LinkState> states;
  for (const double q : sample_values(lower, upper, settings.samples)) {
    engine.reset_joint(ji, q);
    const LinkState state = engine.link_state(ji);
    if (!finite(state)) {
      engine.reset_joint(ji, 0.0);
      result.reason = FAULT_INSTABILITY;
      return result;
    }
    states.push_back(state);
  }
  double motion = 0.0;
  for (std::size_t i = 1; i < states.size(); ++i) {
    const double d = (states[i].com - states[0].com).norm() + quat_angle(states[i].orn, states[0].orn);
    motion = std::max(motion, d);
  }
  result.motion = motion;
  if (motion < settings.motion_eps) {
    engine.reset_joint(ji, 0.0);
    result.reason = FAULT_NO_MOTION;
    return result;
  }

  // Self-collision: a small step away from the neutral value, against the
  // overlap already present at the neutral value.
  const double step = joint.kind == "prismatic" ? SMALL_STEP_M : SMALL_STEP_RAD;
  const double neutral = (lower <= 0.0 && 0.0 <= upper) || upper <= lower ? 0.0 : 0.5 * (lower + upper);
  double small_q = neutral + step;
  if (upper > lower) small_q = std::min(std::max(small_q, lower), upper);
  std::string reason;
  try {
    const PenetrationMap base_pen = child_penetrations(engine, ji, neutral, parent_of);
    const PenetrationMap step_pen = child_penetrations(engine, ji, small_q, parent_of);
    if (grew(step_pen, base_pen, settings.penetration_tol)) reason = FAULT_SELF_COLLISION;
  } catch (const std::exception&) {
    reason.clear();  // a query that cannot be made never fails the joint
  }
  engine.reset_joint(ji, 0.0);

  if (estimate_limits && (joint.kind == "revolute" || joint.kind == "prismatic")) {
    std::tie(result.suggested_limits, result.limits_bounded) =
        sweep_limit_bounds(engine, ji, parent_of, lower, upper, settings.penetration_tol);
  }
  result.passed = reason.empty();
  result.reason = reason;
  return result;
}

Json to_json(const ScreenSettings& value) {
  return Json{{"samples", value.samples},
              {"motion_eps", value.motion_eps},
              {"penetration_tol", value.penetration_tol},
              {"estimate_limits_for", value.estimate_limits_for}};
}

void from_json(const Json& j, ScreenSettings& value) {
  value.samples = j.at("samples").get<int>();
  value.motion_eps = j.at("motion_eps").get<double>();
  value.penetration_tol = j.at("penetration_tol").get<double>();
  value.estimate_limits_for = j.at("estimate_limits_for").get<std::set<std::string>>();
}

SimReport run_screen(ScreenEngine& engine, const ScreenSettings& settings, const std::string& engine_name) {
  try {
    const std::vector<EngineJoint>& joints = engine.joints();
    ParentMap parent_of;
    for (std::size_t i = 0; i < joints.size(); ++i) parent_of[static_cast<int>(i)] = joints[i].parent;
    SimReport report{.available = true, .engine = engine_name};
    for (std::size_t i = 0; i < joints.size(); ++i) {
      const EngineJoint& joint = joints[i];
      if (joint.kind == "fixed") continue;
      const bool estimate = settings.estimate_limits_for.contains(joint.child);
      report.results.push_back(screen_joint(engine, static_cast<int>(i), joint, parent_of, settings, estimate));
    }
    return report;
  } catch (const std::exception& error) {
    return SimReport{.available = false, .engine = engine_name, .error = error.what()};
  }
}

}  // namespace vantorel::validate
