/*
 * Covers the catalogue from file to answer: parsing and its failures, the cache, the choice of
 * path, the matching by name and by size, and identify itself. The loading tests write JSON files
 * and tell catalogues apart by their number of entries, while the matching tests build entries
 * directly. Two tests compare the shortcuts of identify with the plain measurement: one checks
 * that the bounds never exclude a matching entry, the other that identify returns the very entry a
 * full scan would.
 */
#include "vantorel/library/catalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

#include <Eigen/Geometry>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"

namespace vantorel::library {
namespace {

using test_support::box_mesh;
using test_support::make_part;
using test_support::ScopedEnv;
using test_support::TempDir;

// A box part of the given edge lengths in millimetres, turned off the axes
// so that only an oriented box measures it right.
models::AssemblyPart box_part(const std::string& name, const models::Vec3& mm) {
  // Millimetres become metres here, since extents_mm multiplies by 1000 again.
  const Eigen::Isometry3d turn(Eigen::AngleAxisd(0.6, models::Vec3(1, 2, 3).normalized()));
  return make_part(name, test_support::transformed(box_mesh(mm / 1000.0), turn));
}

std::string entries(const std::string& body) { return R"({"entries": [)" + body + "]}"; }

TEST(CatalogLoad, ReadsEntriesWithTheirDefaults) {
  TempDir dir;
  // The first entry mixes numbers and numeric text: 7, "22" and "2_2" are read as 7, 22 and 22 and
  // come back largest first. The second shows that an empty array of dimensions is stored as none,
  // the third that null is allowed for the name, the class and the dimensions.
  const auto path = dir.write("c.json", entries(R"(
    {"name": "608", "class": "bearing", "name_patterns": ["608ZZ"], "key_dims_mm": [7, "22", "2_2"]},
    {"name": "plain", "key_dims_mm": [], "dim_tol": "0.5", "joint": {"type": "fixed"}},
    {"name": null, "class": null, "key_dims_mm": null})"));
  const Catalog c = load_catalog(path.string());
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0]->cls, "bearing");
  EXPECT_EQ(c[0]->name_patterns, std::vector<std::string>{"608zz"});
  EXPECT_EQ(c[0]->key_dims_mm, (std::vector<double>{22, 22, 7}));
  EXPECT_EQ(c[0]->dim_tol, 0.2);
  // A class left out becomes "unknown", whereas the null class of the third entry stays absent.
  EXPECT_EQ(c[1]->cls, "unknown");
  EXPECT_FALSE(c[1]->key_dims_mm);
  EXPECT_EQ(c[1]->dim_tol, 0.5);
  EXPECT_EQ(c[1]->joint, (Json{{"type", "fixed"}}));
  EXPECT_FALSE(c[2]->name);
  EXPECT_FALSE(c[2]->cls);
  EXPECT_FALSE(c[2]->key_dims_mm);
  // Shared records: a second load hands out the same entries in a new list.
  EXPECT_EQ(load_catalog(path.string())[0], c[0]);
}

TEST(CatalogLoad, AnyBadPartEmptiesTheWholeFile) {
  // An exception from any entry leaves parse_catalog and is turned into an empty list by
  // load_catalog. Several cases put a good entry before the bad one, so skipping just the bad one
  // would leave a size of 1 and fail. A null is refused for the tolerance and the joint, although
  // the key dimensions accept it.
  const char* cases[] = {
      "not json",
      "[1, 2]",
      R"({"entries": {}})",
      R"({"entries": [{"name": "a"}, 5]})",
      R"({"entries": [{"name": "a"}, {"class": "servo"}]})",
      R"({"entries": [{"name": "a", "name_patterns": [3]}]})",
      R"({"entries": [{"name": "a", "name_patterns": null}]})",
      R"({"entries": [{"name": "a", "key_dims_mm": "12"}]})",
      R"({"entries": [{"name": "a", "key_dims_mm": ["twelve"]}]})",
      R"({"entries": [{"name": "a", "key_dims_mm": ["+-12"]}]})",
      R"({"entries": [{"name": "a", "dim_tol": "0x1"}]})",
      R"({"entries": [{"name": "a", "dim_tol": null}]})",
      R"({"entries": [{"name": "a", "joint": null}]})",
      R"({"entries": [{"name": "a", "sensor": []}]})",
  };
  TempDir dir;
  // The number gives every case its own path. On a shared path, a text wrongly accepted would be
  // cached and served to the cases after it.
  int i = 0;
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(load_catalog(dir.write("bad" + std::to_string(i++) + ".json", text).string()).empty());
  }
  // The lone byte e9 is Latin-1 text and not valid UTF-8, so the file is refused although its
  // structure is right.
  EXPECT_TRUE(load_catalog(dir.write("latin1.json", "{\"entries\": [{\"name\": \"caf\xe9\"}]}").string()).empty());
  EXPECT_TRUE(load_catalog((dir.path() / "missing.json").string()).empty());
  EXPECT_TRUE(load_catalog(dir.write("none.json", R"({"other": 1})").string()).empty());
}

