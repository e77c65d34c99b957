/*
 * Checks the synthetic assemblies first through the real worker and reader, then through fakes.
 * The real runs compare the reported axes with hand-worked rotations and measure the meshes that
 * are read back, in metres, against the millimetre sizes of the grid rows. FakeSources replaces
 * the writers and the reader, so slicing, naming and skipping are tested without the kernel. The
 * last tests cover targets that cannot be written, among them a request sent straight to the
 * worker.
 */
#include "vantorel/benchmark/step_cases.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/mesh/reader_worker.h"

namespace vantorel::benchmark {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// An expected axis, rounded to four places, for the grid row at index row.
struct AxisCase {
  const char* grid;
  std::size_t row;
  models::Vec3 axis;
};

// The rotated +Z of the first rows, and every row's axis of unit length,
// as the kernel writes them.
TEST(StepCasesTest, EveryGridRowWritesItsRotatedAxis) {
  const TempDir dir;
  const std::vector<AssemblyWriter> pins = pin_writers();
  const std::vector<AssemblyWriter> sliders = slider_writers();
  ASSERT_EQ(pins.size(), 8u);
  ASSERT_EQ(sliders.size(), 8u);
  std::vector<models::Vec3> pin_axes, slider_axes;
  for (std::size_t i = 0; i < 8; ++i) {
    pin_axes.push_back(pins[i](dir.path() / case_name("pin", i).append(".step")));
    slider_axes.push_back(sliders[i](dir.path() / case_name("sld", i).append(".step")));
    EXPECT_TRUE(fs::is_regular_file(dir.path() / (case_name("pin", i) + ".step")));
    // A rotation keeps length, so the turned +Z must still be a unit vector after its trip through
    // the JSON reply.
    EXPECT_NEAR(pin_axes[i].norm(), 1.0, 1e-12) << i;
    EXPECT_NEAR(slider_axes[i].norm(), 1.0, 1e-12) << i;
    // Axes and angles are shared row for row.
    EXPECT_NEAR((pin_axes[i] - slider_axes[i]).norm(), 0.0, 1e-12) << i;
  }
  // Row 1 turns +Z by 30 degrees about X: (0, -sin 30, cos 30) = (0, -0.5, 0.8660). Row 3 turns it
  // by 60 degrees about (1, 1, 0): the sideways part is sin 60 times (0.7071, -0.7071), or 0.6124
  // each way, and z is cos 60 = 0.5.
  const AxisCase cases[] = {
      {"pin", 0, {0, 0, 1}},
      {"pin", 1, {0, -0.5, 0.8660}},
      {"pin", 2, {0.7071, 0, 0.7071}},
      {"pin", 3, {0.6124, -0.6124, 0.5}},
  };
  for (const AxisCase& c : cases) {
    // The tolerance is half a unit in the fourth decimal place, matching the rounding of the
    // table.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(pin_axes[c.row][k], c.axis[k], 5e-5) << c.row << " " << k;
  }
  // Row 0 has a zero angle, so its axis is compared exactly.
  EXPECT_EQ(pin_axes[0], models::Vec3(0, 0, 1));
  // Row 3's rotation axis is perpendicular to Z, so the tilt of +Z equals the full rotation angle.
  // This would not hold for a row such as (1, 0, 1).
  EXPECT_NEAR(std::acos(pin_axes[3].z()) * 180.0 / M_PI, 60.0, 1e-9);
}

// Vertices are stored one per row, so the column-wise minimum is a row vector and is transposed to
// fit Vec3. The result is a corner of the bounding box and need not be a vertex. The mesh must
// have at least one vertex.
models::Vec3 min_corner(const models::PartMesh& m) { return m.vertices.colwise().minCoeff().transpose(); }
models::Vec3 max_corner(const models::PartMesh& m) { return m.vertices.colwise().maxCoeff().transpose(); }

// Largest distance from the Z axis among vertices within `within` of it.
double radius_within(const models::PartMesh& m, double within) {
  // Stays 0 when no vertex lies inside the limit.
  double best = 0.0;
  for (Eigen::Index i = 0; i < m.vertices.rows(); ++i) {
    const double r = std::hypot(m.vertices(i, 0), m.vertices(i, 1));
    if (r < within) best = std::max(best, r);
  }
  return best;
}

TEST(StepCasesTest, PinFileReadsBackAsBaseThenLeverWithClearance) {
  const TempDir dir;
  // A limit of 1 gives one pin and one slider, both from row 0. That row is not rotated, so
  // extents along X, Y and Z are the sizes themselves.
  const std::vector<StepCase> cases = build_step_cases(dir.path(), 1);
  ASSERT_EQ(cases.size(), 2u);
  const StepCase& pin = cases[0];
  ASSERT_EQ(pin.parts.size(), 2u);
  const models::PartMesh& base = pin.parts[0].mesh;
  const models::PartMesh& lever = pin.parts[1].mesh;
  EXPECT_NEAR(min_corner(base).z(), 0.0, 1e-6);
  // The slab is 10 mm high and the pin stands 30 mm above it: 40 mm, read back as 0.040.
  EXPECT_NEAR(max_corner(base).z(), 0.040, 1e-6);
  EXPECT_NEAR(max_corner(lever).x() - min_corner(lever).x(), 0.030, 1e-6);
  EXPECT_NEAR(max_corner(lever).y() - min_corner(lever).y(), 0.008, 1e-6);
  // The lever starts at 19 mm and is 12 mm thick, so it ends at 31 mm and leaves 9 mm between
  // itself and the slab.
  EXPECT_NEAR(min_corner(lever).z(), 0.019, 1e-6);
  EXPECT_NEAR(max_corner(lever).z(), 0.031, 1e-6);
  // The bore's wall is 0.2 mm further out than the pin's.
  EXPECT_NEAR(radius_within(base, 0.0035), 0.0030, 1e-6);
  // The 3.5 mm limit admits the bore at 3.2 mm but shuts out the lever's outer faces, the nearest
  // of which is 4 mm from the axis.
  EXPECT_NEAR(radius_within(lever, 0.0035), 0.0032, 1e-6);
  EXPECT_TRUE(base.brep.has_value());
  ASSERT_EQ(pin.gt_joints.size(), 1u);
  EXPECT_EQ(pin.gt_joints[0].parent, base.name);
  EXPECT_EQ(pin.gt_joints[0].child, lever.name);
  EXPECT_EQ(pin.gt_joints[0].joint_type, "revolute");

  const StepCase& slider = cases[1];
  ASSERT_EQ(slider.parts.size(), 2u);
  const models::PartMesh& block = slider.parts[0].mesh;
  const models::PartMesh& key = slider.parts[1].mesh;
  EXPECT_NEAR(max_corner(block).z(), 0.020, 1e-6);
  const models::Vec3 key_size = max_corner(key) - min_corner(key);
  EXPECT_NEAR(key_size.x(), 0.010, 1e-6);
  EXPECT_NEAR(key_size.y(), 0.006, 1e-6);
  EXPECT_NEAR(min_corner(key).z(), 0.006, 1e-6);
  // The slot's walls: the block's vertices nearest the axis.
  double slot_x = 0.0, slot_y = 0.0;
  for (Eigen::Index i = 0; i < block.vertices.rows(); ++i) {
    const double x = std::abs(block.vertices(i, 0)), y = std::abs(block.vertices(i, 1));
    // The slot's walls lie 5.2 and 3.2 mm from the axis and the block's outer faces at 20 mm, so a
    // 10 mm window keeps only the slot's vertices.
    if (x < 0.01 && y < 0.01) {
      slot_x = std::max(slot_x, x);
      slot_y = std::max(slot_y, y);
    }
  }
  // The slot is 0.4 mm wider than the key in each direction: 10 + 0.4 and 6 + 0.4 mm.
  EXPECT_NEAR(2 * slot_x, 0.0104, 1e-6);
  EXPECT_NEAR(2 * slot_y, 0.0064, 1e-6);
  EXPECT_EQ(slider.gt_joints[0].joint_type, "prismatic");
}

TEST(StepCasesTest, DefaultsGiveFourCasesOfEachGridInANewTemporaryDirectory) {
  const TempDir tmp;
  // Sends the default folder into this test's own directory, where it can be counted as the single
  // entry.
  const test_support::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  const std::vector<StepCase> cases = build_step_cases();
  std::vector<fs::path> made(fs::directory_iterator(tmp.path()), fs::directory_iterator{});
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].filename().string().rfind("vantorel_step_bench_", 0), 0u);
  EXPECT_TRUE(fs::is_regular_file(made[0] / "pin_03.step"));
  EXPECT_TRUE(fs::is_regular_file(made[0] / "sld_00.step"));
  // The default limit of 4 takes indices 0 to 3, so index 4 must not have been written.
  EXPECT_FALSE(fs::exists(made[0] / "pin_04.step"));
  std::vector<std::string> names;
  for (const StepCase& c : cases) {
    names.push_back(c.name);
    ASSERT_EQ(c.gt_joints.size(), 1u);
    // The writers report only an axis, so the other optional parts of the ground truth stay
    // absent.
    EXPECT_FALSE(c.gt_joints[0].world_origin.has_value());
    EXPECT_FALSE(c.gt_joints[0].limits.has_value());
    EXPECT_FALSE(c.gt_joints[0].actuated.has_value());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"pin_00", "pin_01", "pin_02", "pin_03", "sld_00", "sld_01", "sld_02",
                                             "sld_03"}));
  EXPECT_NEAR(cases[3].gt_joints[0].world_axis->x(), 0.6124, 5e-5);
}

