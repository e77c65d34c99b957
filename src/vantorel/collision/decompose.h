#pragma once
// Collision mesh files for one part: the choice of strategy (one hull, one
// hull per connected body, or the convex decomposition), the process-wide
// cache of computed pieces keyed by geometry, the fallback to one hull, and
// the file names.

#include <atomic>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/collision/convex_pieces.h"
#include "vantorel/models.h"

namespace vantorel::collision {

// A part whose bounding-box diagonal is at most this fraction of the
// assembly diagonal is small.
inline constexpr double kSmallPartFraction = 0.06;
// A mesh with more bodies than this is multi-body.
inline constexpr mesh::Index kMultiBodyThreshold = 1;
// Entries the piece cache holds before it drops the least recently used.
inline constexpr std::size_t kPieceCacheCapacity = 256;

// What one part's collision generation wrote. `method` is "hull",
// "components", "coacd", "convex_hull" (the fallback hull after the chosen
// producer failed or gave nothing) or "none" (never filled).
struct CollisionResult {
  std::vector<models::Path> paths = {};  // every file written, in piece order
  std::string method = "none";
  int num_pieces = 0;                    // always paths.size()
  bool operator==(const CollisionResult&) const = default;
};
void to_json(Json& j, const CollisionResult& v);
void from_json(const Json& j, CollisionResult& v);

struct CollisionOptions {
  int max_pieces = 32;          // piece cap of the decomposition; part of the cache key
  double threshold = 0.05;      // concavity threshold of the decomposition; part of the cache key
  bool prefer_coacd = true;     // false never decomposes
  bool size_gated = false;      // choose per part with choose_strategy
  std::optional<double> assembly_diag = std::nullopt;  // metres; only the size gate reads it
  bool detailed = false;        // under the size gate, decompose a normal single-body part
  // The stem of the part's files when the caller keeps the stems of one
  // conversion apart (util::unique_file_stems); absent: the part name's.
  std::optional<std::string> file_stem = std::nullopt;
};

// The producers generate_collision_meshes calls; tests replace them.
struct CollisionProducers {
  std::function<PieceList(const mesh::TriMesh&)> hull = hull_pieces;
  std::function<PieceList(const mesh::TriMesh&)> components = component_hull_pieces;
  std::function<PieceList(const mesh::TriMesh&, int max_pieces, double threshold)> coacd =
      [](const mesh::TriMesh& m, int max_pieces, double threshold) { return coacd_pieces(m, max_pieces, threshold); };
  // Whether the decomposition may be chosen at all. Ours is built in, so it
  // always is; false takes the path of a missing decomposition library.
  bool decomposition_available = true;
};

// Writes the part's convex collision pieces as binary STL files into
// `out_dir` (created with its parents): "<stem>_collision.stl" for one piece,
// "<stem>_collision_000.stl", "..._001.stl", ... for several, where <stem> is
// util::safe_file_stem of `options.file_stem`, else of the part name, so no
// name can leave `out_dir`; a name too long for a file keeps its start and a
// digest (util::fitted_file_name).
// Files are in the part's frame (assembly world frame, metres). A producer
// that throws or gives no piece falls back to the whole-part hull (method
// "convex_hull"). Throws when that hull fails (no file written, cache
// unchanged), when `out_dir` cannot be created or a file cannot be written.
CollisionResult generate_collision_meshes(const models::PartMesh& part, const models::Path& out_dir,
                                          const CollisionOptions& options = {},
                                          const CollisionProducers& producers = {});

// Makes the pieces generate_collision_meshes(part, ..., options, producers)
// would write into the piece cache, beside the caller, and writes no file:
// that call then finds them made, or (outside the pool's loops) waits on
// this work while it runs, rather than make them again. For parts whose
// pieces a caller may soon need; setting `stop` ends the decomposition
// between its cuts, and keeps nothing, once the caller finds it does not.
// Pieces already cached or under way start nothing new: the future of the
// work under way comes back, stopped by its own flag, not this one. The
// future is ready once the work has ended and never throws; pieces that
// fail here are made again by the call, which says why. With one thread to
// use (util::concurrency()) nothing starts. The caller waits on the future
// before the process may end.
std::shared_future<void> prepare_collision_meshes(const models::PartMesh& part, const CollisionOptions& options = {},
                                                  const CollisionProducers& producers = {},
                                                  std::shared_ptr<const std::atomic<bool>> stop = nullptr);

// How many calls of generate_collision_meshes so far waited on pieces
// made ahead (for tests).
std::size_t waits_on_collision_meshes_ahead();

// True when `assembly_diag` is present and positive and the mesh's
// bounding-box diagonal is at most kSmallPartFraction of it (equality
// included); a mesh without faces has diagonal 0.
bool is_small_part(const mesh::TriMesh& mesh, std::optional<double> assembly_diag);

// "hull" for a fastener name or, with a positive `assembly_diag`, a part whose
// bounding-box diagonal is at most 0.06 of it; "components" for a merged part
// or a mesh of more than one body; else "coacd" when `detailed`, "hull"
// otherwise.
std::string choose_strategy(const models::PartMesh& part, const mesh::TriMesh& mesh,
                            std::optional<double> assembly_diag, bool detailed = false);

// SHA-1 (40 lowercase hex digits) of the vertices, each rounded to 7 decimals
// half-to-even and written as little-endian doubles, then the faces as
// little-endian 64-bit integers, row by row.
std::string geom_hash(const mesh::TriMesh& mesh);

// "<geom hash>:<strategy>:<max_pieces>:<threshold, shortest round trip>".
std::string cache_key(std::string_view hash, std::string_view strategy, int max_pieces, double threshold);

// The process-wide piece cache: a bounded map from cache key to the pieces a
// call finally used and how they were obtained. Lookups and stores lock; an
// entry, while present, is returned unchanged.
class PieceCache {
 public:
  struct Entry {
    std::shared_ptr<const PieceList> pieces;
    std::string method;
  };

  explicit PieceCache(std::size_t capacity);
  ~PieceCache();
  PieceCache(const PieceCache&) = delete;
  PieceCache& operator=(const PieceCache&) = delete;

  // The entry under `key`, now the most recently used; nullopt on a miss.
  std::optional<Entry> lookup(const std::string& key);
  // Stores (or replaces) the entry, dropping the least recently used beyond
  // the capacity.
  void store(const std::string& key, Entry entry);
  std::size_t size() const;
  void clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The cache generate_collision_meshes uses (kPieceCacheCapacity entries).
PieceCache& piece_cache();

}  // namespace vantorel::collision
