// What a guess beside a joint that misbehaved in MuJoCo is retried with
// before it is written fixed. Welding a guess makes its two links one body,
// and a simulator spares a body contacts with its parent's: the contacts a
// weld would spare are the ones to cut apart first, for a guess that only
// misbehaved through them may be a real joint.

#include <algorithm>
#include <map>
#include <set>

#include "vantorel/assemble/build_robot.h"
#include "vantorel/finish/run.h"

namespace vantorel::finish {

void to_json(Json& j, const SparedPair& v) {
  j = Json{{"guess", v.guess}, {"moving", v.moving}, {"held", v.held}, {"via", v.via}};
}

void from_json(const Json& j, SparedPair& v) {
  v.guess = j.at("guess").get<std::string>();
  v.moving = j.at("moving").get<std::string>();
  v.held = j.at("held").get<std::string>();
  v.via = j.at("via").get<std::string>();
}

}  // namespace vantorel::finish

namespace vantorel::finish::detail {

namespace {

using models::JointKind;

bool hinge_or_slide(const models::JointPrediction& j) {
  return j.kind == JointKind::REVOLUTE || j.kind == JointKind::CONTINUOUS || j.kind == JointKind::PRISMATIC;
}

// The world box of each part's vertices, by name.
struct Box {
  models::Vec3 lo;
  models::Vec3 hi;
};
std::map<std::string, Box> boxes_of(const std::vector<models::AssemblyPart>& parts) {
  std::map<std::string, Box> out;
  for (const auto& part : parts) {
    const models::Vertices& v = part.mesh.vertices;
    if (v.rows() == 0 || !v.allFinite()) continue;
    out.emplace(part.mesh.name, Box{v.colwise().minCoeff().transpose(), v.colwise().maxCoeff().transpose()});
  }
  return out;
}

}  // namespace

std::vector<SparedPair> spared_pairs(const std::vector<models::AssemblyPart>& parts,
                                     const std::vector<models::JointPrediction>& joints, const RoundTripReport& report,
                                     double near) {
  std::set<std::string> failing;  // written joint names
  for (const validate::MotionReport& m : report.motion) {
    if (!m.available || !m.error.empty()) continue;
    if (!m.finite || (m.free_base && m.has_floor && !m.rested)) return {};
    for (const validate::JointMotion& j : m.joints) {
      if (j.locked || j.overspeed) failing.insert(j.name);
    }
  }
  if (failing.empty()) return {};
  const assemble::LinkNames link_name(parts);
  const std::map<std::string, Box> boxes = boxes_of(parts);
  const auto meet = [&](const std::string& a, const std::string& b) {
    const auto ba = boxes.find(a);
    const auto bb = boxes.find(b);
    if (a == b || ba == boxes.end() || bb == boxes.end()) return false;
    const models::Vec3 gap = (ba->second.lo - bb->second.hi).cwiseMax(bb->second.lo - ba->second.hi);
    return gap.maxCoeff() <= near;
  };
  std::map<std::string, const models::JointPrediction*> inbound;
  for (const auto& j : joints) inbound.try_emplace(j.child, &j);
  std::set<SparedPair> out;
  for (const auto& f : joints) {
    if (!hinge_or_slide(f) || !f.axis || f.axis->norm() <= 0.0) continue;
    if (!failing.contains(assemble::joint_name(link_name(f.child)))) continue;
    const auto add = [&](const models::JointPrediction& g, const std::string& moving, const std::string& held) {
      if (meet(moving, held)) out.insert({.guess = g.child, .moving = moving, .held = held, .via = f.child});
    };
    for (const auto& g : joints) {
      if (!open_guess(g)) continue;
      if (&g == &f) {
        if (const auto up = inbound.find(f.parent); up != inbound.end()) add(g, f.child, up->second->parent);
        for (const auto& s : joints) {
          if (s.parent == f.parent && s.child != f.child) add(g, f.child, s.child);
        }
      } else if (g.child == f.parent) {
        add(g, f.child, g.parent);
      } else if (g.parent == f.parent) {
        add(g, f.child, g.child);
      } else if (g.parent == f.child) {
        add(g, g.child, f.parent);
      }
    }
    // Whatever the joint's neighbours are, its motion carries its child and
    // the child's own children against its parent, its parent's parent and
    // its siblings, none of which a simulator spares (a hull of the parent
    // that wraps a grandchild locks the joint at its first turn). Those
    // pairs are cut apart along its motion too, for as long as the joint
    // itself moves: a guess's pairs go with its weld.
    const std::string own = open_guess(f) ? f.child : std::string();
    std::vector<std::string> moving{f.child};
    std::vector<std::string> held;
    if (const auto up = inbound.find(f.parent); up != inbound.end()) held.push_back(up->second->parent);
    for (const auto& s : joints) {
      if (s.parent == f.child) moving.push_back(s.child);
      if (s.parent == f.parent && s.child != f.child) held.push_back(s.child);
    }
    for (const std::string& m : moving) {
      if (m != f.child) held.push_back(f.parent);
      for (const std::string& h : held) {
        const bool known = std::ranges::any_of(out, [&](const SparedPair& p) {
          return p.moving == m && p.held == h && p.via == f.child;
        });
        if (!known && meet(m, h)) out.insert({.guess = own, .moving = m, .held = h, .via = f.child});
      }
      if (m != f.child) held.pop_back();
    }
  }
  return {out.begin(), out.end()};
}

std::set<SparedPair> spared_as_converted(const FinishRun& run, const std::vector<SparedPair>& converted) {
  std::set<std::string> parts;
  for (const auto& part : run.parts) parts.insert(part.mesh.name);
  const auto standing = [&](const std::string& child) {
    const auto j = std::ranges::find(run.joints, child, &models::JointPrediction::child);
    return j != run.joints.end() && j->kind != JointKind::FIXED && run.settled.contains(child);
  };
  std::set<SparedPair> out;
  for (const SparedPair& pair : converted) {
    if (parts.contains(pair.moving) && parts.contains(pair.held) && standing(pair.via) &&
        (pair.guess.empty() || standing(pair.guess))) {
      out.insert(pair);
    }
  }
  return out;
}

std::string cut_again_line(const FinishRun& run) {
  const assemble::LinkNames link_name(run.parts);
  std::set<std::string> joints;
  for (const SparedPair& pair : run.spared) joints.insert(assemble::joint_name(link_name(pair.via)));
  return "[WARNING] simulation: " + std::to_string(joints.size()) +
         " joint(s) locked or were thrown about in the conversion's check in MuJoCo, their motion closing on links "
         "it cut apart along it: they stand as converted, so those links are cut apart again, their contacts "
         "excluded in an MJCF (" +
         comma_list({joints.begin(), joints.end()}) + ")";
}

}  // namespace vantorel::finish::detail
