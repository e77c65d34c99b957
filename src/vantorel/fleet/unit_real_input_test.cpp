// Units of a real robot: the panda arm placed at rest as a GLB is converted
// and registered as a project; two hand-written calibrations (a zero offset
// on one joint with a link mass units leave unapplied, measured limits on
// another) are built into units with export through the command line. Each
// unit URDF is read by urdfdom and stepped by MuJoCo, and compared with the
// master re-exported the same way: only the calibrated joint differs, by the
// calibration. The
// master is synced to v2; unit-list marks both units stale and unit-rebuild
// clears it. Prints the build time of each unit.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>

#include "test_support/quick_conversion.h"
#include "test_support/robot_scene.h"
#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/cli/parser.h"
#include "vantorel/cli/unit_commands.h"
#include "vantorel/design_sync/sync.h"
#include "vantorel/fleet/twins.h"
#include "vantorel/fleet/versions.h"
#include "vantorel/pipeline/apply_review.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/shared_tail.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::fleet {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string run_command(const std::vector<std::string>& argv) {
  cli::Args args = std::get<cli::Args>(cli::parse_command_line(cli::build_parser(), argv));
  std::ostringstream out, err;
  int status = 0;
  if (argv[0] == "unit-create") status = cli::run_unit_create(args, default_unit_export(), out, err);
  if (argv[0] == "unit-list") status = cli::run_unit_list(args, out, err);
  if (argv[0] == "unit-rebuild") status = cli::run_unit_rebuild(args, default_unit_export(), out, err);
  EXPECT_EQ(status, 0) << err.str();
  return out.str();
}

pipeline::PipelineOptions quick_options() { return test_support::quick_conversion_options(); }

