// The structural group of the audit. Absent names are values of their own
// (nullopt), distinct from the empty name and shown as "None"; they sort
// before every present name.

#include <cmath>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vantorel/ros2/doctor/audit.h"
#include "vantorel/ros2/doctor/number.h"
#include "vantorel/ros2/doctor/tree.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::doctor {
namespace {

using Name = std::optional<std::string>;

// The result is for display alone: an absent name and one spelled "None" read the same here, so
// comparisons are made on Name.
std::string shown(const Name& name) { return name ? *name : "None"; }

// Python's list notation of names: "['a', 'b']", an absent name as None.
std::string name_list(const std::vector<Name>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    // Present names are quoted and the absent one is not, which keeps a link really called 'None'
    // distinct from a nameless one in lists.
    out += names[i] ? util::py_repr_str(*names[i]) : "None";
  }
  return out + "]";
}

Finding structural(std::string severity, std::string code, Name target, std::string message) {
  return {std::move(severity), "structural", std::move(code), std::move(target), std::move(message)};
}

// The result is absent both when the joint lacks the element and when the element lacks its link
// attribute; callers treat the two alike.
Name reference(const xml::Element& joint, std::string_view tag) {
  const xml::Element* e = joint.find(tag);
  return e == nullptr ? std::nullopt : attribute(*e, "link");
}

// Reports every occurrence after the first, in document order: three links named "a" give two
// findings. Absent names equal each other, so a second nameless joint is a duplicate too.
void check_duplicates(const std::vector<Name>& names, const char* kind, const char* code,
                      std::vector<Finding>& out) {
  std::set<Name> seen;
  for (const Name& name : names) {
    if (!seen.insert(name).second) {
      out.push_back(structural("error", code, name, std::string("duplicate ") + kind + " name '" + shown(name) + "'"));
    }
  }
}

void check_axis_and_limits(const xml::Element& joint, std::vector<Finding>& out) {
  const std::string jname = label(joint);
  // A joint without a type is taken as fixed, so neither the axis nor the limit check applies to
  // it.
  const std::string jtype = attribute_or(joint, "type", "fixed");
  if (is_movable_type(jtype)) {
    if (const xml::Element* axis = joint.find("axis")) {
      std::vector<double> values;
      // An axis element without xyz reads as "1 0 0" and passes. Splitting is on whitespace, so
      // "0,0,0" is a single piece that is no number, and the axis goes unjudged.
      for (std::string_view piece : util::py_split(attribute_or(*axis, "xyz", "1 0 0"))) {
        const std::optional<double> v = read_number(piece);
        if (!v) {
          // Emptying the list fails the size test below. Without it, "0 0 0 x" would leave three
          // zeros behind and be reported as a zero axis.
          values.clear();
          break;
        }
        values.push_back(*v);
      }
      // Each component must be strictly below the tolerance. A NaN component compares false and so
      // is not called zero here.
      if (values.size() == 3 && std::abs(values[0]) < ZERO_AXIS_TOLERANCE && std::abs(values[1]) < ZERO_AXIS_TOLERANCE &&
          std::abs(values[2]) < ZERO_AXIS_TOLERANCE) {
        out.push_back(structural("error", "zero_axis", jname,
                                 "joint '" + jname + "' (" + jtype + ") has a zero-length axis"));
      }
    }
  }
  // Continuous joints leave here: their axis has been checked, but they need no limit element.
  if (jtype != "revolute" && jtype != "prismatic") return;
  const xml::Element* limit = joint.find("limit");
  if (limit == nullptr) {
    out.push_back(structural("error", std::string(MISSING_LIMIT_CODE), jname,
                             "joint '" + jname + "' (" + jtype + ") has no <limit> element"));
    return;
  }
  std::optional<double> lower = read_number(attribute_or(*limit, "lower", "0"));
  std::optional<double> upper = read_number(attribute_or(*limit, "upper", "0"));
  // One unreadable bound discards both. With lower='x' and upper='-1', zeroing only the lower
  // would give 0 > -1 and a false inverted_limit; as 0 and 0 the pair passes.
  if (!lower || !upper) lower = upper = 0.0;
  if (*lower > *upper) {
    out.push_back(structural("error", "inverted_limit", jname,
                             "joint '" + jname + "' has lower (" + number_text(*lower) + ") > upper (" +
                                 number_text(*upper) + ")"));
  }
  // Missing and unreadable values both become 0, so velocity='abc' is reported below as 0.0.
  const double effort = number_or_zero(attribute_or(*limit, "effort", "0"));
  const double velocity = number_or_zero(attribute_or(*limit, "velocity", "0"));
  if (effort <= 0) {
    out.push_back(structural("warning", "zero_effort", jname,
                             "joint '" + jname + "' has effort <= 0 (" + number_text(effort) + ")"));
  }
  if (velocity <= 0) {
    out.push_back(structural("warning", "zero_velocity", jname,
                             "joint '" + jname + "' has velocity <= 0 (" + number_text(velocity) + ")"));
  }
}

}  // namespace

