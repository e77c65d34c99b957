/*
 * Builds a model of links and joints from a URDF file and computes where the links stand.
 * read_urdf_model keeps document order, and that order decides which link is the root and which
 * joint wins when several share a child. Both link_transforms overloads go through place_links and
 * differ only in the motion they pass: none for the rest pose, or a turn or slide by the values
 * from resolved_positions. Frames are computed anew on each call, so nothing goes stale when the
 * model is edited.
 */
#include "vantorel/corpus/urdf_model.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include <Eigen/Geometry>

#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/corpus/values.h"
#include "vantorel/util/pytext.h"

namespace vantorel::corpus {
namespace {

// A missing element is treated like a missing attribute. The indexing is unchecked and relies on
// floats returning at least three values when asked for 3.
Triple triple_of(const xml::Element* element, std::string_view name) {
  const std::vector<double> v = floats(element != nullptr ? element->get(name) : nullptr, 3);
  return {v[0], v[1], v[2]};
}

}  // namespace

Eigen::Matrix4d origin_matrix(const Triple& xyz, const Triple& rpy) {
  Eigen::Matrix4d out = Eigen::Matrix4d::Identity();
  // The rightmost factor acts first, so roll is applied before pitch and yaw. With rpy (0, 0,
  // pi/2) and xyz (1, 0, 0), the point (1, 0, 0) turns to (0, 1, 0) and then moves to (1, 1, 0).
  out.topLeftCorner<3, 3>() = (Eigen::AngleAxisd(rpy[2], Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(rpy[1], Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(rpy[0], Eigen::Vector3d::UnitX()))
                                  .toRotationMatrix();
  out.topRightCorner<3, 1>() = Eigen::Vector3d(xyz[0], xyz[1], xyz[2]);
  return out;
}

Visual read_visual(const xml::Element& node) {
  Visual visual;
  if (const std::string* name = node.get("name")) visual.name = *name;
  if (const xml::Element* origin = node.find("origin")) {
    visual.origin = origin_matrix(triple_of(origin, "xyz"), triple_of(origin, "rpy"));
  }
  visual.geometry = parse_geometry(node);
  const xml::Element* geometry = node.find("geometry");
  const xml::Element* mesh_element = geometry != nullptr ? geometry->find("mesh") : nullptr;
  const std::string* scale = mesh_element != nullptr ? mesh_element->get("scale") : nullptr;
  // A blank scale attribute counts as none and leaves mesh_scale unset.
  if (scale != nullptr && !util::py_split(*scale).empty()) {
    // One factor scales uniformly, as the mesh library's apply_scale does.
    visual.mesh_scale = util::py_split(*scale).size() == 1 ? floats(scale, 1, 1.0) : floats(scale, 3, 1.0);
  }
  return visual;
}

// The pointer refers into links, so it is good only until that vector changes or the model goes
// away.
const UrdfLink* UrdfModel::root() const {
  std::set<std::string> children;
  for (const Joint& joint : joints) children.insert(joint.child);
  const auto found = std::find_if(links.begin(), links.end(),
                                  [&](const UrdfLink& link) { return !children.contains(link.name); });
  return found == links.end() ? nullptr : &*found;
}

namespace {

// The links' frames, each joint's own motion (in its joint frame) given by
// `motion`.
std::map<std::string, Eigen::Matrix4d> place_links(const UrdfModel& model,
                                                   const std::function<Eigen::Matrix4d(const Joint&)>& motion) {
  const std::vector<Joint>& joints = model.joints;
  std::map<std::string, std::size_t> joint_of_child;
  // emplace keeps the entry already there, so the first declared joint onto a child wins.
  for (std::size_t i = 0; i < joints.size(); ++i) joint_of_child.emplace(joints[i].child, i);
  std::map<std::string, Eigen::Matrix4d> out;
  // Without a root nothing is placed at the start, and each climb below ends either detached or in
  // a cycle error.
  if (const UrdfLink* base = model.root()) out.emplace(base->name, Eigen::Matrix4d::Identity());
  // Links known to hang from nothing placed: their climbs end early.
  std::set<std::string> detached;
  for (const UrdfLink& link : model.links) {
    // Climb to a placed link, then place the chain on the way back down.
    std::vector<std::size_t> chain;
    std::set<std::string> seen;
    std::string at = link.name;
    bool placed = out.contains(at);
    while (!placed && !detached.contains(at)) {
      // seen covers this climb only. With a hanging from b and b from a, the climb from a visits
      // a, then b, then a again, and throws.
      if (!seen.insert(at).second) throw JointCycleError("joint cycle through link '" + at + "'");
      const auto joint = joint_of_child.find(at);
      // No joint leads here and it is not placed: a second root, or a parent name that no joint
      // has as its child.
      if (joint == joint_of_child.end()) break;
      chain.push_back(joint->second);
      at = joints[joint->second].parent;
      placed = out.contains(at);
    }
    if (!placed) {
      // Every name passed on this climb shares its fate, so later climbs can stop at any of them.
      detached.insert(seen.begin(), seen.end());
      continue;
    }
    // The chain was gathered from the link upwards, so it is walked backwards to have each parent
    // placed before its child. For tip on arm on base it holds j2, j1, and j1 places arm first. A
    // link that was already placed has an empty chain.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const Joint& joint = joints[*it];
      // The motion comes last because it acts in the joint's own frame, after the fixed origin.
      out[joint.child] = out.at(joint.parent) * origin_matrix(joint.origin_xyz, joint.origin_rpy) * motion(joint);
    }
  }
  return out;
}

// The joint's unit axis in its own frame: x when none is given or it is zero.
Eigen::Vector3d unit_axis(const Joint& joint) {
  if (!joint.axis) return Eigen::Vector3d::UnitX();
  const Eigen::Vector3d axis((*joint.axis)[0], (*joint.axis)[1], (*joint.axis)[2]);
  const double norm = axis.norm();
  // A NaN or infinite norm also falls back to x, so no bad direction reaches the rotation. An axis
  // of (0, 2, 2) becomes (0, 0.7071, 0.7071).
  return norm > 0.0 && std::isfinite(norm) ? Eigen::Vector3d(axis / norm) : Eigen::Vector3d::UnitX();
}

}  // namespace

std::map<std::string, Eigen::Matrix4d> UrdfModel::link_transforms() const {
  // Mimic offsets play no part here, so a follower with an offset stands differently than under
  // link_transforms with empty positions.
  return place_links(*this, [](const Joint&) { return Eigen::Matrix4d::Identity(); });
}

JointPositions UrdfModel::resolved_positions(const JointPositions& positions) const {
  std::map<std::string, const Joint*> by_name;
  for (const Joint& joint : joints) by_name.emplace(joint.name, &joint);
  JointPositions out;
  for (const Joint& joint : joints) {
    // Follow the mimic chain up to a joint that moves on its own, at most
    // once round every joint (a circle of mimics stops there).
    double scale = 1.0, shift = 0.0;
    const Joint* at = &joint;
    for (std::size_t hops = 0; at->mimic && at->mimic->joint && hops < joints.size(); ++hops) {
      const auto leader = by_name.find(*at->mimic->joint);
      if (leader == by_name.end()) break;
      // The follower's value is always scale * (position of at) + shift. The shift must be updated
      // first, while scale still excludes this hop's multiplier. If a = 2b + 1 and b = 3c + 4,
      // shift goes 1, then 1 + 2 * 4 = 9, scale goes 2, then 6, and a = 6c + 9.
      shift += scale * at->mimic->offset.value_or(0.0);
      scale *= at->mimic->multiplier.value_or(1.0);
      at = leader->second;
    }
    // Looked up under the joint where the climb ended, which is why a value given for a follower
    // itself is ignored.
    const auto given = positions.find(at->name);
    out[joint.name] = scale * (given != positions.end() ? given->second : 0.0) + shift;
  }
  return out;
}

std::map<std::string, Eigen::Matrix4d> UrdfModel::link_transforms(const JointPositions& positions) const {
  const JointPositions resolved = resolved_positions(positions);
  // The lambda holds resolved by reference, which is fine because place_links makes its calls
  // before it returns.
  return place_links(*this, [&](const Joint& joint) {
    Eigen::Matrix4d motion = Eigen::Matrix4d::Identity();
    const auto found = resolved.find(joint.name);
    const double q = found != resolved.end() ? found->second : 0.0;
    // Types not named here, such as fixed, keep the identity whatever position they are given.
    if (joint.type == "revolute" || joint.type == "continuous") {
      motion.topLeftCorner<3, 3>() = Eigen::AngleAxisd(q, unit_axis(joint)).toRotationMatrix();
    } else if (joint.type == "prismatic") {
      motion.topRightCorner<3, 1>() = q * unit_axis(joint);
    }
    return motion;
  });
}

UrdfModel read_urdf_model(const std::filesystem::path& urdf_path) {
  ParsedRobot robot{.name = "", .path = ""};
  const std::optional<UrdfDocument> doc = read_urdf_document(urdf_path, robot);
  // Relies on the reader having set robot.error whenever it returns no document.
  if (!doc) throw std::runtime_error(*robot.error);
  UrdfModel model;
  if (const std::string* name = doc->robot().get("name")) model.name = *name;
  // Only direct children of the robot element are read, and tags other than link and joint are
  // passed over.
  for (const xml::Element& child : doc->robot().children) {
    if (child.tag == "link") {
      UrdfLink link;
      if (const std::string* name = child.get("name")) link.name = *name;
      for (const xml::Element& visual : child.children) {
        if (visual.tag == "visual") link.visuals.push_back(read_visual(visual));
      }
      model.links.push_back(std::move(link));
    } else if (child.tag == "joint") {
      model.joints.push_back(parse_joint(child));
    }
  }
  return model;
}

}  // namespace vantorel::corpus
