// The audit's check that every number a physics engine reads from a link, a
// joint or a transmission is one it can use. A "nan", an "inf", or a value
// past the range of a double ("1e309", a number of thousands of digits)
// reads as a number, so the sign and size checks elsewhere let it through,
// and an engine that takes it computes nothing but NaN from then on; text
// the strict reader refuses but C's strtod reads as a non-finite number
// ("nan(1)", "infinite") is the same hazard to an engine that reads with it.
// A finite value past the shared ceilings (a 1e30 m origin, an axis whose
// length overflows, a negative damping) describes no robot either. A joint's
// bounds are the exception: descriptions write a joint that turns without end
// as limits of +-1e16 (Gazebo's own models do), which every engine reads as
// no bound, so such a bound is a warning that says so, not a fault. Text that
// is no number to any reader stays with the checks that count it as 0.0.

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/ceilings.h"
#include "vantorel/ros2/doctor/audit.h"
#include "vantorel/ros2/doctor/number.h"
#include "vantorel/ros2/doctor/tree.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::ros2::doctor {
namespace {

// What a value of an attribute must be, past being finite.
enum class Rule { kAny, kOrigin, kAngle, kTravel, kBound, kSize, kMass, kNonNegative, kDirection };

struct NumericAttribute {
  std::string_view name;
  Rule rule;
};

struct NumericElement {
  std::string_view tag;
  std::vector<NumericAttribute> attributes;
};

// The numbers of a URDF link or joint, by the element that holds them.
const std::vector<NumericElement>& numeric_attributes() {
  static const std::vector<NumericElement> table = {
      {"origin", {{"xyz", Rule::kOrigin}, {"rpy", Rule::kAngle}}},
      {"mass", {{"value", Rule::kMass}}},
      // Past its ceiling a tensor is the tensor check's (audit_physical).
      {"inertia",
       {{"ixx", Rule::kAny},
        {"ixy", Rule::kAny},
        {"ixz", Rule::kAny},
        {"iyy", Rule::kAny},
        {"iyz", Rule::kAny},
        {"izz", Rule::kAny}}},
      {"axis", {{"xyz", Rule::kDirection}}},
      {"limit", {{"lower", Rule::kBound}, {"upper", Rule::kBound}, {"effort", Rule::kAny}, {"velocity", Rule::kAny}}},
      {"dynamics", {{"damping", Rule::kNonNegative}, {"friction", Rule::kNonNegative}}},
      {"mimic", {{"multiplier", Rule::kAny}, {"offset", Rule::kTravel}}},
      {"safety_controller",
       {{"soft_lower_limit", Rule::kBound},
        {"soft_upper_limit", Rule::kBound},
        {"k_position", Rule::kAny},
        {"k_velocity", Rule::kAny}}},
      {"calibration", {{"rising", Rule::kTravel}, {"falling", Rule::kTravel}, {"reference_position", Rule::kTravel}}},
      {"box", {{"size", Rule::kSize}}},
      {"cylinder", {{"radius", Rule::kSize}, {"length", Rule::kSize}}},
      {"capsule", {{"radius", Rule::kSize}, {"length", Rule::kSize}}},
      {"sphere", {{"radius", Rule::kSize}}},
      {"mesh", {{"scale", Rule::kAny}}},
  };
  return table;
}

const std::vector<NumericAttribute>* numbers_of(std::string_view tag) {
  for (const NumericElement& row : numeric_attributes()) {
    if (row.tag == tag) return &row.attributes;
  }
  return nullptr;
}

// The value of one space-separated piece as an engine reads it: the strict
// reader's, else what C's strtod makes of it when that is not finite.
struct Piece {
  std::string_view text;
  double value;
  bool strict;  // the strict reader took it
};

std::vector<Piece> pieces_of(std::string_view text) {
  std::vector<Piece> out;
  for (std::string_view piece : util::py_split(text)) {
    if (const std::optional<double> v = read_number(piece)) {
      out.push_back({piece, *v, true});
    } else if (const std::optional<double> c = c_reader_value(piece); c && !std::isfinite(*c)) {
      out.push_back({piece, *c, false});
    }
  }
  return out;
}

// "(nan)", or "(nan(1), which C's strtod reads as nan)".
std::string shown(const Piece& piece) {
  if (piece.strict) return "(" + number_text(piece.value) + ")";
  return "('" + util::clip_quoted(piece.text) + "', which C's strtod reads as " + number_text(piece.value) + ")";
}

std::string ceiling_text(double ceiling, std::string_view unit) {
  return std::string(ABSURD_PHRASE) + " " + g4(ceiling) + " " + std::string(unit);
}

// Why the finite values of an attribute describe no robot, or nullopt.
std::optional<std::string> absurd(Rule rule, const std::vector<Piece>& values) {
  const auto past = [&](double ceiling, std::string_view unit) -> std::optional<std::string> {
    for (const Piece& p : values) {
      if (std::abs(p.value) > ceiling) return "is " + g4(p.value) + ", " + ceiling_text(ceiling, unit);
    }
    return std::nullopt;
  };
  switch (rule) {
    case Rule::kOrigin: return past(ceilings::MAX_OFFSET_M, "m");
    case Rule::kSize: return past(ceilings::MAX_OFFSET_M, "m");
    case Rule::kAngle: return past(ceilings::MAX_TRAVEL, "rad");
    case Rule::kTravel: return past(ceilings::MAX_TRAVEL, "rad or m");
    case Rule::kMass: return past(ceilings::MAX_LINK_MASS_KG, "kg");
    case Rule::kNonNegative:
      for (const Piece& p : values) {
        if (p.value < 0) return "is negative (" + number_text(p.value) + "): it would feed the joint energy";
      }
      return std::nullopt;
    case Rule::kDirection: {
      // An engine normalises the axis: a length that overflows makes it NaN.
      double squares = 0.0;
      for (const Piece& p : values) squares += p.value * p.value;
      if (!std::isfinite(squares)) return "has a length that overflows a double: no direction can be read from it";
      return std::nullopt;
    }
    case Rule::kBound:
    case Rule::kAny: return std::nullopt;
  }
  return std::nullopt;
}

// A finite bound past any travel reads as none (see the head of this file).
std::optional<std::string> unbounded(Rule rule, const std::vector<Piece>& values) {
  if (rule != Rule::kBound) return std::nullopt;
  for (const Piece& p : values) {
    if (std::abs(p.value) > ceilings::MAX_TRAVEL) {
      return "is " + g4(p.value) + ", beyond any travel (" + g4(ceilings::MAX_TRAVEL) +
             " rad or m): engines read it as no bound";
    }
  }
  return std::nullopt;
}

// One attribute's finding, or nullopt when its values are usable.
std::optional<Finding> judge(std::string_view text, Rule rule, const std::string& subject, std::string_view category,
                             const std::string& name) {
  const std::vector<Piece> values = pieces_of(text);
  for (const Piece& p : values) {
    if (!std::isfinite(p.value)) {
      return Finding{"error", std::string(category), std::string(NON_FINITE_CODE), name,
                     subject + " is " + std::string(NON_FINITE_PHRASE) + " " + shown(p)};
    }
  }
  if (const std::optional<std::string> why = absurd(rule, values)) {
    return Finding{"error", std::string(category), std::string(ABSURD_CODE), name, subject + " " + *why};
  }
  if (const std::optional<std::string> why = unbounded(rule, values)) {
    return Finding{"warning", std::string(category), std::string(UNBOUNDED_CODE), name, subject + " " + *why};
  }
  return std::nullopt;
}

// Walks the elements below `owner` (a link or a joint) with their path of
// tags from it ("visual/origin").
void check_owner(const xml::Element& owner, std::string_view kind, std::string_view category, bool skip_inertial_body,
                 std::vector<Finding>& out) {
  const std::string name = label(owner);
  struct Step {
    const xml::Element* element;
    std::string path;
  };
  std::vector<Step> pending;
  for (auto it = owner.children.rbegin(); it != owner.children.rend(); ++it) pending.push_back({&*it, it->tag});
  while (!pending.empty()) {
    const Step step = std::move(pending.back());
    pending.pop_back();
    const xml::Element& e = *step.element;
    // The physical group already judges the mass and tensor of a link with
    // geometry (bad_mass, invalid_inertia_tensor): one finding per fault.
    const bool judged = skip_inertial_body && (step.path == "inertial/mass" || step.path == "inertial/inertia");
    if (const auto* attributes = numbers_of(e.tag); attributes != nullptr && !judged) {
      for (const NumericAttribute& attr : *attributes) {
        const std::string* text = e.get(attr.name);
        if (text == nullptr) continue;
        const std::string subject =
            std::string(kind) + " '" + name + "' <" + step.path + " " + std::string(attr.name) + ">";
        if (auto finding = judge(*text, attr.rule, subject, category, name)) out.push_back(std::move(*finding));
      }
    }
    for (auto it = e.children.rbegin(); it != e.children.rend(); ++it) {
      pending.push_back({&*it, step.path + "/" + it->tag});
    }
  }
}

// The gear ratios of a transmission, old form (<mechanicalReduction>) and
// ros2_control's (<mechanical_reduction>), at any depth below it: an
// infinite, NaN or zero ratio divides the command by nothing.
void check_transmission(const xml::Element& transmission, std::vector<Finding>& out) {
  const std::string name = label(transmission);
  std::vector<const xml::Element*> pending{&transmission};
  while (!pending.empty()) {
    const xml::Element& e = *pending.back();
    pending.pop_back();
    for (auto it = e.children.rbegin(); it != e.children.rend(); ++it) pending.push_back(&*it);
    if (e.tag != "mechanicalReduction" && e.tag != "mechanical_reduction") continue;
    const std::string subject = "transmission '" + name + "' <" + e.tag + ">";
    if (auto finding = judge(e.text, Rule::kAny, subject, "sim_readiness", name)) {
      out.push_back(std::move(*finding));
      continue;
    }
    const std::vector<Piece> values = pieces_of(e.text);
    if (values.size() == 1 && values[0].value == 0.0) {
      out.push_back({"error", "sim_readiness", std::string(ABSURD_CODE), name,
                     subject + " is 0: no actuator turns its joint through a zero gear ratio"});
    }
  }
}

}  // namespace

std::vector<Finding> audit_finite(const xml::Element& root) {
  std::vector<Finding> out;
  for (const xml::Element* link : children(root, "link")) {
    const bool geometry = has_child(*link, "visual") || has_child(*link, "collision");
    check_owner(*link, "link", "physical", geometry, out);
  }
  for (const xml::Element* joint : children(root, "joint")) check_owner(*joint, "joint", "structural", false, out);
  for (const xml::Element* transmission : children(root, "transmission")) check_transmission(*transmission, out);
  for (const xml::Element* control : children(root, "ros2_control")) {
    for (const xml::Element* transmission : children(*control, "transmission")) check_transmission(*transmission, out);
  }
  return out;
}

}  // namespace vantorel::ros2::doctor
