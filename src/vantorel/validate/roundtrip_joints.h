#pragma once
// The round trip joint by joint: every joint of a format read back as one
// record (its ends, its kind, its axis in the world frame at the reference
// pose, its limits) and how the robot stands in it (welded to the world or
// free), and the comparison of a format's records with the URDF's: the same
// parent, kind and limits for the joint into every link, axes within 1°.
//
// Kinds: "fixed", "revolute" (a hinge with a range), "continuous" (one
// without), "prismatic", "ball", "screw", "free". A URDF spells a ball,
// planar or screw joint as a chain through links of its own; a joint into a
// link the other format does not have (a chain's link), or one whose parent
// is such a link while the other format joins the two ends natively, is not
// held against it. A joint the other format adds as a loop closure ("_loop"
// in its name) has no URDF joint to match.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "vantorel/corpus/urdf_model.h"
#include "vantorel/validate/physics_model.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::validate {

inline constexpr double AXIS_TOLERANCE_DEG = 1.0;

struct JointRecord {
  std::string name;
  std::string parent;
  std::string child;
  std::string kind;
  std::optional<Eigen::Vector3d> axis = std::nullopt;  // unit, world frame
  std::optional<std::pair<double, double>> limits = std::nullopt;
  bool operator==(const JointRecord&) const = default;
};

// What one format says: its joints and its base ("fixed" or "free").
struct KinematicReading {
  std::vector<JointRecord> joints;
  std::string base = "free";
  std::vector<std::string> links;  // every link (body) name, world left out
  bool operator==(const KinematicReading&) const = default;
};

// The URDF model at zero pose: a link named "world" (any case) joined to the
// root by a fixed joint welds it.
KinematicReading read_urdf_kinematics(const corpus::UrdfModel& model);
// The SDF document (its first <model>): a joint whose parent is "world" welds.
KinematicReading read_sdf_kinematics(const xml::Element& sdf);
// The compiled MJCF: a free joint on a body of the world body frees it.
KinematicReading read_mjcf_kinematics(const ModelTables& tables);

// One text per difference of `other` from `reference` (the URDF); empty
// when they agree. `limit_tolerance` is relative, at least absolute.
std::vector<std::string> compare_kinematics(const KinematicReading& reference, const KinematicReading& other,
                                            double limit_tolerance = 1e-6);

}  // namespace vantorel::validate
