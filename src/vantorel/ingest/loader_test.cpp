#include "vantorel/ingest/loader.h"

#include <cmath>
#include <fstream>
#include <optional>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/step_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/ingest/normalize.h"
#include "vantorel/ingest/step/loader.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/child_process.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"

namespace vantorel::ingest {
namespace {

namespace fs = std::filesystem;
using models::AssemblyPart;
using mesh::TriMesh;
using mesh::Vec3;
using test_support::ScopedEnv;
using test_support::TempDir;

// Sorted and quoted in the style of a Python list, mesh and CAD suffixes together. The refusal
// tests compare whole messages, so a newly supported suffix has to be added here in its sorted
// place.
const std::string kSupported =
    "['.3mf', '.dae', '.glb', '.gltf', '.iges', '.igs', '.obj', '.off', '.ply', '.step', '.stl', '.stp']";
// Starts in mid-sentence because the message puts the quoted suffix in front of it, as in "'.f3d'
// is a native CAD format...".
const std::string kNativeHint =
    "is a native CAD format no open reader supports; export it to STEP (.step) from your CAD tool (preserves "
    "B-Rep so joint axes are recovered), or to STL/OBJ for the mesh path.";

// Keeps the order of the parts, so comparing the result checks names, count and order at once.
std::vector<std::string> names_of(const std::vector<AssemblyPart>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.push_back(p.mesh.name);
  return out;
}

TEST(FileSuffix, PythonPathRules) {
  struct Case {
    const char* path;
    const char* suffix;
    const char* stem;
  };
  // The last dot starts the suffix, unless it is the first or last character of the name:
  // ".hidden" and "name." have none. Dots in directories do not count and a trailing slash is
  // ignored. The suffix is lower-cased beyond ASCII too (bytes C3 84 become C3 A4), while the stem
  // keeps its case. That literal is cut in two because B and C are hex digits and would otherwise
  // be read as part of the \x84 escape.
  const Case cases[] = {
      {"Robot.STL", ".stl", "Robot"},      {"dir/robot.final.stl", ".stl", "robot.final"},
      {"README", "", "README"},            {".hidden", "", ".hidden"},
      {"name.", "", "name."},              {"a..obj", ".obj", "a."},
      {"dir.d/file", "", "file"},          {"models/arm.glb/", ".glb", "arm"},
      {"Gear.\xC3\x84" "BC", ".\xC3\xA4" "bc", "Gear"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_suffix(c.path), c.suffix);
    EXPECT_EQ(file_stem(c.path), c.stem);
  }
}

TEST(LoadAssembly, RefusalTable) {
  struct Case {
    const char* file;
    std::string message;
  };
  // Native CAD suffixes get the hint after the list; '.txt', '.fbx' and an empty suffix get the
  // list alone. The suffix is quoted in lower case, so "Assy.CATProduct" is reported as
  // '.catproduct'.
  const Case cases[] = {
      {"notes.txt", "Unsupported input '.txt'. Supported: " + kSupported + "."},
      {"README", "Unsupported input ''. Supported: " + kSupported + "."},
      {"gear.sldprt", "Unsupported input '.sldprt'. Supported: " + kSupported + ". '.sldprt' " + kNativeHint},
      {"Assy.CATProduct",
       "Unsupported input '.catproduct'. Supported: " + kSupported + ". '.catproduct' " + kNativeHint},
      {"model.f3d", "Unsupported input '.f3d'. Supported: " + kSupported + ". '.f3d' " + kNativeHint},
      {"part.fbx", "Unsupported input '.fbx'. Supported: " + kSupported + "."},
  };
  // The suffix decides before the file is opened: none of these exist.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      // A loader that looked at the disk first would complain about the missing file here, and the
      // message comparison would fail.
      load_assembly(fs::path("/nonexistent") / c.file);
      ADD_FAILURE() << "no error";
    } catch (const IngestError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(LoadAssembly, StepAndIgesGoToTheBRepReader) {
  TempDir dir;
  test_support::FixtureScene scene;
  // The plate is a solid; the wire is a bare line segment with no volume, there to give the reader
  // something to skip and so fill the dropped list.
  scene.roots = {test_support::fixture_part("plate", test_support::box({10, 10, 2})),
                 test_support::fixture_part("wire", test_support::segment({0, 0, 0}, {10, 0, 0}))};
  test_support::write_step(scene, dir.path() / "Plate.STEP");
  test_support::write_iges(scene, dir.path() / "plate.igs");
  // The upper-case "Plate.STEP" also checks that the choice of reader ignores case.
  for (const char* file : {"Plate.STEP", "plate.igs"}) {
    SCOPED_TRACE(file);
    std::vector<Json> dropped;
    const auto parts = load_assembly(dir.path() / file, false, &dropped);
    std::vector<Json> dropped_direct;
    // The expected value comes from calling the reader directly with its default deflection, so
    // the test pins the hand-over and not the geometry. This call also fills dropped_direct, which
    // is why the two traces are compared only afterwards.
    EXPECT_EQ(parts, step::load_step_assembly(dir.path() / file, step::DEFAULT_DEFLECTION, &dropped_direct));
    EXPECT_EQ(dropped, dropped_direct);
  }
}

TEST(LoadAssembly, StepRefusalKeepsTheReadersTextAndCause) {
  TempDir dir;
  test_support::FixtureScene wires;
  wires.roots = {test_support::fixture_part("wire", test_support::segment({0, 0, 0}, {10, 0, 0}))};
  test_support::write_step(wires, dir.path() / "wires.step");
  struct Case {
    fs::path path;
    std::string message_start;
  };
  // One file that reads but holds no solid, and one that does not exist. Only the start of each
  // message is fixed, because the second goes on with a status from the reader.
  const Case cases[] = {
      {dir.path() / "wires.step", "No usable solids in 'wires.step'"},
      {dir.path() / "missing.stp", "OCCT failed to read 'missing.stp' (status "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    std::vector<Json> dropped;
    try {
      load_assembly(c.path, true, &dropped);
      ADD_FAILURE() << "no error";
    } catch (const IngestError& e) {
      // rfind with position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
      try {
        // Throws the nested exception if there is one and otherwise simply returns, which is how a
        // missing cause reaches the failure on the next line.
        std::rethrow_if_nested(e);
        ADD_FAILURE() << "no cause attached";
      } catch (const step::StepIngestError& cause) {
        // The loader changes the exception type but not the text: outer and inner messages must be
        // identical.
        EXPECT_STREQ(cause.what(), e.what());
      }
    }
    // The reader's trace of skipped solids stays with the caller.
    EXPECT_EQ(dropped.size(), c.path.filename() == "wires.step" ? 1u : 0u);
  }
}

TEST(SupportedSuffixes, Sets) {
  // Fewer than the twelve suffixes in kSupported: this set leaves out the CAD ones, which the next
  // line checks. Code that asks whether a file can be loaded has to consult both sets.
  EXPECT_EQ(SUPPORTED_SUFFIXES.size(), 8u);
  for (const auto s : CAD_SUFFIXES) EXPECT_FALSE(is_supported_suffix(s));
  EXPECT_TRUE(is_cad_suffix(".igs"));
  EXPECT_TRUE(is_supported_suffix(".3mf"));
}

TEST(LoadAssembly, SingleStlIsWeldedAndNamedAfterItsStem) {
  TempDir dir;
  const fs::path path = dir.path() / "Robot.STL";
  mesh::export_stl(test_support::box_mesh(Vec3(2, 1, 1)), path);
  // Starts with an unrelated entry, so that both clearing the list and adding to it would show up
  // in the comparison at the end.
  std::vector<Json> dropped = {Json{{"name", "x"}, {"reason", "y"}}};
  const std::vector<Json> before = dropped;
  const auto parts = load_assembly(path, true, &dropped);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].mesh.name, "Robot");
  EXPECT_EQ(parts[0].parent_index, -1);
  EXPECT_EQ(parts[0].mesh.vertices.rows(), 8);  // the soup's 36 corners welded
  // Welding merges corners but must not lose faces: a box keeps its 6 x 2 = 12 triangles.
  EXPECT_EQ(parts[0].mesh.num_triangles(), 12);
  EXPECT_EQ(parts[0].mesh.is_watertight, true);
  EXPECT_FALSE(parts[0].mesh.color);
  EXPECT_FALSE(parts[0].mesh.density);
  EXPECT_FALSE(parts[0].mesh.brep);
  EXPECT_EQ(dropped, before);
}

TEST(LoadAssembly, DisjointShellsBecomeNumberedParts) {
  TempDir dir;
  const fs::path path = dir.path() / "pair.stl";
  TriMesh both = test_support::box_mesh(Vec3(1, 1, 1));
  const TriMesh big = test_support::box_mesh(Vec3(3, 3, 3), Vec3(10, 0, 0));
  // The smaller shell first in the file: the larger box still comes first.
  both.faces.conservativeResize(12 + 12, 3);
  // Face rows hold vertex indices. The small box owns vertices 0 to 7, so the big box's indices
  // move up by 8 to match the rows its vertices take below.
  both.faces.bottomRows(12) = big.faces.array() + 8;
  // conservativeResize keeps the existing rows but leaves the new ones uninitialised, so they must
  // be assigned before the export.
  both.vertices.conservativeResize(16, 3);
  both.vertices.bottomRows(8) = big.vertices;
  mesh::export_stl(both, path);

  const auto split = load_assembly(path);
  ASSERT_EQ(names_of(split), (std::vector<std::string>{"pair_part_0", "pair_part_1"}));
  // The larger box spans x from 8.5 to 11.5, with a mean of 10; the small one would give 0. This
  // shows that parts are numbered by size and not by file order.
  EXPECT_NEAR(split[0].mesh.vertices.col(0).mean(), 10.0, 1e-9);
  // With segmenting off both shells stay in one part, 12 + 12 triangles, and the name carries no
  // "_part_" number.
  const auto whole = load_assembly(path, false);
  EXPECT_EQ(names_of(whole), (std::vector<std::string>{"pair"}));
  EXPECT_EQ(whole[0].mesh.num_triangles(), 24);
}

TEST(LoadAssembly, PointsOrLinesAloneAreNoUsablePart) {
  TempDir dir;
  // Three vertices and a point record, with no face; the next file does the same with a line
  // record. Both parse, yet neither yields a triangle.
  const fs::path points = dir.write("cloud.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\np 1 2 3\n");
  const fs::path lines = dir.write("wire.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2 3\n");
  // A PLY of vertices alone: the reader's structure check would call it an
  // empty mesh; it is the loader's to refuse.
  const fs::path ply = dir.write("cloud.ply",
                                 "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                 "property float z\nend_header\n0 0 0\n1 0 0\n0 1 0\n");
  for (const auto& path : {points, lines, ply}) {
    SCOPED_TRACE(path.string());
    try {
      load_assembly(path);
      ADD_FAILURE() << "no error";
    } catch (const IngestError& e) {
      EXPECT_EQ(e.what(), "No usable parts in '" + path.filename().string() + "'");
    }
  }
}

// ---------------------------------------------------------------------------
// Single-body splits and their environment switches.

struct SplitProbe {
  // The tests fill this struct by position, as in SplitProbe{0, 0, learned, model_free}, so the
  // two counters must stay ahead of the two body counts.
  int learned_calls = 0;
  int model_free_calls = 0;
  std::size_t learned_bodies = 0;
  std::size_t model_free_bodies = 0;

  // `count` small separate triangles, larger ones first.
  static std::vector<TriMesh> bodies(std::size_t count) {
    std::vector<TriMesh> out;
    for (std::size_t i = 0; i < count; ++i) {
      // Body i is built with 1 / (i + 1) and moved by 5 * i along x: 1 at 0, 1/2 at 5, 1/3 at 10.
      // The sizes fall strictly, so the order of the parts can be checked.
      out.push_back(test_support::translated(test_support::tetra_mesh(1.0 / double(i + 1)), Vec3(5.0 * i, 0, 0)));
    }
    return out;
  }
  // The lambdas ignore the mesh they are given and return the configured number of bodies, with
  // nothing reported as left out. They hold a pointer to this probe, so it must outlive the
  // returned splits and stay where it is while they are in use.
  SingleBodySplits splits() {
    return {[this](const TriMesh&) {
              ++learned_calls;
              return segment::ShellSplit{bodies(learned_bodies), {}};
            },
            [this](const TriMesh&) {
              ++model_free_calls;
              return segment::ShellSplit{bodies(model_free_bodies), {}};
            }};
  }
};

TEST(PartsFromSingleMesh, EnvironmentSwitchTable) {
  struct Case {
    std::optional<std::string> use_ml;
    std::optional<std::string> no_monoseg;
    std::size_t learned_bodies;
    std::size_t model_free_bodies;
    int learned_calls;
    int model_free_calls;
    std::size_t parts;
  };
  // Columns after the switches: bodies the learned and model-free splits would return, expected
  // calls of each, expected parts. In the last row the learned split runs once and returns one
  // body, which is no cut; the model-free split is switched off, so its three bodies are never
  // asked for and one part remains.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 0, 0, 0, 1, 1},  // only the model-free split runs
      {std::nullopt, std::nullopt, 0, 3, 0, 1, 3},  // it cuts three bodies
      {std::nullopt, "1", 0, 3, 0, 0, 1},           // switched off: never split
      {std::nullopt, "yes", 0, 3, 0, 1, 3},         // only "1" switches off
      {std::nullopt, "", 0, 3, 0, 1, 3},
      {"true", std::nullopt, 2, 0, 0, 1, 1},        // only "1" switches the learned split on
      {"1", std::nullopt, 1, 0, 1, 1, 1},           // one learned body: model-free still runs
      {"1", std::nullopt, 2, 3, 1, 0, 2},           // two learned bodies win
      {"1", "1", 1, 3, 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "USE_ML=" << c.use_ml.value_or("<unset>")
                                    << " NO_MONOSEG=" << c.no_monoseg.value_or("<unset>"));
    // std::nullopt stands for an unset variable, which the table keeps apart from one set to the
    // empty string.
    ScopedEnv ml("VANTOREL_USE_ML", c.use_ml);
    ScopedEnv mono("VANTOREL_NO_MONOSEG", c.no_monoseg);
    SplitProbe probe{0, 0, c.learned_bodies, c.model_free_bodies};
    const auto parts = parts_from_single_mesh("body", test_support::box_mesh(), true, probe.splits());
    EXPECT_EQ(probe.learned_calls, c.learned_calls);
    EXPECT_EQ(probe.model_free_calls, c.model_free_calls);
    // ASSERT and not EXPECT, because the name check below indexes the first part.
    ASSERT_EQ(parts.size(), c.parts);
    // A body that stays whole keeps the plain name; "_part_" numbers appear only after a cut.
    if (c.parts == 1) {
      EXPECT_EQ(parts[0].mesh.name, "body");
    }
  }
}

TEST(PartsFromSingleMesh, BodiesTheSplitLeftOutAreReported) {
  // Both switches are cleared so that values in the environment of the test run cannot change
  // which split is used.
  ScopedEnv ml("VANTOREL_USE_ML", std::nullopt);
  ScopedEnv mono("VANTOREL_NO_MONOSEG", std::nullopt);
  SingleBodySplits splits;
  splits.model_free = [](const TriMesh&) {
    // The pair is the face count and the volume share of a left-out body: 37 and 0.021 appear in
    // the report as "37 faces" and "2.1%".
    return segment::ShellSplit{SplitProbe::bodies(2), {{37, 0.021}}};
  };
  // The earlier entry shows that reports are appended. The new one lands at index 1 but is still
  // named "arm_dropped_0", so the number counts within one call and not within the list.
  std::vector<Json> dropped = {Json{{"name", "earlier"}}};
  const auto parts = parts_from_single_mesh("arm", test_support::box_mesh(), true, splits, true, &dropped);
  EXPECT_EQ(parts.size(), 2u);
  ASSERT_EQ(dropped.size(), 2u);
  // The text contains a closing parenthesis followed by a quote, which would end a plain raw
  // string; hence the x delimiter. Comparing the dump also fixes the order of the keys.
  EXPECT_EQ(dropped[1].dump(),
            R"x({"name":"arm_dropped_0","reason":"the fused-shell split left out a body of 37 faces holding 2.1% of )x"
            R"x(the bodies' box volume (a body needs 4%)","cause":"segmentation"})x");
  // A split that keeps the shell whole reports nothing.
  splits.model_free = [](const TriMesh&) { return segment::ShellSplit{{}, {{37, 0.021}}}; };
  parts_from_single_mesh("arm", test_support::box_mesh(), true, splits, true, &dropped);
  EXPECT_EQ(dropped.size(), 2u);
}