TEST(CatalogLoad, CachesSuccessesOnlyAndEvictsTheLeastRecentlyUsed) {
  TempDir dir;
  const auto first = dir.path() / "first.json";
  // Asked for before the file exists, so that a cached failure would show in the next load.
  EXPECT_TRUE(load_catalog(first.string()).empty());
  dir.write("first.json", entries(R"({"name": "one"})"));
  ASSERT_EQ(load_catalog(first.string()).size(), 1u);  // the failure was not kept
  dir.write("first.json", entries(R"({"name": "one"}, {"name": "two"})"));
  EXPECT_EQ(load_catalog(first.string()).size(), 1u);  // the success was

  // Four more paths push "first" out; touching "second" keeps it in.
  std::vector<std::string> others;
  for (int i = 0; i < 4; ++i) {
    others.push_back(dir.write("other" + std::to_string(i) + ".json", entries(R"({"name": "x"})")).string());
  }
  // With "first" already cached, these three fill the four places.
  load_catalog(others[0]);
  load_catalog(others[1]);
  load_catalog(others[2]);
  load_catalog(others[0]);  // most recent now; others[1] is the oldest of the four
  load_catalog(others[3]);  // evicts "first"
  // Two entries prove that the file was read again. This load evicts in its turn: others[1] goes,
  // being the oldest, where without the second load of others[0] that one would have gone.
  EXPECT_EQ(load_catalog(first.string()).size(), 2u);
  // The file now differs from the cached copy, so the size tells which of the two is served.
  dir.write("other0.json", entries(R"({"name": "x"}, {"name": "y"})"));
  EXPECT_EQ(load_catalog(others[0]).size(), 1u) << "a recently used path stays cached";
}

TEST(CatalogLoad, ConcurrentLoadsSeeWholeCatalogues) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 7; ++i) {
    std::string body;
    // File i holds i + 1 entries, so the size alone identifies the file a load came from.
    for (int k = 0; k <= i; ++k) body += std::string(k ? "," : "") + R"({"name": "e"})";
    paths.push_back(dir.write("c" + std::to_string(i) + ".json", entries(body)).string());
  }
  // More paths than the cache holds, from several threads at once: every
  // load sees its own file whole, whatever the others evict.
  std::vector<std::thread> threads;
  std::atomic<int> wrong = 0;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        // Each thread starts at another file and steps through all seven: thread 5 in round 3 asks
        // for 8 % 7 = 1 and expects 2 entries.
        const std::size_t i = static_cast<std::size_t>(t + round) % paths.size();
        // load_catalog returns its own list of shared entries, so an eviction by another thread
        // cannot take them away while they are in use.
        if (load_catalog(paths[i]).size() != i + 1) ++wrong;
      }
    });
  }
  // The count is final only once every thread has ended.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
}

