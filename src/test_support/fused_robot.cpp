/*
 * Fuses a robot's link meshes into one surface and measures how well parts of it map back to
 * links. fuse_robot derives the pitch, remeshes and keeps the largest piece; a LinkLabeller built
 * from the same links then scores any mesh by giving its face centroids to the nearest link.
 * Labels are positions in the links vector, so both sides must use the same order.
 */
#include "test_support/fused_robot.h"

#include <algorithm>
#include <limits>
#include <map>

#include "vantorel/inertia/voxelize.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/voxel.h"

namespace vantorel::test_support {

// Joining comes first so that all bodies fill one grid; remeshing them one by one would leave
// separate surfaces. Both steps need the same pitch.
mesh::TriMesh voxel_remesh(const std::vector<mesh::TriMesh>& bodies, double pitch) {
  const mesh::TriMesh joined = mesh::concatenate(bodies);
  return mesh::marching_cubes(mesh::grid_from_centres(inertia::solid_voxel_centres(joined, pitch), pitch));
}

LargestPiece largest_piece(const mesh::TriMesh& m) {
  const auto components = mesh::face_components(m);
  // Also covers a mesh without faces, which reports 0 pieces and would leave max_element nothing
  // to point at.
  if (components.size() <= 1) return {m, static_cast<mesh::Index>(components.size())};
  const auto largest = std::max_element(components.begin(), components.end(),
                                        [](const auto& a, const auto& b) { return a.size() < b.size(); });
  return {mesh::submesh(m, *largest), static_cast<mesh::Index>(components.size())};
}

LinkLabeller::LinkLabeller(const std::vector<mesh::TriMesh>& links) {
  for (const auto& link : links) bvh_.push_back(std::make_unique<mesh::MeshBvh>(link));
}

std::vector<int> LinkLabeller::labels(const mesh::Points& points) const {
  std::vector<int> out(static_cast<std::size_t>(points.rows()), -1);
  std::vector<double> best(out.size(), std::numeric_limits<double>::infinity());
  for (std::size_t l = 0; l < bvh_.size(); ++l) {
    const auto closest = bvh_[l]->closest_points(points);
    for (std::size_t i = 0; i < out.size(); ++i) {
      // The strict comparison gives ties to the lower index: distances 0.02, 0.01, 0.01 yield
      // label 1. Without links, labels stay -1.
      if (closest[i].distance < best[i]) {
        best[i] = closest[i].distance;
        out[i] = static_cast<int>(l);
      }
    }
  }
  return out;
}

double LinkLabeller::purity(const mesh::TriMesh& body) const {
  const std::vector<int> owner = labels(mesh::face_centroids(body));
  const Eigen::VectorXd area = mesh::face_areas(body);
  std::map<int, double> by_link;
  for (std::size_t f = 0; f < owner.size(); ++f) by_link[owner[f]] += area[static_cast<mesh::Index>(f)];
  double total = 0.0, most = 0.0;
  for (const auto& [link, a] : by_link) {
    total += a;
    most = std::max(most, a);
  }
  // Areas of 3 on one link and 1 on another give 0.75. A body without area counts as pure, which
  // avoids 0 / 0.
  return total > 0.0 ? most / total : 1.0;
}

int LinkLabeller::links_in(const mesh::TriMesh& m) const {
  std::vector<int> owner = labels(mesh::face_centroids(m));
  // unique merges only neighbours, so owners 0, 2, 0 must be sorted to count as 2.
  std::sort(owner.begin(), owner.end());
  return static_cast<int>(std::unique(owner.begin(), owner.end()) - owner.begin());
}

FusedRobot fuse_robot(const benchmark::RobotScene& scene, int cells_along_diagonal) {
  FusedRobot robot;
  robot.scene = scene;
  for (const auto& [name, m] : scene.links) robot.links.push_back(m);
  const auto box = mesh::bounds(mesh::concatenate(robot.links));
  // A diagonal of 1.92 over 96 cells gives a pitch of 0.02; the fixed value serves robots without
  // bounds.
  robot.pitch = box ? box->diagonal() / cells_along_diagonal : 0.01;
  robot.remesh = voxel_remesh(robot.links, robot.pitch);
  robot.shell = largest_piece(robot.remesh);
  return robot;
}

}  // namespace vantorel::test_support
