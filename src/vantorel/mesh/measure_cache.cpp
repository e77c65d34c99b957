#include "vantorel/mesh/measure_cache.h"

#include <bit>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "vantorel/mesh/hull.h"

namespace vantorel::mesh {
namespace {

using Kept = std::variant<std::shared_ptr<const void>, std::exception_ptr>;

struct Store {
  std::mutex mutex;
  int scopes = 0;
  // Ordered by (kind, key) so nothing here depends on hashing.
  std::map<std::pair<std::string, std::uint64_t>, Kept, std::less<>> kept;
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
  const std::lock_guard lock(s.mutex);
  ++s.scopes;
}

MeasureScope::~MeasureScope() {
  Store& s = store();
  std::map<std::pair<std::string, std::uint64_t>, Kept, std::less<>> dropped;
  {
    const std::lock_guard lock(s.mutex);
    if (--s.scopes == 0) dropped.swap(s.kept);
  }
  // Freed outside the lock.
}

std::size_t kept_measure_count() {
  Store& s = store();
  const std::lock_guard lock(s.mutex);
  return s.kept.size();
}

namespace detail {

std::shared_ptr<const void> shared_measure(std::string_view kind, std::uint64_t key,
                                           const std::function<std::shared_ptr<const void>()>& compute) {
  Store& s = store();
  std::pair<std::string, std::uint64_t> slot(std::string(kind), key);
  bool keeping = false;
  {
    const std::lock_guard lock(s.mutex);
    keeping = s.scopes > 0;
    const auto found = keeping ? s.kept.find(slot) : s.kept.end();
    if (found != s.kept.end()) return unpack(found->second);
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
    const std::lock_guard lock(s.mutex);
    if (s.scopes > 0) s.kept.emplace(std::move(slot), made);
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