TEST(CatalogPath, ExplicitThenEnvironmentThenPackaged) {
  TempDir dir;
  const auto a = dir.write("a.json", entries(R"({"name": "a"})")).string();
  const auto b = dir.write("b.json", entries(R"({"name": "b"}, {"name": "b2"})")).string();
  {
    // The two files hold one and two entries, so the size shows which of them load_catalog picked.
    ScopedEnv env("VANTOREL_CATALOG", a);
    EXPECT_EQ(catalog_path(), a);
    EXPECT_EQ(catalog_path(""), a);
    EXPECT_EQ(catalog_path(b), b);
    EXPECT_EQ(load_catalog().size(), 1u);
  }
  {
    ScopedEnv env("VANTOREL_CATALOG", b);
    EXPECT_EQ(load_catalog().size(), 2u) << "the variable is read at every call";
  }
  ScopedEnv env("VANTOREL_CATALOG", "");
  EXPECT_EQ(std::filesystem::path(catalog_path()).filename(), "catalog.json");
  EXPECT_FALSE(load_catalog().empty()) << "the packaged catalogue ships beside the library";
}

// Fills an entry without from_dict, which would lower the patterns and sort the dimensions:
// callers must pass lower-case patterns and dimensions largest first. The tolerance stays at its
// default of 0.2.
CatalogEntry entry(std::string cls, std::vector<std::string> patterns, std::optional<std::vector<double>> dims,
                   std::string name = "e") {
  CatalogEntry e;
  e.name = std::move(name);
  e.cls = std::move(cls);
  e.name_patterns = std::move(patterns);
  e.key_dims_mm = std::move(dims);
  return e;
}

TEST(CatalogMatch, DimensionToleranceIsRelativeAndInclusive) {
  // At 0.2 the limits are 40 +- 8, 20 +- 4 and 10 +- 2, so 48, 24, 12 and 32, 16, 8 lie exactly on
  // them and still match. An extent of 48.001 gives 8.001 / 40 = 0.200025 and fails, and one rank
  // out of range is enough.
  CatalogEntry e = entry("bearing", {}, std::vector<double>{40, 20, 10});
  struct Case {
    std::array<double, 3> extents;
    bool match;
  } cases[] = {
      {{48, 24, 12}, true}, {{32, 16, 8}, true}, {{40, 20, 10}, true},
      {{48.001, 20, 10}, false}, {{40, 15.99, 10}, false}, {{40, 20, 12.01}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.extents));
    EXPECT_EQ(detail::dim_match(e, c.extents), c.match);
  }
  // A list of two or four dimensions never matches, even if the leading ones agree.
  e.key_dims_mm = std::vector<double>{40, 20};
  EXPECT_FALSE(detail::dim_match(e, {40, 20, 10}));
  e.key_dims_mm = std::vector<double>{40, 20, 10, 5};
  EXPECT_FALSE(detail::dim_match(e, {40, 20, 10}));
  // A key of 0 is refused before anything is divided by it, even against an extent of 0.
  e.key_dims_mm = std::vector<double>{40, 20, 0};
  EXPECT_FALSE(detail::dim_match(e, {40, 20, 0}));
}

TEST(CatalogMatch, NamesAreLowerCasedSubstrings) {
  const CatalogEntry horn = entry("servo", {"horn"}, std::nullopt);
  EXPECT_TRUE(detail::name_match(horn, "Servo_Horn"));
  EXPECT_FALSE(detail::name_match(horn, "Servo_Hor"));
  // Lowering must reach beyond ASCII for this name to match.
  EXPECT_TRUE(detail::name_match(entry("x", {"ärm"}, std::nullopt), "ÄRM_1"));
  EXPECT_TRUE(detail::name_match(entry("x", {""}, std::nullopt), ""));
  EXPECT_FALSE(detail::name_match(entry("x", {}, std::nullopt), ""));
}

TEST(CatalogExtents, OrientedBoxOfATurnedPartInMillimetres) {
  // The edges go in unsorted and come back largest first. Axis-aligned extents of the turned box
  // would be off by far more than the allowance of 1e-6.
  const auto e = detail::extents_mm(box_part("b", {10, 40, 20}));
  EXPECT_NEAR(e[0], 40, 1e-6);
  EXPECT_NEAR(e[1], 20, 1e-6);
  EXPECT_NEAR(e[2], 10, 1e-6);
  EXPECT_EQ(detail::extents_mm(models::AssemblyPart{}), (std::array<double, 3>{0, 0, 0}));
  // A flat part has no hull: its axis-aligned extents stand in.
  const auto flat = detail::extents_mm(make_part("f", test_support::unit_square()));
  EXPECT_EQ(flat, (std::array<double, 3>{1000, 1000, 0}));
}

