/*
 * Converts the parsed-robot records to JSON and back, with one to_json and one from_json per
 * record type. The two directions mirror each other key by key, so a field added to a record has
 * to be added to both. Absent values are written as null instead of being left out, and the
 * readers depend on that: they fetch each key with at(), which throws when it is missing. Nested
 * records go through the optional helpers, which call the conversion of the inner type.
 */
#include "vantorel/corpus/records.h"

namespace vantorel::corpus {
// A geometry without a mesh still carries the mesh keys, as null, so each object has the same four
// keys whatever its kind.
Json to_json(const Geometry& value) {
  return Json{{"kind", value.kind},
              {"mesh_file", detail::optional_json(value.mesh_file)},
              {"mesh_scale", detail::optional_json(value.mesh_scale)},
              {"size", detail::optional_json(value.size)}};
}

// The origins are plain triples, not optionals, so they are written as arrays even when the mass
// and inertia are null.
Json to_json(const Inertial& value) {
  return Json{{"mass", detail::optional_json(value.mass)},
              {"origin_xyz", value.origin_xyz},
              {"origin_rpy", value.origin_rpy},
              {"inertia", detail::optional_json(value.inertia)}};
}

// optional_json finds a to_json overload for the inner records and uses it; for plain numbers and
// strings it falls back to the direct Json constructor.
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

// A missing multiplier or offset stays null, which keeps "not given" distinct from a written 1 or
// 0.
Json to_json(const JointMimic& value) {
  return Json{{"joint", detail::optional_json(value.joint)}, {"multiplier", detail::optional_json(value.multiplier)}, {"offset", detail::optional_json(value.offset)}};
}

// limit, dynamics and mimic each become a nested object or null. A limit element without values is
// therefore an object of nulls, distinct from a joint that has no limit.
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
  // Started as an explicit array so that a robot without links gives [] and not null, which the
  // reader could not turn back into a vector.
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

using detail::optional_from_json;

// Fields are assigned one after another, so if a later key throws, the earlier ones already hold
// their new values. Callers that catch the error should not use the record.
void from_json(const Json& j, Geometry& value) {
  j.at("kind").get_to(value.kind);
  // Null clears the optional, so a reused record does not keep an old value; a missing key is an
  // error, not an absent value.
  optional_from_json(j.at("mesh_file"), value.mesh_file);
  optional_from_json(j.at("mesh_scale"), value.mesh_scale);
  optional_from_json(j.at("size"), value.size);
}

void from_json(const Json& j, Inertial& value) {
  optional_from_json(j.at("mass"), value.mass);
  // Must be an array of numbers: null is accepted for the optional fields but throws here.
  j.at("origin_xyz").get_to(value.origin_xyz);
  j.at("origin_rpy").get_to(value.origin_rpy);
  optional_from_json(j.at("inertia"), value.inertia);
}

void from_json(const Json& j, Link& value) {
  j.at("name").get_to(value.name);
  // The helper's get<Inertial>() leads back to the from_json overload above, so a malformed inner
  // record throws out of the whole link.
  optional_from_json(j.at("inertial"), value.inertial);
  optional_from_json(j.at("visual"), value.visual);
  optional_from_json(j.at("collision"), value.collision);
}

void from_json(const Json& j, JointLimit& value) {
  optional_from_json(j.at("lower"), value.lower);
  optional_from_json(j.at("upper"), value.upper);
  optional_from_json(j.at("effort"), value.effort);
  optional_from_json(j.at("velocity"), value.velocity);
}

void from_json(const Json& j, JointDynamics& value) {
  optional_from_json(j.at("damping"), value.damping);
  optional_from_json(j.at("friction"), value.friction);
}

void from_json(const Json& j, JointMimic& value) {
  optional_from_json(j.at("joint"), value.joint);
  optional_from_json(j.at("multiplier"), value.multiplier);
  optional_from_json(j.at("offset"), value.offset);
}

// The name, type, parent, child and origins are required values; the rest may be null but their
// keys must be there.
void from_json(const Json& j, Joint& value) {
  j.at("name").get_to(value.name);
  j.at("type").get_to(value.type);
  j.at("parent").get_to(value.parent);
  j.at("child").get_to(value.child);
  j.at("origin_xyz").get_to(value.origin_xyz);
  j.at("origin_rpy").get_to(value.origin_rpy);
  optional_from_json(j.at("axis"), value.axis);
  optional_from_json(j.at("axis_canonical"), value.axis_canonical);
  optional_from_json(j.at("axis_deviation_deg"), value.axis_deviation_deg);
  optional_from_json(j.at("limit"), value.limit);
  optional_from_json(j.at("dynamics"), value.dynamics);
  optional_from_json(j.at("mimic"), value.mimic);
}

void from_json(const Json& j, ParsedRobot& value) {
  j.at("name").get_to(value.name);
  j.at("path").get_to(value.path);
  // Each element is converted by the Link overload into a new vector that replaces the old one, so
  // links already in the record are not kept. One bad element throws before the assignment.
  value.links = j.at("links").get<std::vector<Link>>();
  value.joints = j.at("joints").get<std::vector<Joint>>();
  // Null leaves the error unset, so ok() gives the same answer after a round trip.
  optional_from_json(j.at("error"), value.error);
}

}  // namespace vantorel::corpus
