/*
 * Builds the JSON definition of the report_joints tool and turns entries of the model's answer
 * into checked records. The accepted words for joint type and axis come from the header's arrays
 * on both sides, so the schema that is sent and the check in from_dict stay in step. from_dict
 * rejects an entry only for its shape, child or joint type; its other fields fall back to defaults
 * or are read leniently through reported_number and reported_text. Opinions then stores the
 * records by child name in a vector, with a map from name to position beside it.
 */
#include "vantorel/vlm/schema.h"

#include <algorithm>

#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::vlm {
namespace {

Json words(const auto& list) {
  Json out = Json::array();
  for (const auto word : list) out.push_back(std::string(word));
  return out;
}

// The member order, type before description, reaches the serialised text, so it is part of the
// tool's wire format.
Json property(const char* type, const char* description) {
  return Json{{"type", type}, {"description", description}};
}

Json enum_property(const Json& allowed, const char* description) {
  return Json{{"type", "string"}, {"enum", allowed}, {"description", description}};
}

Json nullable_number(const char* description) {
  return Json{{"type", Json::array({"number", "null"})}, {"description", description}};
}

// Members are added in the order they must be serialised, so moving a line here changes the text
// that is sent. Only four entry fields are required, which leaves the model free to omit
// actuation, axis, limits and part identity.
Json build_report_tool() {
  Json entry_properties = Json::object();
  entry_properties["child"] = property("string", "The child link name, copied verbatim from the candidate list.");
  entry_properties["joint_type"] =
      enum_property(words(kVlmJointTypes),
                    "Kinematic type. 'continuous' = a wheel/roller that spins freely; 'none' = the two parts are "
                    "not actually a joint.");
  entry_properties["actuated"] = property("boolean", "True if motor/servo/hydraulic-driven; False if passive/free.");
  entry_properties["axis_label"] =
      enum_property(words(kAxisLabels), "Coarse world axis of motion (x/y/z) or 'unsure'. A hint only.");
  entry_properties["limit_min"] =
      nullable_number("Lower travel limit: degrees for rotary, millimetres for prismatic. null if unknown.");
  entry_properties["limit_max"] = nullable_number("Upper travel limit (degrees or mm). null if unknown.");
  entry_properties["part_semantics"] =
      property("string", "Short identity of the child part, e.g. 'caster wheel', 'servo horn', 'hydraulic ram'.");
  entry_properties["confidence"] = property("number", "Your confidence 0..1 in this joint's type+intent.");
  entry_properties["rationale"] =
      property("string", "One short sentence justifying the type/intent (shown to a human on disagreement).");

  Json joints = Json::object();
  joints["type"] = "array";
  joints["description"] = "One entry per candidate joint, keyed by its child link name.";
  joints["items"] = Json{{"type", "object"},
                         {"properties", std::move(entry_properties)},
                         {"required", Json::array({"child", "joint_type", "confidence", "rationale"})}};

  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = Json{
      {"joints", std::move(joints)},
      {"overall_notes", property("string", "Optional one-line note about the assembly as a whole.")}};
  schema["required"] = Json::array({"joints"});

  Json tool = Json::object();
  tool["name"] = "report_joints";
  tool["description"] =
      "Report the kinematic joint type, actuation intent, coarse axis, plausible motion limits and part identity "
      "for every candidate joint in the assembly.";
  tool["input_schema"] = std::move(schema);
  return tool;
}

// Python's truth value of a decoded JSON value.
bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  // NaN differs from 0.0 and so counts as true, as in Python; -0.0 counts as false.
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_number()) return v != Json(0);
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  // What remains is an array or object, which is true when it has at least one element.
  return !v.empty();
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, const std::string& word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// A missing key gives an empty string, but a null value gives "None", because the value is turned
// into text before it is stripped.
std::string stripped_text(const Json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end()) return "";
  return std::string(util::py_strip(reported_text(*it)));
}

}  // namespace

const Json& report_tool() {
  // The static is initialised on the first call, even with several threads, and the returned
  // reference stays valid afterwards.
  static const Json tool = build_report_tool();
  return tool;
}

std::optional<double> reported_number(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return util::parse_py_float(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::string reported_text(const Json& value) { return util::py_str(value); }

std::optional<VlmJointOpinion> VlmJointOpinion::from_dict(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto child = entry.find("child");
  const auto type = entry.find("joint_type");
  // A missing type becomes an empty string, which is no accepted word, while null becomes "None",
  // is lowercased to "none" and is accepted. Spaces are not trimmed, so " revolute" fails.
  const std::string kind = util::ascii_lower(type == entry.end() ? std::string() : reported_text(*type));
  // The child is tested for truth before it is turned into text: the number 0 is refused, but the
  // string "0" passes and 12 becomes "12".
  if (child == entry.end() || !truthy(*child) || !one_of(kVlmJointTypes, kind)) return std::nullopt;

  VlmJointOpinion op;
  op.child = reported_text(*child);
  op.joint_type = kind;
  if (const auto axis = entry.find("axis_label"); axis != entry.end()) {
    const std::string label = util::ascii_lower(reported_text(*axis));
    // An unknown word leaves the default "unsure" in place.
    if (one_of(kAxisLabels, label)) op.axis_label = label;
  }
  // Only a JSON boolean counts; 1 or "true" leaves the field empty, meaning not stated.
  if (const auto act = entry.find("actuated"); act != entry.end() && act->is_boolean()) op.actuated = act->get<bool>();
  if (const auto lo = entry.find("limit_min"); lo != entry.end()) op.limit_min = reported_number(*lo);
  if (const auto hi = entry.find("limit_max"); hi != entry.end()) op.limit_max = reported_number(*hi);
  op.part_semantics = stripped_text(entry, "part_semantics");
  double c = 0.0;
  if (const auto conf = entry.find("confidence"); conf != entry.end()) c = reported_number(*conf).value_or(0.0);
  // Upper bound first and by "less than", so a NaN reading lands on 1.0.
  c = c < 1.0 ? c : 1.0;
  // With the line above this clamps to 0..1: 1.7 gives 1.0 and -0.3 gives 0.0.
  op.confidence = c > 0.0 ? c : 0.0;
  op.rationale = stripped_text(entry, "rationale");
  return op;
}

void Opinions::put(VlmJointOpinion op) {
  // The map holds positions in items_, so elements must not be erased or reordered without
  // rebuilding it. The key is copied from op.child before op is moved away, and size() is the
  // position a new element will take.
  const auto [it, added] = index_.try_emplace(op.child, items_.size());
  if (added) {
    items_.push_back(std::move(op));
  } else {
    items_[it->second] = std::move(op);
  }
}

// The pointer refers into the vector, so a later put that makes it grow leaves the pointer
// dangling. The map's std::less<> lets the lookup use the string_view without building a string.
const VlmJointOpinion* Opinions::find(std::string_view child) const {
  const auto it = index_.find(child);
  return it == index_.end() ? nullptr : &items_[it->second];
}

}  // namespace vantorel::vlm