// identify hands back one of these pointers rather than a copy, so tests can compare the answer by
// address.
Catalog shared(std::vector<CatalogEntry> entries) {
  Catalog c;
  for (auto& e : entries) c.push_back(std::make_shared<const CatalogEntry>(std::move(e)));
  return c;
}

// The axis-aligned bounds only ever rule out entries whose dimensions the
// oriented box cannot match: over boxes of many sizes and turns, flat parts
// and a tolerance of zero, an entry out of reach never matches the measured
// extents, and entries near the measured extents are always in reach.
TEST(CatalogMatch, AxisAlignedBoundsNeverRuleOutAMatch) {
  std::vector<models::AssemblyPart> parts;
  // Five sizes at four angles make 20 parts, and each meets 9 scales times 3 tolerances, 540
  // entries in all. The size with an edge of 0 brings in the parts without a hull.
  for (const models::Vec3& mm : {models::Vec3(40, 20, 38), models::Vec3(300, 60, 60), models::Vec3(5, 5, 5),
                                 models::Vec3(100, 100, 0.0), models::Vec3(12, 3, 1)}) {
    for (const double angle : {0.0, 0.3, 0.9, 1.4}) {
      const Eigen::Isometry3d turn(Eigen::AngleAxisd(angle, models::Vec3(1, 2, 3).normalized()));
      parts.push_back(make_part("p", test_support::transformed(box_mesh(mm / 1000.0), turn)));
    }
  }
  int ruled_out = 0;
  for (const auto& part : parts) {
    const std::array<double, 3> measured = detail::extents_mm(part);
    const detail::ExtentBounds bounds = detail::extent_bounds_mm(part);
    // The tolerance is relative to the key, not to the extent, so the scales around 1 straddle its
    // limits unevenly. At 0.2 a scale of 0.85 matches (0.15 / 0.85 = 0.18) and 0.8 does not
    // (0.25), while 1.2 matches (0.17) and 1.3 does not (0.23).
    for (const double scale : {0.1, 0.5, 0.8, 0.85, 1.0, 1.2, 1.3, 2.0, 10.0}) {
      for (const double tol : {0.0, 0.2, 0.5}) {
        CatalogEntry entry;
        entry.key_dims_mm = std::vector<double>{measured[0] * scale, measured[1] * scale, measured[2] * scale};
        entry.dim_tol = tol;
        const bool reach = detail::dims_within_reach(entry, bounds);
        // The check runs one way: an entry in reach may still fail to match, which costs a
        // measurement but not the answer.
        if (detail::dim_match(entry, measured)) {
          EXPECT_TRUE(reach) << scale << " " << tol;
        }
        // Keys equal to the extents must be in reach even at a tolerance of 0. Parts with an
        // extent of 0 are left out, as dim_match refuses a key of 0.
        if (scale == 1.0 && measured[2] > 0.0) {
          EXPECT_TRUE(reach);
        }
        ruled_out += reach ? 0 : 1;
      }
    }
  }
  // The bounds do rule out the far sizes, which is what saves the box.
  EXPECT_GT(ruled_out, 100);
}

TEST(CatalogMatch, LeastWidthRulesOutThinnerEntriesOnly) {
  // The bounds are set by hand. With largest_min and diameter_min left at 0 and any_max well above
  // the keys, smallest_min alone can put an entry out of reach.
  detail::ExtentBounds bounds;
  bounds.known = true;
  bounds.any_max = 100.0;
  bounds.smallest_min = 12.0;
  // The smallest key with its tolerance must reach 12: 10 at 0.1 gives 11 and is out, 10 at 0.2
  // gives exactly 12 and stays. The size of the tolerance counts, not its sign, so 5 at -0.5 gives
  // 7.5. From a tolerance of 1 upwards the test does not apply, which keeps the last two in reach.
  struct Case {
    double smallest_key;
    double tol;
    bool reach;
  } cases[] = {
      {10.0, 0.1, false}, {10.0, 0.2, true}, {10.0, 0.25, true}, {11.0, 0.0, false},
      {12.0, 0.0, true},  {5.0, -0.5, false}, {5.0, 1.0, true},  {1.0, 3.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::vector<double>{c.smallest_key, c.tol}));
    CatalogEntry e = entry("bearing", {}, std::vector<double>{40, 30, c.smallest_key});
    e.dim_tol = c.tol;
    EXPECT_EQ(detail::dims_within_reach(e, bounds), c.reach);
  }
}