// How every note on one mesh ends.
const std::string kOneMeshTail =
    ". To give the parts yourself, export one mesh per part into a scene (GLB, glTF, 3MF, or OBJ with one object "
    "per part) or declare them in an assembly.json contract (orvanel-urdf ingest)";

// A mesh that stays one body becomes a robot of one rigid link: that is said
// as a split is, never left for the user to find in the URDF.
TEST(PartsFromSingleMesh, WhatBecameOfTheOneBodyIsSaid) {
  struct Case {
    const char* name;
    std::optional<std::string> no_monoseg;
    bool segment;
    std::size_t model_free_bodies;
    std::string note;  // "" for none
    // Comes last and has a default so that rows without the learned split can leave it out.
    std::optional<std::string> use_ml = std::nullopt;
  };
  const Case cases[] = {
      {"no cut found", std::nullopt, true, 0,
       "'arm' is one mesh: one connected body in which the fused-shell split found no cut; one rigid link, no "
       "joints" + kOneMeshTail},
      {"split switched off", "1", true, 3,
       "'arm' is one mesh: one connected body, kept whole (VANTOREL_NO_MONOSEG=1 switches the fused-shell split "
       "off); one rigid link, no joints" + kOneMeshTail},
      {"cut", std::nullopt, true, 3,
       "'arm' is one mesh: one connected body cut into 3 bodies by the fused-shell split; one link each" + kOneMeshTail},
      {"not segmenting", std::nullopt, false, 3, ""},
      {"no cut found by either split", std::nullopt, true, 0,
       "'arm' is one mesh: one connected body in which the learned and the fused-shell splits found no cut; one "
       "rigid link, no joints" + kOneMeshTail, "1"},
      {"no cut found by the learned split alone", "1", true, 3,
       "'arm' is one mesh: one connected body in which the learned split found no cut (VANTOREL_NO_MONOSEG=1 "
       "switches the fused-shell split off); one rigid link, no joints" + kOneMeshTail, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv mono("VANTOREL_NO_MONOSEG", c.no_monoseg);
    ScopedEnv ml("VANTOREL_USE_ML", c.use_ml);
    SplitProbe probe{0, 0, 0, c.model_free_bodies};
    std::vector<std::string> notes;
    parts_from_single_mesh("arm", test_support::box_mesh(), c.segment, probe.splits(), true, nullptr, &notes);
    // Compares the whole list, so a second, unexpected note fails as well.
    EXPECT_EQ(notes, c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
  }
}

// A learned split whose model file is refused leaves the body to the
// model-free split, as without a model, and the notes say why and never
// that the learned split looked at it.
TEST(PartsFromSingleMesh, ARefusedLearnedModelLeavesTheBodyToTheModelFreeSplit) {
  // The loader wraps the exception's own text in parentheses, so the part inside them must match
  // what the throwing lambda below says.
  const std::string refused =
      "learned split not used on 'arm': its model was refused (checkpoint 'segment_gnn.pt': not a readable "
      "checkpoint); split as without a model";
  struct Case {
    std::optional<std::string> no_monoseg;
    std::size_t model_free_bodies;
    std::size_t parts;
    std::string then;  // the note after the refusal
  };
  // In the last row the refused model and the switch leave no split to run. The note must then
  // read as if no learned split had been asked for, unlike the row in the test above where it ran
  // and found no cut.
  const Case cases[] = {
      {std::nullopt, 3, 3,
       "'arm' is one mesh: one connected body cut into 3 bodies by the fused-shell split; one link each" + kOneMeshTail},
      {std::nullopt, 0, 1,
       "'arm' is one mesh: one connected body in which the fused-shell split found no cut; one rigid link, no "
       "joints" + kOneMeshTail},
      {"1", 3, 1,
       "'arm' is one mesh: one connected body, kept whole (VANTOREL_NO_MONOSEG=1 switches the fused-shell split "
       "off); one rigid link, no joints" + kOneMeshTail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.then);
    ScopedEnv ml("VANTOREL_USE_ML", "1");
    ScopedEnv mono("VANTOREL_NO_MONOSEG", c.no_monoseg);
    SplitProbe probe{0, 0, 0, c.model_free_bodies};
    SingleBodySplits splits = probe.splits();
    // Replaces only the learned split; the model-free one still comes from the probe, which is
    // declared first and so outlives it.
    splits.learned = [](const TriMesh&) -> segment::ShellSplit {
      throw LearnedSplitRefused("checkpoint 'segment_gnn.pt': not a readable checkpoint");
    };
    std::vector<std::string> notes;
    const auto parts = parts_from_single_mesh("arm", test_support::box_mesh(), true, splits, true, nullptr, &notes);
    EXPECT_EQ(parts.size(), c.parts);
    // Order matters: the refusal comes first, then what became of the body.
    EXPECT_EQ(notes, (std::vector<std::string>{refused, c.then}));
  }
}

// The same refusal as a user meets it: the conversion of one mesh with the
// learned models on and a segmentation checkpoint that does not read
// finishes, and says the model was refused, never that the input is corrupt.
TEST(PartsFromSingleMesh, AConversionWithAnUnreadableSegmentationModelFinishesAndSaysSo) {
  test_support::TempDir dir;
  fs::create_directories(dir.path() / "models");
  // The file exists under the expected name but its content is no checkpoint, so the model is
  // refused for being unreadable and not for being absent.
  util::write_text_file(dir.path() / "models" / "segment_gnn.pt", "not a checkpoint");
  mesh::export_stl(test_support::box_mesh(mesh::Vec3(0.2, 0.1, 0.05)), dir.path() / "block.stl");
  util::SpawnOptions options;
  options.program = util::program_beside_library("orvanel-urdf", "VANTOREL_CLI_PROGRAM");
  options.args = {"convert", (dir.path() / "block.stl").string(), "-o", (dir.path() / "out").string(), "--no-log"};
  // The switches go into the child's environment only; this process keeps its own.
  options.environment = util::environment_with(
      {{"VANTOREL_USE_ML", "1"}, {"VANTOREL_MODEL_DIR", (dir.path() / "models").string()}});
  options.stdout_file = dir.path() / "stdout.txt";
  options.stderr_file = dir.path() / "stderr.txt";
  // The child has to be reaped before its output files are read, or the text could be incomplete.
  const int status = util::exit_code(util::reap(util::spawn_process(options)));
  // Both streams are joined because the test does not fix which of them carries the note.
  const std::string said =
      util::read_text_file(dir.path() / "stdout.txt") + util::read_text_file(dir.path() / "stderr.txt");
  EXPECT_EQ(status, 0) << said;
  // Stops after the file name, leaving the exact reason for the refusal open.
  EXPECT_NE(said.find("learned split not used on 'block': its model was refused (checkpoint 'segment_gnn.pt'"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("may be corrupt"), std::string::npos) << said;
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "block.urdf")) << said;
}

TEST(PartsFromSingleMesh, NoSplitWithoutSegmenting) {
  ScopedEnv ml("VANTOREL_USE_ML", "1");
  ScopedEnv mono("VANTOREL_NO_MONOSEG", std::nullopt);
  SplitProbe probe{0, 0, 2, 2};
  const auto parts = parts_from_single_mesh("body", test_support::box_mesh(), false, probe.splits());
  EXPECT_EQ(names_of(parts), (std::vector<std::string>{"body"}));
  EXPECT_EQ(probe.learned_calls + probe.model_free_calls, 0);
}

TEST(PartsFromSingleMesh, IndexPaddingTable) {
  ScopedEnv ml("VANTOREL_USE_ML", std::nullopt);
  ScopedEnv mono("VANTOREL_NO_MONOSEG", std::nullopt);
  struct Case {
    std::size_t count;
    const char* first;
    const char* last;
  };
  // The padding follows the largest index, which is count - 1, and not the count: 10 parts end at
  // 9 and need one digit, 11 end at 10 and need two, 101 end at 100 and need three.
  for (const Case c : {Case{2, "s_part_0", "s_part_1"}, Case{10, "s_part_0", "s_part_9"},
                       Case{11, "s_part_00", "s_part_10"}, Case{12, "s_part_00", "s_part_11"},
                       Case{101, "s_part_000", "s_part_100"}}) {
    SCOPED_TRACE(c.count);
    SplitProbe probe{0, 0, 0, c.count};
    const auto parts = parts_from_single_mesh("s", test_support::box_mesh(), true, probe.splits());
    ASSERT_EQ(parts.size(), c.count);
    EXPECT_EQ(parts.front().mesh.name, c.first);
    EXPECT_EQ(parts.back().mesh.name, c.last);
    // Order is kept: the first body is the largest.
    EXPECT_GT(parts.front().mesh.vertices.col(1).maxCoeff(), parts.back().mesh.vertices.col(1).maxCoeff());
  }
}

TEST(LoadAssembly, DefaultSplitsKeepOneBodyWhole) {
  ScopedEnv ml("VANTOREL_USE_ML", "1");
  ScopedEnv mono("VANTOREL_NO_MONOSEG", std::nullopt);
  TempDir dir;
  const fs::path path = dir.path() / "body.obj";
  mesh::export_obj(test_support::box_mesh(), path);
  // No splits are passed, so the loader's own ones apply, with the learned one switched on and the
  // model-free one not switched off. A plain box must still come back as one part under its file
  // stem.
  EXPECT_EQ(names_of(load_assembly(path)), (std::vector<std::string>{"body"}));
}

}  // namespace
}  // namespace vantorel::ingest
