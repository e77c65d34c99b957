#include "test_support/onshape_robot.h"

#include <deque>
#include <set>

#include "test_support/onshape_documents.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/pytext.h"

namespace vantorel::test_support {
namespace {


// A frame at `origin` whose Z axis is `z`.
Eigen::Matrix4d frame_along(const Eigen::Vector3d& origin, const Eigen::Vector3d& z) {
  const Eigen::Vector3d helper = std::abs(z.x()) < 0.9 ? Eigen::Vector3d::UnitX() : Eigen::Vector3d::UnitY();
  const Eigen::Vector3d x = helper.cross(z).normalized();
  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  t.block<3, 1>(0, 0) = x;
  t.block<3, 1>(0, 1) = z.cross(x);
  t.block<3, 1>(0, 2) = z;
  t.block<3, 1>(0, 3) = origin;
  return t;
}

// "/" and "+" as the Onshape client escapes them in a path segment.
std::string escaped_segment(const std::string& id) {
  std::string out;
  for (const char c : id) out += c == '/' ? std::string("%2f") : c == '+' ? std::string("%2b") : std::string(1, c);
  return out;
}

Json quantity(double value, const char* unit) {
  return {{"value", value}, {"expression", util::float_repr(value) + " " + unit}};
}

bool is_movable(const corpus::Joint& joint) {
  return joint.type == "revolute" || joint.type == "continuous" || joint.type == "prismatic";
}

}  // namespace

std::vector<RestJoint> rest_joints(const benchmark::Description& description, const benchmark::RobotSample& sample) {
  const auto poses = description.link_transforms();
  std::set<std::string> with_geometry;
  for (const auto& part : sample.parts) with_geometry.insert(part.mesh.name);
  std::map<std::string, const corpus::Joint*> above;
  for (const corpus::Joint& joint : description.joints) above[joint.child] = &joint;
  std::map<std::string, std::vector<RestJoint>> below;
  std::set<std::string> children;
  for (const auto& part : sample.parts) {
    const std::string& child = part.mesh.name;
    const corpus::Joint* movable = nullptr;
    const corpus::Joint* step = above.contains(child) ? above.at(child) : nullptr;
    for (; step != nullptr; step = above.contains(step->parent) ? above.at(step->parent) : nullptr) {
      if (movable == nullptr && is_movable(*step)) movable = step;
      if (with_geometry.contains(step->parent)) break;
    }
    if (step == nullptr) continue;  // a root
    RestJoint joint{.parent = step->parent, .child = child, .kind = "fixed", .world_axis = std::nullopt, .limits = std::nullopt};
    joint.world_origin = poses.at(child).topRightCorner<3, 1>();
    if (movable != nullptr) {
      const Eigen::Matrix4d& at = poses.at(movable->child);
      const corpus::Triple axis = movable->axis.value_or(corpus::Triple{1.0, 0.0, 0.0});
      const Eigen::Vector3d world_axis = at.topLeftCorner<3, 3>() * Eigen::Vector3d(axis[0], axis[1], axis[2]);
      if (world_axis.norm() > 1e-9) {
        joint.kind = movable->type;
        joint.world_axis = world_axis.normalized();
        joint.world_origin = at.topRightCorner<3, 1>();
        if (movable->limit && movable->limit->lower && movable->limit->upper) {
          joint.limits = std::pair{*movable->limit->lower, *movable->limit->upper};
        }
      }
    }
    children.insert(child);
    below[joint.parent].push_back(joint);
  }
  std::vector<RestJoint> out;
  for (const auto& part : sample.parts) {
    if (children.contains(part.mesh.name)) continue;
    std::deque<std::string> queue = {part.mesh.name};
    for (; !queue.empty(); queue.pop_front()) {
      for (const RestJoint& joint : below[queue.front()]) {
        out.push_back(joint);
        queue.push_back(joint.child);
      }
    }
  }
  return out;
}

std::string OnshapeRobotDocument::url(const std::string& base, bool full) const {
  std::string out = base + "/documents/" + document_id;
  if (full) out += "/w/" + workspace_id + "/e/" + element_id;
  return out;
}

OnshapeRobotDocument onshape_robot_document(const benchmark::Description& description,
                                            const benchmark::RobotSample& sample,
                                            const std::map<std::string, double>& masses) {
  OnshapeRobotDocument doc;
  doc.document_id = "D0c" + std::to_string(sample.parts.size()) + "x" + std::to_string(sample.gt_joints.size());
  const auto poses = description.link_transforms();
  const std::vector<RestJoint> joints = rest_joints(description, sample);
  // Instances roots first, then as the joints reach them.
  std::vector<std::string> order;
  std::set<std::string> children;
  for (const RestJoint& j : joints) children.insert(j.child);
  for (const auto& part : sample.parts) {
    if (!children.contains(part.mesh.name)) order.push_back(part.mesh.name);
  }
  for (const RestJoint& j : joints) order.push_back(j.child);
  std::map<std::string, std::string> instance_of;
  OnshapeDocumentBuilder builder;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string& link = order[i];
    const std::string id = "I" + std::to_string(i);
    instance_of[link] = id;
    // Part ids with "+" and "/" travel escaped; every other part by version.
    const std::string part_id = "J" + std::to_string(i) + "+D/" + std::to_string(i % 3);
    const bool versioned = i % 2 == 1;
    Json extra = {{"documentId", doc.document_id}, {"partId", part_id}, {"elementId", "PS0000000000000000000001"}};
    if (versioned) {
      extra["documentVersion"] = "V0000000000000000000001";
      extra["configuration"] = "default";
    }
    const Eigen::Matrix4d& pose = poses.at(link);
    builder.part(id, link + " <1>", pose, extra);
    builder.connector("link_" + link, id);
    const std::string prefix = "/api/parts/d/" + doc.document_id +
                               (versioned ? "/v/V0000000000000000000001" : "/m/MV") +
                               "/e/PS0000000000000000000001/partid/" + escaped_segment(part_id);
    const auto part = std::find_if(sample.parts.begin(), sample.parts.end(),
                                   [&](const models::AssemblyPart& p) { return p.mesh.name == link; });
    mesh::TriMesh in_link{part->mesh.vertices, *part->mesh.faces};
    mesh::apply_transform(in_link, pose.inverse());
    doc.byte_routes.emplace_back(prefix + "/stl", mesh::stl_bytes(in_link));
    if (const auto mass = masses.find(link); mass != masses.end()) {
      doc.masses[link] = mass->second;
      doc.json_routes.emplace_back(prefix + "/massproperties",
                                   Json{{"bodies", {{part_id, {{"mass", {mass->second, 0.0, 0.0}}}}}}}.dump());
    }
  }
  // Each mate names the parent first, its connector the joint frame with Z
  // against the axis: the tree then turns it to run parent to child.
  for (const RestJoint& j : joints) {
    const std::string type = j.kind == "prismatic" ? "SLIDER" : j.kind == "fixed" ? "FASTENED" : "REVOLUTE";
    const std::string name = "dof_" + j.child + (j.kind == "continuous" ? "_continuous" : "");
    const Eigen::Vector3d axis = j.world_axis.value_or(Eigen::Vector3d::UnitZ());
    const Eigen::Matrix4d world = frame_along(j.world_origin, -axis);
    builder.mate(name, type, instance_of.at(j.parent), instance_of.at(j.child), poses.at(j.parent).inverse() * world);
    ++doc.mates;
    if ((j.kind == "revolute" || j.kind == "prismatic") && j.limits) {
      const bool revolute = j.kind == "revolute";
      builder.limits(name, true,
                     {{revolute ? "limitAxialZMin" : "limitZMin", quantity(j.limits->first, revolute ? "rad" : "m")},
                      {revolute ? "limitAxialZMax" : "limitZMax", quantity(j.limits->second, revolute ? "rad" : "m")}});
      ++doc.limited_mates;
    }
  }
  const std::string state = "/d/" + doc.document_id + "/w/" + doc.workspace_id;
  doc.json_routes.emplace_back("/api/documents/" + doc.document_id,
                               Json{{"name", description.name}, {"defaultWorkspace", {{"id", doc.workspace_id}}}}.dump());
  doc.json_routes.emplace_back("/api/documents" + state + "/elements",
                               Json::array({{{"type", "PARTSTUDIO"}, {"id", "PS0000000000000000000001"}},
                                            {{"type", "Assembly"}, {"id", doc.element_id}}})
                                   .dump());
  doc.json_routes.emplace_back("/api/assemblies" + state + "/e/" + doc.element_id, builder.assembly().dump());
  doc.json_routes.emplace_back("/api/assemblies" + state + "/e/" + doc.element_id + "/features",
                               builder.features().dump());
  return doc;
}

void serve_onshape_document(FakeOnshape& fake, const OnshapeRobotDocument& document) {
  for (const auto& [path, text] : document.json_routes) fake.json(path, text);
  for (const auto& [path, bytes] : document.byte_routes) fake.bytes(path, bytes);
}

}  // namespace vantorel::test_support
