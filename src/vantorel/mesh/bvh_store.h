#pragma once
// One BVH per mesh of a list, built the first time anyone asks and kept
// until dropped, so the stages that query the same parts (the contact
// tree's inside tests, the joints' contact screws) build each part's tree
// once between them. A BVH depends on its mesh alone: which caller builds
// it, or building it again after a drop, changes no answer.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "vantorel/mesh/proximity.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::mesh {

class BvhStore {
 public:
  // Refers to the meshes' arrays, which must outlive the store and stay
  // unchanged.
  explicit BvhStore(MeshRefs meshes);
  BvhStore(const BvhStore&) = delete;
  BvhStore& operator=(const BvhStore&) = delete;

  std::size_t size() const { return slots_.size(); }
  MeshRef mesh(std::size_t i) const { return meshes_[i]; }
  // Mesh `i`'s BVH, built now if it is not held. Safe from many threads;
  // building holds only that mesh's lock.
  std::shared_ptr<const MeshBvh> get(std::size_t i);
  // Whether mesh `i`'s BVH is held now.
  bool holds(std::size_t i);
  // Lets go of mesh `i`'s BVH; holders of it keep theirs alive.
  void drop(std::size_t i);
  // The bytes of the BVHs the store holds now.
  std::size_t held_bytes() const { return held_.load(std::memory_order_relaxed); }

 private:
  MeshRefs meshes_;
  std::atomic<std::size_t> held_{0};
  std::vector<std::shared_ptr<const MeshBvh>> slots_;
  std::vector<std::mutex> locks_;
};

}  // namespace vantorel::mesh
