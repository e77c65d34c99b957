/*
 * Checks the lift benchmark from its median helper up to the whole command. StepBenchServices is
 * the seam: a test swaps the reader, inference or console for lambdas and string streams and keeps
 * the rest real. Fixture scripts its predictions row by row and relies on run_grid inferring with
 * B-Rep features before it infers without them. Tests of the command first change into a temporary
 * directory, because its output path is relative. The last test replaces only the console, so it
 * exercises the real writers, reader and inference on both grids.
 */
#include "vantorel/benchmark/step_bench.h"

#include <sstream>

#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace vantorel::benchmark {
namespace {

namespace fs = std::filesystem;
using models::JointKind;
using models::JointPrediction;

// The sorted value at index n/2 is expected: {3, 1} sorts to {1, 3}, and index 1 gives 3.0, not
// the mean 2.0. No values must give nullopt, since 0 would read as a perfect axis.
TEST(StepBenchTest, MedianIsTheUpperMiddleRoundedToTwoPlaces) {
  EXPECT_EQ(med({}), std::nullopt);
  EXPECT_EQ(med({2.0}), 2.0);
  EXPECT_EQ(med({3.0, 1.0}), 3.0);
  EXPECT_EQ(med({5.0, 1.0, 3.0}), 3.0);
  EXPECT_EQ(med({1.234}), 1.23);
}

// The parent and child names are fixed because these tests compare only the kind and the axis.
JointPrediction joint(JointKind kind, std::optional<models::Vec3> axis) {
  JointPrediction j;
  j.parent = "a";
  j.child = "b";
  j.kind = kind;
  j.axis = axis;
  return j;
}

TEST(StepBenchTest, PredictTakesTheFirstJoint) {
  std::vector<models::AssemblyPart> parts(2);
  const InferJoints none = [](std::vector<models::AssemblyPart>&) { return std::vector<JointPrediction>{}; };
  EXPECT_EQ(predict(parts, {0, 0, 1}, none), std::make_pair(std::string("none"), std::optional<double>{}));
  const InferJoints no_axis = [](std::vector<models::AssemblyPart>&) {
    return std::vector<JointPrediction>{joint(JointKind::PRISMATIC, std::nullopt)};
  };
  // A joint without an axis still reports its kind; only the error is absent.
  EXPECT_EQ(predict(parts, {0, 0, 1}, no_axis), std::make_pair(std::string("prismatic"), std::optional<double>{}));
  const InferJoints tilted = [](std::vector<models::AssemblyPart>&) {
    return std::vector<JointPrediction>{joint(JointKind::CONTINUOUS, models::Vec3(0, 1, 1)),
                                        joint(JointKind::FIXED, std::nullopt)};
  };
  // The known axis points down while the predicted (0, 1, 1) leans up. Their signed angle is 135
  // degrees, and ignoring direction makes it 45. The fixed joint in second place must not affect
  // the result.
  const auto [kind, error] = predict(parts, {0, 0, -1}, tilted);
  EXPECT_EQ(kind, "continuous");
  ASSERT_TRUE(error);
  EXPECT_NEAR(*error, 45.0, 1e-9);
}

// Rows whose known axes and fake predictions exercise each line form: the
// part named "brep" carries features only in the B-Rep read.
struct Fixture {
  std::ostringstream out;
  std::vector<std::string> reads;
  StepBenchServices services;
  // Per row: (B-Rep prediction, mesh-only prediction).
  std::vector<std::pair<JointPrediction, JointPrediction>> answers;
  // Index into answers, advanced by the mesh-only call. Each row must therefore infer with
  // features first; in the other order a row's B-Rep call would get the next row's answer.
  std::size_t row = 0;

