#include "vantorel/features/contact_reading.h"

#include <algorithm>
#include <memory>

#include "vantorel/features/contact.h"
#include "vantorel/mesh/proximity.h"
#include "vantorel/mesh/sample.h"
#include "vantorel/util/parallel.h"

namespace vantorel::features {
namespace {

// What the inside tests read of one part.
struct InsideProbe {
  explicit InsideProbe(const mesh::TriMesh& m)
      : samples(mesh::sample_or_vertices(m, kSharedVolumeSamples)), bvh(m), has_faces(m.faces.rows() > 0) {}
  mesh::Points samples;
  mesh::MeshBvh bvh;
  bool has_faces;
};

int inside_count(const InsideProbe& guest, const InsideProbe& host) {
  if (!host.has_faces) return 0;
  int n = 0;
  const mesh::Index rows = std::min<mesh::Index>(guest.samples.rows(), kSharedVolumeSamples);
  for (mesh::Index r = 0; r < rows; ++r) n += host.bvh.contains(guest.samples.row(r).transpose()) ? 1 : 0;
  return n;
}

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
    return reading_from(std::max(inside_count(pa, pb), inside_count(pb, pa)), contact.weight, tol);
  });
}

}  // namespace vantorel::features
