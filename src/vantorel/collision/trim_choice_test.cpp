#include "vantorel/collision/trim_choice.h"

#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "vantorel/collision/rest_clearance.h"
#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/util/parallel.h"

namespace vantorel::collision {
namespace {

using mesh::TriMesh;
using mesh::Vec3;

// Hulls of the kinds the clearance cuts: lumps of random points, long bars,
// slabs a few times kLeastThickness thick (so cuts leave pieces on either
// side of it), and turned shapes with many points on their rims.
std::vector<TriMesh> shapes(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<TriMesh> out;
  for (int n : {8, 40, 400}) {
    mesh::Points p(n, 3);
    for (int i = 0; i < n; ++i) p.row(i) << 0.05 * u(rng), 0.05 * u(rng), 0.05 * u(rng);
    out.push_back(mesh::convex_hull(p));
  }
  for (const Vec3& size : {Vec3(0.2, 0.01, 0.01), Vec3(0.04, 0.04, 0.0018), Vec3(0.01, 0.0013, 0.01)}) {
    mesh::Points p(60, 3);
    for (int i = 0; i < 60; ++i) p.row(i) = (0.5 * size.array() * Vec3(u(rng), u(rng), u(rng)).array()).transpose();
    out.push_back(mesh::convex_hull(p));
  }
  // Small pieces far from the origin, where a cut's volumes stray with the
  // distance (a robot placed far out in its file's frame).
  for (const double size : {1e-4, 1e-3}) {
    for (const Vec3& at : {Vec3(900.0, -500.0, 200.0), Vec3(-30.0, 40.0, 5.0)}) {
      mesh::Points p(24, 3);
      for (int i = 0; i < 24; ++i) p.row(i) = (at + size * Vec3(u(rng), u(rng), u(rng))).transpose();
      out.push_back(mesh::convex_hull(p));
    }
  }
  {
    constexpr int kRim = 300;
    mesh::Points p(2 * kRim, 3);
    for (int i = 0; i < kRim; ++i) {
      const double a = 2.0 * std::numbers::pi * i / kRim;
      p.row(2 * i) << 0.03 * std::cos(a), 0.03 * std::sin(a), -0.01;
      p.row(2 * i + 1) << 0.02 * std::cos(a), 0.02 * std::sin(a), 0.012;
    }
    out.push_back(mesh::convex_hull(p));
  }
  return out;
}

Vec3 random_direction(std::mt19937& rng) {
  std::normal_distribution<double> g;
  return Vec3(g(rng), g(rng), g(rng)).normalized();
}

// An offset across the hull's extent along `n` (and a little past either end).
double offset_across(const TriMesh& hull, const Vec3& n, std::mt19937& rng) {
  const Eigen::VectorXd side = hull.vertices * n;
  std::uniform_real_distribution<double> t(-0.05, 1.05);
  return side.minCoeff() + t(rng) * (side.maxCoeff() - side.minCoeff());
}

TEST(TrimChoice, BoundsHoldWhatEveryCutTakes) {
  std::mt19937 rng(7);
  int open = 0;
  int settled = 0;
  for (const TriMesh& hull : shapes(rng)) {
    for (int k = 0; k < 120; ++k) {
      // Unit and longer normals: the plane is normal . x <= offset either way.
      const Vec3 n = (k % 3 == 0 ? 2.5 : 1.0) * random_direction(rng);
      double offset = offset_across(hull, n, rng);
      if (k % 10 == 0) offset = hull.vertices.row(k % hull.num_vertices()).dot(n);  // through a corner
      const SideCut side = side_cut(hull, n, offset);
      const Cut exact = cut_hull(hull, n, offset);
      SCOPED_TRACE(testing::Message() << "vertices " << hull.num_vertices() << " case " << k);
      EXPECT_LE(side.least, exact.removed);
      EXPECT_GE(side.most, exact.removed);
      EXPECT_LE(side.least, side.most);
      if (side.made) {
        ++settled;
        EXPECT_EQ(side.made->gone, exact.gone);
        EXPECT_EQ(side.made->removed, exact.removed);  // to the bit, as a cut makes it
        EXPECT_FALSE(side.made->hull);
        EXPECT_FALSE(exact.hull);
      } else {
        ++open;
        // The bounds are narrow enough to choose between ways by (on a thin
        // slab they are wider against its volume: they scale with its area).
        if (3.0 * hull_volume(hull) / mesh::area(hull) > 5e-3) {
          EXPECT_LT(side.most - side.least, 1e-3 * hull_volume(hull));
        }
      }
    }
  }
  // Both kinds are met: cuts left to make and cuts settled outright.
  EXPECT_GT(open, 100);
  EXPECT_GT(settled, 20);
}

// What choosing gives when every cut is made first.
std::optional<std::size_t> choose_making_every_cut(const std::vector<Way>& ways, const TriMesh& a,
                                                   const TriMesh& b, double room_a, double room_b) {
  std::optional<std::size_t> best;
  double best_cost = 0.0;
  for (std::size_t k = 0; k < ways.size(); ++k) {
    const double ra = ways[k].a.cuts ? cut_hull(a, ways[k].a.normal, ways[k].a.offset).removed : 0.0;
    const double rb = ways[k].b.cuts ? cut_hull(b, ways[k].b.normal, ways[k].b.offset).removed : 0.0;
    if (!(ra <= room_a && rb <= room_b)) continue;
    const double cost = std::max(room_a > 0.0 ? ra / room_a : 0.0, room_b > 0.0 ? rb / room_b : 0.0);
    if (!best || cost < best_cost) {
      best = k;
      best_cost = cost;
    }
  }
  return best;
}

// The three ways the clearance weighs for an overlap along n of a's top
// [low, high] with b's bottom: through its middle, through a alone, through
// b alone.
std::vector<Way> ways_across(const TriMesh& a, const TriMesh& b, const Vec3& n, double low, double high,
                             double clearance) {
  const double mid = 0.5 * (low + high);
  return {Way{side_cut(a, n, mid - 0.5 * clearance), side_cut(b, -n, -(mid + 0.5 * clearance))},
          Way{side_cut(a, n, low - clearance), {}}, Way{{}, side_cut(b, -n, -(high + clearance))}};
}

TEST(TrimChoice, ChoosesWhatMakingEveryCutChooses) {
  std::mt19937 rng(11);
  const std::vector<TriMesh> hulls = shapes(rng);
  std::uniform_int_distribution<std::size_t> pick(0, hulls.size() - 1);
  std::uniform_real_distribution<double> share(0.0, 1.2);
  int cuts_made = 0;
  int cuts_asked = 0;
  for (int k = 0; k < 400; ++k) {
    const std::size_t ia = pick(rng);
    const std::size_t ib = k % 7 == 0 ? ia : pick(rng);  // a hull against itself: ties
    const TriMesh& a = hulls[ia];
    const TriMesh& b = hulls[ib];
    const Vec3 n = random_direction(rng);
    // b's lowest point along n against a's highest: a real overlap's ends.
    const double low = (b.vertices * n).minCoeff();
    const double high = (a.vertices * n).maxCoeff();
    const double top = std::max(low, high);
    const double bottom = std::min(low, high);
    std::vector<Way> ways = ways_across(a, b, n, bottom, top, kClearance);
    if (k % 5 == 1) ways.erase(ways.begin());  // one side never cut: only the other alone
    // Rooms at random, at zero, or at exactly what one way takes, where the
    // bounds alone cannot decide.
    double room_a = share(rng) * hull_volume(a);
    double room_b = share(rng) * hull_volume(b);
    const Way& first = ways.front();
    if (k % 6 == 2 && first.a.cuts) room_a = cut_hull(a, first.a.normal, first.a.offset).removed;
    if (k % 6 == 3 && first.b.cuts) room_b = cut_hull(b, first.b.normal, first.b.offset).removed;
    if (k % 11 == 4) room_a = 0.0;
    const std::optional<std::size_t> expected = choose_making_every_cut(ways, a, b, room_a, room_b);
    bool made_any = false;
    const std::optional<std::size_t> chosen = choose_way(ways, a, b, room_a, room_b, made_any);
    SCOPED_TRACE(testing::Message() << "case " << k);
    ASSERT_EQ(chosen, expected);
    if (chosen) {
      // The chosen way is made, as a cut makes it.
      const Way& w = ways[*chosen];
      ASSERT_TRUE(w.ready());
      if (w.a.cuts) {
        EXPECT_EQ(w.a.made->removed, cut_hull(a, w.a.normal, w.a.offset).removed);
      }
      if (w.b.cuts) {
        EXPECT_EQ(w.b.made->removed, cut_hull(b, w.b.normal, w.b.offset).removed);
      }
    }
    for (const Way& w : ways) {
      // A side far out is made whatever the choice, and so is its way.
      if ((w.a.cuts && !bounded(w.a)) || (w.b.cuts && !bounded(w.b))) continue;
      for (const SideCut* s : {&w.a, &w.b}) {
        if (!s->cuts) continue;
        ++cuts_asked;
        cuts_made += s->made ? 1 : 0;
      }
    }
    // Choosing again with what is made gives the same and makes nothing.
    bool again = false;
    EXPECT_EQ(choose_way(ways, a, b, room_a, room_b, again), expected);
    EXPECT_FALSE(again);
  }
  // Most ways with bounds are passed over without their cuts.
  EXPECT_LT(cuts_made, cuts_asked * 3 / 4);
}

// Cuts made ahead on the pool stay out of the ways until the choice asks for
// them: on every core it chooses, makes and leaves made what it does on one
// thread, where it makes one way at a time.
TEST(TrimChoice, CutsMadeAheadLeaveTheChoiceAsOneThreadMakesIt) {
  if (util::concurrency() <= 1) GTEST_SKIP() << "one thread makes no cut ahead";
  std::mt19937 rng(23);
  const std::vector<TriMesh> hulls = shapes(rng);
  std::uniform_int_distribution<std::size_t> pick(0, hulls.size() - 1);
  std::uniform_real_distribution<double> share(0.0, 1.2);
  // Choices that made more than one way, where a cut made ahead is taken.
  // (Among these cases, on this seed, some cuts made ahead are never taken:
  // the check of what is left made tells those from the ones taken.)
  int several = 0;
  for (int k = 0; k < 300; ++k) {
    const TriMesh& a = hulls[pick(rng)];
    TriMesh b = hulls[pick(rng)];
    const Vec3 n = random_direction(rng);
    // b moved along n to reach into a by a share of the shallower of the two:
    // a sliver off one, or most of it, whose rest may be too thin to keep,
    // where bounds are loosest.
    const Eigen::VectorXd along_a = a.vertices * n;
    const Eigen::VectorXd along_b = b.vertices * n;
    const double depth = std::vector<double>{0.02, 0.3, 0.8, 0.97, 1.1}[static_cast<std::size_t>(k % 5)] *
                         std::min(along_a.maxCoeff() - along_a.minCoeff(), along_b.maxCoeff() - along_b.minCoeff());
    b.vertices.rowwise() += ((along_a.maxCoeff() - depth - along_b.minCoeff()) * n).transpose();
    const double low = along_a.maxCoeff() - depth;
    const double high = along_a.maxCoeff();
    const std::vector<Way> ways = ways_across(a, b, n, low, high, kClearance);
    const double room_a = k % 9 == 0 ? 0.0 : share(rng) * hull_volume(a);
    const double room_b = share(rng) * hull_volume(b);
    std::vector<Way> alone = ways;
    bool alone_made = false;
    std::optional<std::size_t> alone_chosen;
    {
      const util::ConcurrencyLimit one(1);
      alone_chosen = choose_way(alone, a, b, room_a, room_b, alone_made);
    }
    std::vector<Way> every = ways;
    bool every_made = false;
    const std::optional<std::size_t> every_chosen = choose_way(every, a, b, room_a, room_b, every_made);
    SCOPED_TRACE(testing::Message() << "case " << k);
    ASSERT_EQ(every_chosen, alone_chosen);
    EXPECT_EQ(every_made, alone_made);
    int ways_made = 0;
    for (std::size_t w = 0; w < ways.size(); ++w) {
      ways_made += !ways[w].ready() && alone[w].ready() ? 1 : 0;
      for (const auto& [one, all] : {std::pair{&alone[w].a, &every[w].a}, std::pair{&alone[w].b, &every[w].b}}) {
        ASSERT_EQ(all->made.has_value(), one->made.has_value()) << "way " << w;
        if (!one->made) continue;
        EXPECT_EQ(all->made->removed, one->made->removed);
        EXPECT_EQ(all->made->gone, one->made->gone);
        ASSERT_EQ(all->made->hull != nullptr, one->made->hull != nullptr);
        if (one->made->hull) {
          EXPECT_EQ(all->made->hull->vertices, one->made->hull->vertices);
          EXPECT_EQ(all->made->hull->faces, one->made->hull->faces);
        }
      }
    }
    several += ways_made > 1 ? 1 : 0;
  }
  EXPECT_GT(several, 10);
}

TEST(TrimChoice, AWayThatCouldTieWithTheBestIsMade) {
  // A hull cut against its own mirror image: both single-piece ways take the
  // same volume up to rounding, so the choice rests on the exact cuts.
  mesh::Points p(8, 3);
  for (int i = 0; i < 8; ++i) p.row(i) << (i & 1 ? 0.05 : -0.05), (i & 2 ? 0.02 : -0.02), (i & 4 ? 0.03 : -0.03);
  const TriMesh box = mesh::convex_hull(p);
  const Vec3 n = Vec3::UnitX();
  std::vector<Way> ways{Way{side_cut(box, n, 0.04), {}}, Way{{}, side_cut(box, -n, 0.04)}};
  const double room = hull_volume(box);
  bool made_any = false;
  const std::optional<std::size_t> chosen = choose_way(ways, box, box, room, room, made_any);
  EXPECT_EQ(chosen, choose_making_every_cut(ways, box, box, room, room));
  EXPECT_TRUE(ways[0].ready());
  EXPECT_TRUE(ways[1].ready());
  // With no room for either, nothing is chosen and nothing need be made.
  std::vector<Way> tight{Way{side_cut(box, n, 0.0), {}}, Way{{}, side_cut(box, -n, 0.0)}};
  made_any = false;
  EXPECT_EQ(choose_way(tight, box, box, 0.1 * room, 0.1 * room, made_any), std::nullopt);
  EXPECT_FALSE(made_any);
}

}  // namespace
}  // namespace vantorel::collision
