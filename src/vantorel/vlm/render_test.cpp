/*
 * Builds small assemblies, renders them and judges the decoded PNGs by colour: red means an axis
 * line was drawn, blue a filled tile, and the commonest non-white colour tells which palette entry
 * a part got. The helpers for row sampling, axis, camera and grid are checked directly on numbers.
 * Failures are provoked through a bad face index or a throwing ViewHook and must show up as empty
 * results. Two tests also capture stderr to prove that nothing is printed.
 */
#include "vantorel/vlm/render.h"

#include <gtest/gtest.h>

#include <map>

#include "test_support/meshes.h"
#include "test_support/png_check.h"

namespace vantorel::vlm {
namespace {

using models::JointKind;
using models::JointPrediction;
using test_support::decode_png;

// The name is what a joint's child is matched against.
models::AssemblyPart box_part(std::string name, const models::Vec3& size, const models::Vec3& centre) {
  const auto m = test_support::box_mesh(size, centre);
  models::AssemblyPart p;
  p.mesh.name = std::move(name);
  p.mesh.vertices = m.vertices;
  p.mesh.faces = m.faces;
  return p;
}

// A base with an arm on top, hinged about `axis`.
Parts arm() {
  // The two boxes meet at z = 0.1, which is also where hinge() puts its origin; together they
  // reach z = 0.6.
  return {box_part("base", {0.4, 0.4, 0.1}, {0, 0, 0.05}), box_part("arm", {0.05, 0.05, 0.5}, {0, 0, 0.35})};
}

JointPrediction hinge(JointKind kind, std::optional<models::Vec3> axis) {
  JointPrediction j;
  j.parent = "base";
  j.child = "arm";
  j.kind = kind;
  j.axis = axis;
  j.origin_xyz = {0, 0, 0.1};
  return j;
}

bool has_red(const test_support::DecodedPng& png) {
  for (int y = 0; y < png.height; ++y) {
    for (int x = 0; x < png.width; ++x) {
      const auto p = png.at(x, y);
      // The limits leave room for slightly blended pixels. White fails on green and blue, black on
      // red.
      if (p[0] >= 230 && p[1] <= 40 && p[2] <= 40) return true;
    }
  }
  return false;
}

bool has_sheet_blue(const test_support::DecodedPng& png) {
  for (int y = 0; y < png.height; ++y) {
    for (int x = 0; x < png.width; ++x) {
      const auto p = png.at(x, y);
      // The tile fill 4C8BF5 at opacity 0.6 over white is about (148, 185, 249): blue leads red by
      // 101 and passes, while white, black and grey have no such lead.
      if (p[2] > p[0] + 60 && p[2] > 200) return true;
    }
  }
  return false;
}

TEST(VlmRender, SubsampleKeepsEvenlySpreadRowsAndTheLast) {
  const auto rows = subsample_rows(5000, 1200);
  ASSERT_EQ(rows.size(), 1200u);
  // With a step of 4999 / 1199, about 4.169, the gap is 4 until k = 6 gives 25.02, which makes the
  // first gap of 5.
  EXPECT_EQ(std::vector<std::int64_t>(rows.begin(), rows.begin() + 8),
            (std::vector<std::int64_t>{0, 4, 8, 12, 16, 20, 25, 29}));
  EXPECT_EQ(rows[1197], 4990);
  EXPECT_EQ(rows[1198], 4994);
  EXPECT_EQ(rows[1199], 4999);
  // Sorted with no equal neighbours means strictly increasing, so no face is drawn twice.
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()) && std::adjacent_find(rows.begin(), rows.end()) == rows.end());
  const auto all = subsample_rows(1200, 1200);
  ASSERT_EQ(all.size(), 1200u);
  EXPECT_EQ(all.back(), 1199);
  EXPECT_TRUE(subsample_rows(0, 1200).empty());
}

