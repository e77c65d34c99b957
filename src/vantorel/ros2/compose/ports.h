#pragma once
// The building blocks of a composed robot: a module carries its own URDF
// link and joint elements as text, declares the ports other modules plug
// into (each with its own mounting frame, so where and which way a sensor
// sits is a lookup, never a geometric guess) and lists the movable joints
// the control generator wires. Every link is a box or a cylinder with a
// solid-body inertial computed from its size and mass, so a composed robot
// needs no mesh file.
//
// The emitters write fragments: sibling elements, every line ended by one
// line feed, every attribute value in double quotes (the payload namespacing
// relies on that). Names, type words and colours go through xml::escape, so
// a name from outside cannot add an element or an attribute; the library's
// own names are plain identifiers and come out byte for byte as given.
// Numbers are fixed point, half-even on the stored value: sizes, masses,
// origins and limits with four decimals, axes, effort and velocity with one,
// moments of inertia with six, except that a non-zero moment below 0.0001 is
// written to three significant digits (4.36e-6 as 0.00000436), so no real
// moment is written as a zero that a simulator would refuse.

#include <array>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::ros2::compose {

using Vec3 = std::array<double, 3>;

// A declared mounting point, in the frame of the module's root link.
// Immutable by use: a moved port is a new record.
struct AttachPort {
  std::string name;
  Vec3 origin_xyz;
  Vec3 origin_rpy = {0.0, 0.0, 0.0};
  std::string kind = "rigid";
  std::set<std::string> accepts = {};
  bool operator==(const AttachPort&) const = default;
};

// A movable joint a module contributes: its URDF name and type word, its
// axis as written, and what it does ("drive", "steer", "arm", "gripper",
// "rotor", or a humanoid limb's prefix).
struct MovableJoint {
  std::string name;
  std::string kind;
  Vec3 axis;
  std::string role = "";
  bool operator==(const MovableJoint&) const = default;
};

// A port lookup that found nothing: its own type, so the payload mounting
// can fall back to another port and let every other failure through.
class PortNotFoundError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

inline constexpr const char* kBuiltinProvenance = "vantorel.compose builtin (primitive)";

// A composable robot part with its own URDF text and declared ports.
struct Module {
  std::string id;
  std::string module_class;
  std::string root_link;
  std::string links_xml;
  std::string joints_xml = "";
  std::vector<AttachPort> ports = {};
  std::vector<MovableJoint> movable = {};
  std::string provenance = kBuiltinProvenance;

  // The first port named `name`. Throws PortNotFoundError "module '<id>' has
  // no port '<name>' (has ['a', 'b'])" (both in Python's quoted form).
  const AttachPort& port(std::string_view name) const;
};

// One link holding a solid box of full edge lengths sx, sy, sz centred on
// the link origin.
std::string box_link(std::string_view name, double sx, double sy, double sz, double mass,
                     std::string_view rgba = "0.2 0.4 0.8 1");

// One link holding a solid cylinder centred on the link origin, its own axis
// turned by `rpy` (the default lays it along y, the wheel convention; zeros
// leave it along z). The inertial turns with it.
std::string cylinder_link(std::string_view name, double radius, double length, double mass,
                          std::string_view rgba = "0.1 0.1 0.1 1", const Vec3& rpy = {1.5708, 0.0, 0.0});

struct JointOptions {
  Vec3 xyz = {0.0, 0.0, 0.0};
  Vec3 rpy = {0.0, 0.0, 0.0};
  std::optional<Vec3> axis = std::nullopt;
  std::optional<double> lower = std::nullopt;  // -1.0 when absent
  std::optional<double> upper = std::nullopt;  // 1.0 when absent
  double effort = 30.0;
  double velocity = 10.0;
};

// One joint. "revolute" and "prismatic" (exact case) get a full limit line,
// "continuous" effort and velocity only, every other type none.
std::string joint_xml(std::string_view name, std::string_view jtype, std::string_view parent, std::string_view child,
                      const JointOptions& options = {});

// A moment of inertia as the emitters write it (six decimals; three
// significant digits below 0.0001).
std::string format_moment(double value);

}  // namespace vantorel::ros2::compose
