/*
 * Runs the three upload doors end to end on small generated meshes and checks what lands on disk
 * as well as what is returned. A test writes an input into its own temporary folder, calls a door
 * with a fast set of options, then reads the written scene back through the ingest loader or has
 * the URDF parsed. Where a call must be refused, the check is that its output folder never
 * appeared. Tests that need to see or break a single step pass a changed copy of the default
 * stages, so the rest of the conversion still runs for real.
 */
#include "vantorel/pipeline/segmentation_doors.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "test_support/fused_shapes.h"
#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/errors.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/pipeline/shared_tail.h"
#include "vantorel/review/document.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
using mesh::TriMesh;
using mesh::Vec3;
using models::ConversionResult;

// Conversions without collision geometry or a ZIP take a fraction of a second.
PipelineOptions quick() {
  // Normalisation keeps its default here, and the confirmed-plan test depends on that for its one
  // expected repair.
  PipelineOptions options;
  options.collision = false;
  options.write_zip = false;
  options.collect_uploads = false;
  return options;
}

// A dumbbell along x: two balls joined by a thin bar, one closed shell.
TriMesh dumbbell() { return test_support::lathe_dumbbell(0.05, 0.2, 0.01, 10, 24); }

// Keeps the order of the parts, so comparing the result checks their sequence as well as their
// names.
std::vector<std::string> names_of(const std::vector<models::AssemblyPart>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.push_back(p.mesh.name);
  return out;
}

// Comparing the error text with an empty string makes a failure print the parser's own message
// beside the path.
void expect_urdf_loads(const ConversionResult& result) {
  EXPECT_EQ(test_support::urdfdom_error(util::read_text_file(result.urdf_path)), "") << result.urdf_path;
}

class SegmentationDoors : public testing::Test {
 protected:
  test_support::TempDir dir;
  // The stem of `name` matters: the doors name the robot and its files after it unless the options
  // set a robot name.
  fs::path write_stl(const std::string& name, const TriMesh& m) {
    const fs::path path = dir.path() / name;
    mesh::export_stl(m, path);
    return path;
  }
};

TEST_F(SegmentationDoors, PaintedRefusesBothOrNeitherInputBeforeAnyFolder) {
  const fs::path input = write_stl("db.stl", dumbbell());
  // Two levels that do not exist yet, so the check on "new" at the end also catches a parent
  // folder created too early.
  const fs::path out = dir.path() / "new" / "out";
  // First neither input, then both. The planes of the second call are an empty list that is
  // present, so presence decides and not content.
  const std::vector<std::pair<std::optional<std::vector<std::int64_t>>, std::optional<std::vector<Json>>>> calls = {
      {std::nullopt, std::nullopt}, {std::vector<std::int64_t>{0}, std::vector<Json>{}}};
  for (const auto& [labels, planes] : calls) {
    try {
      convert_boundary_painted(input, out, quick(), labels, planes);
      FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "provide exactly one of labels= or planes=");
    }
  }
  // No plane left: the shell stays one part, which paints nothing.
  const std::vector<std::vector<Json>> one_part = {{}, {Json{{"axis", "w"}}, Json{{"axis", "up"}}}};
  // An empty list and a list whose axes name no usable direction must end in the same error,
  // because both leave the shell uncut.
  for (const auto& planes : one_part) {
    try {
      convert_boundary_painted(input, out, quick(), std::nullopt, planes);
      FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "boundary painting produced < 2 parts; nothing to articulate");
    }
  }
  EXPECT_FALSE(fs::exists(dir.path() / "new"));
}