// identify as it reads: every entry against the measured box.
CatalogEntryPtr identify_by_measuring(const models::AssemblyPart& part, const Catalog& catalog) {
  // Measured unconditionally, without the bounds identify consults first, so this result does not
  // depend on them.
  const std::array<double, 3> extents = detail::extents_mm(part);
  CatalogEntryPtr best;
  int best_rank = 0;
  for (const CatalogEntryPtr& e : catalog) {
    const bool by_name = detail::name_match(*e, part.mesh.name);
    const bool by_dims = detail::dim_match(*e, extents);
    const int rank = by_name && by_dims ? 3 : by_name ? 2 : by_dims ? 1 : 0;
    if (rank == 0 || (rank == 1 && is_actuator_class(e->cls))) continue;
    // A strict comparison, so that the first of several entries of equal rank stays.
    if (rank > best_rank) {
      best = e;
      best_rank = rank;
      if (rank == 3) break;
    }
  }
  return best;
}

// What the bounds, the least width and the ranks let identify skip never
// changes its answer: random catalogues of entries sized near, above and
// below each part's box (bearings, actuators, unknowns, some named after the
// part), on turned boxes, discs, rings, a ball, a cloud and a flat part.
TEST(CatalogIdentify, SkippingTheBoxNeverChangesTheAnswer) {
  // The fixed seed repeats the same sequence from run to run, so a failure can be reproduced.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<models::AssemblyPart> parts;
  const std::vector<mesh::TriMesh> shapes = {
      box_mesh(models::Vec3(0.04, 0.02, 0.01)), box_mesh(models::Vec3(0.022, 0.022, 0.007)),
      test_support::cylinder_mesh(0.011, 0.007, 40), test_support::tube_mesh(0.004, 0.011, 0.007, 40),
      test_support::sphere_mesh(0.016, 12, 24), test_support::torus_mesh(0.03, 0.006, 24, 10),
      test_support::unit_square()};
  for (const mesh::TriMesh& shape : shapes) {
    for (int k = 0; k < 3; ++k) {
      // The z component of 1 keeps the turning axis from being zero, which could not be
      // normalised.
      const Eigen::Isometry3d turn(Eigen::AngleAxisd(6.0 * unit(rng), models::Vec3(unit(rng), unit(rng), 1).normalized()));
      // The middle one of each three carries "servo" in its name and the other two "part", the two
      // patterns given out below. The cloud bears neither, so only its dimensions can identify it.
      parts.push_back(make_part(k == 1 ? "Drive_Servo" : "part", test_support::transformed(shape, turn)));
    }
  }
  mesh::Points cloud(200, 3);
  for (Eigen::Index r = 0; r < cloud.rows(); ++r) cloud.row(r) << 0.03 * unit(rng), 0.012 * unit(rng), 0.02 * unit(rng);
  parts.push_back(make_part("cloud", mesh::TriMesh{cloud, {}}));
  const char* classes[] = {"bearing", "servo", "unknown", "motor"};
  int found = 0;
  int compared = 0;
  for (const auto& part : parts) {
    const std::array<double, 3> measured = detail::extents_mm(part);
    for (int round = 0; round < 40; ++round) {
      std::vector<CatalogEntry> list;
      for (int i = 0; i < 6; ++i) {
        // Sizes near the box (often matching), or each edge off on its own.
        std::vector<double> dims(3);
        // Each edge has an even chance of a factor from 0.9 to 1.1, otherwise one from 0.2 to 3.2,
        // so an entry can fit in some ranks and miss in others.
        for (int d = 0; d < 3; ++d) dims[static_cast<std::size_t>(d)] = measured[static_cast<std::size_t>(d)] * (unit(rng) < 0.5 ? 0.9 + 0.2 * unit(rng) : 0.2 + 3.0 * unit(rng));
        CatalogEntry e = entry(classes[rng() % 4], {}, dims, "e" + std::to_string(i));
        // Scaling the edges one by one can upset their order, and dim_match compares rank with
        // rank, so the keys must be sorted again.
        std::sort(e.key_dims_mm->begin(), e.key_dims_mm->end(), std::greater<>());
        // One entry in ten gets a tolerance above 1, where the least width may no longer rule it
        // out.
        e.dim_tol = unit(rng) < 0.1 ? 1.5 : 0.3 * unit(rng);
        if (unit(rng) < 0.2) e.name_patterns = {unit(rng) < 0.5 ? "servo" : "part"};
        list.push_back(std::move(e));
      }
      const Catalog catalog = shared(std::move(list));
      const CatalogEntryPtr expected = identify_by_measuring(part, catalog);
      // Compares pointers: an entry with equal content from another place in the list would not
      // do.
      EXPECT_EQ(identify(part, catalog), expected) << part.mesh.name << " " << round;
      found += expected ? 1 : 0;
      ++compared;
    }
  }
  // Both answers are well represented.
  EXPECT_GT(found, compared / 5);
  EXPECT_LT(found, compared * 4 / 5);
}

