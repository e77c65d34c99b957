/*
 * Cross-checks the files of a MoveIt package against the URDF they were written for. The URDF is
 * parsed first and reduced to sets of names; the SRDF is then checked against those sets and
 * yields the group names, which the YAML check needs in turn. The launch scripts come last and
 * depend on neither. A disagreement is added as a line to one shared problem list and checking
 * goes on, so a single call can report many.
 */
#include "test_support/moveit_check.h"

#include <urdf_parser/urdf_parser.h>

#include <set>

#include "test_support/python_check.h"
#include "test_support/yaml_check.h"
#include "vantorel/util/files.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::test_support {
namespace {

namespace fs = std::filesystem;

// The URDF reduced to what the checks look up: its name and the names of its links and joints. The
// movable set is a subset of the joints.
struct Model {
  std::string name;
  std::set<std::string> links;
  std::set<std::string> joints;
  std::set<std::string> movable;
};

// Gives a visible placeholder for an absent attribute, so the problem line shows what was not
// there. The placeholder is static because the function returns a reference.
const std::string& attr(const xml::Element& e, const char* name) {
  static const std::string none = "<absent>";
  const std::string* value = e.get(name);
  return value ? *value : none;
}

// The SRDF against the model: names, groups, poses, end effectors, pairs,
// passive joints.
void check_srdf(const fs::path& srdf, const Model& model, MoveItPackageFacts& facts) {
  auto& problems = facts.problems;
  const xml::Element root = xml::parse(util::read_text_file(srdf));
  facts.srdf_robot = attr(root, "name");
  if (root.tag != "robot") problems.push_back("SRDF root is <" + root.tag + ">");
  if (facts.srdf_robot != model.name)
    problems.push_back("SRDF robot '" + facts.srdf_robot + "' is not the URDF's '" + model.name + "'");
  // Reports a name that is not in the given set; `what` only words the message.
  const auto need = [&](const std::set<std::string>& names, const std::string& name, const std::string& what) {
    if (!names.count(name)) problems.push_back("SRDF names " + what + " '" + name + "' the URDF lacks");
  };
  // Groups are gathered in a pass of their own, so a group_state or end_effector may stand before
  // the group it refers to.
  std::set<std::string> groups;
  for (const auto& e : root.children) {
    if (e.tag != "group") continue;
    groups.insert(attr(e, "name"));
    facts.groups.push_back(attr(e, "name"));
    // Every child of a group is taken for a joint entry, so a member of another kind is reported
    // unless its name is that of a movable joint.
    for (const auto& j : e.children) need(model.movable, attr(j, "name"), "movable joint");
  }
  for (const auto& e : root.children) {
    if (e.tag == "group_state") {
      need(groups, attr(e, "group"), "group");
      // A pose is looked up among all joints, fixed ones included, while group members and passive
      // joints must be movable.
      for (const auto& j : e.children) need(model.joints, attr(j, "name"), "joint");
    } else if (e.tag == "end_effector") {
      need(groups, attr(e, "group"), "group");
      need(model.links, attr(e, "parent_link"), "link");
      facts.end_effectors.push_back(attr(e, "group") + " -> " + attr(e, "parent_link"));
    } else if (e.tag == "passive_joint") {
      need(model.movable, attr(e, "name"), "passive joint");
      facts.passive_joints.push_back(attr(e, "name"));
    } else if (e.tag == "disable_collisions") {
      need(model.links, attr(e, "link1"), "link");
      need(model.links, attr(e, "link2"), "link");
      ++facts.disabled_pairs;
    }
  }
}

// A YAML number that must read as a double.
void need_float(const YAML::Node& node, const std::string& where, std::vector<std::string>& problems) {
  if (yaml_type(node) != "float") problems.push_back(where + " is " + yaml_type(node) + ", not a double");
}

void check_yaml(const fs::path& config, const Model& model, const std::vector<std::string>& groups,
                std::vector<std::string>& problems) {
  const auto joint_known = [&](const std::string& name, const std::string& file) {
    if (!model.joints.count(name)) problems.push_back(file + " names joint '" + name + "' the URDF lacks");
  };
  // yaml-cpp throws when a value that is not there is converted with as<>(), so an absent key in
  // these files can end the whole check; the caller turns that into a problem line.
  const YAML::Node limits = load_yaml_file(config / "joint_limits.yaml")["joint_limits"];
  for (const auto& entry : limits) {
    const std::string name = entry.first.as<std::string>();
    joint_known(name, "joint_limits.yaml");
    for (const char* key : {"max_velocity", "max_acceleration", "max_effort"})
      need_float(entry.second[key], name + "." + key, problems);
    // The two position bounds are required only where the entry says it has them; a joint without
    // position limits may omit both.
    if (entry.second["has_position_limits"].as<bool>()) {
      need_float(entry.second["min_position"], name + ".min_position", problems);
      need_float(entry.second["max_position"], name + ".max_position", problems);
    }
  }
  const YAML::Node moveit = load_yaml_file(config / "moveit_controllers.yaml")["moveit_simple_controller_manager"];
  const YAML::Node ros2 = load_yaml_file(config / "ros2_controllers.yaml");
  for (const auto& controller : moveit["controller_names"]) {
    const std::string name = controller.as<std::string>();
    for (const auto& j : moveit[name]["joints"]) joint_known(j.as<std::string>(), "moveit_controllers.yaml");
    // A controller that MoveIt is told to use must also be declared to the ROS 2 controller
    // manager under the same name, and the joints listed on both sides must exist in the URDF.
    if (!ros2["controller_manager"]["ros__parameters"][name])
      problems.push_back(name + " is not spawned by ros2_controllers.yaml");
    for (const auto& j : ros2[name]["ros__parameters"]["joints"])
      joint_known(j.as<std::string>(), "ros2_controllers.yaml");
  }
  // A set for lookups; the vector keeps the SRDF's order for the loop over planner settings below.
  const std::set<std::string> group_set(groups.begin(), groups.end());
  for (const auto& entry : load_yaml_file(config / "kinematics.yaml")) {
    if (!group_set.count(entry.first.as<std::string>()))
      problems.push_back("kinematics.yaml has no SRDF group " + entry.first.as<std::string>());
  }
  const YAML::Node ompl = load_yaml_file(config / "ompl_planning.yaml");
  for (const auto& group : groups) {
    if (ompl[group]["default_planner_config"].as<std::string>() != "RRTConnectkConfigDefault")
      problems.push_back("ompl_planning.yaml: " + group);
  }
  need_float(load_yaml_file(config / "pilz_cartesian_limits.yaml")["cartesian_limits"]["max_trans_dec"],
             "max_trans_dec", problems);
  // The RViz configuration is read as YAML too; its fixed frame has to be a link, since the names
  // of the URDF's links are the frames known here.
  const std::string frame =
      load_yaml_file(config / "moveit.rviz")["Visualization Manager"]["Global Options"]["Fixed Frame"]
          .as<std::string>();
  if (!model.links.count(frame)) problems.push_back("moveit.rviz fixed frame '" + frame + "' is no URDF link");
}

}  // namespace

