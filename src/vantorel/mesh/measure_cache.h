#pragma once
// Measures of a part that several stages of one conversion ask for (its
// convex hull, oriented box, mass integrals, the search sets of the
// enclosing shapes), computed once and shared. Each is kept under the
// fingerprint of the exact arrays it was asked for (`mesh_fingerprint`, as
// the loader's stamps), so a part that a stage has moved or changed simply
// misses; measures are deterministic, so a hit gives what a fresh
// computation would, bit for bit.
//
// Measures are kept only while a MeasureScope is alive (a conversion holds
// one from loading to the package): when the last scope ends they are
// dropped. Outside every scope each call computes afresh, so library callers
// that never open one keep no memory.

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>

#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::mesh {

// While alive, measures are kept. Scopes may nest and overlap across threads
// (two conversions at once share what they both ask for).
class MeasureScope {
 public:
  MeasureScope();
  ~MeasureScope();
  MeasureScope(const MeasureScope&) = delete;
  MeasureScope& operator=(const MeasureScope&) = delete;
};

// Measures kept right now (for tests and benchmarks).
std::size_t kept_measure_count();

namespace detail {
// The measure of `kind` under `key`: a kept one, or compute() (kept when a
// scope is open). A computation that throws is kept as its exception and
// rethrown on every later ask.
std::shared_ptr<const void> shared_measure(std::string_view kind, std::uint64_t key,
                                           const std::function<std::shared_ptr<const void>()>& compute);
}  // namespace detail

// The measure of `kind` (a name unique to its caller, e.g. "collision.search")
// for the arrays whose fingerprint is `key`, computed by `compute` at most
// once per scope. `compute` must depend on those arrays alone.
template <typename T, typename Compute>
std::shared_ptr<const T> shared_measure(std::string_view kind, std::uint64_t key, Compute&& compute) {
  return std::static_pointer_cast<const T>(detail::shared_measure(
      kind, key, [&]() -> std::shared_ptr<const void> { return std::make_shared<const T>(compute()); }));
}

// The fingerprint of a point set (its coordinates' bits and row count).
std::uint64_t points_fingerprint(const Points& points);

// convex_hull(points), shared; throws as convex_hull does.
std::shared_ptr<const TriMesh> shared_convex_hull(const Points& points);
// convex_hull(mesh) (the hull of the vertices the faces use), shared.
std::shared_ptr<const TriMesh> shared_convex_hull(MeshRef mesh);
// mass_properties_lenient(mesh, density), shared.
MassProperties shared_mass_properties_lenient(MeshRef mesh, double density = 1.0);

}  // namespace vantorel::mesh
