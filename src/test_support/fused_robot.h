#pragma once
// A robot at rest as one fused upload: its links' meshes voxelised into one
// grid and closed by marching cubes, as an export that welds every body into
// a single shell gives it, with the ground truth to score a split against:
// which link each point of the shell lies nearest.

#include <memory>
#include <string>
#include <vector>

#include "vantorel/benchmark/robot_scene.h"
#include "vantorel/mesh/proximity.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::test_support {

// The marching-cubes surface of the bodies' filled voxels at `pitch`: every
// piece, the bodies that touch or overlap within a cell welded into one.
mesh::TriMesh voxel_remesh(const std::vector<mesh::TriMesh>& bodies, double pitch);

// The face-connected piece of a mesh with the most faces (the mesh itself
// when it is one piece), and how many pieces there were.
struct LargestPiece {
  mesh::TriMesh mesh;
  mesh::Index pieces = 0;
};
LargestPiece largest_piece(const mesh::TriMesh& m);

// The link each point lies nearest to (by distance to its surface).
class LinkLabeller {
 public:
  explicit LinkLabeller(const std::vector<mesh::TriMesh>& links);
  std::vector<int> labels(const mesh::Points& points) const;
  // The area share of a body's faces whose centroid is nearest the body's
  // most common link (by area): 1 for a body within one link.
  double purity(const mesh::TriMesh& body) const;
  // How many links own some face of the mesh.
  int links_in(const mesh::TriMesh& m) const;

 private:
  std::vector<std::unique_ptr<mesh::MeshBvh>> bvh_;
};

struct FusedRobot {
  benchmark::RobotScene scene;
  std::vector<mesh::TriMesh> links;  // the scene's link meshes, in its order
  double pitch = 0.0;
  mesh::TriMesh remesh;  // every piece
  LargestPiece shell;    // the fused shell: the largest piece
};
// The scene's links fused at a pitch of their box diagonal over
// `cells_along_diagonal`.
FusedRobot fuse_robot(const benchmark::RobotScene& scene, int cells_along_diagonal = 96);

}  // namespace vantorel::test_support
