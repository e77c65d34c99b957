#include "vantorel/assemble/build_robot.h"

#include <map>
#include <set>
#include <stdexcept>

#include "vantorel/assemble/anchoring.h"
#include "vantorel/assemble/chains.h"
#include "vantorel/assemble/frames.h"
#include "vantorel/assemble/link_geometry.h"

namespace vantorel::assemble {

namespace fs = std::filesystem;
using models::JointKind;
using models::JointPrediction;

LinkNames::LinkNames(const std::vector<models::AssemblyPart>& parts) {
  std::set<std::string> names;
  for (const auto& part : parts) names.insert(part.mesh.name);
  if (!names.contains(std::string(kWorldLink))) return;
  world_part_ = std::string(kWorldPartName);
  for (int i = 2; names.contains(*world_part_); ++i) world_part_ = std::string(kWorldPartName) + "_" + std::to_string(i);
}

std::string LinkNames::operator()(const std::string& name) const {
  return world_part_ && name == kWorldLink ? *world_part_ : name;
}

namespace {

std::string in_quotes(const std::string& name) { return "'" + name + "'"; }

struct JointTable {
  std::map<std::string, JointPrediction> joint_by_child;
  std::map<std::string, std::vector<std::string>> children;
};

void warn(const BuildOptions& options, std::string text) {
  if (options.warnings) options.warnings->push_back("[WARNING] " + std::move(text));
}

// Steps 3 and 4: the first joint for each child, on link names.
JointTable clean_joints(const std::vector<JointPrediction>& joints, const std::set<std::string>& parts,
                        const LinkNames& link_name, const BuildOptions& options) {
  JointTable table;
  for (const JointPrediction& given : joints) {
    JointPrediction joint = given;
    joint.parent = link_name(joint.parent);
    joint.child = link_name(joint.child);
    if (joint.mimic) joint.mimic->first = link_name(joint.mimic->first);
    if (!parts.contains(joint.parent) || !parts.contains(joint.child) || joint.parent == joint.child) continue;
    // A declared closed chain reaches here whole; the joint that closes it
    // would otherwise vanish from the tree without a word.
    if (const auto held = table.joint_by_child.find(joint.child); held != table.joint_by_child.end()) {
      warn(options, "joint " + in_quotes(joint.parent) + " -> " + in_quotes(joint.child) + " is dropped: " +
                        in_quotes(joint.child) + " already hangs from " + in_quotes(held->second.parent) +
                        " (a closed loop, which a URDF tree cannot hold)");
      continue;
    }
    table.children[joint.parent].push_back(joint.child);
    table.joint_by_child.emplace(joint.child, std::move(joint));
  }
  return table;
}

// The links to build: each link's part, the joint that reaches it, its
// frame, and the build order from the root.
struct Plan {
  std::map<std::string, models::PartMesh*> part_by_name;
  std::map<std::string, JointPrediction> joint_by_child;
  std::string root_name;
  Frames frames;
};

// The first part that no kept joint reaches, else the first part.
std::string choose_root(const std::vector<models::AssemblyPart>& parts, const Plan& plan, const LinkNames& link_name,
                        const BuildOptions& options) {
  for (const auto& part : parts) {
    const std::string name = link_name(part.mesh.name);
    if (!plan.joint_by_child.contains(name)) return name;
  }
  const std::string root = link_name(parts.front().mesh.name);
  warn(options, "joint " + in_quotes(plan.joint_by_child.at(root).parent) + " -> " + in_quotes(root) +
                    " is dropped: every part is some joint's child, so " + in_quotes(root) + " became the root");
  return root;
}

Plan plan_links(std::vector<models::AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                const LinkNames& link_name, const BuildOptions& options) {
  Plan plan;
  // A later part of a name replaces an earlier one.
  for (auto& part : parts) {
    const std::string name = link_name(part.mesh.name);
    if (plan.part_by_name.contains(name)) {
      warn(options, "two parts are named " + in_quotes(name) + "; the link carries the last one");
    }
    plan.part_by_name[name] = &part.mesh;
  }
  std::set<std::string> part_names;
  for (const auto& [name, part] : plan.part_by_name) part_names.insert(name);
  JointTable table = clean_joints(joints, part_names, link_name, options);
  plan.joint_by_child = std::move(table.joint_by_child);
  plan.root_name = choose_root(parts, plan, link_name, options);
  plan.frames = compute_frames(plan.root_name, table.children, plan.joint_by_child,
                               options.root_origin.value_or(Vec3::Zero()));

  // Whatever the root does not reach is welded to it at the root's frame,
  // a branch by its top part: the joints below the top are the input's as
  // much as any the root reaches, and stay.
  std::vector<std::string> links;
  for (const auto& part : parts) links.push_back(link_name(part.mesh.name));
  JointPrediction fallback{.parent = "", .child = "", .kind = JointKind::FIXED};
  fallback.source = std::string(kFallbackSource);
  for (const BranchWeld& weld : weld_unreached(links, table.children, plan.joint_by_child, plan.frames, fallback)) {
    if (weld.dropped) {
      warn(options, "joint " + in_quotes(weld.dropped->parent) + " -> " + in_quotes(weld.top) +
                        " is dropped: it closes a loop of joints that never reaches the root");
    }
    warn(options, "part " + in_quotes(weld.top) + " is not reached from the root " + in_quotes(plan.root_name) +
                      " by any joint; it is welded to the root");
  }
  return plan;
}

// One part's link, or its chain for a ball, planar or screw joint.
void add_part_link(engine::RobotBuilder& builder, const Plan& plan, const std::string& name, bool anchor,
                   const GeometryStep& geometry) {
  models::PartMesh& part = *plan.part_by_name.at(name);
  const Vec3& fo = plan.frames.frame.at(name);
  if (name == plan.root_name) {
    LinkBuilder lb = anchor ? builder.link(name, std::string(kWorldLink)) : builder.link(name);
    geometry(lb, part, name, fo);
    if (anchor) {
      lb.fixed({.xyz = fo, .name = joint_name(name)});
      lb.commit();
    } else {
      lb.root();
    }
    return;
  }
  const JointPrediction& joint = plan.joint_by_child.at(name);
  const Vec3 local_origin = sub(fo, plan.frames.frame.at(joint.parent));
  const AddGeometry add_geometry = [&](LinkBuilder& lb) { geometry(lb, part, name, fo); };
  switch (joint.kind) {
    case JointKind::SPHERICAL:
      build_spherical_chain(builder, joint, local_origin, add_geometry);
      break;
    case JointKind::PLANAR:
      build_planar_chain(builder, joint, local_origin, add_geometry);
      break;
    case JointKind::SCREW:
      build_screw_chain(builder, joint, local_origin, add_geometry);
      break;
    default: {
      LinkBuilder lb = builder.link(name, joint.parent);
      add_geometry(lb);
      apply_joint(lb, joint, local_origin);
      lb.commit();
    }
  }
}

void add_ports(engine::RobotBuilder& builder, const Plan& plan, const LinkNames& link_name,
               const std::vector<models::PortFrame>& ports) {
  for (const models::PortFrame& port : ports) {
    const std::string parent = link_name(port.parent);
    if (!plan.part_by_name.contains(parent)) continue;
    LinkBuilder lb = builder.link(port.name, parent);
    add_tiny_inertial(lb);
    lb.fixed({.xyz = sub(port.xyz, plan.frames.frame.at(parent)), .rpy = port.rpy, .name = joint_name(port.name)});
    lb.commit();
  }
}

}  // namespace

std::string root_link(const std::vector<models::AssemblyPart>& parts, const std::vector<JointPrediction>& joints) {
  if (parts.empty()) throw std::invalid_argument("root_link needs at least one part, got none");
  const LinkNames link_name(parts);
  std::set<std::string> part_names;
  for (const auto& part : parts) part_names.insert(link_name(part.mesh.name));
  const JointTable table = clean_joints(joints, part_names, link_name, BuildOptions{});
  for (const auto& part : parts) {
    const std::string name = link_name(part.mesh.name);
    if (!table.joint_by_child.contains(name)) return name;
  }
  return link_name(parts.front().mesh.name);
}

engine::RobotBuilder build_robot(const std::string& robot_name, std::vector<models::AssemblyPart>& parts,
                                 const std::vector<JointPrediction>& joints, const fs::path& mesh_dir,
                                 const BuildOptions& options, const Services& services) {
  fs::create_directories(mesh_dir);
  if (parts.empty()) throw std::invalid_argument("build_robot needs at least one part, got none");

  const LinkNames link_name(parts);
  if (link_name.world_part()) {
    warn(options, "part 'world' is renamed " + in_quotes(*link_name.world_part()) +
                      ": \"world\" names the link a fixed base is welded to");
  }
  const Plan plan = plan_links(parts, joints, link_name, options);

  // The classification sees the caller's joints, not the cleaned table.
  const bool anchor = options.static_base.has_value()
                          ? *options.static_base
                          : should_anchor_to_world(parts, joints, options.robot_class, services);

  engine::RobotBuilder builder(robot_name);
  if (anchor) {
    // The world link stands for the ground, not a body: no inertial, which
    // KDL refuses on a root and simulators would add to nothing.
    LinkBuilder world = builder.link(std::string(kWorldLink));
    world.root();
  }
  GeometryStep geometry(mesh_dir, options.visual_simplify, options.inertia_warnings, services);
  std::vector<std::string> link_names;
  link_names.reserve(parts.size());
  for (const auto& part : parts) link_names.push_back(link_name(part.mesh.name));
  geometry.set_link_names(link_names);
  // Every link's files and mass properties side by side; the links are then
  // built in tree order from what was made.
  std::vector<std::pair<models::PartMesh*, std::string>> links;
  links.reserve(plan.frames.order.size());
  for (const std::string& name : plan.frames.order) links.emplace_back(plan.part_by_name.at(name), name);
  geometry.prepare(links);
  for (const std::string& name : plan.frames.order) add_part_link(builder, plan, name, anchor, geometry);
  add_ports(builder, plan, link_name, options.ports);

  fix_continuous_zero_limits(builder);
  if (services.gravity_holding_dynamics) services.gravity_holding_dynamics(builder, options.up);
  return builder;
}

std::size_t urdf_joints_of(models::JointKind kind) {
  switch (kind) {
    case models::JointKind::SPHERICAL:
    case models::JointKind::PLANAR: return 3;
    case models::JointKind::SCREW: return 2;
    default: return 1;
  }
}

}  // namespace vantorel::assemble
