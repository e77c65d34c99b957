/*
 * Turns a URDF model, an SDF tree or compiled MuJoCo tables into one common reading of links,
 * joints and base, then lists where a reading departs from the URDF's. The readers do the
 * format-specific work first: they bring axes to unit length, map joint words to shared kinds and
 * drop ranges that mean no limit. The comparison can then pair joints by child link name and hold
 * plain values against each other. In URDF and SDF a joint out of the world settles the base and
 * leaves no record. No state is kept between calls.
 */
#include "vantorel/validate/roundtrip_joints.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>

#include <Eigen/Geometry>

#include "vantorel/corpus/values.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::validate {
namespace {

using Eigen::Vector3d;
using xml::Element;

// An SDF range this wide is no range: a continuous joint written as revolute.
constexpr double kUnbounded = 1e15;

bool is_world(const std::string& name) { return util::ascii_lower(name) == "world"; }

// The negated test also catches a NaN length, which a plain n <= 0 would let through. An axis
// without a usable length becomes absent, and the comparison then skips the axis test for that
// joint.
std::optional<Vector3d> unit(const Vector3d& v) {
  const double n = v.norm();
  if (!(n > 0.0) || !std::isfinite(n)) return std::nullopt;
  return Vector3d(v / n);
}

// Looks at direct children only and takes the first match. The pointer leads into the parent's own
// list, so it is good only while that tree lives unchanged.
const Element* child_named(const Element& parent, std::string_view tag) {
  for (const Element& child : parent.children) {
    if (child.tag == tag) return &child;
  }
  return nullptr;
}

std::string text_of(const Element* e) { return e != nullptr ? std::string(util::py_strip(e->text)) : std::string(); }

// The fallback stands in for an absent element, so a caller can tell "no limit given" from a limit
// of zero.
double number_of(const Element* e, double fallback) {
  if (e == nullptr) return fallback;
  const std::string t = text_of(e);
  const std::vector<double> v = corpus::floats(&t, 1, fallback);
  return v.empty() ? fallback : v[0];
}

std::string degrees(double rad) { return util::format_fixed(rad * 180.0 / std::numbers::pi, 2); }

}  // namespace

KinematicReading read_urdf_kinematics(const corpus::UrdfModel& model) {
  KinematicReading out;
  for (const corpus::UrdfLink& link : model.links) {
    if (!is_world(link.name)) out.links.push_back(link.name);
  }
  // Each link's pose at zero joint angles, needed because a URDF axis is given in the joint's own
  // frame while records hold it in the world frame.
  const std::map<std::string, Eigen::Matrix4d> frames = model.link_transforms();
  for (const corpus::Joint& joint : model.joints) {
    // Only a fixed joint out of the world welds the base; other kinds leave the default "free".
    if (is_world(joint.parent)) {
      if (joint.type == "fixed") out.base = "fixed";
      continue;
    }
    JointRecord r{.name = joint.name, .parent = joint.parent, .child = joint.child, .kind = joint.type};
    if (r.kind == "floating") r.kind = "free";
    const auto parent = frames.find(joint.parent);
    // Parent rotation times joint origin rotation; translations are left out because an axis is a
    // direction. A parent with no known frame counts as unrotated.
    const Eigen::Matrix3d at = (parent != frames.end() ? parent->second : Eigen::Matrix4d::Identity()).topLeftCorner<3, 3>() *
                               corpus::origin_matrix(joint.origin_xyz, joint.origin_rpy).topLeftCorner<3, 3>();
    if (r.kind == "revolute" || r.kind == "continuous" || r.kind == "prismatic") {
      // URDF's default axis is X when none is written.
      const corpus::Triple axis = joint.axis.value_or(corpus::Triple{1.0, 0.0, 0.0});
      r.axis = unit(at * Vector3d(axis[0], axis[1], axis[2]));
    }
    if ((r.kind == "revolute" || r.kind == "prismatic") && joint.limit) {
      // A bound left out of a limit element reads as 0, as URDF defines it, so a limit with only
      // upper 1.5 gives (0, 1.5).
      r.limits = std::pair{joint.limit->lower.value_or(0.0), joint.limit->upper.value_or(0.0)};
    }
    out.joints.push_back(std::move(r));
  }
  return out;
}