// Fake writers and reader: which rows a limit takes, and a read-back of
// fewer than two parts skipped.
struct FakeSources {
  std::vector<std::string> written;
  StepCaseSources sources;
  explicit FakeSources(const std::string& one_part_file = "") {
    for (std::size_t i = 0; i < 8; ++i) {
      // One lambda serves all sixteen writers and captures this, so a FakeSources must not be
      // copied or moved once built.
      auto writer = [this](const fs::path& out) {
        written.push_back(out.filename().string());
        std::ofstream(out) << "x";
        return models::Vec3(0, 0, 1);
      };
      sources.pins.push_back(writer);
      sources.sliders.push_back(writer);
    }
    sources.load = [one_part_file](const fs::path& path) {
      std::vector<models::AssemblyPart> parts(path.filename() == one_part_file ? 1 : 2);
      // The part index follows the file stem, so part 0 of pin_00.step is named "pin_000".
      for (std::size_t i = 0; i < parts.size(); ++i) parts[i].mesh.name = path.stem().string() + std::to_string(i);
      return parts;
    };
  }
};

TEST(StepCasesTest, LimitCutsEachGridLikeASlice) {
  struct Case {
    std::optional<long> limit;
    std::size_t per_grid;
  };
  // Each grid has eight rows: -3 drops the last three and leaves 5, while 20 is cut to 8.
  for (const Case& c : {Case{std::nullopt, 8}, Case{0, 0}, Case{2, 2}, Case{-3, 5}, Case{20, 8}}) {
    const TempDir dir;
    FakeSources fake;
    const fs::path nested = dir.path() / "a" / "b";
    const std::vector<StepCase> cases = build_step_cases(nested, c.limit, fake.sources);
    EXPECT_TRUE(fs::is_directory(nested));
    ASSERT_EQ(cases.size(), 2 * c.per_grid);
    // Index 1 belongs to the pin grid only when at least two rows were taken.
    if (c.per_grid > 1) {
      EXPECT_EQ(cases[1].name, "pin_01");
      EXPECT_EQ(cases[c.per_grid].name, "sld_00");
      EXPECT_EQ(cases.back().name, case_name("sld", c.per_grid - 1));
    }
  }
}

