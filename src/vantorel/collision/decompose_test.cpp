/*
 * Exercises collision file generation end to end: which strategy a part gets, what files it
 * writes, and what the process-wide piece cache holds afterwards. Most cases swap in counting
 * producers that hand back a set number of tetrahedra, so the number of files and the number of
 * producer calls are known beforehand. Because the cache outlives a single test and its key holds
 * geometry and options but no part name, the fixture empties it around each test, and loops that
 * reuse a shape empty it again. The tests of work made ahead also depend on order: the future is
 * waited on before the counters are read and before captured locals go away. The last tests check
 * the cache, the geometry hash and the JSON record on their own.
 */
#include "vantorel/collision/decompose.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/collision/convex_decomposition.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/util/files.h"
#include "vantorel/util/parallel.h"
#include "vantorel/util/utf8.h"

namespace vantorel::collision {
namespace {

namespace fs = std::filesystem;
using mesh::TriMesh;
using mesh::Vec3;

// The boxes leave a gap of 2 along x, so the mesh has two bodies and passes kMultiBodyThreshold.
// The bounds are 4 x 1 x 1, a diagonal of about 4.24.
TriMesh two_boxes() {
  return mesh::concatenate(std::vector<TriMesh>{test_support::box_mesh(Vec3(1, 1, 1)),
                                                test_support::box_mesh(Vec3(1, 1, 1), Vec3(3, 0, 0))});
}

// Producers that count their calls and give `count` tetrahedra (or throw).
struct Recorder {
  // Plain ints, although work made ahead may raise them from another thread. A test must therefore
  // wait on the future or join the thread before it reads them.
  int hull = 0, components = 0, coacd = 0;
  // The arguments of the latest decomposition call, kept even when that call throws.
  int coacd_max_pieces = 0;
  double coacd_threshold = 0.0;
  // Applies to the components and decomposition fakes only. 0 stands for a producer that gives
  // nothing, which sets off the fallback hull.
  std::size_t count = 1;
  bool coacd_throws = false;