KinematicReading read_sdf_kinematics(const Element& sdf) {
  KinematicReading out;
  // The model may be the root itself, a child of the root, or inside a world. When none is found
  // the reading stays empty with a free base.
  const Element* model = sdf.tag == "model" ? &sdf : child_named(sdf, "model");
  if (model == nullptr) {
    if (const Element* world = child_named(sdf, "world")) model = child_named(*world, "model");
  }
  if (model == nullptr) return out;
  for (const Element& e : model->children) {
    if (e.tag == "link") {
      if (const std::string* name = e.get("name")) out.links.push_back(*name);
      continue;
    }
    if (e.tag != "joint") continue;
    const std::string* name = e.get("name");
    const std::string* type = e.get("type");
    JointRecord r{.name = name ? *name : "", .parent = text_of(child_named(e, "parent")),
                  .child = text_of(child_named(e, "child")), .kind = type ? *type : ""};
    if (is_world(r.parent)) {
      if (r.kind == "fixed") out.base = "fixed";
      continue;
    }
    if (const Element* axis = child_named(e, "axis")) {
      const std::string xyz = text_of(child_named(*axis, "xyz"));
      const std::vector<double> v = corpus::floats(&xyz, 3, 0.0);
      // The vector is used as written, whatever frame it names, so it compares with the URDF only
      // when its frame is turned like the world frame.
      r.axis = unit(Vector3d(v[0], v[1], v[2]));
      if (const Element* limit = child_named(*axis, "limit")) {
        // A missing bound becomes ten times the unbounded mark, so it fails the range test below.
        // One unbounded side is enough to drop both: (-1, 1e16) leaves no limits.
        const double lower = number_of(child_named(*limit, "lower"), -kUnbounded * 10);
        const double upper = number_of(child_named(*limit, "upper"), kUnbounded * 10);
        if (std::abs(lower) < kUnbounded && std::abs(upper) < kUnbounded) r.limits = std::pair{lower, upper};
      }
    }
    // Must follow the limit parsing: SDF may write a continuous joint as a revolute one with a
    // huge range, and only the absent limits show it.
    if (r.kind == "revolute" && !r.limits) r.kind = "continuous";
    if (r.kind == "screw" || r.kind == "ball") r.limits.reset();
    if (r.kind == "ball") r.axis.reset();
    out.joints.push_back(std::move(r));
  }
  return out;
}

KinematicReading read_mjcf_kinematics(const ModelTables& tables) {
  KinematicReading out;
  // The world body is index 0; an index outside the table is also answered with "world".
  const auto body_name = [&](int id) -> std::string {
    if (id <= 0 || static_cast<std::size_t>(id) >= tables.bodies.size()) return "world";
    return tables.bodies[static_cast<std::size_t>(id)].name;
  };
  bool free = false;
  // Joint rows name their body by index, so they are grouped first; one body may carry several
  // joints, each giving its own record.
  std::map<int, std::vector<const JointRow*>> by_body;
  for (const JointRow& j : tables.joints) by_body[j.body].push_back(&j);
  for (std::size_t b = 1; b < tables.bodies.size(); ++b) {
    const BodyRow& body = tables.bodies[b];
    out.links.push_back(body.name);
    const std::string parent = body_name(body.parent);
    const auto own = by_body.find(static_cast<int>(b));
    if (own == by_body.end()) {
      // MuJoCo has no fixed joint: a body without joints is rigidly held by its parent, and a
      // record is made up for it. Directly on the world that is the base's weld, not a joint.
      if (parent != "world") out.joints.push_back(JointRecord{.name = "", .parent = parent, .child = body.name, .kind = "fixed"});
      continue;
    }
    // Eigen's constructor takes w first, the order in which home_quat is stored.
    const Eigen::Quaterniond q(body.home_quat[0], body.home_quat[1], body.home_quat[2], body.home_quat[3]);
    for (const JointRow* j : own->second) {
      if (j->type == "free") {
        free = free || parent == "world";
        continue;
      }
      JointRecord r{.name = j->name, .parent = parent, .child = body.name, .kind = ""};
      // A hinge is split by whether it has a range; a slide is prismatic either way.
      r.kind = j->type == "slide" ? "prismatic" : j->type == "ball" ? "ball" : j->limited ? "revolute" : "continuous";
      if (r.kind != "ball") r.axis = unit(q.normalized() * j->axis);
      if (j->limited) r.limits = j->range;
      out.joints.push_back(std::move(r));
    }
  }
  // A body on the world without a free joint stands welded.
  const bool on_world = std::any_of(tables.bodies.begin() + (tables.bodies.empty() ? 0 : 1), tables.bodies.end(),
                                    [](const BodyRow& b) { return b.parent == 0; });
  // With no body on the world, as in an empty table, nothing is welded and the base reads as free.
  out.base = free || !on_world ? "free" : "fixed";
  return out;
}

