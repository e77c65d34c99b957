/*
 * Checks a robot model and gathers what it finds as issues with a severity, a title and a message.
 * The check functions share no state but the Findings object they add to, and one check's errors
 * do not stop the next, so a single run can report many problems. Later checks therefore cannot
 * assume unique names or a proper tree. validate_robot runs them all and returns the report, while
 * check_structure runs just the name and tree checks and throws if they produced an error. The
 * model is read and not changed.
 */
#include "robotmodel/validate.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "robotmodel/errors.h"
#include "robotmodel/text.h"

namespace robotmodel {

namespace {

// A shorter axis counts as having no direction and is an error.
constexpr double kMinAxisLength = 1e-9;
// Allowed distance of an axis length from 1 before a warning: 1.0000005 passes, 1.01 does not.
constexpr double kUnitAxisSlack = 1e-6;
// Largest difference per channel, about 0.0039, at which two colours still count as the same:
// 0.500 and 0.503 match, 0.500 and 0.510 do not.
constexpr double kColourSlack = 1.0 / 255.0;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Sorts issues into the two lists of the report in the order they are added. Whatever is not an
// ERROR goes to warnings, INFO included, so a reader tells those two apart by the severity field.
// take moves the report out and belongs at the end, after the last add.
class Findings {
 public:
  void add(Severity severity, std::string title, std::string message) {
    ValidationIssue issue{severity, std::move(title), std::move(message)};
    (severity == Severity::ERROR ? report_.errors : report_.warnings).push_back(std::move(issue));
  }
  ValidationReport take() { return std::move(report_); }