TEST(CatalogIdentify, RanksNameAndSizeOverNameOverSize) {
  // The name contains both "servo" and "horn", and the size equals dims exactly, while the 90 mm
  // edges of the other list are far out of tolerance. Each entry's rank thus follows from its
  // pattern and its list: 3 for both, 2 for the name, 1 for the size.
  const auto part = box_part("Left_Servo_Horn", {40, 20, 10});
  const auto dims = std::vector<double>{40, 20, 10};
  const auto other = std::vector<double>{90, 90, 90};
  struct Case {
    const char* what;
    std::vector<CatalogEntry> entries;
    std::optional<std::string> winner;
  } cases[] = {
      {"first of equal name matches", {entry("a", {"horn"}, {}, "first"), entry("a", {"horn"}, {}, "second")}, "first"},
      {"later name and size beats name", {entry("a", {"horn"}, {}, "name"), entry("a", {"horn"}, dims, "both")}, "both"},
      {"later name beats size", {entry("bearing", {}, dims, "size"), entry("a", {"servo"}, other, "name")}, "name"},
      {"size alone identifies a bearing", {entry("bearing", {"nope"}, dims, "size")}, "size"},
      {"size alone never an actuator", {entry("servo", {"nope"}, dims), entry("motor", {}, dims)}, std::nullopt},
      {"class words are case-sensitive", {entry("Servo", {"nope"}, dims, "Servo")}, "Servo"},
      {"first name-and-size match ends the scan", {entry("a", {"servo"}, dims, "x"), entry("a", {"horn"}, dims, "y")}, "x"},
      {"an entry with neither never matches", {entry("a", {}, std::nullopt)}, std::nullopt},
      {"an empty pattern matches all", {entry("a", {""}, std::nullopt, "any")}, "any"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Moves the entries out of the case, which is why the loop variable is not const; each list
    // serves once.
    const CatalogEntryPtr hit = identify(part, shared(std::move(c.entries)));
    EXPECT_EQ(hit ? hit->name : std::optional<std::string>(), c.winner);
  }
  EXPECT_EQ(identify(part, Catalog{}), nullptr);
}

TEST(CatalogIdentify, WithoutCatalogUsesTheDefaultOne) {
  TempDir dir;
  // The entry has no dimensions, so the name alone must match, whatever the size of the part. The
  // catalogue is reached through the variable, as identify with one argument loads the default
  // path.
  ScopedEnv env("VANTOREL_CATALOG", dir.write("c.json", entries(R"({"name": "mine", "name_patterns": ["widget"]})")).string());
  const CatalogEntryPtr hit = identify(box_part("Widget_3", {5, 5, 5}));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->name, "mine");
}

}  // namespace
}  // namespace vantorel::library