TEST_F(SegmentationDoors, ADumbbellCutOnceConvertsToTwoLinks) {
  // The space in the file name shows the name being made safe: every output below starts with
  // my_dumbbell.
  const fs::path input = write_stl("my dumbbell.stl", dumbbell());
  const fs::path out = dir.path() / "out";
  const ConversionResult result =
      convert_boundary_painted(input, out, quick(), std::nullopt, std::vector<Json>{Json{{"axis", "X"}, {"t", 0.5}}});
  // Named after the upload, never after the scene file.
  EXPECT_EQ(result.robot_name, "my_dumbbell");
  const fs::path scene = out / "my_dumbbell.painted.glb";
  ASSERT_TRUE(fs::exists(scene));
  EXPECT_EQ(names_of(ingest::load_assembly(scene)),
            (std::vector<std::string>{"my_dumbbell_part_0", "my_dumbbell_part_1"}));
  EXPECT_EQ(result.num_links, 2);
  expect_urdf_loads(result);
  // The plane comes back in the upload's coordinates with its slider values.
  ASSERT_EQ(result.cut_planes.size(), 1u);
  // Comparing the JSON text also fixes the order of the keys, and shows the axis given as "X"
  // coming back as "x". The dumbbell is centred on the origin, so t = 0.5, halfway along x, gives
  // the point 0.
  EXPECT_EQ(util::json_dumps(result.cut_planes[0]),
            R"({"point": [0.0, 0.0, 0.0], "normal": [1.0, 0.0, 0.0], "axis": "x", "t": 0.5})");
  // The review document names the scene file in the output folder.
  const auto document = review::load(review_path_for(out, "my_dumbbell"));
  // The path must be the final one: the scene is written in a staging folder first, and a path
  // into that would be dead once the package has landed.
  EXPECT_EQ(document.source_input, (out / "my_dumbbell.painted.glb").string());
  // Nothing is left beside the output folder.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    // A search that may only match at position 0 is a prefix test; npos means the name does not
    // start that way.
    EXPECT_EQ(entry.path().filename().string().rfind(".vantorel-staging", 0), std::string::npos) << entry.path();
  }
}

TEST_F(SegmentationDoors, PaintedLabelsFollowTheFilesTriangleOrder) {
  const TriMesh shell = dumbbell();
  const fs::path input = write_stl("db.stl", shell);
  // The STL stores three corners per triangle, in face order.
  const mesh::Points centres = mesh::face_centroids(shell);
  std::vector<std::int64_t> labels(static_cast<std::size_t>(shell.num_faces()));
  // The labels 4 and 9 neither start at 0 nor follow each other, so the parts must come from the
  // distinct values in rising order, not from using a label as an index.
  for (mesh::Index f = 0; f < shell.num_faces(); ++f) labels[static_cast<std::size_t>(f)] = centres(f, 0) < 0 ? 4 : 9;
  labels[0] = -1;  // unassigned: left out
  PipelineOptions options = quick();
  // Differs from the stem "db", so finding bell.painted.glb proves that the option wins over the
  // file name.
  options.robot_name = "bell";
  const ConversionResult result = convert_boundary_painted(input, dir.path() / "out", options, labels, std::nullopt);
  EXPECT_TRUE(result.cut_planes.empty());
  const auto parts = ingest::load_assembly(dir.path() / "out" / "bell.painted.glb");
  ASSERT_EQ(parts.size(), 2u);
  // Label 4 (the left half) first; the unassigned triangle is in neither.
  const auto count = [&](std::int64_t label) { return std::count(labels.begin(), labels.end(), label); };
  // The counts are taken after triangle 0 lost its label, so a part that had swallowed it would be
  // one face too large.
  EXPECT_EQ(parts[0].mesh.faces->rows(), count(4));
  EXPECT_EQ(parts[1].mesh.faces->rows(), count(9));
  EXPECT_LT(mesh::area_centroid(mesh::part_trimesh(parts[0].mesh)).x(), 0.0);
  EXPECT_GT(mesh::area_centroid(mesh::part_trimesh(parts[1].mesh)).x(), 0.0);

  // One label fewer than there are triangles must be refused, not padded, and again without
  // leaving a folder.
  labels.pop_back();
  EXPECT_THROW(convert_boundary_painted(input, dir.path() / "out2", options, labels, std::nullopt),
               std::invalid_argument);
  EXPECT_FALSE(fs::exists(dir.path() / "out2"));
}

