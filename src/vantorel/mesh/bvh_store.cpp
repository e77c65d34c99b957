/*
 * Builds each mesh's tree under that mesh's own lock on first demand, shares it with callers and
 * keeps count of the bytes held.
 */
#include "vantorel/mesh/bvh_store.h"

#include <utility>

namespace vantorel::mesh {

BvhStore::BvhStore(MeshRefs meshes)
    : meshes_(std::move(meshes)), slots_(meshes_.size()), locks_(meshes_.size()) {}

std::shared_ptr<const MeshBvh> BvhStore::get(std::size_t i) {
  const std::lock_guard lock(locks_[i]);
  if (!slots_[i]) {
    slots_[i] = std::make_shared<const MeshBvh>(meshes_[i]);
    held_.fetch_add(slots_[i]->bytes(), std::memory_order_relaxed);
  }
  return slots_[i];
}

bool BvhStore::holds(std::size_t i) {
  const std::lock_guard lock(locks_[i]);
  return slots_[i] != nullptr;
}

void BvhStore::drop(std::size_t i) {
  // Declared before the lock, so destroyed after its release: freeing a tree does not hold up
  // other callers.
  std::shared_ptr<const MeshBvh> gone;
  const std::lock_guard lock(locks_[i]);
  gone.swap(slots_[i]);
  if (gone) held_.fetch_sub(gone->bytes(), std::memory_order_relaxed);
}

}  // namespace vantorel::mesh