 private:
  ValidationReport report_;
};

// Decides how strictly check_link treats a missing inertial or a mass that is not positive.
bool has_geometry(const Link& link) { return !link.visuals.empty() || !link.collisions.empty(); }

// --- structure -------------------------------------------------------------
void check_names(const Robot& robot, Findings& out) {
  std::unordered_set<std::string> seen;
  // One set spots a repeat, the other keeps it to one finding per name. With three links named
  // 'a', the second is reported and the third is silent.
  std::unordered_set<std::string> reported;
  for (const Link& link : robot.links) {
    if (!seen.insert(link.name).second && reported.insert(link.name).second) {
      out.add(Severity::ERROR, "Duplicate link name", "more than one link is named " + quoted(link.name));
    }
  }
  // Links and joints are separate name spaces, so a joint may share its name with a link.
  seen.clear();
  reported.clear();
  for (const Joint& joint : robot.joints) {
    if (!seen.insert(joint.name).second && reported.insert(joint.name).second) {
      out.add(Severity::ERROR, "Duplicate joint name", "more than one joint is named " + quoted(joint.name));
    }
  }
}

void check_tree(const Robot& robot, Findings& out) {
  // Without links there is no root to look for, and each joint would only add missing-link errors.
  if (robot.links.empty()) {
    out.add(Severity::ERROR, "Empty robot", "robot " + quoted(robot.name) + " has no links");
    return;
  }
  std::unordered_set<std::string> links;
  for (const Link& link : robot.links) links.insert(link.name);
  // Holds accepted joints only. A link absent from this map is a root candidate, so what the loop
  // below skips decides what the later steps see.
  std::unordered_map<std::string, std::string> parent_joint;  // child link -> first joint naming it
  std::unordered_map<std::string, std::vector<std::string>> children;
  for (const Joint& joint : robot.joints) {
    const bool parent_ok = links.count(joint.parent) != 0;
    const bool child_ok = links.count(joint.child) != 0;
    if (!parent_ok) {
      out.add(Severity::ERROR, "Missing parent link",
              "joint " + quoted(joint.name) + " names parent " + quoted(joint.parent) + ", which is not a link");
    }
    if (!child_ok) {
      out.add(Severity::ERROR, "Missing child link",
              "joint " + quoted(joint.name) + " names child " + quoted(joint.child) + ", which is not a link");
    }
    // Tested apart from the existence checks, so a joint from 'x' to 'x' where no such link exists
    // gives three findings. Leaving it out of the maps keeps its link a possible root instead of
    // making it its own parent.
    if (joint.parent == joint.child) {
      out.add(Severity::ERROR, "Joint to itself", "joint " + quoted(joint.name) + " joins link " +
                                                      quoted(joint.child) + " to itself");
      continue;
    }
    if (!parent_ok || !child_ok) continue;
    // emplace does not overwrite, so the first joint keeps the child and later ones are each
    // reported against it. If j1, j2 and j3 all name 'arm' as child, the findings pair j1 with j2
    // and j1 with j3. The extra edges are not stored, so a link has at most one recorded parent.
    const auto [it, first] = parent_joint.emplace(joint.child, joint.name);
    if (!first) {
      out.add(Severity::ERROR, "Link with several parents",
              "link " + quoted(joint.child) + " is the child of joints " + quoted(it->second) + " and " +
                  quoted(joint.name));
      continue;
    }
    children[joint.parent].push_back(joint.child);
  }
  std::vector<std::string> roots;
  // Duplicate link names are listed once. Otherwise two links named 'base' would also be reported
  // as several roots, on top of the duplicate name error.
  for (const Link& link : robot.links) {
    if (parent_joint.count(link.name) == 0 &&
        (roots.empty() || std::find(roots.begin(), roots.end(), link.name) == roots.end())) {
      roots.push_back(link.name);
    }
  }
  // Here each link has one recorded parent among the links. Following parents upward in a finite
  // set never ends, so it must come round to a link already passed.
  if (roots.empty()) {
    out.add(Severity::ERROR, "No root link", "every link is the child of a joint, so the joints form a cycle");
    return;
  }
  // The search below starts from a single root. With several, everything under the others would
  // wrongly be reported as a cycle, so the check ends here.
  if (roots.size() > 1) {
    std::string names;
    for (const std::string& name : roots) names += (names.empty() ? "" : ", ") + quoted(name);
    out.add(Severity::ERROR, "Several root links", "links " + names + " have no parent joint; a robot has one root");
    return;
  }
  // Everything must hang from the root; what does not sits on a cycle.
  std::unordered_set<std::string> reached{roots.front()};
  // Breadth-first walk along the accepted parent-to-child edges. Each name enters the queue at
  // most once, so the loop ends.
  std::deque<std::string> queue{roots.front()};
  while (!queue.empty()) {
    // The lookup has to come before pop_front, which destroys the string used as key. The iterator
    // points into children, which no longer changes, so it stays usable.
    const auto found = children.find(queue.front());
    queue.pop_front();
    if (found == children.end()) continue;
    for (const std::string& child : found->second) {
      if (reached.insert(child).second) queue.push_back(child);
    }
  }
  // An unreached link has a recorded parent, as does each link above it, and that chain does not
  // meet the root, so it leads into a cycle. With links base, a and b and joints a to b and b to
  // a, base is the sole root and both a and b are reported. Links hanging below a cycle are
  // reported too. The insert also keeps a duplicated name to one finding.
  for (const Link& link : robot.links) {
    if (reached.insert(link.name).second) {
      out.add(Severity::ERROR, "Link in a cycle",
              "link " + quoted(link.name) + " cannot be reached from root " + quoted(roots.front()) +
                  "; its joints form a cycle");
    }
  }
}

// --- numbers ---------------------------------------------------------------
bool pose_finite(const Pose& pose) { return all_finite(pose.xyz) && (!pose.rpy || all_finite(*pose.rpy)); }

// Sizes must be above zero and finite. NaN fails the comparison by itself, but infinity passes it
// and needs the isfinite test. The last line assumes that what is not a box, cylinder or sphere is
// a mesh: std::get throws for another alternative, so a new shape needs its own case before it.
bool geometry_valid(const Geometry& geometry) {
  const auto positive = [](double v) { return v > 0.0 && std::isfinite(v); };
  if (const auto* b = std::get_if<Box>(&geometry)) {
    return positive(b->size.x()) && positive(b->size.y()) && positive(b->size.z());
  }
  if (const auto* c = std::get_if<Cylinder>(&geometry)) return positive(c->radius) && positive(c->length);
  if (const auto* s = std::get_if<Sphere>(&geometry)) return positive(s->radius);
  return !std::get<Mesh>(geometry).filename.empty();
}

bool joint_finite(const Joint& joint) {
  // An absent bound counts as finite; whether it may be absent is for check_joint to say.
  const auto finite = [](const std::optional<double>& v) { return !v || std::isfinite(*v); };
  if (joint.origin && !pose_finite(*joint.origin)) return false;
  if (joint.axis && !all_finite(*joint.axis)) return false;
  if (joint.limits && !(finite(joint.limits->lower) && finite(joint.limits->upper) &&
                        std::isfinite(joint.limits->effort) && std::isfinite(joint.limits->velocity))) {
    return false;
  }
  if (joint.dynamics && !(std::isfinite(joint.dynamics->damping) && std::isfinite(joint.dynamics->friction))) {
    return false;
  }
  return !joint.mimic || (std::isfinite(joint.mimic->multiplier) && std::isfinite(joint.mimic->offset));
}

// Gathers two flags over all parts of the link, so a link gives at most one finding of each kind
// however many parts are bad. A NaN box size comes under invalid geometry, since the finite flag
// covers poses and mass.
void check_link_numbers(const Link& link, Findings& out) {
  bool finite = true;
  bool geometry_ok = true;
  for (const Visual& visual : link.visuals) {
    finite = finite && pose_finite(visual.origin);
    geometry_ok = geometry_ok && geometry_valid(visual.geometry);
  }
  for (const Collision& collision : link.collisions) {
    finite = finite && pose_finite(collision.origin);
    geometry_ok = geometry_ok && geometry_valid(collision.geometry);
  }
  if (link.inertial) finite = finite && std::isfinite(link.inertial->mass) && pose_finite(link.inertial->origin);
  if (!finite) out.add(Severity::ERROR, "Non-finite value", "link " + quoted(link.name) + " holds a NaN or infinite value");
  if (!geometry_ok) {
    out.add(Severity::ERROR, "Invalid geometry",
            "link " + quoted(link.name) + " has a primitive size that is not positive or a mesh without a path");
  }
}

// --- joints ----------------------------------------------------------------
void check_joint(const Joint& joint, Findings& out) {
  const std::string who = "joint " + quoted(joint.name);
  if (!joint_finite(joint)) out.add(Severity::ERROR, "Non-finite value", who + " holds a NaN or infinite value");
  if (joint.type != JointType::FIXED) {
    // A missing axis gets length 0 and so falls into the same error as a zero one. Fixed joints
    // skip this, as they need no direction.
    const double length = joint.axis ? joint.axis->norm() : 0.0;
    // Written as a negation so that a NaN length, which fails every comparison, is also an error.
    // Past this test the axis is known to be present, which the branch below relies on when it
    // dereferences it. An axis of (0, 0, 2) has length 2 and gets the warning there.
    if (!(length >= kMinAxisLength)) {
      out.add(Severity::ERROR, "Zero joint axis",
              who + " has axis (" + (joint.axis ? format_vec3(*joint.axis) : std::string("none")) +
                  "); a " + std::string(to_string(joint.type)) + " joint needs a direction");
    } else if (std::abs(length - 1.0) > kUnitAxisSlack) {
      out.add(Severity::WARNING, "Axis not unit length",
              who + " has axis (" + format_vec3(*joint.axis) + ") of length " + format_number(length) +
                  "; consumers normalise it");
    }
  }
  // These two types need a limits block: its absence is an error, while a block lacking one or
  // both bounds is a warning.
  const bool ranged = joint.type == JointType::REVOLUTE || joint.type == JointType::PRISMATIC;
  if (ranged && !joint.limits) {
    out.add(Severity::ERROR, "Missing joint limits",
            who + " is " + std::string(to_string(joint.type)) + " and has no limits, which URDF requires");
  }
  if (const auto& limits = joint.limits) {
    if (ranged && (!limits->lower || !limits->upper)) {
      out.add(Severity::WARNING, "No position range",
              who + " is " + std::string(to_string(joint.type)) +
                  " without lower and upper bounds; consumers read a missing bound as 0");
    }
    // Applies to any joint type that carries both bounds. Equal bounds pass, and a NaN bound
    // compares false and is left to joint_finite.
    if (limits->lower && limits->upper && *limits->lower > *limits->upper) {
      out.add(Severity::ERROR, "Reversed joint limits",
              who + " has lower " + format_number(*limits->lower) + " above upper " + format_number(*limits->upper));
    }
    // Zero is accepted for effort and velocity.
    if (limits->effort < 0.0) {
      out.add(Severity::ERROR, "Negative effort limit", who + " has effort " + format_number(limits->effort));
    }
    if (limits->velocity < 0.0) {
      out.add(Severity::ERROR, "Negative velocity limit", who + " has velocity " + format_number(limits->velocity));
    }
  }
  if (const auto& dynamics = joint.dynamics) {
    if (dynamics->damping < 0.0 || dynamics->friction < 0.0) {
      out.add(Severity::ERROR, "Negative joint dynamics",
              who + " has damping " + format_number(dynamics->damping) + " and friction " +
                  format_number(dynamics->friction));
    }
  }
}

// The map points at joints owned by the robot and must not outlive them. Findings here concern the
// leader's name and type, and the follower's own type.
void check_mimic(const Joint& joint, const std::unordered_map<std::string, const Joint*>& by_name, Findings& out) {
  if (!joint.mimic) return;
  const std::string who = "joint " + quoted(joint.name);
  const std::string& leader_name = joint.mimic->joint;
  // Returns early because the lookup would find the joint itself and judge it as its own leader.
  if (leader_name == joint.name) {
    out.add(Severity::ERROR, "Mimic of itself", who + " mimics itself");
    return;
  }
  const auto found = by_name.find(leader_name);
  if (found == by_name.end()) {
    out.add(Severity::ERROR, "Unknown mimic joint", who + " mimics " + quoted(leader_name) + ", which is not a joint");
  } else if (found->second->type == JointType::FIXED) {
    out.add(Severity::ERROR, "Mimic of a fixed joint",
            who + " mimics " + quoted(leader_name) + ", which is fixed and never moves");
  }
  // Independent of the leader checks, so a fixed joint that mimics an unknown name gets both the
  // error and this warning.
  if (joint.type == JointType::FIXED) {
    out.add(Severity::WARNING, "Fixed joint mimics", who + " is fixed, so its mimic of " + quoted(leader_name) +
                                                          " has no effect");
  }
}

// --- links and materials ---------------------------------------------------
void check_link(const Link& link, Findings& out) {
  const std::string who = "link " + quoted(link.name);
  const bool geometry = has_geometry(link);
  // A link with neither geometry nor inertial passes, so a bare frame is accepted.
  if (geometry && !link.inertial) {
    out.add(Severity::ERROR, "Missing inertial", who + " has geometry but no inertial; simulators drop or fix it");
  } else if (link.inertial && !(link.inertial->mass > 0.0)) {
    if (geometry) {
      out.add(Severity::ERROR, "Non-positive mass",
              who + " has geometry and mass " + format_number(link.inertial->mass) + "; it needs a positive mass");
    } else {
      out.add(Severity::WARNING, "Zero mass", who + " has an inertial of mass 0, which simulators reject");
    }
  }
  // Compares with a default-constructed tensor, so the check relies on that default being zero. It
  // is skipped when the mass is not positive, as the branch above has already reported that.
  if (link.inertial && link.inertial->mass > 0.0 && link.inertial->inertia == InertiaTensor()) {
    out.add(Severity::WARNING, "Zero inertia",
            who + " has mass " + format_number(link.inertial->mass) +
                " and a zero inertia tensor; simulators refuse a moving body without rotational inertia");
  }
  if (!link.visuals.empty() && link.collisions.empty()) {
    out.add(Severity::INFO, "No collision geometry", who + " has visual geometry but no collision");
  }
}

void check_materials(const Robot& robot, Findings& out) {
  // The colour first met under each name. Links and visuals are walked in the same order as in
  // write_materials, so this is the colour that ends up in the URDF; change one walk and the
  // message below may no longer hold.
  std::unordered_map<std::string, Color> first;
  std::unordered_set<std::string> reported;
  for (const Link& link : robot.links) {
    for (const Visual& visual : link.visuals) {
      if (!visual.material) continue;
      // Later uses are compared with the first colour, not with the previous one, so small steps
      // cannot add up unnoticed. A name is reported once, however many colours conflict.
      const auto [it, inserted] = first.emplace(visual.material->name, visual.material->color);
      if (inserted) continue;
      const Color& a = it->second;
      const Color& b = visual.material->color;
      const bool differ = std::abs(a.r() - b.r()) > kColourSlack || std::abs(a.g() - b.g()) > kColourSlack ||
                          std::abs(a.b() - b.b()) > kColourSlack || std::abs(a.a() - b.a()) > kColourSlack;
      if (differ && reported.insert(it->first).second) {
        out.add(Severity::WARNING, "Conflicting material",
                "material " + quoted(it->first) + " carries different colours; the first one is written");
      }
    }
  }
}

// Shared by both entry points, so a robot that check_structure rejects shows the same structural
// errors in the full report.
void collect_structure(const Robot& robot, Findings& out) {
  check_names(robot, out);
  check_tree(robot, out);
}

}  // namespace

ValidationReport validate_robot(const Robot& robot) {
  Findings out;
  collect_structure(robot, out);
  for (const Link& link : robot.links) check_link_numbers(link, out);
  // Filled before the joint loop because a mimic may name a joint that comes later in the model.
  // For a duplicated name emplace keeps the first joint. The pointers stay valid as robot.joints
  // is not modified meanwhile.
  std::unordered_map<std::string, const Joint*> by_name;
  for (const Joint& joint : robot.joints) by_name.emplace(joint.name, &joint);
  for (const Joint& joint : robot.joints) {
    check_joint(joint, out);
    check_mimic(joint, by_name, out);
  }
  for (const Link& link : robot.links) check_link(link, out);
  check_materials(robot, out);
  return out.take();
}

// Throws RobotModelError unless the names are unique and the joints form one tree. The message
// lists all structural errors, one per line after the heading, so a caller sees them together.
// Numbers, limits and materials are not looked at.
void check_structure(const Robot& robot) {
  Findings out;
  collect_structure(robot, out);
  const ValidationReport report = out.take();
  if (report.errors.empty()) return;
  std::string message = "robot " + quoted(robot.name) + " is not a valid tree:";
  for (const ValidationIssue& issue : report.errors) message += "\n  " + issue.title + ": " + issue.message;
  throw RobotModelError(message);
}

}  // namespace robotmodel
