#include "vantorel/ingest/normalize.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::ingest {
namespace {

using models::AssemblyPart;
using models::Vertices;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(InferScaleFactor, BoundaryTable) {
  struct Case {
    double diagonal;
    double factor;
    const char* unit;
  };
  const Case cases[] = {
      {0.05, 1.0, "m"},     {5.0, 1.0, "m"},       {0.0499, 1.0, "m"},   {0.01, 1.0, "m"},
      {1.0, 1.0, "m"},      {5.0001, 0.0254, "inch"}, {20.0, 0.0254, "inch"}, {31.3, 0.0254, "inch"},
      {31.4, 0.01, "cm"},   {100.0, 0.01, "cm"},   {158.0, 0.01, "cm"},  {159.0, 0.001, "mm"},
      {1000.0, 0.001, "mm"}, {1e6, 0.001, "mm"},   {kNaN, 1.0, "m"},     {kInf, 1.0, "m"},
      {-kInf, 1.0, "m"},    {0.0, 1.0, "m"},       {-1.0, 1.0, "m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.diagonal);
    const auto [factor, unit] = infer_scale_factor(c.diagonal);
    EXPECT_EQ(factor, c.factor);
    EXPECT_EQ(unit, c.unit);
  }
}

// What a user is told about a loaded robot's size: every rescale, and a
// robot outside 1 cm to 20 m with the unit its file is most likely in (a UR5
// of about 1 m across, scaled x1e6, x1e-3 and x1000).
TEST(SizeNotes, EveryRescaleAndEveryImplausibleSizeIsTold) {
  struct Case {
    double file_diagonal;
    double metre_diagonal;
    std::vector<std::string> notes;
    std::optional<mesh::DeclaredUnit> declared = std::nullopt;
  };
  const mesh::DeclaredUnit inch{0.0254, "inch", "the Collada asset's <unit meter=\"0.0254\">"};
  const mesh::DeclaredUnit metre{1.0, "m", "glTF, whose unit is the metre"};
  const Case cases[] = {
      {1.0, 1.0, {}},
      {1000.0, 1.0,
       {"[INFO] units: the input was taken to be in mm by its size (the file declares no unit) and scaled x0.001: "
        "1e+03 file units -> 1 m across"}},
      {1e6, 1000.0,
       {"[INFO] units: the input was taken to be in mm by its size (the file declares no unit) and scaled x0.001: "
        "1e+06 file units -> 1e+03 m across",
        "[WARNING] the robot is 1e+03 m across (over 20 m): its file is most likely in micrometres (um, which would "
        "make it 1 m across); export it in millimetres or metres and convert it again"}},
      {0.001, 0.001,
       {"[WARNING] the robot is 0.001 m across (under 1 cm): its file is most likely in kilometres (km, which would "
        "make it 1 m across); export it in millimetres or metres and convert it again"}},
      {20.0, 20.0, {}},
      {0.01, 0.01, {}},
      {kNaN, 1.0, {}},
      {1.0, kInf, {}},
      {0.0, 0.0, {}},
      // A declared unit is told scaled or not, with where the file says it.
      {40.0, 1.016,
       {"[INFO] units: the input is in inch, as it declares (the Collada asset's <unit meter=\"0.0254\">), and was "
        "scaled x0.0254: "
        "40 file units -> 1.02 m across"},
       inch},
      {0.8, 0.8,
       {"[INFO] units: the input is in m, as it declares (glTF, whose unit is the metre): 0.8 m across, read as it "
        "stands"},
       metre},
      {800.0, 800.0,
       {"[INFO] units: the input is in m, as it declares (glTF, whose unit is the metre): 800 m across, read as it stands",
        "[WARNING] the robot is 800 m across (over 20 m): its file is most likely in millimetres (mm, which would "
        "make it 0.8 m across); export it in millimetres or metres and convert it again"},
       metre},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_diagonal);
    EXPECT_EQ(size_notes(c.file_diagonal, c.metre_diagonal, c.declared), c.notes);
  }
}

TEST(NormalizationReport, ScaledThreshold) {
  EXPECT_FALSE(NormalizationReport{.scale_factor = 1.0000000005}.scaled());
  EXPECT_TRUE(NormalizationReport{.scale_factor = 1.000000002}.scaled());
  EXPECT_TRUE(NormalizationReport{.scale_factor = 0.0254}.scaled());
  EXPECT_FALSE(NormalizationReport{}.scaled());
}

TEST(NormalizationReport, SummaryTexts) {
  struct Case {
    NormalizationReport report;
    const char* text;
  };
  const Case cases[] = {
      {{}, "0 part(s); unit scale 1.0 (already metric-plausible); 0/0 watertight"},
      {{.scale_factor = 0.001,
        .scale_unit = "mm",
        .original_diagonal = 1234.5,
        .normalized_diagonal = 1.2345,
        .repaired_parts = {"a", "b", "c"},
        .watertight_after = 10,
        .num_parts = 12},
       "12 part(s); scaled x0.001 (assumed mm): 1.23e+03 -> 1.23 m; repaired 3 mesh(es); 10/12 watertight"},
      {{.scale_factor = 0.0254,
        .scale_unit = "inch",
        .original_diagonal = 12.0,
        .normalized_diagonal = 0.3048,
        .watertight_after = 1,
        .num_parts = 2},
       "2 part(s); scaled x0.0254 (assumed inch): 12 -> 0.305 m; 1/2 watertight"},
      {{.scale_factor = 0.01,
        .scale_unit = "cm",
        .original_diagonal = 0.00001234,
        .normalized_diagonal = 1e-7,
        .num_parts = 1},
       "1 part(s); scaled x0.01 (assumed cm): 1.23e-05 -> 1e-07 m; 0/1 watertight"},
      {{.original_diagonal = 1.0, .normalized_diagonal = 1.0, .repaired_parts = {"x"}, .watertight_after = 1,
        .num_parts = 1},
       "1 part(s); unit scale 1.0 (already metric-plausible); repaired 1 mesh(es); 1/1 watertight"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.report.summary(), c.text);
  }
}

TEST(NormalizationReport, JsonRoundTrip) {
  const NormalizationReport r{.scale_factor = 0.001, .scale_unit = "mm", .repaired_parts = {"a"}, .num_parts = 3};
  Json j = r;
  EXPECT_EQ(j.begin().key(), "scale_factor");
  EXPECT_EQ(j.get<NormalizationReport>(), r);
}

AssemblyPart with_vertices(Vertices v) {
  AssemblyPart p;
  p.mesh.vertices = std::move(v);
  return p;
}

TEST(CombinedDiagonal, SpansEveryPartAndSkipsEmptyOnes) {
  Vertices a(2, 3);
  a << 0, 0, 0, 1, 0, 0;
  Vertices b(1, 3);
  b << 0, 2, 2;
  EXPECT_DOUBLE_EQ(combined_diagonal({with_vertices(a), with_vertices(Vertices(0, 3)), with_vertices(b)}), 3.0);
  EXPECT_EQ(combined_diagonal({}), 0.0);
  EXPECT_EQ(combined_diagonal({with_vertices(Vertices(0, 3))}), 0.0);
  b(0, 1) = kNaN;
  EXPECT_TRUE(std::isnan(combined_diagonal({with_vertices(a), with_vertices(b)})));
}

// ---------------------------------------------------------------------------
// Repair.

using mesh::TriMesh;
using mesh::Vec3;

AssemblyPart part_of(const std::string& name, const TriMesh& m, std::optional<bool> flag = std::nullopt) {
  AssemblyPart p;
  p.mesh.name = name;
  p.mesh.vertices = m.vertices;
  p.mesh.faces = m.faces;
  p.mesh.is_watertight = flag;
  return p;
}

// Five triangles around a centre: an open fan whose five-edge hole is too
// big to fill.
TriMesh pentagon_fan() {
  TriMesh m;
  m.vertices.resize(6, 3);
  m.vertices.row(0) << 0, 0, 0.2;
  for (int i = 0; i < 5; ++i) {
    m.vertices.row(i + 1) << std::cos(2 * M_PI * i / 5), std::sin(2 * M_PI * i / 5), 0;
  }
  m.faces.resize(5, 3);
  for (int i = 0; i < 5; ++i) m.faces.row(i) << 0, i + 1, (i + 1) % 5 + 1;
  return m;
}

TriMesh without_last_face(TriMesh m) {
  m.faces.conservativeResize(m.faces.rows() - 1, 3);
  return m;
}

TriMesh with_first_face_repeated(TriMesh m) {
  m.faces.conservativeResize(m.faces.rows() + 1, 3);
  m.faces.row(m.faces.rows() - 1) = m.faces.row(0);
  return m;
}

TriMesh with_first_face_flipped(TriMesh m) {
  m.faces.row(0) = m.faces.row(0).reverse().eval();
  return m;
}

TriMesh with_degenerate_face(TriMesh m) {
  m.faces.conservativeResize(m.faces.rows() + 1, 3);
  m.faces.row(m.faces.rows() - 1) << 0, 0, 1;
  return m;
}

TEST(RepairPart, OutcomeTable) {
  struct Case {
    const char* what;
    TriMesh mesh;
    bool result;
    bool arrays_replaced;
    bool watertight_after;
  };
  const TriMesh box = test_support::box_mesh();
  const Case cases[] = {
      {"closed box", box, false, false, true},
      {"one missing triangle", without_last_face(box), true, true, true},
      {"duplicate face on an open mesh", with_first_face_repeated(pentagon_fan()), false, true, false},
      {"open mesh, nothing to clean", pentagon_fan(), false, false, false},
      // Watertight means closed and consistently wound here: the flipped face
      // is turned back, and the mesh counts as repaired.
      {"winding only", with_first_face_flipped(box), true, true, true},
      {"triangle soup", test_support::triangle_soup(box), true, true, true},
      // The degenerate face goes and the box's hole is filled: as many faces
      // as before and the fan still open, so the faces it came with return.
      {"one face dropped, one added, still open",
       with_degenerate_face(mesh::concatenate({pentagon_fan(), without_last_face(box)})), false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AssemblyPart p = part_of(c.what, c.mesh);
    const double* vertex_data = p.mesh.vertices.data();
    const mesh::Index* face_data = p.mesh.faces->data();
    const bool result = repair_part(p);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(p.mesh.is_watertight, c.watertight_after);
    if (c.arrays_replaced) {
      EXPECT_FALSE(models::same_array(p.mesh.vertices, c.mesh.vertices) && models::same_array(*p.mesh.faces, c.mesh.faces));
    } else {
      EXPECT_EQ(p.mesh.vertices.data(), vertex_data);
      // The very array it came with, not a copy of it: a copy kept in its
      // place would leave the original's memory freed where it was loaded.
      EXPECT_EQ(p.mesh.faces->data(), face_data);
      EXPECT_TRUE(models::same_array(*p.mesh.faces, c.mesh.faces));
    }
    if (c.watertight_after) {
      EXPECT_TRUE(mesh::is_watertight(TriMesh{p.mesh.vertices, *p.mesh.faces}));
    }
  }
}

// The loader's answer travels with the part and is reused for the very faces
// it was given for; once the faces change it is tested afresh.
TEST(RepairPart, WatertightAnswerTravelsWithItsFaces) {
  struct Case {
    const char* what;
    TriMesh mesh;
    bool stamped_flag;  // is_watertight as it stands beside the stamp
    bool edit_after_stamp;
    bool result;
    bool watertight_after;
  };
  const TriMesh box = test_support::box_mesh();
  const Case cases[] = {
      {"loaded closed box", box, true, false, false, true},
      {"loaded open fan", pentagon_fan(), false, false, false, false},
      // The stamp matches, so the flag is believed: the box is taken as
      // open, and the repair that finds it closed counts as one.
      {"matching stamp is trusted", box, false, false, true, true},
      // Dropping a face leaves the flag saying closed; the stamp no longer
      // matches, so the hole is found and filled.
      {"faces edited after loading", box, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AssemblyPart p{mesh_to_part(c.what, c.mesh), -1};
    ASSERT_TRUE(p.mesh.watertight_stamp.has_value());
    p.mesh.is_watertight = c.stamped_flag;
    if (c.edit_after_stamp) p.mesh.faces = without_last_face(c.mesh).faces;
    EXPECT_EQ(repair_part(p), c.result);
    EXPECT_EQ(p.mesh.is_watertight, c.watertight_after);
    // The stamp left behind belongs to the faces the part now holds.
    EXPECT_EQ(p.mesh.watertight_stamp, mesh::faces_fingerprint(*p.mesh.faces, p.mesh.vertices.rows()));
  }
}

// The loader's weld is not redone while the arrays are the ones it stamped;
// a stamp that no longer matches (vertices moved since) is ignored. Either
// way the repair must end exactly where an unstamped part's does.
TEST(RepairPart, WeldStampSkipsOnlyAWeldThatWouldChangeNothing) {
  TriMesh welded_box = test_support::triangle_soup(test_support::box_mesh());
  mesh::process(welded_box);
  TriMesh open_box = without_last_face(welded_box);
  mesh::remove_unreferenced_vertices(open_box);
  struct Case {
    const char* what;
    TriMesh mesh;
    bool move_after_stamp;  // vertex 1 moved onto vertex 0 once stamped
  };
  const Case cases[] = {
      {"welded closed box", welded_box, false},
      {"welded open box", open_box, false},
      {"welded fan with a repeated face", with_first_face_repeated(pentagon_fan()), false},
      {"vertices moved after stamping", welded_box, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AssemblyPart stamped{mesh_to_part(c.what, c.mesh, true), -1};
    ASSERT_TRUE(stamped.mesh.weld_stamp.has_value());
    if (c.move_after_stamp) stamped.mesh.vertices.row(1) = stamped.mesh.vertices.row(0);
    AssemblyPart plain = stamped;
    plain.mesh.weld_stamp.reset();
    EXPECT_EQ(repair_part(stamped), repair_part(plain));
    EXPECT_TRUE(models::same_array(stamped.mesh.vertices, plain.mesh.vertices));
    EXPECT_TRUE(models::same_array(*stamped.mesh.faces, *plain.mesh.faces));
    EXPECT_EQ(stamped.mesh.is_watertight, plain.mesh.is_watertight);
    if (c.move_after_stamp) {
      EXPECT_EQ(stamped.mesh.vertices.rows(), c.mesh.vertices.rows() - 1);
    }
  }
}

TEST(RepairPart, PartsWithoutFacesOrVerticesAreUntouched) {
  AssemblyPart no_faces = part_of("points", test_support::box_mesh(), true);
  no_faces.mesh.faces.reset();
  EXPECT_FALSE(repair_part(no_faces));
  EXPECT_EQ(no_faces.mesh.is_watertight, true);
  AssemblyPart no_vertices;
  EXPECT_FALSE(repair_part(no_vertices));
  EXPECT_FALSE(no_vertices.mesh.is_watertight);
  // Indices past the vertex array: nothing to repair, nothing changed.
  AssemblyPart broken = part_of("broken", test_support::box_mesh(), false);
  (*broken.mesh.faces)(0, 0) = 99;
  const AssemblyPart before = broken;
  EXPECT_FALSE(repair_part(broken));
  EXPECT_EQ(broken, before);
}

TEST(NormalizeAssembly, EmptyList) {
  std::vector<AssemblyPart> parts;
  const NormalizationReport r = normalize_assembly(parts);
  EXPECT_EQ(r, NormalizationReport{});
  EXPECT_EQ(r.summary(), "0 part(s); unit scale 1.0 (already metric-plausible); 0/0 watertight");
}

TEST(NormalizeAssembly, MillimetreAssemblyIsScaledAndRepaired) {
  std::vector<AssemblyPart> parts = {
      part_of("base", test_support::box_mesh(Vec3(400, 300, 200))),
      part_of("lid", without_last_face(test_support::box_mesh(Vec3(100, 100, 100), Vec3(500, 0, 0)))),
      part_of("fan", pentagon_fan()),
  };
  const Eigen::Vector3d base_corner = parts[0].mesh.vertices.row(0).transpose();
  const NormalizationReport r = normalize_assembly(parts);
  EXPECT_EQ(r.scale_factor, 0.001);
  EXPECT_EQ(r.scale_unit, "mm");
  EXPECT_GT(r.original_diagonal, 500.0);
  EXPECT_NEAR(r.normalized_diagonal, r.original_diagonal * 0.001, 1e-12);
  EXPECT_TRUE((parts[0].mesh.vertices.row(0).transpose() - base_corner * 0.001).norm() < 1e-15);
  EXPECT_EQ(r.repaired_parts, (std::vector<std::string>{"lid"}));
  EXPECT_EQ(r.watertight_after, 2);
  EXPECT_EQ(r.num_parts, 3);
}

TEST(NormalizeAssembly, UnitFactorLeavesTheVeryArrays) {
  std::vector<AssemblyPart> parts = {part_of("a", test_support::box_mesh()), part_of("b", pentagon_fan())};
  std::vector<const double*> data;
  for (const auto& p : parts) data.push_back(p.mesh.vertices.data());
  const NormalizationReport r = normalize_assembly(parts, true, false);
  EXPECT_FALSE(r.scaled());
  EXPECT_EQ(r.scale_unit, "m");
  EXPECT_EQ(r.original_diagonal, r.normalized_diagonal);
  for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(parts[i].mesh.vertices.data(), data[i]);
  // Repair off: the loaded flags are counted as they are.
  EXPECT_EQ(r.watertight_after, 0);
}

TEST(NormalizeAssembly, ScaleOffKeepsFileUnits) {
  std::vector<AssemblyPart> parts = {part_of("big", test_support::box_mesh(Vec3(900, 900, 900)), true)};
  const NormalizationReport r = normalize_assembly(parts, false, false);
  EXPECT_EQ(r.scale_factor, 1.0);
  EXPECT_EQ(r.scale_unit, "m");
  EXPECT_EQ(r.original_diagonal, r.normalized_diagonal);
  EXPECT_EQ(parts[0].mesh.vertices.maxCoeff(), 450.0);
  EXPECT_EQ(r.watertight_after, 1);
}

TEST(NormalizeAssembly, NanVertexSuppressesScaling) {
  std::vector<AssemblyPart> parts = {part_of("a", test_support::box_mesh(Vec3(900, 900, 900)))};
  parts[0].mesh.vertices(3, 1) = kNaN;
  const NormalizationReport r = normalize_assembly(parts);
  EXPECT_TRUE(std::isnan(r.original_diagonal));
  EXPECT_TRUE(std::isnan(r.normalized_diagonal));
  EXPECT_FALSE(r.scaled());
}

TEST(NormalizeAssembly, SkippedPartsCountByTheirFlag) {
  AssemblyPart no_faces = part_of("points", test_support::box_mesh(), true);
  no_faces.mesh.faces.reset();
  std::vector<AssemblyPart> parts = {no_faces, part_of("box", test_support::box_mesh(), false)};
  EXPECT_EQ(normalize_assembly(parts).watertight_after, 2);
}

}  // namespace
}  // namespace vantorel::ingest
