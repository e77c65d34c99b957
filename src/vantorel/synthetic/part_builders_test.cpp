/*
 * Checks the five bodies and their primitives by measuring the meshes that come out. ScriptedDraws
 * replaces the random source, so a test picks the exact dimensions a body gets and can count how
 * often it drew. The low and high helpers reduce a mesh to its bounding box, and most expectations
 * compare those corners with values worked out from the builders' dimensions. Part indices follow
 * the order in which the builders push their primitives.
 */
#include "vantorel/synthetic/part_builders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>

#include "vantorel/mesh/measures.h"

namespace vantorel::synthetic {
namespace {

// Draws handed out from a script, counting what was asked for.
class ScriptedDraws final : public Draws {
 public:
  explicit ScriptedDraws(std::deque<double> values) : values_(std::move(values)) {}
  // A scripted value is a fraction of the range, not the result: 0.4 over [0.8, 1.3) gives 1.0.
  double uniform(double low, double high) override { return low + (high - low) * take(); }
  double random() override { return take(); }
  // Here the value is an offset from low, cut to a whole number, and high is ignored.
  std::int64_t integers(std::int64_t low, std::int64_t /*high*/) override { return low + static_cast<std::int64_t>(take()); }
  // Counts every request, including those answered after the script has run out.
  int taken = 0;

 private:
  double take() {
    ++taken;
    // An exhausted script answers 0.5, the middle of a uniform range and the rib side of a link's
    // choice.
    if (values_.empty()) return 0.5;
    const double v = values_.front();
    values_.pop_front();
    return v;
  }
  std::deque<double> values_;
};

mesh::Vec3 low(const mesh::TriMesh& m) { return m.vertices.colwise().minCoeff(); }
mesh::Vec3 high(const mesh::TriMesh& m) { return m.vertices.colwise().maxCoeff(); }

double body_min_z(const Body& body) {
  // Starting from infinity lets the first part set the value; a body with no parts would return
  // infinity.
  double z = INFINITY;
  for (const auto& part : body.parts) z = std::min(z, low(part).z());
  return z;
}
double body_max_z(const Body& body) {
  double z = -INFINITY;
  for (const auto& part : body.parts) z = std::max(z, high(part).z());
  return z;
}

TEST(PartBuilders, BoxesAndPrismsAreClosedCentredAndMovedByTheirTransform) {
  const mesh::TriMesh b = box(0.2, 0.4, 0.6);
  EXPECT_TRUE(low(b).isApprox(mesh::Vec3(-0.1, -0.2, -0.3)));
  EXPECT_TRUE(high(b).isApprox(mesh::Vec3(0.1, 0.2, 0.3)));
  const mesh::TriMesh moved = box(0.2, 0.4, 0.6, translation(1, 2, 3));
  EXPECT_TRUE(low(moved).isApprox(mesh::Vec3(0.9, 1.8, 2.7)));

  const mesh::TriMesh c = cyl(0.3, 1.0);
  EXPECT_TRUE(mesh::is_watertight(c));
  // 72 faces for 18 sides, which fits two triangles per side on the wall and one in each cap.
  EXPECT_EQ(c.num_faces(), 4 * CYLINDER_SECTIONS);
  EXPECT_DOUBLE_EQ(low(c).z(), -0.5);
  EXPECT_DOUBLE_EQ(high(c).z(), 0.5);
  // The slack of 1e-15 allows for rounding in the vertices' sines and cosines.
  for (Eigen::Index v = 0; v < c.num_vertices(); ++v) EXPECT_LE(c.vertices.row(v).head<2>().norm(), 0.3 + 1e-15);
  // A positive signed volume means the faces wind outwards.
  EXPECT_GT(mesh::signed_volume(c), 0.0);
}

TEST(PartBuilders, PrimitiveCountsHeightsDrawsAndFeet) {
  struct Case {
    const char* name;
    // The builders share one signature, so a plain function pointer can drive them all.
    Body (*build)(Draws&, double);
    std::size_t parts;
    int draws;
  };
  const Case cases[] = {{"base", base_body, 6, 1},
                        {"servo", servo_body, 4, 0},
                        {"bracket", bracket_body, 3, 1},
                        {"link", link_body, 2, 2},
                        {"finger", finger_body, 2, 1}};
  for (const double s : {0.85, 1.0, 1.4}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " s=" + std::to_string(s));
      // Two values cover the hungriest body, the link, whose second draw of 0.7 selects the rib.
      ScriptedDraws draws({0.3, 0.7});
      const Body body = c.build(draws, s);
      EXPECT_EQ(body.parts.size(), c.parts);
      EXPECT_EQ(draws.taken, c.draws);
      EXPECT_NEAR(body_min_z(body), 0.0, 1e-15);  // every body stands on z = 0
      for (const auto& part : body.parts) EXPECT_TRUE(mesh::is_watertight(part));
    }
    // The base uses up the 0.9 and the servo draws nothing, so the finger gets the fallback 0.5,
    // making u = 1.05.
    ScriptedDraws any({0.9});
    EXPECT_NEAR(base_body(any, s).height, 0.052 * s, 1e-15);
    EXPECT_NEAR(servo_body(any, s).height, 0.063 * s, 1e-15);
    const Body finger = finger_body(any, s);  // the pad reaches above the height
    EXPECT_NEAR(body_max_z(finger), finger.height + 0.006 * s, 1e-15);
  }
}

