/*
 * Draws a robot link by link from one random stream and converts robots to and from JSON.
 * generate_robot makes the base cube, then for each further link picks a parent among the links
 * already made, draws the link and draws the joint that ties it on. These steps share the stream,
 * so what is drawn for one link decides where the next one starts. The JSON readers expect the
 * same keys that the writers emit.
 */
#include "vantorel/synthetic/robot.h"

#include <algorithm>
#include <string>

namespace vantorel::synthetic {
namespace {

// The joint-type population: the movable types followed by "fixed".
constexpr std::array<std::string_view, 4> kJointTypes = {MOVABLE[0], MOVABLE[1], MOVABLE[2], "fixed"};
// Matched by index to kJointTypes: half revolute, 0.15 prismatic, 0.1 continuous, a quarter fixed.
// Reordering one array alone changes the population.
constexpr std::array<double, 4> kJointWeights = {0.5, 0.15, 0.1, 0.25};
constexpr std::array<std::string_view, 2> kShapes = {"box", "cylinder"};

// Draws link i's shape, dims and mass (in this order).
SynthLink draw_link(PyRandom& rng, int i) {
  SynthLink link;
  link.name = "link_" + std::to_string(i);
  link.shape = std::string(kShapes[rng.choice_index(kShapes.size())]);
  if (link.shape == "box") {
    // Named locals fix the draw order x, y, z; as arguments of one function call the order would
    // be unspecified.
    const double x = rng.uniform(0.04, 0.12);
    const double y = rng.uniform(0.03, 0.06);
    const double z = rng.uniform(0.03, 0.06);
    link.dims = {x, y, z};
  } else {
    const double radius = rng.uniform(0.02, 0.05);
    const double length = rng.uniform(0.05, 0.15);
    link.dims = {radius, length};
  }
  link.mass = rng.uniform(0.1, 0.6);
  return link;
}

// Draws the joint of link i onto `parent`: type, axis, origin, limits, effort.
SynthJoint draw_joint(PyRandom& rng, int i, const std::string& parent, const std::string& child) {
  SynthJoint joint;
  joint.name = "j_" + std::to_string(i);
  joint.parent = parent;
  joint.child = child;
  joint.jtype = std::string(kJointTypes[rng.choices_index(kJointWeights)]);
  // Drawn for fixed joints too, although their URDF carries no axis; skipping it would shift the
  // draws that follow.
  joint.axis = AXES[rng.choice_index(AXIS_LETTERS.size())];
  const double ox = rng.uniform(0.05, 0.18);
  const double oy = rng.uniform(-0.05, 0.05);
  const double oz = rng.uniform(0.0, 0.08);
  joint.origin = {ox, oy, oz};
  if (joint.jtype == "revolute" || joint.jtype == "prismatic") {
    const double span = rng.uniform(0.5, 1.5);
    joint.lower = -span;
    joint.upper = span;
  }
  // The test itself costs one draw and a positive effort a second one, so about 70 percent of
  // movable joints are driven and the rest get 0.0. Fixed joints draw nothing here.
  if (is_movable(joint.jtype)) joint.effort = rng.random() > 0.3 ? rng.uniform(1.0, 5.0) : 0.0;
  return joint;
}

}  // namespace

Json to_json(const SynthLink& value) {
  return Json{{"name", value.name}, {"shape", value.shape}, {"dims", value.dims}, {"mass", value.mass}};
}

Json to_json(const SynthJoint& value) {
  return Json{{"name", value.name},     {"parent", value.parent}, {"child", value.child},
              {"jtype", value.jtype},   {"axis", value.axis},     {"origin", value.origin},
              {"lower", value.lower},   {"upper", value.upper},   {"effort", value.effort}};
}

Json to_json(const SynthRobot& value) {
  Json links = Json::array();
  for (const SynthLink& link : value.links) links.push_back(to_json(link));
  Json joints = Json::array();
  for (const SynthJoint& joint : value.joints) joints.push_back(to_json(joint));
  return Json{{"name", value.name}, {"links", std::move(links)}, {"joints", std::move(joints)}};
}

void from_json(const Json& j, SynthLink& value) {
  // at() throws on an absent key, and the members are filled one by one, so a failure partway
  // leaves value partly overwritten.
  j.at("name").get_to(value.name);
  j.at("shape").get_to(value.shape);
  j.at("dims").get_to(value.dims);
  j.at("mass").get_to(value.mass);
}

void from_json(const Json& j, SynthJoint& value) {
  j.at("name").get_to(value.name);
  j.at("parent").get_to(value.parent);
  j.at("child").get_to(value.child);
  j.at("jtype").get_to(value.jtype);
  j.at("axis").get_to(value.axis);
  j.at("origin").get_to(value.origin);
  j.at("lower").get_to(value.lower);
  j.at("upper").get_to(value.upper);
  j.at("effort").get_to(value.effort);
}

void from_json(const Json& j, SynthRobot& value) {
  j.at("name").get_to(value.name);
  // Cleared first so that reading into a used robot replaces its links instead of adding to them.
  value.links.clear();
  for (const Json& link : j.at("links")) value.links.push_back(link.get<SynthLink>());
  value.joints.clear();
  for (const Json& joint : j.at("joints")) value.joints.push_back(joint.get<SynthJoint>());
}

bool is_movable(std::string_view jtype) { return std::find(MOVABLE.begin(), MOVABLE.end(), jtype) != MOVABLE.end(); }

SynthRobot generate_robot(PyRandom& rng, const std::string& name, std::optional<int> n_links) {
  // Absent and 0 both end up as 0 and draw the count, so the dereference is reached only with a
  // value present.
  const std::int64_t count = n_links.value_or(0) == 0 ? rng.randint(3, 8) : *n_links;
  SynthRobot robot{name};
  const double s = rng.uniform(0.1, 0.2);
  robot.links.push_back(SynthLink{"base", "box", {s, s, s}, 1.0});
  std::vector<std::string> tips = {"base"};
  for (int i = 1; i < count; ++i) {
    const double branch = rng.random();
    std::string parent;
    // With base alone the branch draw is spent but no choice is made. Later a value of 0.25 or
    // less picks among all links so far, and that may be the newest one again, so on average fewer
    // than a quarter of the links branch off.
    if (branch > 0.25 || tips.size() == 1) {
      parent = tips.back();
    } else {
      parent = tips[rng.choice_index(tips.size())];
    }
    robot.links.push_back(draw_link(rng, i));
    const std::string child = robot.links.back().name;
    robot.joints.push_back(draw_joint(rng, i, parent, child));
    // Nothing is ever removed, so a link that has children stays eligible as a parent, and each
    // parent is made before its child.
    tips.push_back(child);
  }
  return robot;
}

}  // namespace vantorel::synthetic
