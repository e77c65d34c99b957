#include "vantorel/corpus/records.h"

namespace vantorel::corpus {
Json to_json(const Geometry& value) {
  return Json{{"kind", value.kind},
              {"mesh_file", detail::optional_json(value.mesh_file)},
              {"mesh_scale", detail::optional_json(value.mesh_scale)},
              {"size", detail::optional_json(value.size)}};
}

Json to_json(const Inertial& value) {
  return Json{{"mass", detail::optional_json(value.mass)},
              {"origin_xyz", value.origin_xyz},
              {"origin_rpy", value.origin_rpy},
              {"inertia", detail::optional_json(value.inertia)}};
}

Json to_json(const Link& value) {
  return Json{{"name", value.name},
              {"inertial", detail::optional_json(value.inertial)},
              {"visual", detail::optional_json(value.visual)},
              {"collision", detail::optional_json(value.collision)}};
}

Json to_json(const JointLimit& value) {
  return Json{{"lower", detail::optional_json(value.lower)},
              {"upper", detail::optional_json(value.upper)},
              {"effort", detail::optional_json(value.effort)},
              {"velocity", detail::optional_json(value.velocity)}};
}

Json to_json(const JointDynamics& value) {
  return Json{{"damping", detail::optional_json(value.damping)}, {"friction", detail::optional_json(value.friction)}};
}

Json to_json(const JointMimic& value) {
  return Json{{"joint", detail::optional_json(value.joint)}, {"multiplier", detail::optional_json(value.multiplier)}, {"offset", detail::optional_json(value.offset)}};
}

Json to_json(const Joint& value) {
  return Json{{"name", value.name},
              {"type", value.type},
              {"parent", value.parent},
              {"child", value.child},
              {"origin_xyz", value.origin_xyz},
              {"origin_rpy", value.origin_rpy},
              {"axis", detail::optional_json(value.axis)},
              {"axis_canonical", detail::optional_json(value.axis_canonical)},
              {"axis_deviation_deg", detail::optional_json(value.axis_deviation_deg)},
              {"limit", detail::optional_json(value.limit)},
              {"dynamics", detail::optional_json(value.dynamics)},
              {"mimic", detail::optional_json(value.mimic)}};
}

Json to_json(const ParsedRobot& value) {
  Json links = Json::array();
  for (const Link& link : value.links) links.push_back(to_json(link));
  Json joints = Json::array();
  for (const Joint& joint : value.joints) joints.push_back(to_json(joint));
  return Json{{"name", value.name},
              {"path", value.path},
              {"links", std::move(links)},
              {"joints", std::move(joints)},
              {"error", detail::optional_json(value.error)}};
}

}  // namespace vantorel::corpus