TEST(PartBuilders, ServoIsTheSameEveryTimeAndBaseCornersFollowTheDraw) {
  ScriptedDraws draws({});
  const Body a = servo_body(draws, 1.1), b = servo_body(draws, 1.1);
  // Exact equality is fair here, as both bodies come from the same arithmetic on the same inputs.
  for (std::size_t k = 0; k < a.parts.size(); ++k) EXPECT_EQ(a.parts[k].vertices, b.parts[k].vertices);

  // u = 0.8 (draw 0): the corner blocks stand 0.01 s (1 - u) out of the plate.
  ScriptedDraws small({0.0});
  const Body base = base_body(small, 1.0);
  // Part 0 is the plate and part 5 the last corner block. With u = 0.8 the block ends at 0.04 +
  // 0.01 = 0.05 and the plate at 0.048, so the gap is 0.002.
  EXPECT_NEAR(high(base.parts[5]).x() - high(base.parts[0]).x(), 0.01 * (1 - 0.8), 1e-12);
  // u >= 1: inside the plate outline.
  ScriptedDraws large({0.8});
  // A draw of 0.8 gives u = 1.2: the blocks end at 0.07, inside the plate's edge at 0.072.
  const Body big = base_body(large, 1.0);
  EXPECT_LE(high(big.parts[5]).x(), high(big.parts[0]).x());
  // Corner order: (-,-), (-,+), (+,-), (+,+).
  EXPECT_LT(high(big.parts[2]).x(), 0.0);
  EXPECT_GT(low(big.parts[3]).y(), 0.0);
  EXPECT_GT(low(big.parts[4]).x(), 0.0);
  EXPECT_LT(high(big.parts[4]).y(), 0.0);
}

TEST(PartBuilders, LinkTakesTheRibFromOneHalfUp) {
  // 0.5 itself must give the rib, because the builder takes the core only strictly below one half.
  for (const auto& [second, rib] : {std::pair{0.49, false}, std::pair{0.5, true}, std::pair{0.9, true}}) {
    ScriptedDraws draws({0.5, second});
    const Body link = link_body(draws, 1.0);
    // The rib stands out of the bar along y; the core lies inside it.
    EXPECT_EQ(high(link.parts[1]).y() > high(link.parts[0]).y(), rib) << second;
    // Eight vertices identify a box; an 18-sided prism has at least 36.
    EXPECT_EQ(link.parts[1].num_vertices() == 8, rib) << second;
  }
}

}  // namespace
}  // namespace vantorel::synthetic

