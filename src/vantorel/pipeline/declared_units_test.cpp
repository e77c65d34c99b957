// A conversion brings a mesh input to metres by the unit its file declares,
// and by its size only when it declares none; the console says which unit
// and where it was read, a CAD file's too.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_support/meshes.h"
#include "test_support/step_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/ingest/normalize.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/stages.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;

// What the conversion's loading stage says of `file`, with the parts it
// leaves in `parts`.
std::vector<std::string> loading_notes(const fs::path& file, Parts& parts) {
  parts = ingest::load_assembly(file);
  PipelineOptions options;
  options.write_original = false;
  std::vector<std::string> notes;
  prepare_loaded_parts(parts, file, options, {}, default_stages(), nullptr, &notes);
  return notes;
}

TEST(DeclaredUnits, AMeshInputIsReadAtTheUnitItsFileDeclares) {
  struct Case {
    std::string file;
    std::string unit;      // the Collada <unit> element, for .dae
    double metres;         // the combined diagonal the parts end with
    std::string told;      // a piece of the units line
  };
  // A box of 20 x 10 x 10 file units: 24.5 across.
  const mesh::TriMesh box = test_support::box_mesh({20, 10, 10}, {10, 5, 5});
  const double across = std::sqrt(600.0);
  const std::vector<Case> cases = {
      {"inch.dae", "<unit name=\"inch\" meter=\"0.0254\"/>", 0.0254 * across,
       "the input is in inch, as it declares (the Collada asset's <unit meter=\"0.0254\">), and was scaled x0.0254"},
      {"cm.dae", "<unit name=\"centimeter\" meter=\"0.01\"/>", 0.01 * across,
       "the input is in cm, as it declares (the Collada asset's <unit meter=\"0.01\">), and was scaled x0.01"},
      // Declared metres stand, though the size test would have taken inches.
      {"metre.dae", "<unit name=\"meter\" meter=\"1\"/>", across,
       "the input is in m, as it declares (the Collada asset's <unit meter=\"1\">): 24.5 m across, read as it stands"},
      {"metre.glb", "", across, "the input is in m, as it declares (glTF, whose unit is the metre)"},
      {"plain.dae", "", 0.0254 * across, "the input was taken to be in inch by its size (the file declares no unit)"},
      {"plain.stl", "", 0.0254 * across, "the input was taken to be in inch by its size (the file declares no unit)"},
      // The CAD kernel reads a STEP file's own unit (millimetres here).
      {"box.step", "", 0.001 * across,
       "the input is in the length unit its STEP file declares, read into metres by the CAD kernel: 0.0245 m across"},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fs::path file = dir.path() / c.file;
    if (c.file.ends_with(".dae")) {
      dir.write(c.file, test_support::collada_text(box, c.unit));
    } else if (c.file.ends_with(".step")) {
      test_support::write_step(
          test_support::scene_of("box", {test_support::fixture_part("body", test_support::box({20, 10, 10}))}), file);
    } else if (c.file.ends_with(".glb")) {
      mesh::export_glb({{"body", &box, std::nullopt}}, file);
    } else {
      mesh::export_stl(box, file);
    }
    Parts parts;
    const std::vector<std::string> notes = loading_notes(file, parts);
    EXPECT_NEAR(ingest::combined_diagonal(parts), c.metres, 1e-6 * c.metres);
    ASSERT_FALSE(notes.empty());
    EXPECT_NE(notes.front().find(c.told), std::string::npos) << notes.front();
  }
}

// A STEP or IGES file too small to be a robot is told in the numbers it
// writes, in the unit it declares: the kernel's metres are no file unit to
// guess from.
TEST(DeclaredUnits, ACadRobotOfNoPlausibleSizeIsToldByTheNumbersItsFileWrites) {
  struct Case {
    std::string unit;     // the length unit the file declares
    std::string suffix;   // ".step" or ".igs"
    std::string warning;  // the size warning
  };
  // One box 4 x 3 x 2 mm across 5.39 mm, written in each unit.
  const std::string in_inches =
      "[WARNING] the robot is 0.00539 m across (under 1 cm): its file is most likely in inches (inch, which would "
      "make it 0.137 m across); export it in millimetres or metres and convert it again";
  const std::string in_metres =
      "[WARNING] the robot is 0.00539 m across (under 1 cm): its file is most likely in metres (m, which would "
      "make it 0.212 m across); export it in millimetres or metres and convert it again";
  const Case cases[] = {
      {"MM", ".step", in_inches},
      {"INCH", ".step", in_metres},
      {"MM", ".igs", in_inches},
      {"INCH", ".igs", in_metres},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit + c.suffix);
    const fs::path file = dir.path() / (c.unit + c.suffix);
    test_support::FixtureScene scene =
        test_support::scene_of("box", {test_support::fixture_part("body", test_support::box({4, 3, 2}))});
    scene.length_unit = c.unit;
    if (c.suffix == ".igs") {
      test_support::write_iges(scene, file);
    } else {
      test_support::write_step(scene, file);
    }
    Parts parts;
    std::vector<std::string> warnings;
    for (const std::string& note : loading_notes(file, parts)) {
      if (note.starts_with("[WARNING] ")) warnings.push_back(note);
    }
    EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
  }
}

}  // namespace
}  // namespace vantorel::pipeline