TEST(UnitRealInput, PandaUnitsThroughASync) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const test_support::TempDir tmp;
  const fs::path robots = shared / "robots";
  const test_support::RobotScene scene =
      test_support::build_robot_scene(robots / "panda_description/urdf/panda.urdf", robots);
  test_support::save_scene_glb(scene, tmp.path() / "panda.glb");
  const fs::path dir = tmp.path() / "project";
  const auto converted = pipeline::convert(tmp.path() / "panda.glb", dir, quick_options());
  const design_sync::SyncProject proj = design_sync::SyncProject::init(dir, pipeline::review_path_for(dir, converted.robot_name));

  // The first two revolute rows of the master get a calibration each.
  std::vector<const review::JointReview*> revolute;
  const review::ReviewDocument master = proj.review_doc();
  for (const auto& row : master.joints) {
    if (row.kind == "revolute") revolute.push_back(&row);
  }
  ASSERT_GE(revolute.size(), 2u);
  const review::JointReview& offset_row = *revolute[0];
  const review::JointReview& limits_row = *revolute[1];
  const fs::path cal42 = tmp.write("SN-00042.json", "{\"unit_id\": \"SN-00042\", \"notes\": \"bench 3\", \"joints\": {\"" +
                                                        offset_row.parent + "->" + offset_row.child +
                                                        "\": {\"zero_offset\": 0.02}}, \"links\": {\"" +
                                                        offset_row.child + "\": {\"mass\": 2.5}}}");
  const fs::path cal43 = tmp.write("SN-00043.json", "{\"unit_id\": \"SN-00043\", \"joints\": {\"" + limits_row.child +
                                                        "\": {\"limits\": [-1.0, 0.5]}}}");
  for (const fs::path& cal : {cal42, cal43}) {
    const auto start = Clock::now();
    const std::string report = run_command({"unit-create", dir.string(), cal.string()});
    std::printf("%s   (%.0f ms)\n", report.c_str(), std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }

  // The master as a unit export makes it (the conversion's own finish
  // differs from a re-export's), so the difference is the calibration's.
  const fs::path baseline = tmp.path() / "master_reexport";
  const fs::path master_urdf = default_unit_export()(proj.review_path(), baseline, quick_options()).urdf_path;
  const struct {
    const char* serial;
    const review::JointReview* row;
    const char* breadcrumb;
  } units[] = {{"SN-00042", &offset_row, "unit SN-00042: zero_offset=+0.02"},
               {"SN-00043", &limits_row, "unit SN-00043: measured limits"}};
  for (const auto& u : units) {
    SCOPED_TRACE(u.serial);
    const fs::path urdf = dir / "units" / u.serial / (proj.name + "_" + u.serial + ".urdf");
    ASSERT_TRUE(fs::is_regular_file(urdf));
    EXPECT_EQ(test_support::urdfdom_error(util::read_text_file(urdf)), "");
    EXPECT_EQ(test_support::mujoco_run_error(urdf), "");
    // The calibrated joint differs from the master as calibrated; other
    // joints may differ only in limits the export's simulation sweep
    // estimated afresh for the unit's own geometry.
    const DescriptionDiff d = diff_urdfs(master_urdf, urdf);
    std::printf("   %s against the master: %s\n", u.serial, d.summary().c_str());
    for (const Json& change : d.joint_changes) std::printf("     %s\n", util::json_dumps(change).c_str());
    // Mesh files carry the robot's name; masses and inertia stay (units
    // leave the as-built mass unapplied).
    for (const Json& change : d.link_changes) {
      EXPECT_EQ(change.at("changes").size(), 1u) << change.dump();
      EXPECT_TRUE(change.at("changes").contains("meshes"));
    }
    const Description m = Description::from_urdf(master_urdf), unit = Description::from_urdf(urdf);
    const JointInfo* calibrated = nullptr;
    for (const JointInfo& j : m.joints) {
      if (j.child == u.row->child) calibrated = &j;
    }
    ASSERT_NE(calibrated, nullptr);
    // A hinge guessed for want of evidence may be written fixed where the
    // unit's own files would not behave with it (its frames turned with the
    // zero); it stays a guess in review, and the joints below it hang from
    // the link it joined.
    std::set<std::string> welded;  // children of guesses the unit wrote fixed
    for (const Json& change : d.joint_changes) {
      const Json& changes = change.at("changes");
      const bool guess = std::ranges::any_of(master.joints, [&](const review::JointReview& row) {
        return row.source.starts_with("guess:") && "j_" + row.child == change.at("joint").get<std::string>();
      });
      if (guess && changes.contains("type") && changes.at("type").at("to") == "fixed") {
        welded.insert(change.at("joint").get<std::string>().substr(2));
      }
    }
    for (const Json& change : d.joint_changes) {
      if (change.at("joint") == calibrated->name) continue;
      const std::string child = change.at("joint").get<std::string>().substr(2);
      const bool below = std::ranges::any_of(master.joints, [&](const review::JointReview& row) {
        return row.child == child && welded.contains(row.parent);
      });
      if (welded.contains(child) || below) continue;
      const Json& changes = change.at("changes");
      EXPECT_EQ(changes.size(), 1u) << change.dump();
      EXPECT_TRUE(changes.contains("limits"));
    }
    const auto& before = calibrated->limits;
    const auto& after = unit.joints.find(calibrated->name)->limits;
    ASSERT_TRUE(before && after);
    if (std::string(u.serial) == "SN-00042") {
      EXPECT_NEAR(after->first, before->first + 0.02, 1e-9);
      EXPECT_NEAR(after->second, before->second + 0.02, 1e-9);
      const Vec3 moved = unit.joints.find(calibrated->name)->rpy;
      EXPECT_GT(distance(moved, calibrated->rpy), 0.019);  // the frame turned with the zero
    } else {
      EXPECT_EQ(*after, (std::pair{-1.0, 0.5}));  // measured limits survive the export's sweep
    }
    const review::ReviewDocument unit_doc = load_unit_review(dir, u.serial);
    int marked = 0;
    for (const auto& row : unit_doc.joints) marked += row.notes == u.breadcrumb ? 1 : 0;
    EXPECT_EQ(marked, 1);
  }

  const design_sync::SyncResult synced = design_sync::sync(dir, std::nullopt, quick_options());
  EXPECT_EQ(synced.project.version, 2);
  const std::string stale = run_command({"unit-list", dir.string()});
  std::printf("   after the sync:\n%s", stale.c_str());
  EXPECT_EQ(stale_units(dir).size(), 2u);
  const std::string rebuilt = run_command({"unit-rebuild", dir.string()});
  std::printf("%s", rebuilt.c_str());
  EXPECT_NE(rebuilt.find("[OK] rebuilt 2 unit(s) from the current master:"), std::string::npos);
  const std::string listed = run_command({"unit-list", dir.string()});
  std::printf("   after the rebuild:\n%s", listed.c_str());
  EXPECT_EQ(listed.find("STALE"), std::string::npos);
  EXPECT_TRUE(stale_units(dir).empty());
}

}  // namespace
}  // namespace vantorel::fleet