TEST(StepCasesTest, ReadBackOfOnePartGivesNoCase) {
  const TempDir dir;
  FakeSources fake("pin_01.step");
  // Rows 0 and 1 of each grid are written. pin_01 reads back as one part and drops out, and the
  // slider cases keep their own numbers.
  const std::vector<StepCase> cases = build_step_cases(dir.path(), 2, fake.sources);
  std::vector<std::string> names;
  for (const StepCase& c : cases) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"pin_00", "sld_00", "sld_01"}));
  EXPECT_EQ(cases[0].gt_joints[0].parent, "pin_000");
  EXPECT_EQ(cases[0].gt_joints[0].child, "pin_001");
}

// A write the kernel cannot make is an error, not a silent return; an older
// file at the target is replaced by this run's.
TEST(StepCasesTest, FailedWriteThrowsAndARewriteReplacesTheOldFile) {
  const TempDir dir;
  // pin_assembly creates no parent directories; build_step_cases does that before it calls a
  // writer.
  EXPECT_THROW(pin_assembly(dir.path() / "missing" / "pin_00.step", GRID[0]), std::runtime_error);
  const fs::path stale = dir.write("pin_00.step", "stale");
  // Row 1 is used because its axis, with y = -0.5, differs from row 0's, so the reply is seen to
  // follow the row and not the file name.
  const models::Vec3 axis = pin_assembly(stale, GRID[1]);
  EXPECT_NEAR(axis.y(), -0.5, 1e-12);
  std::ifstream in(stale);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A STEP file opens with this marker, so finding it at position 0 shows that the old text is
  // gone.
  EXPECT_EQ(text.rfind("ISO-10303-21", 0), 0u);
}

// Clearing the target touches a file only: a directory there is an error
// and stays. The worker takes only an absolute target.
TEST(StepCasesTest, TargetThatIsADirectoryOrRelativeIsRefused) {
  const TempDir dir;
  const fs::path target = dir.path() / "pin_00.step";
  // The directory is empty, and fs::remove would delete an empty directory; the worker's check has
  // to come before the removal.
  fs::create_directory(target);
  EXPECT_THROW(pin_assembly(target, GRID[0]), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(target));

  const test_support::ScopedCwd cwd(dir.path());
  Json head;
  // The request is built by hand because pin_assembly makes its path absolute and could not send a
  // relative one.
  mesh::run_in_reader_worker(Json{{"op", "step_assembly"},
                                  {"shape", "pin"},
                                  {"path", "relative.step"},
                                  {"rot_axis", {0, 0, 1}},
                                  {"angle_deg", 0.0},
                                  {"sizes", {30, 8, 3.0}}},
                             mesh::reader_limits(), [&](mesh::ReplyReader& reply) {
                               head = reply.head();
                               reply.finish();
                             });
  ASSERT_TRUE(head.contains("error")) << head.dump();
  // The worker throws std::invalid_argument, which its reply reports under the general type name.
  EXPECT_EQ(head["error"][0], "runtime_error");
  EXPECT_FALSE(fs::exists(dir.path() / "relative.step"));
}

}  // namespace
}  // namespace vantorel::benchmark
