#include "vantorel/features/contact_reading.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "vantorel/features/contact.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/proximity.h"
#include "vantorel/mesh/sample.h"
#include "vantorel/util/parallel.h"

namespace vantorel::features {
namespace {

// What the inside tests read of one part: its samples, its box and, from
// the store the first time a sample of another part falls in that box, its
// BVH.
class InsideProbe {
 public:
  InsideProbe(mesh::BvhStore& bvhs, std::size_t part)
      : bvhs_(bvhs),
        part_(part),
        samples_(mesh::sample_or_vertices(bvhs.mesh(part), kSharedVolumeSamples)),
        box_(mesh::vertex_bounds(bvhs.mesh(part).vertices)) {}

  // How many of `guest`'s samples lie inside this part, counted no further
  // than `enough`: past it the reading is the same whatever the count.
  int inside_of(const InsideProbe& guest, int enough) const {
    if (bvhs_.mesh(part_).faces.rows() == 0 || !box_) return 0;
    int n = 0;
    std::shared_ptr<const mesh::MeshBvh> bvh;
    const mesh::Index rows = std::min<mesh::Index>(guest.samples_.rows(), kSharedVolumeSamples);
    for (mesh::Index r = 0; r < rows && n < enough; ++r) {
      const models::Vec3 p = guest.samples_.row(r).transpose();
      // A point outside the box is outside the part: no ray is cast.
      if ((p.array() < box_->min.array()).any() || (p.array() > box_->max.array()).any()) continue;
      if (!bvh) bvh = bvhs_.get(part_);
      n += bvh->contains(p) ? 1 : 0;
    }
    return n;
  }

 private:
  mesh::BvhStore& bvhs_;
  std::size_t part_;
  mesh::Points samples_;
  std::optional<mesh::Bounds> box_;
};

// Contacts read at once: a batch's BVHs are freed only once it is read,
// so the batch bounds how long a BVH outlives its last reading.
constexpr std::size_t kReadBatch = 64;

// The bytes of the meshes' vertex and face arrays.
std::size_t mesh_bytes(const mesh::MeshRefs& meshes) {
  std::size_t bytes = 0;
  for (const auto& m : meshes) {
    bytes += sizeof(double) * static_cast<std::size_t>(m.vertices.size()) +
             sizeof(mesh::Index) * static_cast<std::size_t>(m.faces.size());
  }
  return bytes;
}

}  // namespace

ContactReading reading_from(int inside, double distance, double tol) {
  if (inside >= kJointMinInside) return ContactReading::kJoint;
  if (distance <= kSeatMaxGapFraction * tol) return ContactReading::kSeat;
  return ContactReading::kTouch;
}

void read_contacts_by_shape(Graph& graph, const mesh::MeshRefs& meshes, double tol,
                            mesh::BvhStore* bvhs) {
  std::optional<mesh::BvhStore> own;
  if (bvhs == nullptr) bvhs = &own.emplace(meshes);
  // A store given keeps BVHs for the stages after this one while they take
  // no more than half the meshes themselves (a BVH is a few times its mesh),
  // so that with the batch in flight and the samples the stage adds about
  // the meshes' size at most; past that, and always in a store of our own, a
  // part's BVH goes after the last contact that reads it.
  const std::size_t keep = own ? 0 : mesh_bytes(meshes) / 2;
  std::vector<std::unique_ptr<const InsideProbe>> probes(meshes.size());
  std::vector<std::size_t> touching;
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    if (!graph.neighbors(static_cast<int>(i)).empty()) touching.push_back(i);
  }
  util::parallel_for(touching.size(), [&](std::size_t k) {
    probes[touching[k]] = std::make_unique<const InsideProbe>(*bvhs, touching[k]);
  });
  std::vector<std::pair<Graph::Key, EdgeData*>> contacts;
  contacts.reserve(graph.num_edges());
  for (const auto& [key, data] : graph.edges()) contacts.emplace_back(key, &graph.edge(key.first, key.second));
  std::vector<std::size_t> last(meshes.size(), 0);
  for (std::size_t k = 0; k < contacts.size(); ++k) {
    last[static_cast<std::size_t>(contacts[k].first.first)] = last[static_cast<std::size_t>(contacts[k].first.second)] = k;
  }
  // Read a batch at a time in pair order, so that the BVHs alive at once are
  // those of the parts the contacts in flight touch; each reading goes to
  // its own edge, so the order changes nothing.
  for (std::size_t begin = 0; begin < contacts.size(); begin += kReadBatch) {
    const std::size_t end = std::min(contacts.size(), begin + kReadBatch);
    util::parallel_for(end - begin, [&](std::size_t k) {
      const auto& [key, data] = contacts[begin + k];
      const InsideProbe& pa = *probes[static_cast<std::size_t>(key.first)];
      const InsideProbe& pb = *probes[static_cast<std::size_t>(key.second)];
      const int a_in_b = pb.inside_of(pa, kJointMinInside);
      const int inside = a_in_b >= kJointMinInside ? a_in_b : std::max(a_in_b, pa.inside_of(pb, kJointMinInside));
      data->reading = reading_from(inside, data->weight, tol);
    });
    for (std::size_t k = begin; k < end; ++k) {
      for (const int part : {contacts[k].first.first, contacts[k].first.second}) {
        const auto p = static_cast<std::size_t>(part);
        if (last[p] < end && bvhs->held_bytes() > keep) bvhs->drop(p);
      }
    }
  }
}

}  // namespace vantorel::features
