#pragma once
// Link frames and joint placement. Part meshes and joint hinge points live in
// one assembly world frame; every link gets a world-space frame origin that
// is a pure translation (the root where the caller puts it, on its own part
// in a conversion, else at the world origin; a link reached by an
// articulated joint at that joint's hinge point, any other at its parent's
// frame). A joint's origin is then its child's frame minus its parent's, and
// every geometry and inertial origin is a world position minus the link's
// frame, so at zero joint values every part stays where it was.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/engine/engine.h"
#include "vantorel/models.h"

namespace vantorel::assemble {

using models::Vec3;
using LinkBuilder = engine::RobotBuilder::LinkBuilder;

// A joint rotation none of whose components exceeds this (radians) in
// magnitude counts as no rotation.
inline constexpr double kRpyEps = 1e-6;

// Tags of the rotor detector: a continuous joint it made carries this source
// and is given the rotor's effort (N m) and velocity (rad/s) bounds.
inline constexpr std::string_view kRotorSource = "schema:drone/rotor";
inline constexpr double kRotorEffortLimit = 100.0;
inline constexpr double kRotorVelocityLimit = 2000.0;

// Defaults of a joint that carries no value.
inline constexpr std::pair<double, double> kRevoluteLimits = {-3.14159, 3.14159};
inline constexpr std::pair<double, double> kPrismaticLimits = {0.0, 0.1};
inline const Vec3 kDefaultAxis = Vec3::UnitZ();

// Every kind but FIXED gives its child a frame of its own.
bool is_articulated(models::JointKind kind);

// Link name -> world-space frame origin (m).
using FrameTable = std::map<std::string, Vec3>;

struct Frames {
  FrameTable frame;
  // Root first, then breadth first: siblings in child-list order, each link
  // once, never before its parent.
  std::vector<std::string> order;
};

// Frames and build order of every link reached from `root_name` through
// `children` (parent name -> child names), the root's frame at
// `root_origin` (world, m). `joint_by_child` must hold the joint of every
// listed child (std::out_of_range otherwise). A link met a second time (a
// cycle of joints) is not walked again.
Frames compute_frames(const std::string& root_name, const std::map<std::string, std::vector<std::string>>& children,
                      const std::map<std::string, models::JointPrediction>& joint_by_child,
                      const Vec3& root_origin = Vec3::Zero());

// One branch the root does not reach, welded to it by its top link: the
// first link up its joints that no joint from a link reaches. A loop of
// joints that never reaches the root has no such top: the first link of it
// met twice is taken, and the joint into it, which closes the loop, is
// given up (`dropped`).
struct BranchWeld {
  std::string top;
  std::optional<models::JointPrediction> dropped = std::nullopt;
};

// Welds to the root (the first link of `frames.order`) each branch holding a
// link of `links` that `frames` does not reach, in the order of `links`:
// the top's joint becomes `weld` from the root, every joint below the top
// stays, and the branch's links join `frames` (the top at the root's frame,
// the others placed by their joints), after those already there. Only
// joints between two of `links` are climbed and walked. Returns the welds.
std::vector<BranchWeld> weld_unreached(const std::vector<std::string>& links,
                                       const std::map<std::string, std::vector<std::string>>& children,
                                       std::map<std::string, models::JointPrediction>& joint_by_child, Frames& frames,
                                       const models::JointPrediction& weld);

// Where on its part the root link's frame sits, as robot descriptions put
// it: the centre of the part's box across `up`, and along `up` the face the
// robot is mounted by (an arm on a floor plate: the lowest point; hung from
// a ceiling: the highest) or, for a free base, the box's middle (a trunk's
// centre). World frame, m; the origin for a part without vertices.
enum class RootMount { kFloor, kCeiling, kFree };
Vec3 root_frame_origin(const models::PartMesh& part, RootMount mount, const Vec3& up = Vec3::UnitZ());

inline Vec3 sub(const Vec3& a, const Vec3& b) { return a - b; }
inline Vec3 neg(const Vec3& a) { return -a; }

// "j_" followed by the child link's name: the name of the joint that enters
// that link, so a mimic leader or a lookup by child link finds it.
std::string joint_name(std::string_view child);

// The joint frame's rotation (roll, pitch, yaw in radians), or none when no
// component exceeds kRpyEps in magnitude.
std::optional<Vec3> joint_rpy(const models::JointPrediction& joint);

// Configures the joint from the link's parent on `lb` (kind, axis, limits,
// origin `local_origin` in the parent's frame, rotation, name, mimic) without
// finishing the link. SPHERICAL, PLANAR and SCREW become fixed here; the
// build hands those to the chains instead. Builder errors propagate.
void apply_joint(LinkBuilder& lb, const models::JointPrediction& joint, const Vec3& local_origin);

}  // namespace vantorel::assemble
