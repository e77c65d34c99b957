/*
 * Reduces a parsed URDF tree to plain values: a root link name, joint names, limits, a rotation
 * matrix and role and side pairs. The tree queries scan the root's direct children afresh on each
 * call and share no state, so they can run in any order. Joint kinds are filtered through one
 * exact string match, and numbers go through the Python-style float parser, whose failures become
 * std::invalid_argument. The functions that take names or text need no tree at all.
 */
#include "vantorel/export/humanoid/urdf.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::exporters {
namespace {

bool type_is(const xml::Element& joint, std::initializer_list<std::string_view> types) {
  const std::string* type = joint.get("type");
  if (!type) return false;
  for (const std::string_view t : types) {
    if (*type == t) return true;
  }
  return false;
}

double parse_bound(const std::string& text, std::string_view joint, std::string_view which) {
  const std::optional<double> value = util::parse_py_float(text);
  if (!value) {
    throw std::invalid_argument("joint '" + std::string(joint) + "': the limit's " + std::string(which) + " '" +
                                text + "' is not a number");
  }
  return *value;
}

}  // namespace

std::string humanoid_root_link(const xml::Element& root) {
  // Child names are gathered over the whole document first, because a link may be listed before
  // the joint that makes it a child.
  std::set<std::string, std::less<>> children;
  for (const xml::Element& joint : root.children) {
    if (joint.tag != "joint") continue;
    const xml::Element* child = joint.find("child");
    if (!child) {
      const std::string* name = joint.get("name");
      throw std::invalid_argument("joint '" + (name ? *name : std::string()) + "' has no <child>");
    }
    // A child element without a link attribute rules out no link and is not an error, unlike a
    // joint with no child element.
    if (const std::string* link = child->get("link")) children.insert(*link);
  }
  for (const xml::Element& link : root.children) {
    if (link.tag != "link") continue;
    const std::string* name = link.get("name");
    if (name && !children.contains(*name)) return *name;
  }
  return "pelvis";
}

std::vector<std::string> humanoid_movable_joints(const xml::Element& root) {
  std::vector<std::string> names;
  for (const xml::Element& joint : root.children) {
    if (joint.tag != "joint" || !type_is(joint, {"revolute", "continuous", "prismatic"})) continue;
    if (const std::string* name = joint.get("name")) names.push_back(*name);
  }
  return names;
}

JointLimits humanoid_joint_limits(const xml::Element& root) {
  JointLimits limits;
  std::map<std::string, std::size_t, std::less<>> index;  // name -> entry, for a repeated name
  for (const xml::Element& joint : root.children) {
    if (joint.tag != "joint" || !type_is(joint, {"revolute", "prismatic"})) continue;
    const xml::Element* limit = joint.find("limit");
    if (!limit) continue;
    const std::string* lower = limit->get("lower");
    const std::string* upper = limit->get("upper");
    if (!lower || !upper) continue;
    const std::string* name_attr = joint.get("name");
    const std::string name = name_attr ? *name_attr : std::string();
    // Both bounds are parsed before a nameless joint is skipped, so a bad number throws even
    // there, with an empty joint name in the message.
    const std::array<double, 2> bounds = {parse_bound(*lower, name, "lower"), parse_bound(*upper, name, "upper")};
    if (!name_attr) continue;
    // limits.size() is the slot a new name is about to take. For hip, slide, slide the index holds
    // hip 0 and slide 1; the third joint adds nothing and overwrites the bounds in slot 1.
    const auto [at, added] = index.try_emplace(name, limits.size());
    if (added) {
      limits.emplace_back(name, bounds);
    } else {
      limits[at->second].second = bounds;
    }
  }
  return limits;
}

BaseSide joint_base_side(std::string_view joint_name) {
  std::string_view rest = joint_name.starts_with("j_") ? joint_name.substr(2) : joint_name;
  if (rest.starts_with("left_")) return {std::string(rest.substr(5)), "left"};
  if (rest.starts_with("right_")) return {std::string(rest.substr(6)), "right"};
  return {std::string(rest), "center"};
}

Eigen::Matrix3d rpy_matrix(std::optional<std::string_view> rpy) {
  // Only a truly empty text counts as no rotation; a single space goes on to the split and throws.
  if (!rpy || rpy->empty()) return Eigen::Matrix3d::Identity();
  const std::vector<std::string_view> pieces = util::py_split(*rpy);
  if (pieces.size() != 3) {
    throw std::invalid_argument("rpy '" + std::string(*rpy) + "' is not three numbers");
  }
  std::array<double, 3> v{};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::optional<double> x = util::parse_py_float(pieces[i]);
    if (!x) throw std::invalid_argument("rpy '" + std::string(*rpy) + "' is not three numbers");
    v[i] = *x;
  }
  const double cr = std::cos(v[0]), sr = std::sin(v[0]);
  const double cp = std::cos(v[1]), sp = std::sin(v[1]);
  const double cy = std::cos(v[2]), sy = std::sin(v[2]);
  Eigen::Matrix3d rx, ry, rz;
  rx << 1, 0, 0, 0, cr, -sr, 0, sr, cr;
  ry << cp, 0, sp, 0, 1, 0, -sp, 0, cp;
  rz << cy, -sy, 0, sy, cy, 0, 0, 0, 1;
  // With column vectors the rightmost factor acts first, so reordering these generally changes the
  // result once two or more angles are non-zero.
  return rz * ry * rx;
}

JointBases joint_bases_of(const std::vector<std::string>& joints) {
  JointBases bases;
  bases.reserve(joints.size());
  for (const std::string& joint : joints) bases.emplace_back(joint, joint_base_side(joint));
  return bases;
}

}  // namespace vantorel::exporters