  // The lambdas hold a pointer to this Recorder, so it must outlive each copy of the producers,
  // including one held by work still running ahead. `count` and `coacd_throws` are read when a
  // producer runs, so setting them after this call still takes effect.
  CollisionProducers producers(bool available = true) {
    CollisionProducers p;
    const auto pieces = [this] {
      PieceList list;
      for (std::size_t i = 0; i < count; ++i) list.push_back(test_support::tetra_mesh(1.0, Vec3(2.0 * i, 0, 0)));
      return list;
    };
    // The real hull is kept here, so flat geometry fails as it would outside the tests; `count`
    // has no say in it.
    p.hull = [this](const TriMesh& m) { ++hull; return hull_pieces(m); };
    p.components = [this, pieces](const TriMesh&) { ++components; return pieces(); };
    // Counts and records before it may throw, so a failed attempt shows up in the counters too.
    p.coacd = [this, pieces](const TriMesh&, int max_pieces, double threshold) {
      ++coacd;
      coacd_max_pieces = max_pieces;
      coacd_threshold = threshold;
      if (coacd_throws) throw std::runtime_error("decomposition failed");
      return pieces();
    };
    p.decomposition_available = available;
    return p;
  }
};

// The piece cache is shared by the whole process. Clearing it on both sides keeps entries of other
// tests from turning an expected producer call into a hit, and leaves none behind.
class CollisionMeshes : public ::testing::Test {
 protected:
  void SetUp() override { piece_cache().clear(); }
  void TearDown() override { piece_cache().clear(); }
  test_support::TempDir dir;
};

// Runs each combination through the whole generation rather than choose_strategy alone, since
// `prefer_coacd`, `decomposition_available` and the ungated path are decided outside that
// function.
TEST_F(CollisionMeshes, StrategyFollowsTheGateAndTheDecompositionSwitches) {
  const TriMesh box = test_support::box_mesh(Vec3(1, 1, 1));
  struct Case {
    const char* label;
    models::PartMesh part;
    CollisionOptions options;
    bool available;
    const char* method;
  };
  CollisionOptions gated;
  gated.size_gated = true;
  CollisionOptions detailed = gated;
  detailed.detailed = true;
  CollisionOptions detailed_no_coacd = detailed;
  detailed_no_coacd.prefer_coacd = false;
  CollisionOptions gated_small = gated;
  // The limit is then 0.06 * 1.0 = 0.06 m, far below the 4.24 diagonal of the two boxes used with
  // these options.
  gated_small.assembly_diag = 1.0;  // the unit box's diagonal is 1.73
  CollisionOptions no_coacd;
  no_coacd.prefer_coacd = false;
  // Several rows satisfy more than one rule, to pin their order. The hex bolt is a fastener,
  // merged, of two bodies and detailed, yet must give "hull".
  const std::vector<Case> cases = {
      {"ungated fastener decomposes", test_support::make_part_mesh("M3 screw", box), {}, true, "coacd"},
      {"ungated merged part decomposes", test_support::make_part_mesh("arm", box, {"a", "b"}), {}, true, "coacd"},
      {"ungated without preference", test_support::make_part_mesh("arm", box), no_coacd, true, "hull"},
      {"ungated without the library", test_support::make_part_mesh("arm", box), {}, false, "hull"},
      {"gated fastener wins over merged", test_support::make_part_mesh("hex bolt", two_boxes(), {"a", "b"}), detailed, true, "hull"},
      {"gated merged single body", test_support::make_part_mesh("arm", box, {"a", "b"}), gated, true, "components"},
      {"gated two bodies", test_support::make_part_mesh("arm", two_boxes()), gated, true, "components"},
      {"gated plain part", test_support::make_part_mesh("arm", box), gated, true, "hull"},
      {"gated detailed part", test_support::make_part_mesh("arm", box), detailed, true, "coacd"},
      {"gated detailed, no preference", test_support::make_part_mesh("arm", box), detailed_no_coacd, true, "hull"},
      {"gated detailed, no library", test_support::make_part_mesh("arm", box), detailed, false, "hull"},
      {"gated large part is not small", test_support::make_part_mesh("arm", two_boxes()), gated_small, true, "components"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Rows share geometry and strategy, hence keys. Without this, the lookup below could find an
    // entry stored by an earlier row.
    piece_cache().clear();
    Recorder rec;
    const CollisionResult r = generate_collision_meshes(c.part, dir.path(), c.options, rec.producers(c.available));
    EXPECT_EQ(r.method, c.method);
    // No row falls back, so the reported method is also the strategy in the key. 32 and 0.05 are
    // the option defaults, and they are part of the key even for a plain hull.
    const std::string key = cache_key(geom_hash(TriMesh{c.part.vertices, *c.part.faces}), c.method, 32, 0.05);
    EXPECT_TRUE(piece_cache().lookup(key).has_value()) << key;
  }
}

// Uses a two-body part so the two outcomes differ: small gives "hull", not small gives
// "components". A single box would give "hull" either way.
TEST_F(CollisionMeshes, SmallPartGateIncludesEqualityAndNeedsAPositiveDiagonal) {
  const models::PartMesh part = test_support::make_part_mesh("arm", two_boxes());
  const TriMesh mesh{part.vertices, *part.faces};
  // About 4.243, so the limit found below is near 4.243 / 0.06 = 70.7. The loops then step by
  // single doubles, because the rounded quotient may land just beside the exact boundary.
  const double diag = mesh::bounds(mesh)->diagonal();
  // The least assembly diagonal whose 0.06 share reaches the part's diagonal.
  double at_limit = diag / kSmallPartFraction;
  while (kSmallPartFraction * at_limit < diag) at_limit = std::nextafter(at_limit, INFINITY);
  while (kSmallPartFraction * std::nextafter(at_limit, 0.0) >= diag) at_limit = std::nextafter(at_limit, 0.0);
  EXPECT_EQ(choose_strategy(part, mesh, at_limit), "hull");
  // One representable double lower, the share no longer reaches the part's diagonal, so the size
  // rule lets go and the body count decides.
  EXPECT_EQ(choose_strategy(part, mesh, std::nextafter(at_limit, 0.0)), "components");
  // Absent, zero and negative diagonals each switch the size rule off, leaving the two bodies to
  // decide.
  for (std::optional<double> off : {std::optional<double>{}, std::optional<double>{0.0}, std::optional<double>{-5.0}}) {
    EXPECT_EQ(choose_strategy(part, mesh, off), "components");
  }
}

TEST_F(CollisionMeshes, FilesAreNamedBySafeStemAndPieceIndex) {
  struct Case {
    const char* name;
    std::size_t pieces;
    std::vector<std::string> files;
  };
  // Both dots and the slash of "../x" become underscores, giving "___x". A single piece carries no
  // index; several are numbered from 000.
  const std::vector<Case> cases = {
      {"gripper", 1, {"gripper_collision.stl"}},
      {"gripper", 3, {"gripper_collision_000.stl", "gripper_collision_001.stl", "gripper_collision_002.stl"}},
      {"../x", 1, {"___x_collision.stl"}},
      {"a/b", 2, {"a_b_collision_000.stl", "a_b_collision_001.stl"}},
  };
  // Neither directory exists yet, so the first case also shows that parents are created.
  const fs::path out = dir.path() / "nested" / "meshes";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use the same box and options, thus one key. A hit would bring back the piece count
    // of the case before.
    piece_cache().clear();
    Recorder rec;
    rec.count = c.pieces;
    const CollisionResult r =
        generate_collision_meshes(test_support::make_part_mesh(c.name, test_support::box_mesh()), out, {}, rec.producers());
    ASSERT_EQ(r.paths.size(), c.files.size());
    EXPECT_EQ(r.num_pieces, static_cast<int>(c.files.size()));
    EXPECT_EQ(r.method, "coacd");
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(r.paths[i], out / c.files[i]);
      // Binary STL of a tetrahedron: 84-byte header and count, 50 bytes a face.
      EXPECT_EQ(fs::file_size(r.paths[i]), 84u + 4u * 50u);
    }
  }
  // Where "../x" would have landed had its name been joined to `out` unchanged.
  EXPECT_FALSE(fs::exists(dir.path() / "nested" / "x_collision.stl"));
  // Files of an earlier run with another piece count are left alone.
  EXPECT_TRUE(fs::exists(out / "gripper_collision.stl"));
  // Also proves that the cases ran into one directory without removing each other's files.
  EXPECT_TRUE(fs::exists(out / "gripper_collision_002.stl"));
}

// A link name longer than a file name may be (CAD exports write whole
// product paths into names) still gets its collision files, each within the
// file system's limit, starting as the name does, and two names that differ
// only past the cut never share a file.
TEST_F(CollisionMeshes, NamesTooLongForAFileAreCutWithADigest) {
  // With 300 bytes the name alone exceeds the 255 checked below, and the "_left" and "_right"
  // endings fall past the cut, so a plain cut would make both names equal.
  const std::string latin(300, 'a');
  std::string accented;
  // 150 characters make 300 bytes, so a cut at an odd byte offset would split a character.
  for (int i = 0; i < 150; ++i) accented += "\xc3\xa9";  // U+00E9, two bytes each
  struct Case {
    std::string name;
    std::size_t pieces;
  };
  // The same "_left" name comes twice with 1 and 3 pieces: the single file and the indexed ones
  // must differ as well.
  const std::vector<Case> cases = {
      {latin + "_left", 1}, {latin + "_right", 1}, {latin + "_left", 3}, {accented + "_a", 2}, {accented + "_b", 2}};
  std::set<fs::path> seen;
  for (const Case& c : cases) {
    // The last six bytes hold whole characters in every case: for the accented names, two of two
    // bytes each and then "_a" or "_b".
    SCOPED_TRACE(c.name.substr(c.name.size() - 6));
    piece_cache().clear();
    Recorder rec;
    rec.count = c.pieces;
    const CollisionResult r = generate_collision_meshes(test_support::make_part_mesh(c.name, test_support::box_mesh()),
                                                        dir.path(), {}, rec.producers());
    ASSERT_EQ(r.paths.size(), c.pieces);
    for (std::size_t i = 0; i < r.paths.size(); ++i) {
      // Its size is in bytes, not characters, which is the unit the 255 limit below is checked in.
      const std::string file = r.paths[i].filename().string();
      EXPECT_LE(file.size(), 255u);
      EXPECT_EQ(file.substr(0, 100), c.name.substr(0, 100));
      EXPECT_TRUE(util::is_valid_utf8(file)) << "a character was cut in two";
      EXPECT_TRUE(file.ends_with(c.pieces == 1 ? "_collision.stl" : "_collision_00" + std::to_string(i) + ".stl"));
      EXPECT_TRUE(fs::is_regular_file(r.paths[i]));
      // `seen` spans all cases, so a clash between two names fails here, not only one within a
      // single part.
      EXPECT_TRUE(seen.insert(r.paths[i]).second) << file;
    }
  }
  EXPECT_EQ(seen.size(), 1u + 1u + 3u + 2u + 2u);
}

TEST_F(CollisionMeshes, IndexOfFourDigitsIsWrittenInFull) {
  Recorder rec;
  // The last index is 1000, the first that outgrows the three-digit padding.
  rec.count = 1001;
  const CollisionResult r =
      generate_collision_meshes(test_support::make_part_mesh("p", test_support::box_mesh()), dir.path(), {}, rec.producers());
  ASSERT_EQ(r.num_pieces, 1001);
  EXPECT_EQ(r.paths[999].filename(), "p_collision_999.stl");
  EXPECT_EQ(r.paths[1000].filename(), "p_collision_1000.stl");
}

TEST_F(CollisionMeshes, FailedOrEmptyProducerFallsBackToOneHull) {
  // When `coacd_throws` is set the throw comes before the empty list is built, so the two rounds
  // reach the fallback by different routes.
  for (const bool throws : {true, false}) {
    SCOPED_TRACE(throws ? "throws" : "empty");
    piece_cache().clear();
    Recorder rec;
    rec.coacd_throws = throws;
    rec.count = 0;
    const CollisionResult r =
        generate_collision_meshes(test_support::make_part_mesh("base", test_support::box_mesh()), dir.path(), {}, rec.producers());
    EXPECT_EQ(r.method, "convex_hull");
    ASSERT_EQ(r.paths.size(), 1u);
    EXPECT_EQ(r.paths[0].filename(), "base_collision.stl");
    // The strategy was the decomposition, so this one hull call is the fallback.
    EXPECT_EQ(rec.hull, 1);
    EXPECT_EQ(rec.coacd_max_pieces, 32);
    EXPECT_DOUBLE_EQ(rec.coacd_threshold, 0.05);
  }
}

// A flat square has no volume to enclose: the decomposition gives nothing and then the real hull
// throws, leaving no producer to fall back on.
TEST_F(CollisionMeshes, FailingFallbackPropagatesAndLeavesNoTrace) {
  Recorder rec;
  rec.count = 0;
  const fs::path out = dir.path() / "out";
  EXPECT_THROW(generate_collision_meshes(test_support::make_part_mesh("flat", test_support::unit_square()), out, {}, rec.producers()),
               mesh::MeshError);
  EXPECT_EQ(piece_cache().size(), 0u);
  // is_empty needs an existing path, so the directory itself has been made by then; only files
  // must be absent.
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(CollisionMeshes, CacheHitReusesPiecesAndKeepsHowTheyWereMade) {
  Recorder rec;
  rec.coacd_throws = true;
  const TriMesh box = test_support::box_mesh();
  const CollisionResult first = generate_collision_meshes(test_support::make_part_mesh("a", box), dir.path() / "one", {}, rec.producers());
  // Another part name and directory but equal geometry and options, so the key is the same and
  // neither producer runs again.
  const CollisionResult second = generate_collision_meshes(test_support::make_part_mesh("b", box), dir.path() / "two", {}, rec.producers());
  EXPECT_EQ(rec.coacd, 1);
  EXPECT_EQ(rec.hull, 1);
  // A hit reports the fallback it stored, not a decomposition that never was.
  EXPECT_EQ(first.method, "convex_hull");
  // The file name still follows the second part: the cache holds pieces and method, not paths.
  EXPECT_EQ(second.method, "convex_hull");
  ASSERT_EQ(second.paths.size(), 1u);
  EXPECT_EQ(second.paths[0], dir.path() / "two" / "b_collision.stl");

  // Other decomposition options are other keys, even for one hull.
  CollisionOptions other;
  // Keys now end in 32:0.05, then 8:0.05, then 32:0.1. Each misses once, which gives three
  // decomposition calls and three entries.
  other.max_pieces = 8;
  generate_collision_meshes(test_support::make_part_mesh("a", box), dir.path(), other, rec.producers());
  other.max_pieces = 32;
  other.threshold = 0.1;
  generate_collision_meshes(test_support::make_part_mesh("a", box), dir.path(), other, rec.producers());
  EXPECT_EQ(rec.coacd, 3);
  EXPECT_EQ(piece_cache().size(), 3u);
}

TEST_F(CollisionMeshes, ConcurrentCallsShareTheCacheSafely) {
  // Worker threads of one service convert at once: same and different geometry.
  const std::vector<TriMesh> shapes = {test_support::box_mesh(), test_support::tetra_mesh(2.0)};
  std::vector<std::thread> workers;
  // Sized before the threads start and never resized, so each worker can write its own element
  // without a lock.
  std::vector<CollisionResult> results(8);
  for (std::size_t i = 0; i < results.size(); ++i) {
    workers.emplace_back([&, i] {
      // Four workers get each shape. The index in the name keeps their files apart in the shared
      // directory.
      const auto part = test_support::make_part_mesh("p" + std::to_string(i), shapes[i % 2]);
      results[i] = generate_collision_meshes(part, dir.path() / "shared");
    });
  }
  // Results are checked only after the joins, when no worker writes to them any more.
  for (auto& w : workers) w.join();
  for (const CollisionResult& r : results) {
    EXPECT_EQ(r.method, "coacd");
    ASSERT_EQ(r.num_pieces, 1);
    EXPECT_TRUE(fs::exists(r.paths[0]));
  }
  // Eight calls, two geometries: workers that raced on one shape still end with a single entry for
  // it.
  EXPECT_EQ(piece_cache().size(), 2u);
}

// Pieces made ahead are the ones the part's own call then writes, made
// once: finished, still under way, failed, or not made at all with one
// thread to use.
TEST_F(CollisionMeshes, PiecesMadeAheadAreTheOnesTheCallWritesMadeOnce) {
  const models::PartMesh part = test_support::make_part_mesh("body", two_boxes());
  Recorder plain;
  plain.count = 3;
  // The reference output, made without work ahead; each case below must reproduce its bytes. The
  // cache is cleared afterwards so that it cannot supply the pieces.
  const CollisionResult alone = generate_collision_meshes(part, dir.path() / "alone", {}, plain.producers());
  ASSERT_EQ(alone.num_pieces, 3);
  const auto bytes_of = [](const CollisionResult& r) {
    std::vector<std::string> out;
    for (const auto& p : r.paths) out.push_back(util::read_text_file(p));
    return out;
  };

  struct Case {
    const char* label;
    bool under_way;  // the call comes while the pieces are still being made
    std::size_t threads;
  };
  for (const Case& c : {Case{"finished", false, 4}, Case{"under way", true, 4}, Case{"one thread", false, 1}}) {
    SCOPED_TRACE(c.label);
    piece_cache().clear();
    Recorder rec;
    rec.count = 3;
    CollisionProducers producers = rec.producers();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> entered{0};  // decompositions begun, held until released
    if (c.under_way) {
      // Holds the decomposition at a known point so that the call surely comes while it runs.
      // `inner` is a copy of the counting fake, so the count rises only after the release.
      producers.coacd = [&, inner = producers.coacd](const TriMesh& m, int max_pieces, double threshold) {
        ++entered;
        released.wait();
        return inner(m, max_pieces, threshold);
      };
    } else {
      release.set_value();
    }
    // Lives for one round of the loop, so each case runs under its own thread limit.
    const util::ConcurrencyLimit limit(c.threads);
    const fs::path out = dir.path() / c.label;
    // The counter covers the whole process and is not reset, so only the difference is checked.
    const std::size_t waits = waits_on_collision_meshes_ahead();
    std::shared_future<void> ahead = prepare_collision_meshes(part, {}, producers);
    // The order matters: `rec.coacd` is read only if the future is ready, when no worker can still
    // be changing it. A ready future with no decomposition counted means nothing was started.
    const bool started = ahead.wait_for(std::chrono::seconds(0)) != std::future_status::ready || rec.coacd > 0;
    if (c.threads == 1) {
      EXPECT_FALSE(started);
      EXPECT_EQ(piece_cache().size(), 0u);
    }
    // Waiting here in the held case would block for good, as the release comes further down.
    if (!c.under_way) ahead.wait();
    std::optional<CollisionResult> made;
    // Needs its own thread: in the held case the call blocks until this thread sets `release`.
    std::thread call([&] { made = generate_collision_meshes(part, out, {}, producers); });
    if (c.under_way) {
      // Released once the call waits on the work, which cannot end before
      // (or, were it to make the pieces itself, once it begins to).
      while (started && waits_on_collision_meshes_ahead() == waits && entered < 2) std::this_thread::yield();
      release.set_value();
    }
    call.join();
    // The held producer refers to locals of this round, so the work must have ended before they
    // are destroyed.
    ahead.wait();
    // Finished pieces are found in the cache without a wait, and with one thread there is no work
    // to wait on.
    EXPECT_EQ(waits_on_collision_meshes_ahead() - waits, c.under_way && started ? 1u : 0u);
    ASSERT_TRUE(made.has_value());
    // Holds in all three cases: the decomposition ran either ahead or in the call, not in both.
    EXPECT_EQ(rec.coacd, 1);
    EXPECT_EQ(made->method, "coacd");
    EXPECT_EQ(bytes_of(*made), bytes_of(alone));
  }
}

TEST_F(CollisionMeshes, PiecesThatFailAheadFailInTheCallAndWriteNothingAhead) {
  Recorder rec;
  // With no pieces from the fake, the work goes on to the real hull, which fails on the flat
  // square.
  rec.count = 0;
  const models::PartMesh flat = test_support::make_part_mesh("flat", test_support::unit_square());
  const util::ConcurrencyLimit limit(4);
  std::shared_future<void> ahead = prepare_collision_meshes(flat, {}, rec.producers());
  // get rather than wait, since get would rethrow an exception stored in the future.
  EXPECT_NO_THROW(ahead.get());
  EXPECT_EQ(piece_cache().size(), 0u);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_THROW(generate_collision_meshes(flat, dir.path() / "out", {}, rec.producers()), mesh::MeshError);
  // Once ahead and once in the call: the failure was not cached, so the call tries afresh and can
  // throw the reason itself.
  EXPECT_EQ(rec.coacd, 2);
}

// Work begun ahead and then stopped keeps nothing: the part's own call
// makes its pieces. The decomposition itself ends at its next cut.
TEST_F(CollisionMeshes, StoppedWorkKeepsNothing) {
  const models::PartMesh part = test_support::make_part_mesh("body", two_boxes());
  Recorder rec;
  rec.count = 2;
  CollisionProducers producers = rec.producers();
  const auto stop = std::make_shared<std::atomic<bool>>(false);
  producers.coacd = [&, inner = producers.coacd](const TriMesh& m, int max_pieces, double threshold) {
    // The fake does not look at the flag and still returns its two pieces, so dropping them has to
    // happen after the producer has returned.
    stop->store(true);  // found not needed while it ran
    return inner(m, max_pieces, threshold);
  };
  const util::ConcurrencyLimit limit(4);
  prepare_collision_meshes(part, {}, producers, stop).wait();
  EXPECT_EQ(piece_cache().size(), 0u);
  // Passes the unwrapped fakes without a stop flag; they count into the same Recorder.
  const CollisionResult made = generate_collision_meshes(part, dir.path(), {}, rec.producers());
  EXPECT_EQ(made.num_pieces, 2);
  // Two when work ran ahead and was dropped, one when only a single thread may be used and nothing
  // started.
  EXPECT_EQ(rec.coacd, util::concurrency() > 1 ? 2 : 1);

  std::atomic<bool> stopped{true};
  {
    // The flag counts only while this scope lives. The same call after the block succeeds although
    // `stopped` is still true.
    const DecompositionStop scope(stopped);
    EXPECT_THROW(decompose_convex(two_boxes()), DecompositionStopped);
  }
  EXPECT_NO_THROW(decompose_convex(two_boxes()));
}

TEST(PieceCache, KeyTextAndLeastRecentlyUsedEviction) {
  EXPECT_EQ(cache_key("ab12", "hull", 32, 0.05), "ab12:hull:32:0.05");
  // Shortest round-trip text may use an exponent, so the key reads 1e-05 and not 0.00001.
  EXPECT_EQ(cache_key("ab12", "coacd", 8, 1e-05), "ab12:coacd:8:1e-05");

  PieceCache cache(2);
  const auto entry = [](const char* method) {
    return PieceCache::Entry{std::make_shared<const PieceList>(PieceList{test_support::tetra_mesh()}), method};
  };
  cache.store("a", entry("hull"));
  cache.store("b", entry("coacd"));
  // This lookup is what saves "a": it makes "b" the oldest, so storing "c" in a cache of two drops
  // "b".
  const auto a = cache.lookup("a");  // now the most recent
  ASSERT_TRUE(a);
  cache.store("c", entry("components"));
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_FALSE(cache.lookup("b"));
  const auto again = cache.lookup("a");
  ASSERT_TRUE(again);
  // Compares pointers, so a copy of equal pieces would not pass.
  EXPECT_EQ(again->pieces, a->pieces);  // the stored list itself, unchanged
  EXPECT_EQ(again->method, "hull");
  EXPECT_EQ(cache.lookup("c")->method, "components");
  EXPECT_THROW(PieceCache(0), std::invalid_argument);
}

TEST(GeomHash, RoundsToSevenDecimalsAndSeesSignAndPlace) {
  const TriMesh base = test_support::tetra_mesh();
  const std::string h = geom_hash(base);
  EXPECT_EQ(h.size(), 40u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);

  TriMesh nudged = base;
  nudged.vertices(0, 0) += 3e-9;  // below the seventh decimal
  EXPECT_EQ(geom_hash(nudged), h);
  // A millimetre is far above the rounding step, so the same shape in another place has another
  // hash and its own cache entry.
  EXPECT_NE(geom_hash(test_support::translated(base, Vec3(0.001, 0, 0))), h);

  TriMesh positive = base;
  TriMesh negative = base;
  TriMesh tiny_negative = base;
  positive.vertices(1, 1) = 0.0;
  negative.vertices(1, 1) = -0.0;
  tiny_negative.vertices(1, 1) = -1e-9;  // rounds to negative zero
  // The two zeros compare equal as numbers but differ in the sign bit, and the hash works on
  // bytes.
  EXPECT_NE(geom_hash(positive), geom_hash(negative));
  EXPECT_EQ(geom_hash(negative), geom_hash(tiny_negative));

  TriMesh flipped = base;
  // Same triangle, opposite winding. Reads from `base` because assigning an Eigen row its own
  // reverse would overwrite values still to be read.
  flipped.faces.row(0) = base.faces.row(0).reverse();
  EXPECT_NE(geom_hash(flipped), h);
}

TEST(GeomHash, DigestOfRoundedLittleEndianRowsThenSixtyFourBitFaces) {
  // The bytes are those of the rounded coordinates as little-endian doubles,
  // row by row (0.123456789 -> 0.1234568, -1e-9 -> -0.0), then the face
  // indices as little-endian 64-bit integers, row by row.
  TriMesh m;
  m.vertices.resize(4, 3);
  // Written in decimal, 1.00000005 lies midway between 1.0 and 1.0000001, which brings the
  // half-to-even rule into play.
  m.vertices << 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.123456789, -1e-9, 1.00000005;
  m.faces.resize(4, 3);
  m.faces << 0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3;
  // A fixed digest over 4 x 3 x 8 = 96 bytes of vertices and 96 of faces. It catches a change of
  // byte order, integer width or row order that comparing two hashes of the same code would miss.
  EXPECT_EQ(geom_hash(m), "8442878077137747c012f3607811fb1c93819509");
}

TEST(CollisionResultRecord, JsonRoundTrip) {
  const CollisionResult r{{"m/a_collision.stl"}, "hull", 1};
  const Json j = r;
  // Comparing text pins the order of the keys too, not just their values.
  EXPECT_EQ(j.dump(), R"({"paths":["m/a_collision.stl"],"method":"hull","num_pieces":1})");
  EXPECT_EQ(j.get<CollisionResult>(), r);
  // Missing keys leave the defaults: no paths, method "none", 0 pieces.
  EXPECT_EQ(Json::object().get<CollisionResult>(), CollisionResult{});
}

}  // namespace
}  // namespace vantorel::collision
