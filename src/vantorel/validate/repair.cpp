/*
 * Works as a loop in which repair_with_sim hands the failures of the latest screen to one Repair
 * object, which edits the caller's joints in place, and the re-exported robot is then screened for
 * the next round. The Repair object lives across all rounds, because it remembers which candidate
 * axes of a joint are still untried. The loop ends when no failure is left, when a round changes
 * nothing, or at the pass limit.
 */
#include "vantorel/validate/repair.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <numbers>
#include <set>
#include <string>

#include "vantorel/joints/demote.h"
#include "vantorel/parts/principal_axes.h"
#include "vantorel/review/gate.h"
#include "vantorel/validate/simulate.h"

namespace vantorel::validate {
namespace {

using models::JointKind;
using models::JointPrediction;
using models::Vec3;

// About 0.985 for 10 degrees. It is compared with the absolute value of a dot product of unit
// vectors, so a larger value means a smaller angle and the sign of a direction does not matter.
const double kSameAxisCos = std::cos(AXIS_DUP_DEG * std::numbers::pi / 180.0);

// A vector of almost no length comes back as it is, since dividing by its norm would give
// infinities or NaN.
Vec3 unit(const Vec3& v) {
  const double n = v.norm();
  return n > 1e-12 ? Vec3(v / n) : v;
}

bool is_no_motion_or_unstable(const std::string& reason) {
  return reason.starts_with("no-motion:") || reason.starts_with("instability:");
}

bool is_self_collision(const std::string& reason) { return reason.starts_with("self-collision:"); }

// Element-wise closeness with absolute tolerance 1e-6 and relative 1e-5 of
// the reference `b`.
bool all_close(const Vec3& a, const Vec3& b) {
  for (int k = 0; k < 3; ++k) {
    // Written as a negated <= so that a NaN component counts as not close.
    if (!(std::abs(a[k] - b[k]) <= 1e-6 + 1e-5 * std::abs(b[k]))) return false;
  }
  return true;
}

// The state of one call.
class Repair {
 public:
  Repair(std::vector<JointPrediction>& joints, const RepairOptions& options) : options_(options) {
    // The robot is written with the first joint onto each child (a declared
    // closed chain reaches here whole, its closing joint dropped), so that
    // is the joint the screen moved and the one to repair.
    for (auto& j : joints) by_child_.try_emplace(j.child, &j);
    if (options.parts != nullptr) {
      for (const auto& part : *options.parts) part_by_child_.try_emplace(part.mesh.name, &part);
    }
  }

  // One pass over the failures; true when something changed.
  bool pass(const std::vector<SimJointResult>& failures, RepairReport& out) {
    bool changed = false;
    for (const SimJointResult& r : failures) {
      const auto found = by_child_.find(r.child);
      // A failure without a joint, or on a joint already fixed, does not count as a change. A
      // round with only such failures therefore returns false and ends the loop instead of
      // exporting the same robot again.
      if (found == by_child_.end() || found->second->kind == JointKind::FIXED) continue;
      JointPrediction& j = *found->second;
      if (is_no_motion_or_unstable(r.reason)) {
        demote(j, r, out);
        changed = true;
      } else if (options_.aggressive && is_self_collision(r.reason)) {
        try_next_axis(j, r, out);
        changed = true;
      }
    }
    return changed;
  }

 private:
  static void record(const SimJointResult& r, const char* action, RepairReport& out) {
    out.actions.push_back(
        RepairAction{.child = r.child, .joint_name = r.joint_name, .fault = r.reason, .action = action, .detail = ""});
  }

  static void demote(JointPrediction& j, const SimJointResult& r, RepairReport& out) {
    j.kind = JointKind::FIXED;
    j.axis.reset();
    j.limits.reset();
    j.mimic.reset();
    j.source = review::keeping_guess(j.source, "sim:demoted");
    record(r, "demote-fixed", out);
  }