  // The lambdas capture this and services.out points at a member, so a Fixture must stay where it
  // was built.
  Fixture() {
    services.out = &out;
    services.load_step = [this](const fs::path& path) {
      reads.push_back(path.filename().string());
      std::vector<models::AssemblyPart> parts(2);
      parts[0].mesh.name = "base";
      parts[1].mesh.name = "moving";
      // Every read carries features, so the mesh-only call can lack them only because run_grid
      // cleared them.
      parts[0].mesh.brep = models::BRepFeatures{};
      return parts;
    };
    services.infer_joints = [this](std::vector<models::AssemblyPart>& parts) {
      const bool brep = parts[0].mesh.brep.has_value();
      // Inference may alter the parts it is given, so each mode needs its own read of the file.
      parts[0].mesh.name = "changed by inference";
      // at() throws if inference runs more often than there are answers. The pair is bound before
      // row moves on, so b and m still belong to this row.
      const auto& [b, m] = answers.at(row);
      if (!brep) ++row;
      return std::vector<JointPrediction>{brep ? b : m};
    };
  }
};

TEST(StepBenchTest, GridCountsEachModeAndPrintsRowLines) {
  const test_support::TempDir dir;
  Fixture f;
  // A unit vector 30 degrees off +Z; its last component, 0.866, prints as 0.87.
  const models::Vec3 tilt(0.0, -0.5, std::sqrt(3.0) / 2);
  std::vector<AssemblyWriter> rows = {
      [](const fs::path&) { return models::Vec3(0, 0, 1); },
      [tilt](const fs::path&) { return tilt; },
      [](const fs::path&) { return models::Vec3(-0.001, 0.0, 1.0); },
  };
  f.answers = {
      // Right kind in both modes: both recalls, the B-Rep error collected.
      {joint(JointKind::REVOLUTE, models::Vec3(0, 0.0052, 1)), joint(JointKind::REVOLUTE, models::Vec3(1, 0, 0))},
      // Wrong B-Rep kind: no recall, no error, no suffix.
      {joint(JointKind::CONTINUOUS, tilt), joint(JointKind::FIXED, std::nullopt)},
      // Right B-Rep kind without an axis: recall, no error.
      {joint(JointKind::REVOLUTE, std::nullopt), joint(JointKind::REVOLUTE, std::nullopt)},
  };
  // Recall goes by kind alone: row 0's mesh-only axis is 90 degrees off and still counts, which
  // with row 2 makes 2.
  const GridResult r = run_grid("REVOLUTE pin joints", "pin", rows, "revolute", dir.path(), f.services);
  EXPECT_EQ(r.mesh_recall, 2);
  EXPECT_EQ(r.brep_recall, 2);
  ASSERT_EQ(r.brep_axis_errors.size(), 1u);
  // atan(0.0052) is about 0.298 degrees, shown as 0.3 in the row line.
  EXPECT_NEAR(r.brep_axis_errors[0], 0.298, 1e-3);
  EXPECT_EQ(f.reads, (std::vector<std::string>{"pin_00.step", "pin_00.step", "pin_01.step", "pin_01.step",
                                               "pin_02.step", "pin_02.step"}));
  // Axes are padded to 18 characters and kinds to 9, so "revolute" keeps a trailing space and
  // "continuous" overruns by one. A tiny negative component keeps its sign: -0.001 prints as -0.0.
  EXPECT_EQ(f.out.str(),
            "\n--- REVOLUTE pin joints (expected: revolute, n=3) ---\n"
            "  pin_00 axis=(0.0, 0.0, 1.0)    mesh=revolute  brep=revolute  (0.3 deg)\n"
            "  pin_01 axis=(0.0, -0.5, 0.87)  mesh=fixed     brep=continuous\n"
            "  pin_02 axis=(-0.0, 0.0, 1.0)   mesh=revolute  brep=revolute \n");
}

TEST(StepBenchTest, EmptyGridPrintsOnlyItsHeader) {
  Fixture f;
  const GridResult r = run_grid("PRISMATIC slider joints", "sld", {}, "prismatic", "unused", f.services);
  EXPECT_EQ(r.mesh_recall, 0);
  EXPECT_EQ(r.brep_recall, 0);
  EXPECT_TRUE(r.brep_axis_errors.empty());
  EXPECT_EQ(f.out.str(), "\n--- PRISMATIC slider joints (expected: prismatic, n=0) ---\n");
}

// The whole command on the real grids with inference that finds nothing:
// sixteen files in out/step_bench and an aggregate of zero recalls.
TEST(StepBenchTest, CommandWritesSixteenFilesAndTheAggregate) {
  const test_support::TempDir dir;
  const test_support::ScopedCwd cwd(dir.path());
  std::ostringstream out;
  // The writers and the reader stay real here, so the files checked below come from the CAD
  // kernel.
  StepBenchServices services = default_step_bench_services();
  services.out = &out;
  services.infer_joints = [](std::vector<models::AssemblyPart>&) { return std::vector<JointPrediction>{}; };
  EXPECT_EQ(step_bench_main({}, services), 0);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "out" / "step_bench" / (case_name("pin", i) + ".step")));
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "out" / "step_bench" / (case_name("sld", i) + ".step")));
  }
  const std::string text = out.str();
  // Row 3 turns +Z by 60 degrees about (1, 1, 0), which gives about (0.612, -0.612, 0.5).
  EXPECT_NE(text.find("  pin_03 axis=(0.61, -0.61, 0.5) mesh=none      brep=none     \n"), std::string::npos);
  EXPECT_NE(text.find("\n=== AGGREGATE ===\n"
                      "  REVOLUTE : mesh-only recall 0/8   B-Rep recall 0/8  axis_median_deg=None\n"
                      "  PRISMATIC: mesh-only recall 0/8   B-Rep recall 0/8  axis_median_deg=None\n"),
            std::string::npos);
}