// Findings come out in a fixed order: document element, duplicates, dangling references, roots,
// multiple parents, loops, orphans, mimics, then axes and limits. The tests compare whole lists,
// so moving a block changes the result. A finding never stops the later checks.
std::vector<Finding> audit_structure(const xml::Element& root) {
  std::vector<Finding> out;
  const std::vector<const xml::Element*> links = children(root, "link");
  const std::vector<const xml::Element*> joints = children(root, "joint");
  if (root.tag != "robot") {
    out.push_back(structural("error", std::string(NOT_A_ROBOT_CODE), std::string(ROBOT_TARGET),
                             "the document element is <" + root.tag + ">, not <robot>: this is no URDF"));
  } else if (links.empty()) {
    out.push_back(structural("error", std::string(NO_LINKS_CODE), std::string(ROBOT_TARGET),
                             "the robot has no <link>: URDF readers refuse it"));
  }
  std::vector<Name> link_names, joint_names;
  for (const xml::Element* l : links) link_names.push_back(attribute(*l, "name"));
  for (const xml::Element* j : joints) joint_names.push_back(attribute(*j, "name"));

  check_duplicates(link_names, "link", "duplicate_link", out);
  check_duplicates(joint_names, "joint", "duplicate_joint", out);

  // The set merges duplicate names and sorts them, so findings made by walking it come in name
  // order and not in document order.
  const std::set<Name> link_set(link_names.begin(), link_names.end());
  std::set<Name> parents, child_links;
  std::map<Name, std::vector<Name>> parent_joints, hung;
  std::vector<Name> hung_from_nothing;  // children of a joint whose parent is no link
  for (const xml::Element* j : joints) {
    const std::string jname = label(*j);
    const Name parent = reference(*j, "parent");
    const Name child = reference(*j, "child");
    // The test for absence is needed besides the lookup: a nameless link puts an absent name into
    // link_set, and a joint without a parent would otherwise match it.
    if (!parent || !link_set.contains(parent)) {
      out.push_back(structural("error", "dangling_parent", jname,
                               "joint '" + jname + "' references nonexistent parent link '" + shown(parent) + "'"));
    }
    if (!child || !link_set.contains(child)) {
      out.push_back(structural("error", "dangling_child", jname,
                               "joint '" + jname + "' references nonexistent child link '" + shown(child) + "'"));
    }
    if (parent && !parent->empty()) parents.insert(parent);
    if (child && !child->empty()) child_links.insert(child);
    // The raw attribute is kept rather than the label, so nameless and empty-named joints stay
    // distinct in the multiple_parents message.
    if (child && link_set.contains(child)) parent_joints[child].push_back(attribute(*j, "name"));
    // Only joints with both ends present become edges, so the walk below never visits a link that
    // does not exist.
    if (parent && child && link_set.contains(parent) && link_set.contains(child)) hung[parent].push_back(child);
    if (child && link_set.contains(child) && (!parent || !link_set.contains(parent))) hung_from_nothing.push_back(child);
  }

  std::vector<Name> roots;
  // A link whose joint names a missing parent is still in child_links, so it is not a root;
  // hung_from_nothing carries it into the walk instead.
  for (const Name& name : link_set) {
    if (!child_links.contains(name)) roots.push_back(name);
  }
  if (roots.size() > 1) {
    std::string target;
    for (std::size_t i = 0; i < roots.size(); ++i) target += (i > 0 ? ", " : "") + shown(roots[i]);
    out.push_back(structural("warning", "multiple_roots", target,
                             "disconnected tree / multiple roots: " + name_list(roots)));
  } else if (roots.empty() && !link_names.empty()) {
    out.push_back(structural("error", "no_root", std::string(ROBOT_TARGET),
                             "no root link found (every link has a parent -- a cycle)"));
  }

  // A link hung from two joints closes a loop no tree holds: every URDF
  // reader refuses it (MuJoCo: "body has multiple parents").
  for (const auto& [link, joints_above] : parent_joints) {
    // Joints are counted, not distinct parents: two joints from the same parent to the same child
    // are also a closed loop.
    if (joints_above.size() < 2) continue;
    out.push_back(structural("error", "multiple_parents", link,
                             "link '" + shown(link) + "' is the child of " + std::to_string(joints_above.size()) +
                                 " joints " + name_list(joints_above) + " -- a closed loop"));
  }
  // A cycle beside a root: links whose chain of parents never reaches one.
  // With no root at all the cycle is told above. A chain that ends at a
  // missing link is told as that joint's dangling parent: what hangs below
  // it lies on no cycle, so the walk starts there too.
  if (!roots.empty()) {
    std::set<Name> reached(roots.begin(), roots.end());
    reached.insert(hung_from_nothing.begin(), hung_from_nothing.end());
    std::deque<Name> todo(reached.begin(), reached.end());
    while (!todo.empty()) {
      const Name link = todo.front();
      todo.pop_front();
      for (const Name& child : hung[link]) {
        // A link is queued only when first reached, which ends the walk even if a cycle hangs
        // below a root.
        if (reached.insert(child).second) todo.push_back(child);
      }
    }
    std::vector<Name> cut_off;
    // What remains is the cycle and whatever hangs from it. With root r and a->b->c->a, only r is
    // reached, and a, b and c are listed.
    for (const Name& name : link_set) {
      if (!reached.contains(name)) cut_off.push_back(name);
    }
    if (!cut_off.empty()) {
      out.push_back(structural("error", "kinematic_loop", std::string(ROBOT_TARGET),
                               "links " + name_list(cut_off) + " hang from a cycle no root reaches"));
    }
  }

  // A lone link needs no joint, so it is not an orphan.
  if (links.size() > 1) {
    for (const Name& name : link_set) {
      if (!child_links.contains(name) && !parents.contains(name)) {
        out.push_back(structural("warning", "orphan_link", name,
                                 "link '" + shown(name) + "' is not connected to any joint"));
      }
    }
  }

  // The set holds all joints, including the one that mimics, so a joint naming itself is accepted
  // here.
  const std::set<Name> mimic_targets(joint_names.begin(), joint_names.end());
  for (const xml::Element* j : joints) {
    const xml::Element* mimic = j->find("mimic");
    if (mimic == nullptr) continue;
    const Name ref = attribute(*mimic, "joint");
    if (!mimic_targets.contains(ref)) {
      const std::string jname = label(*j);
      out.push_back(structural("error", "bad_mimic_ref", jname,
                               "joint '" + jname + "' mimics nonexistent joint '" + shown(ref) + "'"));
    }
  }

  for (const xml::Element* j : joints) check_axis_and_limits(*j, out);
  return out;
}

}  // namespace vantorel::ros2::doctor
