#include "vantorel/collision/decompose.h"

#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "vantorel/collision/convex_decomposition.h"
#include "vantorel/parts/fasteners.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/file_names.h"
#include "vantorel/util/parallel.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/sha1.h"

namespace vantorel::collision {

using mesh::Index;
using mesh::TriMesh;

static_assert(std::endian::native == std::endian::little, "the geometry hash feeds native bytes as little-endian");

void to_json(Json& j, const CollisionResult& v) {
  Json paths = Json::array();
  for (const auto& p : v.paths) paths.push_back(p.string());
  j = Json{{"paths", paths}, {"method", v.method}, {"num_pieces", v.num_pieces}};
}

void from_json(const Json& j, CollisionResult& v) {
  v = CollisionResult{};
  if (j.contains("paths")) {
    for (const auto& p : j.at("paths")) v.paths.emplace_back(p.get<std::string>());
  }
  if (j.contains("method")) v.method = j.at("method").get<std::string>();
  if (j.contains("num_pieces")) v.num_pieces = j.at("num_pieces").get<int>();
}

// ---------------------------------------------------------------------------
// Piece cache

struct PieceCache::Impl {
  using Order = std::list<std::string>;  // most recently used first
  struct Slot {
    Entry entry;
    Order::iterator position;
  };
  std::size_t capacity;
  mutable std::mutex lock;
  Order order;
  std::unordered_map<std::string, Slot> slots;
};

PieceCache::PieceCache(std::size_t capacity) : impl_(std::make_unique<Impl>()) {
  if (capacity == 0) throw std::invalid_argument("piece cache capacity must be at least 1");
  impl_->capacity = capacity;
}

PieceCache::~PieceCache() = default;

std::optional<PieceCache::Entry> PieceCache::lookup(const std::string& key) {
  const std::lock_guard guard(impl_->lock);
  const auto found = impl_->slots.find(key);
  if (found == impl_->slots.end()) return std::nullopt;
  impl_->order.splice(impl_->order.begin(), impl_->order, found->second.position);
  return found->second.entry;
}

void PieceCache::store(const std::string& key, Entry entry) {
  const std::lock_guard guard(impl_->lock);
  const auto found = impl_->slots.find(key);
  if (found != impl_->slots.end()) {
    found->second.entry = std::move(entry);
    impl_->order.splice(impl_->order.begin(), impl_->order, found->second.position);
    return;
  }
  impl_->order.push_front(key);
  impl_->slots.emplace(key, Impl::Slot{std::move(entry), impl_->order.begin()});
  while (impl_->slots.size() > impl_->capacity) {
    impl_->slots.erase(impl_->order.back());
    impl_->order.pop_back();
  }
}

std::size_t PieceCache::size() const {
  const std::lock_guard guard(impl_->lock);
  return impl_->slots.size();
}

void PieceCache::clear() {
  const std::lock_guard guard(impl_->lock);
  impl_->slots.clear();
  impl_->order.clear();
}

PieceCache& piece_cache() {
  static PieceCache cache(kPieceCacheCapacity);
  return cache;
}

// ---------------------------------------------------------------------------
// Hash, key, strategy

std::string geom_hash(const TriMesh& mesh) {
  util::Sha1 sha;
  // Rounded in blocks so the digest sees large buffers without a full copy.
  std::array<double, 3 * 1024> block{};
  const double* src = mesh.vertices.data();
  const auto total = static_cast<std::size_t>(mesh.vertices.size());
  for (std::size_t start = 0; start < total; start += block.size()) {
    const std::size_t n = std::min(block.size(), total - start);
    for (std::size_t i = 0; i < n; ++i) block[i] = std::nearbyint(src[start + i] * 1e7) / 1e7;
    sha.update(block.data(), n * sizeof(double));
  }
  sha.update(mesh.faces.data(), static_cast<std::size_t>(mesh.faces.size()) * sizeof(std::int64_t));
  return sha.hex_digest();
}

std::string cache_key(std::string_view hash, std::string_view strategy, int max_pieces, double threshold) {
  std::string key(hash);
  key += ':';
  key += strategy;
  key += ':';
  key += std::to_string(max_pieces);
  key += ':';
  key += util::float_repr(threshold);
  return key;
}

bool is_small_part(const TriMesh& mesh, std::optional<double> assembly_diag) {
  if (!assembly_diag || !(*assembly_diag > 0.0)) return false;
  const auto box = mesh::bounds(mesh);
  const double diag = box ? box->diagonal() : 0.0;
  return diag <= kSmallPartFraction * *assembly_diag;
}

std::string choose_strategy(const models::PartMesh& part, const TriMesh& mesh, std::optional<double> assembly_diag,
                            bool detailed) {
  if (parts::is_fastener_name(part.name)) return "hull";
  if (is_small_part(mesh, assembly_diag)) return "hull";
  if (!part.merged_from.empty()) return "components";
  Index bodies = 1;
  try {
    bodies = mesh::body_count(mesh);
  } catch (const std::exception&) {
    bodies = 1;
  }
  if (bodies > kMultiBodyThreshold) return "components";
  return detailed ? "coacd" : "hull";
}

// ---------------------------------------------------------------------------
// Generation

namespace {

// A long link name fits the file system as the link's visual files do.
std::string piece_file_name(const std::string& stem, std::size_t index, bool multi) {
  if (!multi) return util::fitted_file_name(stem, "_collision.stl");
  std::array<char, 32> number{};
  std::snprintf(number.data(), number.size(), "%03zu", index);
  return util::fitted_file_name(stem, std::string("_collision_") + number.data() + ".stl");
}

PieceCache::Entry compute_pieces(const TriMesh& mesh, const std::string& strategy, const CollisionOptions& options,
                                 const CollisionProducers& producers) {
  PieceList pieces;
  std::string method = strategy;
  try {
    if (strategy == "hull") {
      pieces = producers.hull(mesh);
    } else if (strategy == "components") {
      pieces = producers.components(mesh);
    } else {
      pieces = producers.coacd(mesh, options.max_pieces, options.threshold);
    }
  } catch (const DecompositionStopped&) {
    throw;  // stopped work is no answer, nor its fallback
  } catch (const std::exception&) {
    pieces.clear();
  }
  if (pieces.empty()) {
    pieces = producers.hull(mesh);
    method = "convex_hull";
  }
  return {std::make_shared<const PieceList>(std::move(pieces)), std::move(method)};
}

std::string strategy_of(const models::PartMesh& part, const TriMesh& mesh, const CollisionOptions& options,
                        const CollisionProducers& producers) {
  const bool coacd_ok = options.prefer_coacd && producers.decomposition_available;
  std::string strategy = options.size_gated ? choose_strategy(part, mesh, options.assembly_diag, options.detailed)
                                            : (coacd_ok ? "coacd" : "hull");
  if (strategy == "coacd" && !coacd_ok) strategy = "hull";
  return strategy;
}

// Pieces being made ahead into the cache (prepare_collision_meshes), by
// cache key. Work that has ended leaves the table the next time it is
// read: a thread of std::async is joined by its future's last copy, which
// must not be the table's own copy dropped on that thread.
struct PiecesUnderWay {
  std::mutex mutex;
  std::map<std::string, std::shared_future<void>, std::less<>> work;

