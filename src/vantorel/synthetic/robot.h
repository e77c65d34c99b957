#pragma once
// Random serial robots with occasional branches, made of box and cylinder
// links joined by revolute, prismatic, continuous or fixed joints with exact
// axes, origins, limits and efforts: perfectly labelled training robots.
// Every value is drawn from a caller-owned PyRandom in a fixed order, so one
// seed gives the same robots as the interpreter's generator would, and a
// draw added or dropped changes every later robot.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/synthetic/py_random.h"
#include "vantorel/util/json.h"

namespace vantorel::synthetic {

// One rigid link, a single primitive solid in its own frame.
struct SynthLink {
  std::string name;   // "base" for the root, "link_<i>" otherwise
  std::string shape;  // "box" or "cylinder"
  // Metres: a box's full edges along x, y, z; a cylinder's (radius, length).
  std::vector<double> dims;
  double mass = 0.5;  // kg
  bool operator==(const SynthLink&) const = default;
};

// The joint that attaches link "link_<i>" to its parent: named "j_<i>".
struct SynthJoint {
  std::string name;
  std::string parent;
  std::string child;
  std::string jtype;            // "revolute", "prismatic", "continuous" or "fixed"
  std::array<int, 3> axis{};    // one of AXES, a unit integer triple
  std::array<double, 3> origin{};  // child frame in the parent frame, metres; no rotation
  double lower = 0.0;           // radians (revolute) or metres (prismatic)
  double upper = 0.0;
  double effort = 0.0;
  bool operator==(const SynthJoint&) const = default;
};

// Links in creation order (base first); joint k has links[k + 1] as child.
struct SynthRobot {
  std::string name;
  std::vector<SynthLink> links = {};
  std::vector<SynthJoint> joints = {};
  bool operator==(const SynthRobot&) const = default;
};

// JSON with the fields in declaration order; from_json throws
// nlohmann::json::exception for a missing field or a wrong type.
Json to_json(const SynthLink& value);
Json to_json(const SynthJoint& value);
Json to_json(const SynthRobot& value);
void from_json(const Json& j, SynthLink& value);
void from_json(const Json& j, SynthJoint& value);
void from_json(const Json& j, SynthRobot& value);

// The axis letters and their unit triples, in the order "xyz".
inline constexpr std::string_view AXIS_LETTERS = "xyz";
inline constexpr std::array<std::array<int, 3>, 3> AXES = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// The joint types that move, in this order; they get an axis element in URDF.
inline constexpr std::array<std::string_view, 3> MOVABLE = {"revolute", "prismatic", "continuous"};
bool is_movable(std::string_view jtype);

// One robot drawn from `rng`, named `name` unchanged. `n_links` counts the
// base; nullopt or 0 draws it as randint(3, 8); 1 or less gives the base
// alone. Advances `rng` and nothing else.
SynthRobot generate_robot(PyRandom& rng, const std::string& name, std::optional<int> n_links = std::nullopt);

}  // namespace vantorel::synthetic
