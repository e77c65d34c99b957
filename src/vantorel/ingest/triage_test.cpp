/*
 * Checks triage verdicts from both ends: whole files through triage_path, and meshes built in
 * memory through triage_mesh. The helpers joined and strip make meshes with an exact number of
 * faces and shells, which the sliver rule needs. Many checks compare a complete TriageResult, so a
 * field that should keep its default is covered too. The report and JSON tests at the end check
 * counting, order and the round trip.
 */
#include "vantorel/ingest/triage.h"

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/reader_worker.h"
#include "vantorel/mesh/scene_io.h"

namespace vantorel::ingest {
namespace {

namespace fs = std::filesystem;
using mesh::TriMesh;
using mesh::Vec3;
using test_support::TempDir;

// The three escaped bytes are a dash in UTF-8. The space after them is needed: a hex escape runs
// on over hex digits, so an "a" directly behind it would be taken into the last byte.
const char* kStepRecommendation = "ingest STEP solids directly (ingest.step) \xE2\x80\x94 already segmented";
const char* kMonolithRecommendation =
    "propose cuts for human confirm (ingest.cut_proposals) or capture two poses (ingest.multipose)";

// Two meshes side by side in one.
TriMesh joined(const TriMesh& a, const TriMesh& b) {
  // The second mesh's face indices are moved up by the first one's vertex count, or they would
  // point at the first mesh's vertices. After a strip of 4 triangles, which has 6 vertices, index
  // 0 of the second mesh becomes 6. No vertices are merged, so the two share no edge.
  TriMesh m;
  m.vertices.resize(a.num_vertices() + b.num_vertices(), 3);
  m.vertices << a.vertices, b.vertices;
  m.faces.resize(a.num_faces() + b.num_faces(), 3);
  m.faces << a.faces, (b.faces.array() + a.num_vertices()).matrix();
  return m;
}

// A flat connected strip of `count` triangles starting at x0.
TriMesh strip(int count, double x0) {
  TriMesh m;
  // Each column holds a lower and an upper vertex. Four triangles need 3 columns and use all 6
  // vertices; five need 4 columns and leave the last of the 8 unused.
  const int columns = (count + 1) / 2 + 1;
  m.vertices.resize(2 * columns, 3);
  for (int i = 0; i < columns; ++i) {
    m.vertices.row(2 * i) << x0 + i, 0, 0;
    m.vertices.row(2 * i + 1) << x0 + i, 1, 0;
  }
  m.faces.resize(count, 3);
  // Faces come in pairs, one pair per square. The two of a pair share the diagonal from 2i+1 to
  // 2i+2, and the next pair starts on the edge from 2i+2 to 2i+3, so the strip stays one component
  // for any count.
  for (int f = 0; f < count; ++f) {
    const int i = f / 2;
    if (f % 2 == 0) m.faces.row(f) << 2 * i, 2 * i + 2, 2 * i + 1;
    else m.faces.row(f) << 2 * i + 1, 2 * i + 2, 2 * i + 3;
  }
  return m;
}

// The folder does not exist, so a full verdict shows that the suffix alone decided. The names mix
// upper and lower case because the suffix must match in either.
TEST(TriagePath, BRepFilesAreNeverOpened) {
  for (const char* file : {"robot.STEP", "robot.stp", "robot.IGS", "robot.iges"}) {
    SCOPED_TRACE(file);
    const TriageResult r = triage_path(fs::path("/nonexistent") / file);
    EXPECT_EQ(r, (TriageResult{.kind = "multi_solid",
                               .recommendation = kStepRecommendation,
                               .notes = {"B-Rep solids segmented by OCCT"}}));
    EXPECT_FALSE(r.is_monolith());
  }
}

TEST(TriagePath, EmptyVerdicts) {
  struct Case {
    const char* file;
    std::string recommendation;
  };
  // README and "name." both count as having no suffix, so their message ends right after the
  // space. The suffix of Part.FBX is reported in lower case.
  const Case cases[] = {
      {"README", "unsupported extension "},
      {"Part.FBX", "unsupported extension .fbx"},
      {"name.", "unsupported extension "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const TriageResult r = triage_path(fs::path("/nonexistent") / c.file);
    EXPECT_EQ(r, (TriageResult{.kind = "empty", .recommendation = c.recommendation}));
  }
  // These suffixes are accepted, so the verdict comes from the failed load. The reason's wording
  // belongs to the reader; only the prefix and that some text follows are checked.
  for (const char* file : {"part.stl", "part.3mf"}) {
    SCOPED_TRACE(file);
    const TriageResult r = triage_path(fs::path("/nonexistent") / file);
    EXPECT_EQ(r.kind, "empty");
    EXPECT_EQ(r.recommendation.rfind("could not load: ", 0), 0u) << r.recommendation;
    EXPECT_GT(r.recommendation.size(), std::string("could not load: ").size());
  }
}

// An assembly contract declares its parts and joints: it is said as what it
// is, never "empty"; any other JSON file is a file of no known kind.
TEST(TriagePath, AnAssemblyContractIsNamedAsOne) {
  TempDir dir;
  // The meshes named here are not on disk: the verdict rests on the document's lists alone.
  const fs::path contract = dir.write("assembly.json", R"({"schema": "vantorel.assembly/1", "units": "m",
      "parts": [{"name": "a", "mesh": "a.stl"}, {"name": "b", "mesh": "b.stl"}],
      "joints": [{"parent": "a", "child": "b", "type": "revolute", "axis": [0, 0, 1]}]})");
  EXPECT_EQ(triage_path(contract),
            (TriageResult{.kind = "contract",
                          .recommendation = "convert the declared parts and joints with 'orvanel-urdf ingest' "
                                            "(nothing to split or infer)",
                          .notes = {"vantorel.assembly/1 contract: 2 part(s), 1 declared joint(s)"}}));
  // Each text leaves the contract check at a different point: another schema, text that does not
  // parse, and a document that is not an object. All three must end as an unsupported suffix.
  for (const char* text : {R"({"schema": "vantorel.run/1"})", "not json", "[1, 2]"}) {
    SCOPED_TRACE(text);
    const fs::path other = dir.write("other.json", text);
    EXPECT_EQ(triage_path(other), (TriageResult{.kind = "empty", .recommendation = "unsupported extension .json"}));
  }
}

TEST(TriageMesh, NoFacesIsEmpty) {
  // Vertices without faces: having points is not enough to count as geometry.
  TriMesh points;
  points.vertices = test_support::box_mesh().vertices;
  // The casts give both list entries one type; a bare nullptr beside a mesh pointer would not let
  // the loop deduce it.
  for (const TriMesh* m : {static_cast<const TriMesh*>(nullptr), static_cast<const TriMesh*>(&points)}) {
    EXPECT_EQ(triage_mesh(m), (TriageResult{.kind = "empty", .recommendation = "no usable geometry"}));
  }
}

// STL stores each triangle with its own corners, so unless these are welded on loading every
// triangle would be a shell of its own. The second unit cube is shifted by 3 along x, hence the
// extent of 3 + 1 = 4.
TEST(TriagePath, TwoClosedCubesInOneStl) {
  TempDir dir;
  const fs::path path = dir.path() / "cubes.stl";
  mesh::export_stl(joined(test_support::box_mesh(), test_support::box_mesh(Vec3::Ones(), Vec3(3, 0, 0))), path);
  const TriageResult r = triage_path(path);
  EXPECT_EQ(r.kind, "multi_shell");
  EXPECT_EQ(r.n_components, 2);
  EXPECT_TRUE(r.watertight);
  EXPECT_EQ(r.extents, (std::array<double, 3>{4.0, 1.0, 1.0}));
  EXPECT_EQ(r.recommendation, "split by connected component (ingest.segment.split_connected_components)");
  EXPECT_EQ(r.notes, (std::vector<std::string>{"2 disjoint shells"}));
}

// A reader that could not be started reads nothing: started through a
// wrapper that does not exec it, it ends at once; a worker program that is
// missing or cannot be run never starts. The file is not called empty, and
// the reason and what to do about it are said.
TEST(TriagePath, AFileNoReaderCouldBeStartedForIsUnread) {
  TempDir dir;
  // A valid triangle, so the file itself gives no cause for a failure.
  const fs::path triangle = dir.write("triangle.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  // Without exec the shell stays in between, and the worker becomes the shell's child instead of
  // this process's.
  const fs::path wrapper = dir.write("reader.sh", "#!/bin/sh\n\"" + mesh::reader_worker_path().string() + "\" \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  const fs::path unrunnable = dir.write("reader.txt", "no program\n");
  // No execute permission, which gives the "Permission denied" case; the wrapper above needs that
  // permission to run at all.
  fs::permissions(unrunnable, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    fs::path worker;
    const char* reason;
    std::string_view remedy;
  };
  const Case cases[] = {
      {wrapper, "it was not started as this process's own child", mesh::NOT_CALLERS_CHILD_REMEDY},
      {dir.path() / "no-such-worker", "could not be started: no-such-worker: No such file or directory",
       mesh::NOT_STARTED_REMEDY},
      {unrunnable, "could not be started: reader.txt: Permission denied", mesh::NOT_STARTED_REMEDY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.worker.filename().string());
    // Declared inside the loop because it belongs to one case and must be alive while triage_path
    // runs.
    const test_support::ScopedEnv use("VANTOREL_READER_WORKER", c.worker.string());
    const TriageResult r = triage_path(triangle);
    EXPECT_EQ(r.kind, "unread");
    EXPECT_TRUE(r.recommendation.starts_with("could not start the reader: ")) << r.recommendation;
    EXPECT_NE(r.recommendation.find(c.reason), std::string::npos) << r.recommendation;
    EXPECT_TRUE(r.recommendation.ends_with("the file is not known to be at fault: " + std::string(c.remedy)))
        << r.recommendation;
  }
  // The checks above compare with the constant itself and would not notice a change of its
  // wording, so the text is spelled out once here.
  EXPECT_EQ(std::string(mesh::NOT_CALLERS_CHILD_REMEDY),
            "start the reader worker itself, or through a wrapper that replaces itself with it (exec)");
}

TEST(TriagePath, SceneNodesStaySeparateShells) {
  // Each node's geometry is welded on its own: nodes whose surfaces meet
  // are not fused into one shell, as the loader keeps them apart too.
  const TriMesh box = test_support::box_mesh();
  std::vector<mesh::Index> low;
  std::vector<mesh::Index> high;
  // The first six faces go to one half and the rest to the other, so each half is an open surface.
  for (mesh::Index f = 0; f < box.num_faces(); ++f) (f < 6 ? low : high).push_back(f);
  const TriMesh half_a = mesh::submesh(box, low);
  const TriMesh half_b = mesh::submesh(box, high);
  // Shifted by its own height, so its bottom lies on the first box's top.
  const TriMesh on_top = test_support::box_mesh(Vec3::Ones(), Vec3(0, 0, 1));
  struct Case {
    const char* file;
    const TriMesh* a;
    const TriMesh* b;
    bool watertight;
  };
  // Two open halves of one box, meeting along their rims; two closed boxes
  // stacked face to face.
  const Case cases[] = {{"halves.glb", &half_a, &half_b, false}, {"stack.glb", &box, &on_top, true}};
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = dir.path() / c.file;
    mesh::export_glb({{"a", c.a, std::nullopt}, {"b", c.b, std::nullopt}}, path);
    const TriageResult r = triage_path(path);
    // If the nodes were welded together, the halves would close into a single watertight box and
    // be called a monolith. Kept apart, their rims stay open, while the stacked boxes are each
    // closed and so watertight together.
    EXPECT_EQ(r.kind, "multi_shell");
    EXPECT_EQ(r.n_components, 2);
    EXPECT_EQ(r.watertight, c.watertight);
  }
}

TEST(TriagePath, ThreeMfIsAMeshFormat) {
  const fs::path path = "/usr/share/assimp/models/3MF/box.3mf";
  // The sample model comes from a system package; where that is absent the test is skipped and
  // .3mf loading is not checked here.
  if (!fs::exists(path)) GTEST_SKIP() << "assimp-testmodels is not installed";
  const TriageResult r = triage_path(path);
  EXPECT_EQ(r.kind, "monolith");
  EXPECT_EQ(r.n_components, 1);
}

TEST(TriageMesh, SliverRule) {
  struct Case {
    int body_faces;
    int fragment_faces;
    const char* kind;
    int components;
  };
  const Case cases[] = {
      {10000, 5, "monolith", 1},      // under 10 faces: a sliver
      {10000, 10, "multi_shell", 2},  // exactly the threshold counts
      {1500, 1, "monolith", 1},       // threshold 1.5 faces
      {1500, 2, "multi_shell", 2},
      {800, 1, "multi_shell", 2},     // below 1000 faces every piece counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.body_faces << " + " << c.fragment_faces);
    // The fragment starts at x = -1000 and the body at 0. Even the longest fragment, 10 faces over
    // 6 columns, ends at -995, so the two never touch.
    const TriMesh m = joined(strip(c.body_faces, 0.0), strip(c.fragment_faces, -1000.0));
    const TriageResult r = triage_mesh(&m);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.n_components, c.components);
    EXPECT_EQ(r.is_monolith(), c.components == 1);
  }
}

// Three different edge lengths show that the extents keep the order x, y, z.
TEST(TriageMesh, MonolithNotes) {
  const TriMesh closed = test_support::box_mesh(Vec3(10, 20, 30));
  const TriageResult a = triage_mesh(&closed);
  EXPECT_EQ(a, (TriageResult{.kind = "monolith",
                             .n_components = 1,
                             .watertight = true,
                             .extents = {10.0, 20.0, 30.0},
                             .recommendation = kMonolithRecommendation,
                             .notes = {"single connected shell"}}));
  // A flat strip has a border of edges with one face each, so it cannot be watertight and must get
  // the second note.
  const TriMesh open = strip(4, 0.0);
  EXPECT_EQ(triage_mesh(&open).notes,
            (std::vector<std::string>{"single connected shell", "not watertight (normalize.repair before inertia)"}));
}

TEST(TriageMesh, ExtentsRoundToFourDecimals) {
  // 0.123456 rounds up to 0.1235, and 2.00004 loses its fifth decimal and becomes 2.0.
  const TriMesh m = test_support::box_mesh(Vec3(0.123456, 1.0, 2.00004));
  EXPECT_EQ(triage_mesh(&m).extents, (std::array<double, 3>{0.1235, 1.0, 2.0}));
}

TEST(TriageReport, CountsAndDistinctPaths) {
  const TriageReport none = triage_report({});
  // An empty report must still give empty objects, not null.
  EXPECT_EQ(Json(none).dump(), R"({"counts":{},"n":0,"results":{}})");
  // None of these files needs to exist, since both suffixes are settled without reading. The
  // repeated a.step raises its kind's count to 2 but adds no second result.
  const TriageReport r = triage_report({"a.step", "notes.txt", "a.step"});
  EXPECT_EQ(r.counts, (std::vector<std::pair<std::string, int>>{{"multi_solid", 2}, {"empty", 1}}));
  EXPECT_EQ(r.n, 2);
  ASSERT_EQ(r.results.size(), 2u);
  EXPECT_EQ(r.results[0].first, "a.step");
  EXPECT_EQ(r.results[1].first, "notes.txt");
  const Json j = r;
  EXPECT_EQ(j["results"]["notes.txt"]["recommendation"], "unsupported extension .txt");
}

TEST(TriageResult, JsonRoundTrip) {
  const TriageResult r{.kind = "monolith", .n_components = 1, .extents = {1, 2, 3}, .notes = {"x"}};
  const Json j = r;
  // "kind" comes first only because keys keep the order they were written in; sorted by name,
  // "extents" would lead.
  EXPECT_EQ(j.begin().key(), "kind");
  EXPECT_EQ(j.get<TriageResult>(), r);
}

}  // namespace
}  // namespace vantorel::ingest