  // Under the lock.
  void forget_ended() {
    std::erase_if(work, [](const auto& entry) {
      return entry.second.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
  }
};
PiecesUnderWay& pieces_under_way() {
  static PiecesUnderWay under_way;
  return under_way;
}

std::atomic<std::size_t> waits_on_work_ahead{0};

// The cache's entry under `key`, made now when it is neither there nor
// being made ahead; work under way is waited on rather than done twice,
// except in a body of the pool's loops: the work ahead runs on the pool
// too, and a thread there that waited on it could be the thread that is
// to run it, or hold the slot it needs. There the pieces are made again,
// the same pieces.
PieceCache::Entry pieces_for(const std::string& key, const TriMesh& mesh, const std::string& strategy,
                             const CollisionOptions& options, const CollisionProducers& producers) {
  if (std::optional<PieceCache::Entry> entry = piece_cache().lookup(key)) return *entry;
  std::optional<std::shared_future<void>> ahead;
  if (!util::in_pool_loop()) {
    PiecesUnderWay& u = pieces_under_way();
    const std::lock_guard lock(u.mutex);
    u.forget_ended();
    if (const auto at = u.work.find(key); at != u.work.end()) ahead = at->second;
  }
  if (ahead) {
    ++waits_on_work_ahead;
    ahead->wait();
    // Work ahead that failed, or an entry dropped since, is made here.
    if (std::optional<PieceCache::Entry> entry = piece_cache().lookup(key)) return *entry;
  }
  PieceCache::Entry entry = compute_pieces(mesh, strategy, options, producers);
  piece_cache().store(key, entry);
  return entry;
}

}  // namespace

std::size_t waits_on_collision_meshes_ahead() { return waits_on_work_ahead.load(); }

std::shared_future<void> prepare_collision_meshes(const models::PartMesh& part, const CollisionOptions& options,
                                                  const CollisionProducers& producers,
                                                  std::shared_ptr<const std::atomic<bool>> stop) {
  if (util::concurrency() <= 1) return util::ready_future();
  auto mesh = std::make_shared<const TriMesh>(mesh::part_trimesh(part));
  const std::string strategy = strategy_of(part, *mesh, options, producers);
  const std::string key = cache_key(geom_hash(*mesh), strategy, options.max_pieces, options.threshold);
  if (piece_cache().lookup(key)) return util::ready_future();
  PiecesUnderWay& u = pieces_under_way();
  const std::lock_guard lock(u.mutex);
  u.forget_ended();
  if (const auto at = u.work.find(key); at != u.work.end()) return at->second;
  std::shared_future<void> work;
  try {
    work = std::async(std::launch::async, [mesh, strategy, key, options, producers, stop] {
             try {
               // The stop is seen by this work alone, wherever it runs.
               std::optional<PieceCache::Entry> entry;
               util::isolated([&] {
                 std::optional<DecompositionStop> stoppable;
                 if (stop) stoppable.emplace(*stop);
                 entry = compute_pieces(*mesh, strategy, options, producers);
               });
               if (!stop || !stop->load()) piece_cache().store(key, std::move(*entry));
             } catch (...) {
               // Stopped, or failed: the part's own call makes its pieces
               // again and says why.
             }
           }).share();
  } catch (const std::system_error&) {
    return util::ready_future();  // no thread to spare: the call makes them itself
  }
  u.work.emplace(key, work);
  return work;
}

CollisionResult generate_collision_meshes(const models::PartMesh& part, const models::Path& out_dir,
                                          const CollisionOptions& options, const CollisionProducers& producers) {
  std::filesystem::create_directories(out_dir);
  const TriMesh mesh = mesh::part_trimesh(part);
  const std::string strategy = strategy_of(part, mesh, options, producers);
  const std::string key = cache_key(geom_hash(mesh), strategy, options.max_pieces, options.threshold);
  const PieceCache::Entry entry = pieces_for(key, mesh, strategy, options, producers);

  CollisionResult result;
  result.method = entry.method;
  const PieceList& pieces = *entry.pieces;
  const bool multi = pieces.size() > 1;
  const std::string stem = util::safe_file_stem(options.file_stem.value_or(part.name));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const models::Path path = util::contained_path(out_dir, piece_file_name(stem, i, multi));
    mesh::export_stl(pieces[i], path);
    result.paths.push_back(path);
  }
  result.num_pieces = static_cast<int>(result.paths.size());
  return result;
}

}  // namespace vantorel::collision
