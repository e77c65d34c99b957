#pragma once
// Which contacts the kinematic tree leaves out close a real loop. A
// loop-closing joint is kept only where the joint its contact reads is a
// movable one whose free motion the tree already lets the two parts make
// relative to each other: its twist lies in the span of the
// twists of the joints on the tree path between them, so closing the loop
// leaves the chain its mobility, and the chain allows more than that joint
// alone, so closing it takes some motion away (a contact that constrains
// nothing is the tree's own joint bearing twice). A planar four-bar keeps
// its fourth hinge;
// a touch at rest, or a hinge whose motion the chain cannot follow, would
// lock the mechanism: it is recorded as a contact to exclude from
// collision, never as a joint.
//
// World frame, metres.

#include <map>
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "vantorel/features/contact_tree.h"
#include "vantorel/joints/results.h"
#include "vantorel/models.h"

namespace vantorel::joints {

// A loop's twist is followed by the chain when what the chain's twists
// leave of it is at most this share of its length (lengths in units of the
// loop's own reach, so turns and slides weigh alike).
inline constexpr double kLoopSpanResidual = 0.05;
// Beyond that but within this share, the chain nearly follows the loop: the
// hinge of a linkage whose axes were read a few degrees off, not a touch.
inline constexpr double kLoopNearResidual = 0.25;
// Nearly followed only by a chain of at least this many twists.
inline constexpr std::size_t kLoopNearChainTwists = 3;

// The twists (angular, linear; linear parts in metres per radian) a joint
// allows between its parent and child: one for a hinge or a slide, three
// for a ball, three for a planar pair, none for a fixed joint.
std::vector<Eigen::Matrix<double, 6, 1>> joint_twists(const models::JointPrediction& joint);

// Whether the chain's twists follow `loop`: the residual of its least-squares
// fit by them, over its own length, with linear parts measured about
// `centre` and divided by `reach` (m), is at most kLoopSpanResidual.
bool chain_follows(const std::vector<Eigen::Matrix<double, 6, 1>>& chain, const Eigen::Matrix<double, 6, 1>& loop,
                   const models::Vec3& centre, double reach);
// That residual over the loop's length (infinity for no chain or a
// residual that is not finite).
double chain_residual(const std::vector<Eigen::Matrix<double, 6, 1>>& chain, const Eigen::Matrix<double, 6, 1>& loop,
                      const models::Vec3& centre, double reach);

// The joints of tree paths between parts (`between`): `tree_edges[k]`
// carries `tree_joints[k]`; a path is empty when either part is not in the
// tree. The tree's edges are indexed once for many pairs. The arrays must
// outlive it.
class TreePaths {
 public:
  TreePaths(const std::vector<features::ContactEdge>& tree_edges, const std::vector<models::JointPrediction>& tree_joints,
            int root);
  std::vector<const models::JointPrediction*> between(int a, int b) const;

 private:
  std::vector<std::size_t> way_up(int part) const;

  const std::vector<features::ContactEdge>& edges_;
  const std::vector<models::JointPrediction>& joints_;
  int root_;
  std::map<int, std::size_t> edge_of_child_;
};

// What a left-out contact's joint is to the chain of `path` between its
// parts, as closes_loop weighs it.
enum class LoopReading {
  NONE,        // no movable joint, or no chain to weigh it against
  UNFOLLOWED,  // a movable joint some twist of which the chain cannot make
  NEARLY_FOLLOWED,  // unfollowed, but each twist within kLoopNearResidual of a
                    // chain of kLoopNearChainTwists twists or more
  REDUNDANT,   // it allows all the chain allows: the tree's joint bearing twice
  LOCKING,     // closing the cycle would hold a joint of the chain still
  CLOSES,      // a loop the chain can move in
};
LoopReading read_loop(const std::optional<models::JointPrediction>& candidate, const models::Vec3& interface_xyz,
                      const std::vector<const models::JointPrediction*>& path);

// Whether `candidate` closes a loop the chain of `path` can move in: a
// movable joint every twist of which the path's joints follow, and which
// does not itself follow every twist of the path (about the
// contact at `interface_xyz`, lengths in units of the path's farthest joint
// from it). False for none, a fixed joint and an empty path.
bool closes_loop(const std::optional<models::JointPrediction>& candidate, const models::Vec3& interface_xyz,
                 const std::vector<const models::JointPrediction*>& path);

}  // namespace vantorel::joints
