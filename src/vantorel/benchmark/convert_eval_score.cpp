// Scoring one conversion against the upright truth, one part per link: the
// joint tallies over the matched links.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include <Eigen/Geometry>

#include "vantorel/benchmark/convert_eval.h"
#include "vantorel/benchmark/convert_eval_register.h"
#include "vantorel/benchmark/metrics.h"

namespace vantorel::benchmark {
namespace {

using Vec3 = Eigen::Vector3d;
using Iso = Eigen::Isometry3d;
using scoring::Registration;

constexpr double kDeg = 180.0 / std::numbers::pi;

// A rotation's trace is 1 + 2 cos(angle); a quarter turn has trace 1, so acos(0) gives 90. The
// clamp is needed because rounding can push the cosine just past 1, where acos gives NaN. The
// result lies between 0 and 180 and has no sign.
double angle_of(const Eigen::Matrix3d& r) { return std::acos(std::clamp((r.trace() - 1.0) / 2.0, -1.0, 1.0)) * kDeg; }

bool same_family(const std::string& a, const std::string& b) { return family(a) == family(b); }

// Whether an output joint reproduces a true one: same family, and for a
// movable one an axis within the tolerance as a line (in the truth frame).
bool joint_right(const TrueJoint& truth, const TrueJoint& out, const Eigen::Matrix3d& back) {
  // The families agree from here on, so testing the truth for "fixed" covers both joints. A fixed
  // joint is right without a look at its axis.
  if (!same_family(truth.type, out.type)) return false;
  if (family(truth.type) == "fixed") return true;
  // The axis direction alone decides. Where the hinge line runs is not tested here but in
  // count_true_joint.
  return axis_angle_deg(back * out.axis_world, truth.axis_world) <= kAxisToleranceDeg;
}

// `found` is null when the output merged the two links. The row then keeps its kind verdict but
// has no axis error, source or confidence.
JointRow joint_row(const TrueJoint& truth, const std::string& out_type, const TrueJoint* found,
                   const Eigen::Matrix3d& back, const std::map<std::pair<std::string, std::string>, GateDecision>& gate) {
  JointRow row{truth.parent, truth.child, truth.type, out_type};
  row.kind_right = same_family(truth.type, out_type);
  if (found == nullptr) return row;
  // Two movable kinds of different families still get an axis error; with a fixed joint on either
  // side there is no axis to compare.
  if (family(truth.type) != "fixed" && family(out_type) != "fixed") {
    row.axis_error_deg = axis_angle_deg(back * found->axis_world, truth.axis_world);
  }
  // The gate is keyed by the output's own link names and direction, so the lookup uses the found
  // joint's ends, not the true joint's.
  if (const auto decision = gate.find({found->parent, found->child}); decision != gate.end()) {
    row.source = decision->second.source;
    row.confidence = decision->second.confidence;
  }
  return row;
}

using GateMap = std::map<std::pair<std::string, std::string>, GateDecision>;

// One true joint counted: `forward` and `backward` are the output's joints
// on its pair hung either way (null: none), `merged` whether the output
// holds its two links as one.
void count_true_joint(const TrueJoint& j, const TrueJoint* forward, const TrueJoint* backward, bool merged,
                      const Iso& x, const Eigen::Matrix3d& input_turn, const GateMap& gate, JointTally& t,
                      std::vector<JointRow>& rows) {
  // `x` leads from truth to output, and the transpose of its rotation is the inverse, so `back`
  // carries output directions into the truth frame.
  const Eigen::Matrix3d back = x.linear().transpose();
  // A joint hung the right way wins over one hung backwards. A backward one still counts as paired
  // but earns no point for parents.
  const TrueJoint* found = forward != nullptr ? forward : backward;
  if (found != nullptr) {
    ++t.paired;
    t.parents_right += forward != nullptr ? 1 : 0;
  }
  // Neither joined nor merged: the joint stays in true_joints alone and enters no denominator
  // below, so the kind and axis shares speak of matched joints only.
  if (found == nullptr && !merged) return;
  ++t.matched;
  // Two links held as one can't move against each other, so a merge is scored as a fixed joint:
  // right if the truth is fixed, wrong if it is a hinge.
  const std::string out_type = found == nullptr ? std::string("fixed") : found->type;
  t.kinds_right += same_family(j.type, out_type) ? 1 : 0;
  rows.push_back(joint_row(j, out_type, found, back, gate));
  const std::string fam = family(j.type);
  t.revolute_true += fam == "rotary" ? 1 : 0;
  if (fam == "fixed") return;
  ++t.movable;
  t.movable_fixed += family(out_type) == "fixed" ? 1 : 0;
  // How many of the input's three world axes would have passed as the answer, each turned back
  // into the truth frame. A z hinge in an upright input is hit by one of three, which adds 1/3.
  int world_hits = 0;
  for (int k = 0; k < 3; ++k) {
    world_hits += axis_angle_deg(input_turn.transpose() * Vec3::Unit(k), j.axis_world) <= kAxisToleranceDeg ? 1 : 0;
  }
  t.axis_baseline += world_hits / 3.0;
  // A merged or fixed answer fails here but is already in `movable`, so it lowers the axis share
  // instead of dropping out of it.
  const bool axis_right = found != nullptr && family(found->type) != "fixed" &&
                          axis_angle_deg(back * found->axis_world, j.axis_world) <= kAxisToleranceDeg;
  t.axes_right += axis_right ? 1 : 0;
  if (fam != "rotary") return;
  ++t.revolute_movable;
  // `axis_right` implies that `found` is not null, which makes the dereference valid. A hinge
  // position is judged only once the direction has passed.
  if (axis_right && family(found->type) == "rotary") {
    // A point needs the whole inverse, shift included, where the axis needs the rotation alone.
    // The distance is taken to a line, so an origin slid along its own axis costs nothing.
    const Vec3 origin = x.inverse() * found->origin_world;
    t.hinges_right += point_to_line_dist(j.origin_world, origin, back * found->axis_world) <= kHingeToleranceM ? 1 : 0;
  }
}

// An output joint's row with the gate's word on it; whether it is right is
// the caller's to say.
OutputRow output_row(const TrueJoint& o, const GateMap& gate) {
  OutputRow row{o.parent, o.child, o.type};
  // Without a gate entry the row keeps its default source, confidence and verdict.
  const auto decision = gate.find({o.parent, o.child});
  if (decision != gate.end()) {
    row.source = decision->second.source;
    row.confidence = decision->second.confidence;
    row.auto_accepted = decision->second.auto_accepted;
    row.reasons = decision->second.reasons;
  }
  return row;
}

// Reads row.right, so it has to run after the caller has settled that field.
void count_written(const OutputRow& row, JointTally& t) {
  if (!row.auto_accepted) return;
  ++t.auto_accepted;
  t.auto_right += row.right ? 1 : 0;
}

// The truth's joints counted against the output's, link by link: `m` maps
// each true link to an output link.
JointTally tally(const RobotScene& truth, const RobotScene& output, const std::map<std::string, std::string>& m,
                 const Iso& x, const Eigen::Matrix3d& input_turn, const GateMap& gate, std::vector<JointRow>& rows,
                 std::vector<OutputRow>& written) {
  const Eigen::Matrix3d back = x.linear().transpose();
  std::map<std::pair<std::string, std::string>, const TrueJoint*> out_joint;
  // The pointers lead into output.joints. If two output joints share one parent and child, the
  // later one replaces the earlier.
  for (const auto& j : output.joints) out_joint[{j.parent, j.child}] = &j;
  const auto joint_on = [&](const std::string& parent, const std::string& child) -> const TrueJoint* {
    const auto it = out_joint.find({parent, child});
    return it == out_joint.end() ? nullptr : it->second;
  };
  JointTally t;
  t.true_joints = static_cast<int>(truth.joints.size());
  for (const TrueJoint& j : truth.joints) {
    const auto mp = m.find(j.parent);
    const auto mc = m.find(j.child);
    // A true joint with an unmatched end is passed over, yet it was counted in true_joints above.
    if (mp == m.end() || mc == m.end()) continue;
    count_true_joint(j, joint_on(mp->second, mc->second), joint_on(mc->second, mp->second), mp->second == mc->second,
                     x, input_turn, gate, t, rows);
  }
  for (const TrueJoint& o : output.joints) {
    OutputRow row = output_row(o, gate);
    // Several true links may map to one output link, so one output joint can pair with several
    // true joints. The row is right if any of them agrees and takes its kind from the first that
    // pairs.
    bool forward_right = false;
    for (const TrueJoint& j : truth.joints) {
      const auto mp = m.find(j.parent);
      const auto mc = m.find(j.child);
      if (mp == m.end() || mc == m.end()) continue;
      const bool forward = mp->second == o.parent && mc->second == o.child;
      const bool pairs = forward || (mp->second == o.child && mc->second == o.parent);
      const bool right = pairs && joint_right(j, o, back);
      if (pairs && row.true_kind.empty()) row.true_kind = j.type;
      row.paired = row.paired || pairs;
      row.right = row.right || right;
      forward_right = forward_right || (forward && right);
    }
    // Reversed means that the joint is right solely through pairs hung the other way round; one
    // right pair hung forward clears it.
    row.reversed = row.right && !forward_right;
    count_written(row, t);
    written.push_back(std::move(row));
  }
  return t;
}

// The output's links by the true links that hold most of their surface.
struct Owners {
  std::map<std::string, std::string> of;  // output link name to true link
  // An unowned link gives a static empty string, so the returned reference stays valid and callers
  // test for empty.
  const std::string& operator()(const std::string& output_link) const {
    static const std::string kNone;
    const auto it = of.find(output_link);
    return it == of.end() ? kNone : it->second;
  }
};

Owners owners_of(const RobotScene& truth, const RobotScene& output, const Iso& x) {
  Owners owners;
  const std::vector<int> nearest = scoring::nearest_truth_parts(truth, output, x);
  for (std::size_t k = 0; k < output.links.size(); ++k) {
    // `nearest` runs parallel to output.links. A link marked -1 gets no entry and so counts as
    // unowned.
    if (nearest[k] >= 0) owners.of[output.links[k].first] = truth.link_of_part(static_cast<std::size_t>(nearest[k]));
  }
  return owners;
}

// Whether the output holds true links `a` and `b` as one: a part of one went
// to an output link that belongs to the other.
bool held_as_one(const RobotScene& truth, const std::map<std::string, std::string>& m, const Owners& owner,
                 const std::string& a, const std::string& b) {
  for (std::size_t i = 0; i < truth.links.size(); ++i) {
    const std::string& link = truth.link_of_part(i);
    if (link != a && link != b) continue;
    const auto it = m.find(truth.links[i].first);
    // With a = base and b = arm, a servo part of the arm matched to an output link that base owns
    // is enough to make the two one.
    if (it != m.end() && owner(it->second) == (link == a ? b : a)) return true;
  }
  return false;
}

// Kept apart from RobotEval because score_conversion takes `links` from it in both modes, but the
// joint tally and rows only for per-body scenes.
struct ByLinks {
  JointTally joints;
  LinkTally links;
  std::vector<JointRow> rows;
  std::vector<OutputRow> written;
};

// The truth's joints counted against the output's by true link (LinkTally's
// rule); `m` maps each true part to an output link.
ByLinks tally_by_links(const RobotScene& truth, const RobotScene& output, const std::map<std::string, std::string>& m,
                       const Owners& owner, const Iso& x, const Eigen::Matrix3d& input_turn, const GateMap& gate) {
  const Eigen::Matrix3d back = x.linear().transpose();
  ByLinks out;
  out.joints.true_joints = static_cast<int>(truth.joints.size());
  // Per true pair (parent, child) of links, the output's joints on it, in the output's order.
  std::map<std::pair<std::string, std::string>, std::vector<const TrueJoint*>> across;
  for (const TrueJoint& o : output.joints) {
    const std::string& p = owner(o.parent);
    const std::string& c = owner(o.child);
    // Joints inside one true link, and those with an unowned end, are left out: neither can stand
    // for a joint between two true links.
    if (!p.empty() && !c.empty() && p != c) across[{p, c}].push_back(&o);
  }
  const auto first_on = [&](const std::string& p, const std::string& c) -> const TrueJoint* {
    const auto it = across.find({p, c});
    // A key exists only once a joint was pushed under it, so front() has something to return.
    return it == across.end() ? nullptr : it->second.front();
  };
  for (const TrueJoint& j : truth.joints) {
    const TrueJoint* forward = first_on(j.parent, j.child);
    const TrueJoint* backward = first_on(j.child, j.parent);
    const TrueJoint* found = forward != nullptr ? forward : backward;
    // An output joint between the two links outweighs a merge, so the parts are searched only when
    // there is none.
    const bool merged = found == nullptr && held_as_one(truth, m, owner, j.parent, j.child);
    count_true_joint(j, forward, backward, merged, x, input_turn, gate, out.joints, out.rows);
    if (family(j.type) == "fixed") continue;
    LinkTally& l = out.links;
    ++l.true_movable;
    // Held as one or not joined: never the movable kind.
    if (found == nullptr) continue;
    ++l.movable_paired;
    // What an answer of revolute everywhere would score: each paired joint whose true kind is
    // rotary.
    l.rotary_paired += family(j.type) == "rotary" ? 1 : 0;
    l.movable_kinds_right += same_family(j.type, found->type) ? 1 : 0;
    const auto decision = gate.find({found->parent, found->child});
    const bool accepted = decision != gate.end() && decision->second.auto_accepted;
    l.movable_auto_right += accepted && joint_right(j, *found, back) ? 1 : 0;
  }
  std::map<std::pair<std::string, std::string>, const TrueJoint*> true_joint;
  for (const TrueJoint& j : truth.joints) true_joint[{j.parent, j.child}] = &j;
  for (const TrueJoint& o : output.joints) {
    OutputRow row = output_row(o, gate);
    const std::string& p = owner(o.parent);
    const std::string& c = owner(o.child);
    // The test for empty keeps two unowned ends, which share the empty name, from passing as one
    // link.
    row.inside_link = !p.empty() && p == c;
    if (row.inside_link) {
      // A joint inside a rigid link is right when fixed. A servo hinged to its own bracket counts
      // as written and movable, and as auto too if the gate let it through.
      row.right = family(o.type) == "fixed";
      ++out.links.inside_written;
      out.links.inside_movable += row.right ? 0 : 1;
      out.links.inside_auto += !row.right && row.auto_accepted ? 1 : 0;
    } else if (const auto f = true_joint.find({p, c}); f != true_joint.end()) {
      row.paired = true;
      row.true_kind = f->second->type;
      row.right = joint_right(*f->second, o, back);
    } else if (const auto b = true_joint.find({c, p}); b != true_joint.end()) {
      row.paired = true;
      row.true_kind = b->second->type;
      // The axis is compared as a line, so a joint hung backwards is judged by the same call as
      // one hung forwards.
      row.right = joint_right(*b->second, o, back);
      row.reversed = true;
    }
    const auto decision = gate.find({o.parent, o.child});
    // A joint the gate has no entry for isn't a review row; one with an entry that was not
    // accepted is.
    out.links.review_rows += decision != gate.end() && !decision->second.auto_accepted ? 1 : 0;
    count_written(row, out.joints);
    out.written.push_back(std::move(row));
  }
  return out;
}

// The true root and every link joined to it by fixed joints alone: one rigid
// body with it.
std::set<std::string> welded_to_root(const RobotScene& truth) {
  std::set<std::string> body = {truth.root()};
  // Passes over the joints until none adds a link, since a weld may be listed before the one that
  // connects it to the root. The unequal test admits a joint with just one end inside, so each
  // repeat grows the set and the loop ends.
  for (bool grew = true; grew;) {
    grew = false;
    for (const TrueJoint& j : truth.joints) {
      if (j.type != "fixed") continue;
      if (body.contains(j.parent) != body.contains(j.child)) {
        body.insert(j.parent);
        body.insert(j.child);
        grew = true;
      }
    }
  }
  return body;
}

}  // namespace

// The order matters: registration starts from the pairs found by name, matching by geometry needs
// the registered frame, and the tallies need the completed map. `m` is keyed by part name, which
// equals the link name only in per-link scenes.
RobotEval score_conversion(const RobotScene& truth, const Eigen::Matrix3d& input_turn, const ConvertedRobot& output) {
  RobotEval eval;
  eval.robot = truth.robot_name;
  eval.reported_turn_deg = output.reported_turn_deg;
  eval.true_root = truth.root();
  eval.true_parts = static_cast<int>(truth.links.size());
  eval.true_links = static_cast<int>(truth.link_names().size());
  std::map<std::string, std::string> m = scoring::named_matches(truth, output.scene, output.renamed);
  const Registration reg = scoring::register_frames(truth, output.scene, m, input_turn);
  scoring::match_by_geometry(truth, output.scene, reg.x, m);
  eval.registration_rms_m = reg.rms;
  const Eigen::Matrix3d r = reg.x.linear();
  // Tilt is the angle between +Z and its image, while turn is the whole rotation: 35 degrees about
  // Z give tilt 0 and turn 35.
  eval.tilt_deg = std::acos(std::clamp((r * Vec3::UnitZ()).z(), -1.0, 1.0)) * kDeg;
  eval.turn_deg = angle_of(r);
  eval.output_root = output.scene.root();
  const Owners owner = owners_of(truth, output.scene, reg.x);
  ByLinks by_links = tally_by_links(truth, output.scene, m, owner, reg.x, input_turn, output.gate);
  eval.links = by_links.links;
  const std::set<std::string> root_body = welded_to_root(truth);
  // An empty `link_of` means one part per link, so `m` can be searched by link name. Otherwise the
  // root and the joints have to go through the owners.
  if (truth.link_of.empty()) {
    eval.root_right = std::any_of(root_body.begin(), root_body.end(), [&](const std::string& link) {
      const auto found = m.find(link);
      return found != m.end() && found->second == eval.output_root;
    });
    eval.tally = tally(truth, output.scene, m, reg.x, input_turn, output.gate, eval.joint_rows, eval.output_rows);
  } else {
    eval.mode = SceneMode::kBodies;
    // An output without a root gives an empty name, which is ruled out before the owner is looked
    // up.
    eval.root_right = !eval.output_root.empty() && root_body.contains(owner(eval.output_root));
    eval.tally = by_links.joints;
    eval.joint_rows = std::move(by_links.rows);
    eval.output_rows = std::move(by_links.written);
  }
  return eval;
}

}  // namespace vantorel::benchmark