TEST_F(SegmentationDoors, PaintedRefusesAnUploadWithoutTriangles) {
  // Vertices and line elements but no face. The empty label list matches a mesh of zero triangles,
  // so a wrong label count cannot be the complaint.
  const fs::path input = dir.write("lines.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2\nl 2 3\n");
  try {
    convert_boundary_painted(input, dir.path() / "out", quick(), std::vector<std::int64_t>{}, std::nullopt);
    FAIL() << "no error";
  } catch (const errors::IngestFailedError& e) {
    EXPECT_EQ(e.message(), "'lines.obj' did not load as a single mesh to paint");
  } catch (const mesh::MeshError& e) {
    // The reader may refuse a file without faces itself; it names the file.
    EXPECT_NE(std::string(e.what()).find("lines.obj"), std::string::npos);
  }
}

TEST_F(SegmentationDoors, ConfirmedPlanArrivesTurnedScaledAndNamed) {
  // Two separate boxes: the loader proposes two parts, the larger first.
  const TriMesh two = mesh::concatenate(std::vector<TriMesh>{
      test_support::box_mesh(Vec3(100, 200, 50), Vec3(0, 100, 0)), test_support::box_mesh(Vec3(40, 40, 40), Vec3(0, 260, 0))});
  const fs::path input = write_stl("upload.stl", two);
  int repairs = 0, normalised = 0, oriented = 0;
  Stages stages = default_stages();
  // Copied before the field is replaced: a wrapper that called through `stages` would call itself
  // without end.
  const auto repair = stages.repair_assembly;
  stages.repair_assembly = [&](Parts& parts) {
    ++repairs;
    repair(parts);
  };
  // Only counts and leaves the parts alone, as this stage must not run at all; the wrappers around
  // repair and orientation pass the work on.
  stages.normalize_assembly = [&](Parts&) { ++normalised; };
  const auto orient = stages.orient_assembly;
  stages.orient_assembly = [&](Parts& parts, Joints& joints, const OrientInput& input) {
    ++oriented;
    return orient(parts, joints, input);
  };
  // Part 1 spans 240 to 280 along y. Scaled by 0.001 and turned so that y points up, its top is at
  // z = 0.28, the height checked below.
  const Json plan = Json::parse(R"({"groups": [{"members": [0], "name": "base"}, {"members": [1], "name": "../x"}],
                                    "unit_scale": "0.001", "up_axis": "y"})");
  const fs::path out = dir.path() / "out";
  const ConversionResult result = convert_confirmed_segmentation(input, plan, out, quick(), stages);
  EXPECT_EQ(repairs, 1);
  EXPECT_EQ(normalised, 0);
  EXPECT_EQ(oriented, 0);
  expect_urdf_loads(result);
  // The base and the arm on it, the base welded to the world it stands on.
  EXPECT_EQ(result.num_links, 3);
  const auto parts = ingest::load_assembly(out / "upload.confirmed.glb");
  // The scene keeps the name "../x" as given; only file names have to be made harmless.
  EXPECT_EQ(names_of(parts), (std::vector<std::string>{"base", "../x"}));
  // +Y of the upload is +Z now, in metres: the arm sits on top.
  EXPECT_NEAR(parts[1].mesh.vertices.col(2).maxCoeff(), 0.28, 1e-6);
  // Whatever the names, every file stays inside the output folder.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    // A mesh file named "../x" without cleaning could climb out of its folder, so anything
    // unexpected beside the output fails here.
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "out" || name == "upload.stl") << name;
  }
  EXPECT_TRUE(util::resolves_inside(result.mesh_dir, out));

  // Repair only when normalising.
  PipelineOptions raw = quick();
  raw.normalize = false;
  convert_confirmed_segmentation(input, plan, dir.path() / "raw", raw, stages);
  // The counter runs on from the first conversion, so a total still at 1 means this one repaired
  // nothing.
  EXPECT_EQ(repairs, 1);

  // A plan that keeps nothing converts nothing.
  EXPECT_THROW(convert_confirmed_segmentation(input, Json::parse(R"({"groups": [{"members": [7]}]})"),
                                              dir.path() / "none", quick()),
               std::invalid_argument);
  // The plan's only group lists part 7, but the upload has just parts 0 and 1, so no part is left.
  EXPECT_FALSE(fs::exists(dir.path() / "none"));
}