namespace vantorel::synthetic {
namespace {

// Every primitive of every body at s = 1 with fixed draws, worked out by hand
// from the bodies' dimensions: a wrong constant, centre or order shows up as
// a wrong box. Cylinders are checked along x and z only (their 18-gon reaches
// +-r along x, a little less along y).
TEST(PartBuilders, EveryPrimitiveHasItsDimensionsAndCentre) {
  // For a cylinder the y entries are mere fillers, which the loop below skips.
  struct Bounds {
    mesh::Vec3 lo, hi;
    bool cylinder = false;
  };
  struct Case {
    const char* name;
    Body (*build)(Draws&, double);
    // The fractions are chosen for round sizes: 0.4 gives the base and finger u = 1, 0.5 gives the
    // bracket 0.8 + 0.6 * 0.5 = 1.1, and 0.5 gives the link 0.06 + 0.12 * 0.5 = 0.12.
    std::deque<double> draws;  // fractions of each draw's range
    double height;
    std::vector<Bounds> parts;
  };
  // Parts are listed in push order. The rib, for example, is half of 0.12 long and centred at
  // 0.06, hence z from 0.03 to 0.09; the core is 0.108 long, hence 0.006 to 0.114.
  const std::vector<Case> cases = {
      {"base (u = 1)", base_body, {0.4}, 0.052,
       {{{-0.06, -0.06, 0}, {0.06, 0.06, 0.022}},
        {{-0.028, 0, 0.022}, {0.028, 0, 0.052}, true},
        {{-0.06, -0.06, 0}, {-0.04, -0.04, 0.022}},
        {{-0.06, 0.04, 0}, {-0.04, 0.06, 0.022}},
        {{0.04, -0.06, 0}, {0.06, -0.04, 0.022}},
        {{0.04, 0.04, 0}, {0.06, 0.06, 0.022}}}},
      {"servo", servo_body, {}, 0.063,
       {{{-0.02, -0.011, 0}, {0.02, 0.011, 0.045}},
        {{-0.008, 0, 0.045}, {0.008, 0, 0.063}, true},
        {{-0.031, -0.011, 0.033}, {-0.019, 0.011, 0.039}},
        {{0.019, -0.011, 0.033}, {0.031, 0.011, 0.039}}}},
      {"bracket (u = 1.1)", bracket_body, {0.5}, 0.044,
       {{{-0.025, -0.02, 0}, {0.025, 0.02, 0.01}},
        {{-0.025, -0.02, 0}, {-0.015, 0.02, 0.044}},
        {{0.015, -0.02, 0}, {0.025, 0.02, 0.044}}}},
      {"link with core", link_body, {0.5, 0.2}, 0.12,
       {{{-0.014, -0.014, 0}, {0.014, 0.014, 0.12}}, {{-0.0126, 0, 0.006}, {0.0126, 0, 0.114}, true}}},
      {"link with rib", link_body, {0.5, 0.7}, 0.12,
       {{{-0.014, -0.014, 0}, {0.014, 0.014, 0.12}}, {{-0.0056, -0.0224, 0.03}, {0.0056, 0.0224, 0.09}}}},
      {"finger (u = 1)", finger_body, {0.4}, 0.05,
       {{{-0.006, -0.006, 0}, {0.006, 0.006, 0.05}}, {{-0.0108, -0.006, 0.044}, {0.0108, 0.006, 0.056}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDraws draws(c.draws);
    const Body body = c.build(draws, 1.0);
    EXPECT_NEAR(body.height, c.height, 1e-12);
    // This has to stop the test on a mismatch, since the loop indexes both lists by the same k.
    ASSERT_EQ(body.parts.size(), c.parts.size());
    for (std::size_t k = 0; k < c.parts.size(); ++k) {
      SCOPED_TRACE(k);
      const mesh::Vec3 lo = low(body.parts[k]), hi = high(body.parts[k]);
      for (int axis : {0, 1, 2}) {
        if (c.parts[k].cylinder && axis == 1) continue;
        EXPECT_NEAR(lo[axis], c.parts[k].lo[axis], 1e-12) << "axis " << axis;
        EXPECT_NEAR(hi[axis], c.parts[k].hi[axis], 1e-12) << "axis " << axis;
      }
    }
  }
}

}  // namespace
}  // namespace vantorel::synthetic
