#include "vantorel/features/contact_reading.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "vantorel/features/contact.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/proximity.h"
#include "vantorel/mesh/sample.h"
#include "vantorel/util/parallel.h"

namespace vantorel::features {
namespace {

// What the inside tests read of one part: its samples, its box and, made
// the first time a sample of another part falls in that box, its BVH.
class InsideProbe {
 public:
  explicit InsideProbe(const mesh::TriMesh& m)
      : mesh_(m), samples_(mesh::sample_or_vertices(m, kSharedVolumeSamples)), box_(mesh::vertex_bounds(m.vertices)) {}

  // How many of `guest`'s samples lie inside this part.
  int inside_of(const InsideProbe& guest) const {
    if (mesh_.faces.rows() == 0 || !box_) return 0;
    int n = 0;
    const mesh::Index rows = std::min<mesh::Index>(guest.samples_.rows(), kSharedVolumeSamples);
    for (mesh::Index r = 0; r < rows; ++r) {
      const models::Vec3 p = guest.samples_.row(r).transpose();
      // A point outside the box is outside the part: no ray is cast.
      if ((p.array() < box_->min.array()).any() || (p.array() > box_->max.array()).any()) continue;
      n += bvh().contains(p) ? 1 : 0;
    }
    return n;
  }

 private:
  const mesh::MeshBvh& bvh() const {
    std::call_once(built_, [this] { bvh_ = std::make_unique<const mesh::MeshBvh>(mesh_); });
    return *bvh_;
  }
  const mesh::TriMesh& mesh_;
  mesh::Points samples_;
  std::optional<mesh::Bounds> box_;
  mutable std::once_flag built_;
  mutable std::unique_ptr<const mesh::MeshBvh> bvh_;
};

}  // namespace

ContactReading reading_from(int inside, double distance, double tol) {
  if (inside >= kJointMinInside) return ContactReading::kJoint;
  if (distance <= kSeatMaxGapFraction * tol) return ContactReading::kSeat;
  return ContactReading::kTouch;
}

void read_contacts_by_shape(Graph& graph, const std::vector<mesh::TriMesh>& meshes, double tol) {
  std::vector<std::unique_ptr<const InsideProbe>> probes(meshes.size());
  std::vector<std::size_t> touching;
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    if (!graph.neighbors(static_cast<int>(i)).empty()) touching.push_back(i);
  }
  util::parallel_for(touching.size(), [&](std::size_t k) {
    probes[touching[k]] = std::make_unique<const InsideProbe>(meshes[touching[k]]);
  });
  read_contacts(graph, [&](int a, int b, const EdgeData& contact) {
    const InsideProbe& pa = *probes[static_cast<std::size_t>(a)];
    const InsideProbe& pb = *probes[static_cast<std::size_t>(b)];
    return reading_from(std::max(pb.inside_of(pa), pa.inside_of(pb)), contact.weight, tol);
  });
}

}  // namespace vantorel::features
