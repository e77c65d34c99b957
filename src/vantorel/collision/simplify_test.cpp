/*
 * Tests the in-place pass, the display pass and the two decimation functions beneath them. Most
 * cases use part_with_faces for a mesh of a chosen face count and Spy for a decimator with a known
 * result, so targets, reports and skipped parts can be checked exactly. The guard against opening
 * a sealed mesh needs real geometry and gets subdivided boxes. The closing tests run the default
 * quadric decimation, comparing thread counts and checking face counts, closedness and volume.
 */
#include "vantorel/collision/simplify.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/util/parallel.h"

namespace vantorel::collision {
namespace {

using mesh::TriMesh;
using mesh::Vec3;

// A part whose face array has `n` rows (the decimators below never read them).
models::AssemblyPart part_with_faces(const std::string& name, mesh::Index n) {
  models::AssemblyPart part;
  part.mesh.name = name;
  part.mesh.vertices = models::Vertices::Zero(3, 3);
  part.mesh.faces = models::Faces::Zero(n, 3);
  // Set on purpose, so that a pass that clears the flag can be told from one that leaves it alone.
  part.mesh.is_watertight = true;
  return part;
}

// A decimator that records its target and gives `faces` faces (a tetrahedron's
// first faces, so the result is open unless all four are kept).
struct Spy {
  // -1 means the decimator has not been called.
  mesh::Index target = -1;
  int calls = 0;
  mesh::Index faces = 1;
  Decimator decimator() {
    // Captures `this`, so the Spy must outlive the decimator; `faces` is read at each call and may
    // be set after construction.
    return [this](const TriMesh&, mesh::Index t) {
      ++calls;
      target = t;
      TriMesh out = test_support::tetra_mesh();
      out.faces.conservativeResize(faces, 3);
      return std::optional<TriMesh>{out};
    };
  }
};

TEST(SimplifyPartMeshes, TargetIsRatioOfFacesFlooredAtFourAndCappedAtTheBudget) {
  struct Case {
    mesh::Index faces;
    std::int64_t max_faces;
    double ratio;
    mesh::Index target;
  };
  // The product is truncated, raised to 4, then capped: 10001 * 0.5 = 5000.5 gives 5000, and 7 *
  // 0.3 = 2.1 gives 2 and so 4. The cap comes last and wins over the floor, so 10 faces with a
  // budget of 2 go from 5 to 2. A negative ratio ends at the floor, and 101 * 2.0 = 202 at the cap
  // of 100.
  const Case cases[] = {
      {10001, 8000, 0.5, 5000}, {16000, 8000, 0.5, 8000}, {100000, 8000, 0.5, 8000}, {101, 100, 0.0, 4},
      {101, 100, -1.0, 4},      {101, 100, 2.0, 100},     {10, 2, 0.5, 2},          {7, 5, 0.3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.faces) + " faces, budget " + std::to_string(c.max_faces));
    std::vector<models::AssemblyPart> parts{part_with_faces("p", c.faces)};
    Spy spy;
    simplify_part_meshes(parts, c.max_faces, c.ratio, spy.decimator());
    EXPECT_EQ(spy.target, c.target);
  }
}

TEST(SimplifyPartMeshes, OnlyPartsAboveTheBudgetChangeAndTheirFlagIsCleared) {
  // 101 faces have 303 edge uses, an odd number that pairs of faces cannot account for. The input
  // therefore never counts as sealed, and the spy's open one-face result passes the guard.
  std::vector<models::AssemblyPart> parts{part_with_faces("at", 100), part_with_faces("over", 101)};
  Spy spy;
  const SimplifyReport report = simplify_part_meshes(parts, 100, 0.5, spy.decimator());
  EXPECT_EQ(spy.calls, 1);
  // The target was 50, yet the report says 1: it counts the faces the decimator returned, not
  // those asked for.
  EXPECT_EQ(report, (SimplifyReport{{"over"}, 101, 1}));
  EXPECT_EQ(parts[0].mesh.is_watertight, std::optional<bool>{true});
  EXPECT_EQ(parts[1].mesh.is_watertight, std::nullopt);
  EXPECT_EQ(parts[1].mesh.num_triangles(), 1);
  EXPECT_EQ(report.summary(), "simplified 1 mesh(es): 101 -> 1 faces");
}

TEST(Decimate, WatertightGuardAndRejectedResults) {
  const TriMesh closed = test_support::subdivided_box_mesh(Vec3(1, 1, 1), 2);  // 48 faces
  TriMesh open = closed;
  // One face less leaves three edges with a single face, so the guard has nothing to protect in
  // this input.
  open.faces.conservativeResize(open.num_faces() - 1, 3);
  // Closed by its edges (each in exactly two faces) though one face is wound
  // the other way: sealed all the same, as STL exports often are.
  TriMesh flipped = closed;
  flipped.faces.row(0) = closed.faces.row(0).reverse().eval();
  struct Case {
    const char* label;
    const TriMesh* input;
    Decimator decimator;
    bool guarded_ok;
    bool display_ok;
  };
  // With 12 faces the box has 18 shared edges, and 2 * 18 equals 3 * 12. With 11 only 15 stay
  // shared, and 30 against 33 counts as open.
  const auto giving = [](mesh::Index faces) {
    return Decimator([faces](const TriMesh&, mesh::Index) {
      TriMesh out = test_support::subdivided_box_mesh(Vec3(1, 1, 1), 1);  // 12 closed faces
      out.faces.conservativeResize(faces, 3);
      return std::optional<TriMesh>{out};
    });
  };
  // The two expectations differ only where a closed input would come back open, since that check
  // is all decimate_display leaves out.
  const std::vector<Case> cases = {
      {"closed stays closed", &closed, giving(12), true, true},
      {"closed would open", &closed, giving(11), false, true},
      {"closed with a flipped face would open", &flipped, giving(11), false, true},
      {"closed may come back with a flipped face", &closed,
       Decimator([](const TriMesh&, mesh::Index) {
         TriMesh out = test_support::subdivided_box_mesh(Vec3(1, 1, 1), 1);
         // Eigen evaluates lazily, so without eval() the row would be overwritten while its
         // reverse is still being read.
         out.faces.row(0) = out.faces.row(0).reverse().eval();
         return std::optional<TriMesh>{out};
       }),
       true, true},
      {"open may stay open", &open, giving(11), true, true},
      {"no fewer faces", &open, [](const TriMesh& m, mesh::Index) { return std::optional<TriMesh>{m}; }, false, false},
      {"no faces", &open, [](const TriMesh&, mesh::Index) { return std::optional<TriMesh>{TriMesh{}}; }, false, false},
      {"nothing", &open, [](const TriMesh&, mesh::Index) { return std::optional<TriMesh>{}; }, false, false},
      {"throws", &open, [](const TriMesh&, mesh::Index) -> std::optional<TriMesh> { throw std::runtime_error("x"); },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The target of 10 is no limit on the result: 11 or 12 faces are accepted because they are
    // fewer than the input has.
    EXPECT_EQ(decimate(c.input->vertices, c.input->faces, 10, c.decimator).has_value(), c.guarded_ok);
    EXPECT_EQ(decimate_display(c.input->vertices, c.input->faces, 10, c.decimator).has_value(), c.display_ok);
  }
  // Face indices out of range fail inside the guard: nothing, not a throw.
  models::Faces bad = closed.faces;
  bad(0, 0) = 999;
  EXPECT_FALSE(decimate(closed.vertices, bad, 10).has_value());
}

TEST(SimplifyPartMeshes, FailuresSkipThePartAndTheLoopGoesOn) {
  std::vector<models::AssemblyPart> parts{part_with_faces("bad", 20), part_with_faces("good", 20),
                                          part_with_faces("good", 20)};
  // A plain counter is enough because the in-place pass decimates its parts one after another;
  // build_display_meshes may call its decimator from several threads.
  int call = 0;
  const Decimator first_fails = [&](const TriMesh&, mesh::Index) -> std::optional<TriMesh> {
    if (call++ == 0) throw std::runtime_error("library failure");
    return test_support::lone_triangle();
  };
  const SimplifyReport report = simplify_part_meshes(parts, 10, 0.5, first_fails);
  // Parts are listed by mesh name, and equal names are not merged.
  EXPECT_EQ(report.simplified, (std::vector<std::string>{"good", "good"}));
  // The failed part adds to neither sum: two parts of 20 faces make 40, and one triangle from each
  // makes 2.
  EXPECT_EQ(report.summary(), "simplified 2 mesh(es): 40 -> 2 faces");
  EXPECT_EQ(parts[0].mesh.num_triangles(), 20);
  EXPECT_EQ(SimplifyReport{}.summary(), "no meshes needed simplification");
  // An empty name list alone decides the wording, whatever the face counts say.
  EXPECT_EQ((SimplifyReport{{}, 20000, 9000}).summary(), "no meshes needed simplification");
  EXPECT_EQ((SimplifyReport{{"a", "b"}, 20000, 9000}).summary(), "simplified 2 mesh(es): 20000 -> 9000 faces");
}

TEST(SimplifyPartMeshes, RatioWithoutAFaceCountThrows) {
  std::vector<models::AssemblyPart> parts{part_with_faces("a", 20), part_with_faces("b", 20)};
  Spy spy;
  // The target is worked out before decimate is entered, so this exception does not meet the catch
  // that turns decimator failures into skipped parts.
  EXPECT_THROW(simplify_part_meshes(parts, 10, std::nan(""), spy.decimator()), std::invalid_argument);
  EXPECT_THROW(simplify_part_meshes(parts, 10, INFINITY, spy.decimator()), std::invalid_argument);
  EXPECT_EQ(spy.calls, 0);
}

TEST(BuildDisplayMeshes, StoresACopyAndNeverTouchesTheMesh) {
  // 3000 faces are exactly the budget, so only the first part is decimated.
  std::vector<models::AssemblyPart> parts{part_with_faces("dense", 4000), part_with_faces("light", 3000)};
  parts[1].mesh.visual_faces = models::Faces::Zero(2, 3);  // kept as it was
  const models::PartMesh before = parts[0].mesh;
  Spy spy;
  // Three faces of a tetrahedron are an open surface, which a display copy may be.
  spy.faces = 3;
  const SimplifyReport report = build_display_meshes(parts, DEFAULT_VISUAL_MAX_FACES, spy.decimator());
  // The display pass aims at the budget itself; no ratio is applied.
  EXPECT_EQ(spy.target, 3000);
  EXPECT_EQ(report, (SimplifyReport{{"dense"}, 4000, 3}));
  EXPECT_TRUE(models::same_array(parts[0].mesh.vertices, before.vertices));
  EXPECT_TRUE(models::same_array(parts[0].mesh.faces, before.faces));
  EXPECT_EQ(parts[0].mesh.is_watertight, before.is_watertight);
  ASSERT_TRUE(parts[0].mesh.visual_faces);
  EXPECT_EQ(parts[0].mesh.visual_faces->rows(), 3);
  EXPECT_EQ(parts[1].mesh.visual_faces->rows(), 2);
  EXPECT_FALSE(parts[1].mesh.visual_vertices);
}

TEST(BuildDisplayMeshes, OneThreadAndEveryCoreGiveTheSameCopies) {
  if (util::concurrency() < 2) GTEST_SKIP() << "one core: no second thread count to compare";
  // Parts are decimated at once: the copies and the report keep part order.
  const auto dense = [] {
    std::vector<models::AssemblyPart> parts;
    for (int k = 0; k < 6; ++k) {
      // The boxes have 12 * (20 + k)^2 faces, from 4800 to 7500, so all six exceed the display
      // budget of 3000. Their sizes differ, so results stored with the wrong part would show.
      parts.push_back(test_support::make_part(
          "box" + std::to_string(k), test_support::subdivided_box_mesh(Vec3(0.1 + 0.01 * k, 0.2, 0.3), 20 + k)));
    }
    parts.push_back(test_support::make_part("light", test_support::box_mesh(Vec3(0.1, 0.1, 0.1))));
    return parts;
  };
  std::vector<models::AssemblyPart> one = dense(), every = dense();
  SimplifyReport one_report;
  {
    // The limit lives only inside these braces, so the second run is made without it.
    const util::ConcurrencyLimit limit(1);
    one_report = build_display_meshes(one);
  }
  const SimplifyReport every_report = build_display_meshes(every);
  EXPECT_EQ(one_report, every_report);
  EXPECT_EQ(every_report.simplified.size(), 6u);
  for (std::size_t i = 0; i < one.size(); ++i) {
    SCOPED_TRACE(one[i].mesh.name);
    ASSERT_EQ(one[i].mesh.visual_faces.has_value(), i < 6);
    // The light part got no display arrays, and the optionals below must not be dereferenced for
    // it.
    if (i >= 6) continue;
    EXPECT_TRUE(models::same_array(*one[i].mesh.visual_vertices, *every[i].mesh.visual_vertices));
    EXPECT_TRUE(models::same_array(*one[i].mesh.visual_faces, *every[i].mesh.visual_faces));
  }
}

TEST(QuadricDecimation, RealMeshesShrinkAndClosedOnesStayClosed) {
  std::vector<models::AssemblyPart> parts{
      test_support::make_part("box", test_support::subdivided_box_mesh(Vec3(0.1, 0.2, 0.3), 30))};  // 10800 faces
  // With the defaults 10800 faces exceed the budget of 8000, and half of them, 5400, is the
  // target.
  const SimplifyReport report = simplify_part_meshes(parts);
  ASSERT_EQ(report.simplified.size(), 1u);
  EXPECT_EQ(report.faces_before, 10800);
  EXPECT_LE(report.faces_after, 5400);
  const TriMesh result{parts[0].mesh.vertices, *parts[0].mesh.faces};
  EXPECT_TRUE(mesh::is_watertight(result));
  // The volume is 0.1 * 0.2 * 0.3 = 0.006. Flat sides can lose triangles without changing it,
  // hence the tight tolerance.
  EXPECT_NEAR(mesh::signed_volume(result), 0.006, 1e-9);

  const TriMesh torus = test_support::torus_mesh(0.1, 0.03, 96, 48);  // 9216 faces
  const auto display = decimate_display(torus.vertices, torus.faces, 3000);
  ASSERT_TRUE(display);
  EXPECT_LE(display->second.rows(), 3000);
  EXPECT_EQ(display->second.maxCoeff() + 1, display->first.rows());  // only used vertices kept
  // A target of 0 gives a mesh without faces, not an empty optional, which is why decimate_guarded
  // checks for both.
  EXPECT_FALSE(quadric_decimation(torus, 0)->num_faces());
}

}  // namespace
}  // namespace vantorel::collision