TEST(VlmRender, AxisVectorAndCameraFrame) {
  EXPECT_EQ(axis_vec(models::Vec3(0, 0, 2)), models::Vec3(0, 0, 1));
  EXPECT_EQ(axis_vec(models::Vec3(0, 0, 0)), std::nullopt);
  EXPECT_EQ(axis_vec(models::Vec3(1e-10, 0, 0)), std::nullopt);
  EXPECT_EQ(axis_vec(std::nullopt), std::nullopt);
  const Camera front({0.0, 0.0});
  EXPECT_GT(front.screen({0, 1, 0}).x(), 0.5);  // +y to the right at azimuth 0
  EXPECT_NEAR(front.screen({0, 1, 0}).y(), 0.0, 1e-12);
  EXPECT_GT(front.screen({0, 0, 1}).y(), 0.5);  // z up
  EXPECT_GT(front.depth({1, 0, 0}), 0.5);       // the eye on +x
  const Camera quarter(kViews[0]);
  // This camera looks from the octant where x, y and z are positive, so (1, 1, 1) is the nearer
  // corner.
  EXPECT_GT(quarter.depth({1, 1, 1}), quarter.depth({-1, -1, -1}));
}

TEST(VlmRender, ViewCountFollowsMaxImagesAndEveryViewIsAnRgbPng) {
  const Joints joints{hinge(JointKind::REVOLUTE, models::Vec3(0, 1, 0))};
  // Pairs of max_images and expected count; 5 is cut to the two views there are.
  const std::pair<int, std::size_t> cases[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 2}, {5, 2}};
  testing::internal::CaptureStderr();
  for (const auto& [max_images, count] : cases) {
    SCOPED_TRACE(max_images);
    const auto pngs = render_assembly_views(arm(), joints, max_images);
    ASSERT_EQ(pngs.size(), count);
    for (const auto& bytes : pngs) {
      const auto png = decode_png(bytes);
      EXPECT_EQ(png.bit_depth, 8);
      // In PNG, colour type 2 is RGB without an alpha channel.
      EXPECT_EQ(png.colour_type, 2);
      EXPECT_LE(std::max(png.width, png.height), kOutPx);
      // Guards against a crop that leaves next to nothing.
      EXPECT_GT(std::min(png.width, png.height), 100);
    }
  }
  EXPECT_TRUE(render_assembly_views({}, joints, 2).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(VlmRender, RedAppearsExactlyWhenAnAxisIsDrawn) {
  struct Case {
    const char* name;
    JointPrediction joint;
    bool red;
  };
  // Has a valid axis, so the missing part is the sole reason for seeing no red.
  auto stray = hinge(JointKind::REVOLUTE, models::Vec3(1, 0, 0));
  stray.child = "nowhere";
  const Case cases[] = {
      {"revolute with axis", hinge(JointKind::REVOLUTE, models::Vec3(0, 1, 0)), true},
      {"prismatic with long axis", hinge(JointKind::PRISMATIC, models::Vec3(0, 0, 3)), true},
      {"zero axis", hinge(JointKind::REVOLUTE, models::Vec3(0, 0, 0)), false},
      {"no axis", hinge(JointKind::CONTINUOUS, std::nullopt), false},
      {"fixed", hinge(JointKind::FIXED, models::Vec3(0, 1, 0)), false},
      {"spherical", hinge(JointKind::SPHERICAL, models::Vec3(0, 1, 0)), false},
      {"child not a part", stray, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pngs = render_assembly_views(arm(), {c.joint}, 2);
    ASSERT_EQ(pngs.size(), 2u);
    for (const auto& bytes : pngs) EXPECT_EQ(has_red(decode_png(bytes)), c.red);
    // The joints list can be empty here because the tiles are drawn from the candidates.
    const auto sheet = render_candidate_sheet(arm(), {}, {&c.joint});
    ASSERT_TRUE(sheet);
    // The sheet shows the axis of any candidate it has a part for, whatever its kind.
    EXPECT_EQ(has_red(decode_png(*sheet)), c.joint.child == "arm" && axis_vec(c.joint.axis).has_value()) << "sheet";
  }
}

TEST(VlmRender, BadMeshDataOrAFailingViewGivesNoPictureAtAll) {
  Parts bad = arm();
  (*bad[1].mesh.faces)(3, 1) = 8;  // one past the vertex array
  const auto cands_joint = hinge(JointKind::REVOLUTE, models::Vec3(0, 1, 0));
  EXPECT_TRUE(render_assembly_views(bad, {cands_joint}, 2).empty());
  EXPECT_EQ(render_candidate_sheet(bad, {}, {&cands_joint}), std::nullopt);

  std::vector<std::size_t> seen;
  const auto failing_second = [&](std::size_t view) {
    // Recorded before the throw, so seen shows that view 0 was done and view 1 was reached, though
    // the result is empty.
    seen.push_back(view);
    if (view == 1) throw std::runtime_error("encoder broke");
  };
  EXPECT_TRUE(render_assembly_views(arm(), {cands_joint}, 2, failing_second).empty());
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1}));
  // With one image the hook is not called for view 1, so the same hook lets the call succeed.
  EXPECT_EQ(render_assembly_views(arm(), {cands_joint}, 1, failing_second).size(), 1u);

  // Parts without vertices give no scene bounds, which ends the call without an exception.
  Parts empty_meshes(2);
  EXPECT_TRUE(render_assembly_views(empty_meshes, {}, 2).empty());
}

