#pragma once
// The two things both ends of the "report_joints" tool call share: the tool
// definition sent as the request's only tool, and the record one entry of
// the model's answer is normalised into.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::vlm {

// Accepted joint-type words, in order. "continuous": a freely spinning wheel
// or roller; "none": the two parts are not a joint at all.
inline constexpr std::array<std::string_view, 6> kVlmJointTypes = {"revolute",  "continuous", "prismatic",
                                                                   "fixed",     "spherical",  "none"};
// Accepted coarse axis words, in order.
inline constexpr std::array<std::string_view, 4> kAxisLabels = {"x", "y", "z", "unsure"};

// The tool definition, built once; member order is part of the wire format.
const Json& report_tool();

// The model's opinion about one candidate joint, keyed by its child link.
struct VlmJointOpinion {
  std::string child;
  std::string joint_type;
  std::optional<bool> actuated = std::nullopt;
  std::string axis_label = "unsure";
  // Degrees for a rotary joint, millimetres for a prismatic one, as reported
  // (not converted, not ordered, possibly not finite).
  std::optional<double> limit_min = std::nullopt;
  std::optional<double> limit_max = std::nullopt;
  std::string part_semantics;
  double confidence = 0.0;  // 0..1, never NaN
  std::string rationale;

  bool operator==(const VlmJointOpinion&) const = default;

  // One entry of the answer's "joints" array (an object), validated and
  // cleaned; nullopt when it names no child or an unknown joint type. Every
  // other defect is repaired (see the field comments). Never throws.
  static std::optional<VlmJointOpinion> from_dict(const Json& entry);
};

// A number read from a reported value: numbers and booleans as doubles, text
// as Python's float() reads it; nullopt for null, lists, objects and text
// that is no number.
std::optional<double> reported_number(const Json& value);

// The text form of a reported value: a string unchanged, null "None",
// booleans "True"/"False", integers in decimal, anything else as Python
// prints it.
std::string reported_text(const Json& value);

// Opinions keyed by child link name, in the order each child was first put.
class Opinions {
 public:
  // Stores `op` under its child: a later opinion for the same child replaces
  // the earlier one in its place.
  void put(VlmJointOpinion op);
  const VlmJointOpinion* find(std::string_view child) const;
  const std::vector<VlmJointOpinion>& items() const { return items_; }
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }

 private:
  std::vector<VlmJointOpinion> items_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

}  // namespace vantorel::vlm
