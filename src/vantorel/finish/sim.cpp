// The simulation stage of the finish: the physics screen, limit estimation
// by self-collision sweeps, narrowing of corpus-prior ranges and the optional
// repair, each rewrite of the URDF going through the finish's own assembly.

#include <algorithm>
#include <numbers>
#include <optional>
#include <set>
#include <unordered_map>

#include "vantorel/assemble/build_robot.h"
#include "vantorel/assemble/frames.h"
#include "vantorel/finish/run.h"
#include "vantorel/review/gate.h"
#include "vantorel/util/parallel.h"
#include "vantorel/util/pytext.h"

namespace vantorel::finish {

namespace {

using models::JointKind;
using Limits = std::pair<double, double>;

constexpr std::string_view kSweepSource = "sim:self-collision-sweep";
constexpr std::string_view kClampSuffix = "+sim:self-collision-clamped";
constexpr std::string_view kCorpusPrefix = "corpus:motion(";

bool sweepable(const models::JointPrediction& j) {
  return j.kind == JointKind::REVOLUTE || j.kind == JointKind::PRISMATIC;
}

template <typename V>
const V* lookup(const std::vector<std::pair<std::string, V>>& table, const std::string& key) {
  for (const auto& [k, v] : table) {
    if (k == key) return &v;
  }
  return nullptr;
}

}  // namespace

namespace {

// Where a joint's limits came from: their own source, else the joint's.
const std::string& limits_provenance(const models::JointPrediction& joint) {
  return joint.limits_source && !joint.limits_source->empty() ? *joint.limits_source : joint.source;
}

}  // namespace

bool has_authoritative_limits(const models::JointPrediction& joint) {
  // The corpus prior's range is a placeholder a person still sets, but the
  // sweep narrows it rather than replacing it with a half turn's search.
  return review::has_authoritative_limits(joint) ||
         (joint.limits && limits_provenance(joint).starts_with(kCorpusPrefix));
}

bool stated_limits(const models::JointPrediction& joint) {
  return user_set_limits(joint) || (joint.limits && limits_provenance(joint).starts_with("calibration:"));
}

bool user_set_limits(const models::JointPrediction& joint) {
  return joint.limits && limits_provenance(joint).starts_with("human");
}

std::vector<std::string> kept_user_limit_lines(const std::vector<models::JointPrediction>& joints,
                                               const SimReport& report) {
  std::vector<std::string> lines;
  for (const auto& j : joints) {
    if (!user_set_limits(j)) continue;
    for (const auto& r : report.results) {
      if (r.child != j.child || !r.limits_bounded || !r.suggested_limits) continue;
      const Limits& user = *j.limits;
      const Limits& reach = *r.suggested_limits;
      std::vector<std::string> contacts;
      if (reach.first > user.first + 1e-9) contacts.push_back(util::float_repr(reach.first));
      if (reach.second < user.second - 1e-9) contacts.push_back(util::float_repr(reach.second));
      if (contacts.empty()) continue;
      lines.push_back("[WARNING] simulation limit sweep: joint '" + r.joint_name + "' (child '" + j.child +
                      "') user limit kept [" + util::float_repr(user.first) + ", " + util::float_repr(user.second) +
                      "]; the sweep found contact at " + contacts.front() +
                      (contacts.size() > 1 ? " and " + contacts.back() : std::string()));
    }
  }
  return lines;
}

std::vector<std::string> apply_sim_limit_estimates(
    std::vector<models::JointPrediction>& joints, const SimReport& report,
    const std::vector<std::pair<std::string, std::optional<Limits>>>& original,
    const std::vector<std::pair<std::string, Limits>>& clamp, std::vector<std::string>* warnings) {
  std::unordered_map<std::string, const SimJointResult*> by_child;
  for (const auto& r : report.results) by_child[r.child] = &r;  // a later entry for the same child wins
  std::vector<std::string> filled;
  for (auto& j : joints) {
    if (user_set_limits(j) || !sweepable(j)) continue;
    const auto found = by_child.find(j.child);
    const SimJointResult* r = found != by_child.end() ? found->second : nullptr;
    // A sweep stopped at the first step on both sides found the links
    // overlapping at rest, not a range: a zero-width estimate would lock a
    // joint that moves.
    const bool overlapping = r && r->limits_bounded && r->suggested_limits &&
                             !(r->suggested_limits->first < r->suggested_limits->second);
    if (overlapping && warnings != nullptr) {
      warnings->push_back("[WARNING] simulation limit sweep: joint '" + r->joint_name +
                          "' collides at its first step both ways (its child '" + j.child +
                          "' overlaps another link at rest); its limits are kept");
    }
    const bool bounded = r && r->limits_bounded && r->suggested_limits && !overlapping;
    if (const Limits* prior = lookup(clamp, j.child)) {
      if (!bounded) continue;
      const Limits narrowed{std::max(prior->first, r->suggested_limits->first),
                            std::min(prior->second, r->suggested_limits->second)};
      if (narrowed.first < narrowed.second && narrowed != *prior) {
        j.limits = narrowed;
        j.limits_source = j.limits_source.value_or("") + std::string(kClampSuffix);
        filled.push_back(j.child);
      }
      continue;
    }
    if (bounded) {
      j.limits = r->suggested_limits;
      j.limits_source = std::string(kSweepSource);
      filled.push_back(j.child);
    } else if (const auto* before = lookup(original, j.child)) {
      j.limits = *before;
    }
  }
  return filled;
}

std::vector<std::pair<std::string, std::optional<Limits>>> widen_for_sweep(std::vector<models::JointPrediction>& joints,
                                                                           const std::set<std::string>& sweep) {
  std::vector<std::pair<std::string, std::optional<Limits>>> widened;
  for (auto& j : joints) {
    if (!sweep.contains(j.child) || j.kind != JointKind::REVOLUTE) continue;
    const Limits cur = j.limits.value_or(Limits{-std::numbers::pi, std::numbers::pi});
    const Limits wide{std::min(cur.first, -std::numbers::pi), std::max(cur.second, std::numbers::pi)};
    if (!j.limits || *j.limits != wide) {
      widened.emplace_back(j.child, j.limits);
      j.limits = wide;
    }
  }
  return widened;
}

namespace detail {

namespace {

// The joints `report` found locked or thrown past the speed bound, and
// whether the robot as a whole failed (went non-finite, or a free base did
// not come to rest on its floor).
struct Failures {
  std::vector<const models::JointPrediction*> joints;
  bool whole = false;
};

Failures failures_of(const std::vector<models::AssemblyPart>& parts,
                     const std::vector<models::JointPrediction>& joints, const RoundTripReport& report) {
  std::set<std::string> failing;  // written joint names
  Failures out;
  for (const validate::MotionReport& m : report.motion) {
    if (!m.available || !m.error.empty()) continue;  // nothing ran, or it would not load: no motion to blame
    if (!m.finite || (m.free_base && m.has_floor && !m.rested)) out.whole = true;
    for (const validate::JointMotion& j : m.joints) {
      if (j.locked || j.overspeed) failing.insert(j.name);
    }
  }
  if (failing.empty()) return out;
  const assemble::LinkNames link_name(parts);
  for (const auto& j : joints) {
    if (failing.contains(assemble::joint_name(link_name(j.child)))) out.joints.push_back(&j);
  }
  return out;
}

}  // namespace

std::set<std::string> failing_readings(const std::vector<models::AssemblyPart>& parts,
                                       const std::vector<models::JointPrediction>& joints,
                                       const RoundTripReport& report) {
  std::set<std::string> out;
  for (const models::JointPrediction* f : failures_of(parts, joints, report).joints) {
    if (!open_guess(*f)) out.insert(f->child);
  }
  return out;
}

std::vector<std::string> misbehaving_guesses(const std::vector<models::AssemblyPart>& parts,
                                             const std::vector<models::JointPrediction>& joints,
                                             const RoundTripReport& report, const std::set<std::string>& uncured) {
  const Failures failures = failures_of(parts, joints, report);
  const bool whole = failures.whole;
  std::vector<const models::JointPrediction*> failed;
  for (const models::JointPrediction* f : failures.joints) {
    if (open_guess(*f) || !uncured.contains(f->child)) failed.push_back(f);
  }
  if (!whole && failed.empty()) return {};
  // A failing joint that is a guess is the one written fixed: the guesses
  // beside it that look like real joints are judged again by the check with
  // it fixed (on the corpus's scenes, both modes, 11 of 15 such welds were
  // real joints), while a cover or a bolt beside it goes with it. Beside a
  // failing reading, no guess of it could be fixed instead.
  std::vector<std::string> guesses;
  for (const auto& j : joints) {
    if (open_guess(j)) guesses.push_back(j.child);
  }
  const std::vector<std::string> real_looking = real_looking_guesses(joints, guesses);
  const std::set<std::string> spared(real_looking.begin(), real_looking.end());
  std::vector<std::string> out;
  for (const auto& g : joints) {
    if (!open_guess(g)) continue;
    const bool beside = std::ranges::any_of(failed, [&](const models::JointPrediction* f) {
      if (f == &g) return true;
      const bool shares_a_link = g.child == f->parent || g.parent == f->child || g.parent == f->parent;
      return shares_a_link && (!open_guess(*f) || !spared.contains(g.child));
    });
    if (whole || beside) out.push_back(g.child);
  }
  return out;
}

std::vector<std::string> real_looking_guesses(const std::vector<models::JointPrediction>& joints,
                                              const std::vector<std::string>& children,
                                              const std::set<std::string>& welded) {
  const auto hinge_or_slide = [](const models::JointPrediction& j) {
    return j.kind == JointKind::REVOLUTE || j.kind == JointKind::CONTINUOUS || j.kind == JointKind::PRISMATIC;
  };
  // What the links carry as written: a welded guess moves nothing, so a
  // chain of welded guesses is no limb by the next one down.
  std::set<std::string> carrying;
  for (const auto& j : joints) {
    if (hinge_or_slide(j) && !welded.contains(j.child)) carrying.insert(j.parent);
  }
  std::vector<std::string> out;
  for (const std::string& child : children) {
    const auto at = std::ranges::find(joints, child, &models::JointPrediction::child);
    if (at != joints.end() && hinge_or_slide(*at) && carrying.contains(child)) out.push_back(child);
  }
  return out;
}

std::string comma_list(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

std::string real_looking_note(const std::vector<models::JointPrediction>& guessed,
                              const std::vector<std::string>& children, const std::set<std::string>& welded) {
  const std::vector<std::string> real = real_looking_guesses(guessed, children, welded);
  if (real.empty()) return "";
  return "; " + std::to_string(real.size()) + " of them look like real joints, hinges or slides whose links carry " +
         "movable joints of their own (" + comma_list(real) + ")";
}

std::optional<std::string> too_many_to_simulate(const PipelineOptions& options,
                                                const std::vector<models::JointPrediction>& joints) {
  if (!options.validate_sim) return std::nullopt;
  // Counted as written: a ball is three hinges, a screw a hinge and a slide.
  std::size_t movable = 0;
  for (const models::JointPrediction& j : joints) {
    if (j.kind != models::JointKind::FIXED) movable += assemble::urdf_joints_of(j.kind);
  }
  if (movable <= validate::MOST_SIMULATED_JOINTS) return std::nullopt;
  return "[WARNING] simulation: not screened in MuJoCo: " + std::to_string(movable) + " movable joints, over the " +
         std::to_string(validate::MOST_SIMULATED_JOINTS) +
         " it takes on (each joint is a run of the whole robot); no joint is driven or checked to move in MuJoCo" +
         (std::ranges::any_of(joints, open_guess) ? ", and guessed joints stay movable, each in review" : "");
}

namespace {

// Begins the check of the URDF a pass after another most likely leaves
// once its screen has estimated the limits of `estimate_for`: the limits
// the last screen left them. The check of the URDF the screen does leave
// takes that run's answer when the two are the same files (the same limits
// written within the same second of the URDF's date), and runs its own when
// they are not; on one thread the pass waits for its screen instead. True
// when it wrote the URDF over for that check.
bool check_on_last_estimates(FinishRun& run, const std::set<std::string>& estimate_for) {
  if (!run.check_ahead || !run.last_screened || util::concurrency() <= 1) return false;
  std::vector<models::JointPrediction> likely = run.joints;
  bool changed = false;
  for (auto& j : likely) {
    if (!estimate_for.contains(j.child)) continue;
    const auto last = std::ranges::find(*run.last_screened, j.child, &models::JointPrediction::child);
    if (last == run.last_screened->end() || last->kind != j.kind) continue;
    if (j.limits != last->limits || j.limits_source != last->limits_source) {
      j.limits = last->limits;
      j.limits_source = last->limits_source;
      changed = true;
    }
  }
  if (changed) run.reexport(likely);
  run.check_ahead();
  return changed;
}

}  // namespace

namespace {

// The repair of the joints the screen failed, its rewrites made current only
// when it applied a change; what it left unjudged goes into `warnings`.
void repair_failed_joints(FinishRun& run, const SimReport& report, std::vector<std::string>& warnings) {
  const auto& o = run.options;
  auto& joints = run.joints;
  std::optional<models::ConversionResult> latest;
  Path latest_urdf;
  const ReexportFn reexport = [&](std::vector<models::JointPrediction>& js) {
    // The repair's rewrites become current only when it reports a change.
    auto saved = std::move(run.result);
    const Path saved_urdf = run.urdf_path;
    const Path path = run.reexport(js);
    latest = std::move(run.result);
    latest_urdf = path;
    run.result = std::move(saved);
    run.urdf_path = saved_urdf;
    return path;
  };
  auto [repair, final_report] =
      require(run.services.repair_with_sim, "the simulation repair")(joints, run.urdf_path, report, reexport,
                                                                    o.sim_repair, run.parts);
  if (repair.applied) {
    if (latest) {
      run.result = std::move(latest);
      run.urdf_path = latest_urdf;
    }
    run.result->sim_report = final_report.to_dict();
    run.result->sim_repair = repair.to_dict();
    // An unavailable re-screen has no failures to count: say that the
    // repair's changes were never judged.
    if (!final_report.available) {
      warnings.push_back("[WARNING] simulation repair: the last re-screen was unavailable (" +
                         (final_report.error.empty() ? final_report.engine : final_report.error) +
                         "); the repaired joints are unverified");
    }
  }
}

}  // namespace

void simulation_stage(FinishRun& run) {
  const auto& o = run.options;
  if (!o.validate_sim) return;
  // A robot of fixed joints alone has nothing the screen could move: it is
  // not screened, and no report says it was.
  if (std::ranges::none_of(run.joints, [](const models::JointPrediction& j) { return j.kind != JointKind::FIXED; })) {
    return;
  }
  auto& joints = run.joints;
  std::set<std::string> sweep, clamp_set, user_set;
  if (o.sim_estimate_limits) {
    for (const auto& j : joints) {
      if (!sweepable(j)) continue;
      // Swept only to say what the sweep would have done; never changed.
      if (user_set_limits(j)) user_set.insert(j.child);
      // A range that stands as given was estimated, or left, by the screen
      // of the robot it was given for.
      if (run.settled.contains(j.child)) continue;
      if (!has_authoritative_limits(j)) sweep.insert(j.child);
      // A prior a sweep already narrowed (a review applied as it was) keeps
      // that range: the sweep backs off from the first contact it meets, so
      // narrowing again would take another step off every apply's limit.
      const std::string& source = j.limits_source.value_or("");
      if (j.limits && source.starts_with(kCorpusPrefix) && !source.ends_with(kClampSuffix)) clamp_set.insert(j.child);
    }
  }
  std::set<std::string> estimate_for = sweep;
  estimate_for.insert(clamp_set.begin(), clamp_set.end());
  estimate_for.insert(user_set.begin(), user_set.end());
  // The URDF the screen's last run reads is the one the pass goes on to
  // write, unless a repair rewrites it: the check after the screen starts
  // beside that run, or before the screen on the limits the last screen
  // estimated, where there was one.
  const bool rewritten_after = !sweep.empty() || !clamp_set.empty();
  const bool written_likely = rewritten_after && check_on_last_estimates(run, estimate_for);
  const auto widened = widen_for_sweep(joints, sweep);
  if (!widened.empty() || written_likely) run.reexport(joints);

  // Warnings of this stage, added to the result that stands at its end
  // (each re-export makes a fresh one).
  std::vector<std::string> warnings;
  if (!rewritten_after && run.check_ahead) run.check_ahead();
  SimReport report = run.services.simulate_urdf(run.urdf_path, estimate_for);
  run.result->sim_report = report.to_dict();
  const bool first_screened = report.available;
  for (std::string& line : kept_user_limit_lines(joints, report)) warnings.push_back(std::move(line));

  bool swept_ranges = false;  // the first run's sweep filled a range the URDF now carries
  if (rewritten_after) {
    std::vector<std::pair<std::string, Limits>> clamp_limits;
    for (const auto& j : joints) {
      if (clamp_set.contains(j.child) && j.limits) clamp_limits.emplace_back(j.child, *j.limits);
    }
    const auto filled = apply_sim_limit_estimates(joints, report, widened, clamp_limits, &warnings);
    swept_ranges = !filled.empty();
    if (!filled.empty() || !widened.empty()) {
      run.reexport(joints);
      if (run.check_ahead) run.check_ahead();
      report = run.services.simulate_urdf(run.urdf_path, {});
      run.result->sim_report = report.to_dict();
    } else if (run.check_ahead) {
      run.check_ahead();  // the screen left the URDF as it was
    }
    run.last_screened = joints;
  }
  // A screen that could not run judged nothing: said, so that no limit
  // left a placeholder and no joint left unscreened reads as MuJoCo's.
  if (!report.available) {
    const std::string why = report.summary() + (report.error.empty() ? "" : ": " + report.error);
    if (!first_screened) {
      warnings.push_back("[WARNING] simulation: " + why +
                         "; no joint was screened in MuJoCo and no range was found by its self-collision sweep");
    } else if (swept_ranges) {
      warnings.push_back("[WARNING] simulation: the screen of the URDF rewritten with its ranges could not run (" + why +
                         "): the ranges its first run's self-collision sweep found are written unconfirmed");
    } else {
      // The sweep bounded nothing: the URDF went back to the limits it had.
      warnings.push_back("[WARNING] simulation: the screen of the URDF rewritten after its first run could not run (" +
                         why + "): its self-collision sweep found no range, and the joints as written were not screened");
    }
  }

  if ((o.sim_repair || o.sim_demote) && report.available && !report.failed().empty()) {
    repair_failed_joints(run, report, warnings);
  }
  auto& listed = run.result->validation_warnings;
  listed.insert(listed.end(), warnings.begin(), warnings.end());
  // The result describes the finish's joint list as it now stands.
  run.result->joints = joints;
}

}  // namespace detail
}  // namespace vantorel::finish