  void try_next_axis(JointPrediction& j, const SimJointResult& r, RepairReport& out) {
    // The insert succeeds only the first time a child is flagged, so the queue is built from the
    // axis the joint had then. Rebuilding it later from an already changed axis would bring back
    // directions that were tried before.
    if (started_.insert(r.child).second) {
      const auto part = part_by_child_.find(r.child);
      const auto candidates =
          detail::self_collision_candidates(j, part != part_by_child_.end() ? part->second : nullptr);
      pending_[r.child] = std::deque<Vec3>(candidates.begin(), candidates.end());
    }
    std::deque<Vec3>& queue = pending_[r.child];
    if (queue.empty() || !j.axis) {
      demote(j, r, out);
      return;
    }
    // Copied, not referenced, because pop_front destroys the element.
    const Vec3 next = queue.front();
    queue.pop_front();
    // Must be worked out before the axis is overwritten below. Only the first candidate can match:
    // the later ones lie on other lines than the joint's first axis and than one another.
    const bool is_flip = all_close(next, -unit(*j.axis));
    const char* action = is_flip ? "flip-axis" : "alt-axis";
    j.axis = next;
    // A guess the repair turns stays a guess: its source first.
    const std::string repair = is_flip ? "sim:flip_axis" : "sim:alt_axis";
    // Sources that are not guesses nest, so a flip followed by another axis reads
    // sim:alt_axis(sim:flip_axis(...)) and keeps the whole trail.
    j.source = review::is_guess(j.source) ? review::keeping_guess(j.source, repair) : repair + "(" + j.source + ")";
    record(r, action, out);
  }

  const RepairOptions& options_;
  // Points into the caller's vector, which must not grow, shrink or be reordered while this object
  // lives, the calls of reexport_fn included.
  std::map<std::string, JointPrediction*> by_child_;
  std::map<std::string, const models::AssemblyPart*> part_by_child_;
  std::map<std::string, std::deque<Vec3>> pending_;
  std::set<std::string> started_;
};

}  // namespace

namespace detail {

std::vector<Vec3> self_collision_candidates(const JointPrediction& joint, const models::AssemblyPart* part) {
  if (!joint.axis) return {};
  const Vec3 cur = unit(*joint.axis);
  std::vector<Vec3> raw = {-*joint.axis};
  if (part != nullptr) {
    try {
      for (const Vec3& pa : parts::principal_axes(part->mesh)) {
        // Drops principal axes along the joint's own line, which the flip already covers. For an
        // axis of (0, 0.1, 1) the Z axis gives 1 / sqrt(1.01), about 0.995, which is above 0.985,
        // so Z is left out.
        if (!(std::abs(unit(pa).dot(cur)) > kSameAxisCos)) raw.push_back(pa);
      }
    } catch (const std::exception&) {
      // The flip (and any axis taken before the failure) is still tried.
    }
  }
  std::vector<Vec3> accepted;
  // Keeps the first of several directions on one line. The flip stands first in `raw`, so it is
  // the one that survives and is tried first.
  for (const Vec3& c : raw) {
    const Vec3 cu = unit(c);
    const bool duplicate = std::any_of(accepted.begin(), accepted.end(),
                                       [&](const Vec3& o) { return std::abs(cu.dot(unit(o))) > kSameAxisCos; });
    if (!duplicate) accepted.push_back(cu);
  }
  return accepted;
}

}  // namespace detail

std::pair<RepairReport, SimReport> repair_with_sim(std::vector<JointPrediction>& joints,
                                                   const std::filesystem::path& urdf_path, const SimReport& report,
                                                   const ReexportFn& reexport_fn, const RepairOptions& options) {
  RepairReport out;
  if (!report.available || report.failed().empty()) return {out, report};

  const RescreenFn screen =
      options.screen ? options.screen : RescreenFn([](const std::filesystem::path& p) { return simulate_urdf(p); });
  Repair repair(joints, options);
  SimReport current = report;
  std::filesystem::path current_urdf = urdf_path;
  // With the default of 4 passes, a joint with three candidates uses passes 1 to 3 for them and is
  // made fixed in pass 4.
  for (int pass = 0; pass < options.max_passes; ++pass) {
    const std::vector<SimJointResult> failures = current.failed();
    if (failures.empty() || !repair.pass(failures, out)) break;
    ++out.passes;
    // A demoted leader's twins move on their own: a follower of a fixed
    // joint is refused by the readers.
    for (const joints::DroppedMimic& d : joints::drop_stale_mimics(joints)) {
      // The follower moves, so the screen that failed its leader named it.
      const auto named = std::ranges::find(current.results, d.follower, &SimJointResult::child);
      out.actions.push_back(RepairAction{.child = d.follower,
                                         .joint_name = named == current.results.end() ? "" : named->joint_name,
                                         .fault = "follows a joint written fixed",
                                         .action = "drop-mimic",
                                         .detail = "followed the joint onto '" + d.leader + "'"});
    }
    // Comes after the stale mimics are dropped, so the written robot has no follower of a joint
    // fixed in this pass. `current` is still the old screen up to here, which the name lookup
    // above relies on.
    current_urdf = reexport_fn(joints);
    current = screen(current_urdf);
  }
  out.applied = !out.actions.empty();
  out.remaining_failures = static_cast<int>(current.failed().size());
  return {out, current};
}

}  // namespace vantorel::validate