// The URDF leads: its joints are looked up in the other reading, so an extra joint there is not
// reported by itself. Joints pair by child link, never by joint name.
std::vector<std::string> compare_kinematics(const KinematicReading& reference, const KinematicReading& other,
                                            double limit_tolerance) {
  std::vector<std::string> problems;
  if (reference.base != other.base) {
    problems.push_back("base " + other.base + " where the URDF's is " + reference.base);
  }
  const std::set<std::string> links(other.links.begin(), other.links.end());
  std::map<std::string, const JointRecord*> into;
  for (const JointRecord& j : other.joints) {
    if (j.name.find("_loop") != std::string::npos) continue;
    // The first joint into a link wins; later ones into the same link, such as further joints of
    // one MuJoCo body, are not compared.
    into.try_emplace(j.child, &j);
  }
  // Cosine falls as the angle grows, so a dot product below cos(1°), about 0.99985, means more
  // than 1° apart. A reversed axis gives -1 and fails too.
  const double cos_tol = std::cos(AXIS_TOLERANCE_DEG * std::numbers::pi / 180.0);
  for (const JointRecord& r : reference.joints) {
    const std::string label = "joint into '" + r.child + "'";
    const auto found = into.find(r.child);
    if (found == into.end()) {
      // A chain's own link is not in formats with native joints; a real
      // link's joint must be.
      if (links.contains(r.child) && r.kind != "fixed") problems.push_back(label + " is missing");
      continue;
    }
    const JointRecord& o = *found->second;
    if (o.parent != r.parent) {
      // The end of a URDF chain: the other format joins its two ends.
      const bool native = !links.contains(r.parent) && (o.kind == "ball" || o.kind == "screw" || o.kind == "revolute");
      if (!native) problems.push_back(label + " hangs from '" + o.parent + "', not '" + r.parent + "'");
      continue;
    }
    // MuJoCo drops a range of no width: that hinge cannot move either way.
    const bool stuck = r.kind == "revolute" && o.kind == "continuous" && r.limits && r.limits->first == r.limits->second;
    if (o.kind != r.kind && !stuck) {
      problems.push_back(label + " is " + o.kind + ", not " + r.kind);
      continue;
    }
    // The limits would otherwise be reported as lost; the axis goes unchecked as well.
    if (stuck) continue;
    if (r.axis && o.axis && r.axis->dot(*o.axis) < cos_tol) {
      // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN;
      // the clamp prevents that.
      problems.push_back(label + ": axis " + degrees(std::acos(std::clamp(r.axis->dot(*o.axis), -1.0, 1.0))) +
                         "° off the URDF's");
    }
    if (r.limits.has_value() != o.limits.has_value()) {
      problems.push_back(label + (r.limits ? " lost its limits" : " gained limits"));
    } else if (r.limits) {
      // The tolerance is absolute up to magnitude 1 and relative above it: at 1e-6, a URDF limit
      // of 0.5 may differ by 1e-6 and one of 100 by 1e-4.
      const auto off = [&](double a, double b) { return std::abs(a - b) > limit_tolerance * std::max(1.0, std::abs(a)); };
      if (off(r.limits->first, o.limits->first) || off(r.limits->second, o.limits->second)) {
        problems.push_back(label + ": limits (" + util::float_repr(o.limits->first) + ", " +
                           util::float_repr(o.limits->second) + ") where the URDF has (" +
                           util::float_repr(r.limits->first) + ", " + util::float_repr(r.limits->second) + ")");
      }
    }
  }
  return problems;
}

}  // namespace vantorel::validate