MoveItPackageFacts check_moveit_package(const fs::path& package_dir, const std::string& robot_name,
                                        const fs::path& urdf) {
  MoveItPackageFacts facts;
  const fs::path config = package_dir / "config";
  // An empty path selects the copy inside the package; a path given by the caller replaces it for
  // all the checks.
  const fs::path description = urdf.empty() ? config / (robot_name + ".urdf") : urdf;
  const auto parsed = urdf::parseURDF(util::read_text_file(description));
  if (!parsed) {
    // Without a model there are no names to check against, so this is the only problem returned
    // and the scripts are not looked at.
    facts.problems.push_back("urdfdom could not parse " + description.string());
    return facts;
  }
  Model model;
  model.name = parsed->getName();
  for (const auto& [name, link] : parsed->links_) model.links.insert(name);
  for (const auto& [name, joint] : parsed->joints_) {
    model.joints.insert(name);
    // Any type but fixed counts as movable, continuous joints among them.
    if (joint->type != urdf::Joint::FIXED) model.movable.insert(name);
  }
  // check_srdf has to run first, because it fills facts.groups for check_yaml. An exception from
  // either becomes one problem line, and the problems found before it are kept; one from
  // check_srdf also skips the YAML files.
  try {
    check_srdf(config / (robot_name + ".srdf"), model, facts);
    check_yaml(config, model, facts.groups, facts.problems);
  } catch (const std::exception& e) {
    facts.problems.push_back(std::string("reading failed: ") + e.what());
  }
  // The folder's own name is the package name, so package_dir must not end in a slash: filename()
  // would then be empty.
  const std::string pkg = package_dir.filename().string();
  // This loop stands outside the try block, so an exception from python_check reaches the caller
  // and is not recorded as a problem.
  for (const char* script : {"demo", "move_group", "moveit_rviz", "rsp", "spawn_controllers", "warehouse_db"}) {
    const auto python = python_check(package_dir / "launch" / (std::string(script) + ".launch.py"));
    if (!python.error.empty()) facts.problems.push_back(std::string(script) + ": " + python.error);
    if (!python.has_string(robot_name) || !python.has_string(pkg)) {
      facts.problems.push_back(std::string(script) + " does not name '" + robot_name + "' and '" + pkg + "'");
    }
  }
  return facts;
}

}  // namespace vantorel::test_support