TEST_F(SegmentationDoors, AutomaticCutsOrTheOrdinaryConversion) {
  const fs::path bell = write_stl("bell.stl", dumbbell());
  const ConversionResult cut = convert_monolith_auto(bell, dir.path() / "cut", quick());
  EXPECT_TRUE(fs::exists(dir.path() / "cut" / "bell.painted.glb"));
  ASSERT_FALSE(cut.cut_planes.empty());
  EXPECT_EQ(cut.cut_planes[0]["axis"], "x");
  EXPECT_GE(cut.num_links, 2);
  expect_urdf_loads(cut);

  struct Case {
    const char* name;
    fs::path input;
    int max_cuts;
  };
  // The last case reuses the dumbbell that was cut above, so only the limit of 0 can keep it
  // whole.
  const Case cases[] = {
      {"a featureless ball", write_stl("ball.stl", test_support::lathe_beads(1, 0.05, 0.0, 0.01, 12, 24)), 6},
      {"two shells", write_stl("two.stl", mesh::concatenate(std::vector<TriMesh>{
                                             test_support::box_mesh(Vec3::Constant(0.1)),
                                             test_support::box_mesh(Vec3::Constant(0.1), Vec3(0.3, 0, 0))})),
       6},
      {"no cuts asked for", bell, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir.path() / c.input.stem();
    const ConversionResult result = convert_monolith_auto(c.input, out / std::to_string(c.max_cuts), quick(), c.max_cuts);
    EXPECT_TRUE(result.cut_planes.empty());
    EXPECT_FALSE(fs::exists(out / std::to_string(c.max_cuts) / (result.robot_name + ".painted.glb")));
    expect_urdf_loads(result);
  }
  try {
    convert_monolith_auto(dir.path() / "missing.stl", dir.path() / "m", quick());
    FAIL() << "no error";
  } catch (const errors::InputNotFoundError& e) {
    // Checks the start of the message only, since the rest depends on the temporary folder. The
    // error is the ordinary conversion's, reached because a file that does not load goes there.
    EXPECT_EQ(e.message().rfind("Input file not found: ", 0), 0u);
  }
}

TEST_F(SegmentationDoors, AutomaticDoorFallsBackQuietlyWhenThePaintedAttemptIsInvalid) {
  const fs::path bell = write_stl("bell.stl", dumbbell());
  Stages stages = default_stages();
  // Fails while the painted door writes its scene, after the cut has been made, so the fallback
  // has to work from a half-finished attempt.
  stages.write_parts_as_scene = [](const Parts&, const fs::path&) { throw std::invalid_argument("no scene"); };
  const ConversionResult result = convert_monolith_auto(bell, dir.path() / "out", quick(), 6, stages);
  EXPECT_TRUE(result.cut_planes.empty());
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "bell.painted.glb"));
  expect_urdf_loads(result);
  // Any other error is the caller's.
  stages.write_parts_as_scene = [](const Parts&, const fs::path&) { throw std::runtime_error("disk full"); };
  // std::runtime_error does not derive from std::invalid_argument, so the fallback must not catch
  // it.
  EXPECT_THROW(convert_monolith_auto(bell, dir.path() / "out2", quick(), 6, stages), std::runtime_error);
}

}  // namespace
}  // namespace vantorel::pipeline
