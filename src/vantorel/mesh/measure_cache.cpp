#include "vantorel/mesh/measure_cache.h"

#include <array>
#include <atomic>
#include <bit>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vantorel/mesh/hull.h"

namespace vantorel::mesh {
namespace {

using Kept = std::variant<std::shared_ptr<const void>, std::exception_ptr>;

// A kept measure's place: its arrays' key first, which tells most slots
// apart without comparing the kind's text.
struct Slot {
  std::uint64_t key;
  std::string kind;
};
struct SlotView {
  std::uint64_t key;
  std::string_view kind;
};
struct SlotLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    if (a.key != b.key) return a.key < b.key;
    return std::string_view(a.kind) < std::string_view(b.kind);
  }
};
// Ordered, so nothing here depends on hashing.
using KeptMap = std::map<Slot, Kept, SlotLess>;

// Every part's measures are asked for from every pool thread at once: the
// measures are spread over shards by their key, each with its own lock, so
// threads asking for different parts seldom wait on each other.
constexpr std::size_t kShards = 64;

struct Shard {
  std::mutex mutex;
  KeptMap kept;
};

struct Store {
  std::mutex scope_mutex;  // orders the scopes' starts and ends
  std::atomic<int> scopes = 0;
  std::array<Shard, kShards> shards;
  Shard& shard(std::uint64_t key) { return shards[(key ^ (key >> 29) ^ (key >> 47)) % kShards]; }
};

Store& store() {
  static Store instance;
  return instance;
}

std::shared_ptr<const void> unpack(const Kept& kept) {
  if (const auto* error = std::get_if<std::exception_ptr>(&kept)) std::rethrow_exception(*error);
  return std::get<std::shared_ptr<const void>>(kept);
}

}  // namespace

MeasureScope::MeasureScope() {
  Store& s = store();
  const std::lock_guard lock(s.scope_mutex);
  s.scopes.fetch_add(1);
}

MeasureScope::~MeasureScope() {
  Store& s = store();
  std::vector<KeptMap> dropped;
  {
    const std::lock_guard lock(s.scope_mutex);
    if (s.scopes.fetch_sub(1) != 1) return;
    dropped.resize(kShards);
    for (std::size_t i = 0; i < kShards; ++i) {
      const std::lock_guard shard_lock(s.shards[i].mutex);
      dropped[i].swap(s.shards[i].kept);
    }
  }
  // Freed outside the locks.
}

std::size_t kept_measure_count() {
  Store& s = store();
  std::size_t n = 0;
  for (Shard& shard : s.shards) {
    const std::lock_guard lock(shard.mutex);
    n += shard.kept.size();
  }
  return n;
}

namespace detail {

std::shared_ptr<const void> shared_measure(std::string_view kind, std::uint64_t key,
                                           const std::function<std::shared_ptr<const void>()>& compute) {
  Store& s = store();
  Shard& shard = s.shard(key);
  bool keeping = false;
  {
    const std::lock_guard lock(shard.mutex);
    keeping = s.scopes.load() > 0;
    const auto found = keeping ? shard.kept.find(SlotView{key, kind}) : shard.kept.end();
    if (found != shard.kept.end()) return unpack(found->second);
  }
  // Computed outside the lock (a measure may ask for another): two threads
  // asking for the same measure at once both compute it, and both get the
  // same value.
  if (!keeping) return compute();
  Kept made;
  try {
    made = compute();
  } catch (...) {
    made = std::current_exception();
  }
  {
    // The last scope's end empties each shard under its lock after the count
    // reaches zero: a measure made meanwhile is either dropped with the
    // shard or not kept at all.
    const std::lock_guard lock(shard.mutex);
    if (s.scopes.load() > 0) shard.kept.emplace(Slot{key, std::string(kind)}, made);
  }
  return unpack(made);
}

}  // namespace detail

std::uint64_t points_fingerprint(const Points& points) { return mesh_fingerprint(points, Faces()); }

std::shared_ptr<const TriMesh> shared_convex_hull(const Points& points) {
  return shared_measure<TriMesh>("mesh.hull.points", points_fingerprint(points),
                                 [&] { return convex_hull(points); });
}

std::shared_ptr<const TriMesh> shared_convex_hull(MeshRef mesh) {
  return shared_measure<TriMesh>("mesh.hull.mesh", mesh_fingerprint(mesh.vertices, mesh.faces),
                                 [&] { return convex_hull(mesh); });
}

MassProperties shared_mass_properties_lenient(MeshRef mesh, double density) {
  // The density's bits join the key: equal arrays at another density are
  // another measure.
  const std::uint64_t key = mesh_fingerprint(mesh.vertices, mesh.faces) ^ std::rotl(std::bit_cast<std::uint64_t>(density), 17);
  return *shared_measure<MassProperties>("mesh.mass.lenient", key,
                                         [&] { return mass_properties_lenient(mesh, density); });
}

}  // namespace vantorel::mesh