// The most frequent pixel colour that is not white.
std::array<unsigned char, 3> main_colour(const test_support::DecodedPng& png) {
  std::map<std::array<unsigned char, 3>, int> counts;
  for (int y = 0; y < png.height; ++y) {
    for (int x = 0; x < png.width; ++x) {
      const auto p = png.at(x, y);
      if (p != std::array<unsigned char, 3>{255, 255, 255}) ++counts[p];
    }
  }
  // Needs at least one non-white pixel, since max_element on an empty map returns end().
  return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

TEST(VlmRender, APartIsColouredByItsPositionEvenAfterSkippedParts) {
  // Only the part at `position` has a face; the others hold vertices alone,
  // so they are skipped but use up their colour index.
  const std::pair<std::size_t, std::array<unsigned char, 3>> cases[] = {
      {0, {0x1f, 0x77, 0xb4}}, {6, {0xd6, 0x27, 0x28}}, {20, {0x1f, 0x77, 0xb4}}, {21, {0xae, 0xc7, 0xe8}}};
  for (const auto& [position, hex] : cases) {
    SCOPED_TRACE(position);
    Parts parts(position + 1);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      // The same triangle for each part, so the scene bounds do not depend on position.
      const auto tri = test_support::lone_triangle(models::Vec3(0.0, 0.0, 0.0));
      parts[i].mesh.name = "p" + std::to_string(i);
      parts[i].mesh.vertices = tri.vertices;
      if (i == position) parts[i].mesh.faces = tri.faces;
    }
    const auto pngs = render_assembly_views(parts, {}, 1);
    ASSERT_EQ(pngs.size(), 1u);
    const auto colour = main_colour(decode_png(pngs[0]));
    // The fill has opacity 0.55 over white: 0x1f is 31, so red should be 0.55 * 31 + 0.45 * 255 =
    // 131.8.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(colour[k], 0.55 * hex[k] + 0.45 * 255, 2.0) << k;
  }
}

TEST(VlmRender, SheetGridAndTiles) {
  const std::pair<int, std::pair<int, int>> grids[] = {{1, {1, 1}}, {4, {4, 1}}, {5, {4, 2}}, {12, {4, 3}}, {13, {4, 3}}};
  for (const auto& [n, grid] : grids) EXPECT_EQ(sheet_grid(n), grid) << n;

  EXPECT_EQ(render_candidate_sheet(arm(), {}, {}), std::nullopt);
  testing::internal::CaptureStderr();
  // One tile: within one cell of 2.2 x 2.4 in at 110 dpi.
  const auto j = hinge(JointKind::REVOLUTE, models::Vec3(0, 0, 1));
  const auto one = decode_png(*render_candidate_sheet(arm(), {}, {&j}));
  EXPECT_LE(one.width, 242);
  EXPECT_LE(one.height, 264);
  EXPECT_EQ(one.colour_type, 2);
  EXPECT_TRUE(has_sheet_blue(one));
  // A child without a part: a title only.
  auto missing = j;
  missing.child = "ghost";
  const auto ghost = decode_png(*render_candidate_sheet(arm(), {}, {&missing}));
  EXPECT_FALSE(has_sheet_blue(ghost));
  EXPECT_GT(ghost.width * ghost.height, 0);
  // Thirteen candidates: twelve tiles, 4 x 3 cells shrunk to fit 960.
  std::vector<JointPrediction> many(13, j);
  // Holds pointers into many, which must not grow after this.
  std::vector<const JointPrediction*> cands;
  for (const auto& m : many) cands.push_back(&m);
  const auto sheet = decode_png(*render_candidate_sheet(arm(), {}, cands));
  EXPECT_LE(std::max(sheet.width, sheet.height), kOutPx + 200);
  // Twelve tiles make 4 * 242 by 3 * 264, so 968 x 792 before cropping; a width above 700 shows
  // that the columns were really laid out.
  EXPECT_GT(sheet.width, 700);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace vantorel::vlm