// Asking for help, or a word the command does not take, writes nothing and
// runs no row: the run takes minutes and fills out/step_bench.
TEST(StepBenchTest, HelpAndUnknownArgumentsRunNothing) {
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string out_starts;
    std::string err_has;
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: vantorel-step-bench [-h]\n", ""},
      {{"-h"}, 0, "usage: vantorel-step-bench [-h]\n", ""},
      {{"--json", "x"}, 2, "", "vantorel-step-bench: error: unrecognized arguments: --json"},
      {{"extra"}, 2, "", "vantorel-step-bench: error: unrecognized arguments: extra\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.argv));
    const test_support::TempDir dir;
    const test_support::ScopedCwd cwd(dir.path());
    std::ostringstream out, err;
    StepBenchServices services = default_step_bench_services();
    services.out = &out;
    services.err = &err;
    int rows = 0;
    // Each row has to read its file, so a count of zero shows that no row ran.
    services.load_step = [&rows](const fs::path&) -> std::vector<models::AssemblyPart> {
      ++rows;
      return {};
    };
    EXPECT_EQ(step_bench_main(c.argv, services), c.status);
    // rfind from position 0 can match only at the start, which makes this a prefix test; the error
    // text may match anywhere.
    EXPECT_EQ(out.str().rfind(c.out_starts, 0), 0u) << out.str();
    EXPECT_NE(err.str().find(c.err_has), std::string::npos) << err.str();
    EXPECT_EQ(rows, 0);
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
  }
}

}  // namespace
}  // namespace vantorel::benchmark

namespace vantorel::benchmark {
namespace {

// With its B-Rep features every pin and every slot is called the right kind
// about the known axis.
TEST(StepBenchTest, BrepFeaturesRecoverEveryGridJoint) {
  const test_support::TempDir dir;
  std::ostringstream out;
  StepBenchServices services = default_step_bench_services();
  services.out = &out;
  const GridResult pins = run_grid("pins", "pin", pin_writers(), "revolute", dir.path(), services);
  const GridResult slots = run_grid("slots", "sld", slider_writers(), "prismatic", dir.path(), services);
  EXPECT_EQ(pins.brep_recall, 8) << out.str();
  EXPECT_EQ(slots.brep_recall, 8) << out.str();
  // With eight errors the upper median is the fifth smallest, so the bound covers at least five
  // rows, not each one.
  EXPECT_LT(*med(pins.brep_axis_errors), 1.0);
  EXPECT_LT(*med(slots.brep_axis_errors), 1.0);
}

}  // namespace
}  // namespace vantorel::benchmark
