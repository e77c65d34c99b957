// The audit's check that every number a physics engine reads from a link or
// a joint is finite. A "nan", an "inf", or a value past the range of a
// double ("1e309", a number of thousands of digits) reads as a number, so
// the sign and size checks elsewhere let it through, and an engine that
// takes it computes nothing but NaN from then on. Text that is no number at
// all stays with the checks that count it as 0.0.

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/ros2/doctor/audit.h"
#include "vantorel/ros2/doctor/number.h"
#include "vantorel/ros2/doctor/tree.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::doctor {
namespace {

struct NumericAttributes {
  std::string_view tag;
  std::vector<std::string_view> names;
};

// The numbers of a URDF link or joint, by the element that holds them.
const std::vector<NumericAttributes>& numeric_attributes() {
  static const std::vector<NumericAttributes> table = {
      {"origin", {"xyz", "rpy"}},
      {"mass", {"value"}},
      {"inertia", {"ixx", "ixy", "ixz", "iyy", "iyz", "izz"}},
      {"axis", {"xyz"}},
      {"limit", {"lower", "upper", "effort", "velocity"}},
      {"dynamics", {"damping", "friction"}},
      {"mimic", {"multiplier", "offset"}},
      {"safety_controller", {"soft_lower_limit", "soft_upper_limit", "k_position", "k_velocity"}},
      {"calibration", {"rising", "falling", "reference_position"}},
      {"box", {"size"}},
      {"cylinder", {"radius", "length"}},
      {"capsule", {"radius", "length"}},
      {"sphere", {"radius"}},
      {"mesh", {"scale"}},
  };
  return table;
}

const std::vector<std::string_view>* numbers_of(std::string_view tag) {
  for (const NumericAttributes& row : numeric_attributes()) {
    if (row.tag == tag) return &row.names;
  }
  return nullptr;
}

// The first value of a space-separated attribute that reads as a number and
// is not finite.
std::optional<double> first_non_finite(std::string_view text) {
  for (std::string_view piece : util::py_split(text)) {
    const std::optional<double> v = read_number(piece);
    if (v && !std::isfinite(*v)) return v;
  }
  return std::nullopt;
}

// Walks the elements below `owner` (a link or a joint) with their path of
// tags from it ("visual/origin"); `skip` leaves a subtree out.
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
    if (const auto* names = numbers_of(e.tag); names != nullptr && !judged) {
      for (std::string_view attr : *names) {
        const std::string* text = e.get(attr);
        if (text == nullptr) continue;
        if (const std::optional<double> bad = first_non_finite(*text)) {
          out.push_back({"error", std::string(category), "non_finite_value", name,
                         std::string(kind) + " '" + name + "' <" + step.path + " " + std::string(attr) +
                             "> is not a finite number (" + number_text(*bad) + ")"});
        }
      }
    }
    for (auto it = e.children.rbegin(); it != e.children.rend(); ++it) {
      pending.push_back({&*it, step.path + "/" + it->tag});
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
  return out;
}

}  // namespace vantorel::ros2::doctor
