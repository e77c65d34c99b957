// The change gate on a real robot: the panda arm placed at rest as a GLB is
// converted and registered as a project, and four candidates made from its
// live URDF are gated with the real URDF audit and physics screen: the URDF
// as it stands; one link 0.2 % heavier, which approves itself and becomes
// v2; from that, one joint's lower limit narrowed and one joint's limits
// closed to [0, 0]. The limit change is approved as v3; version-diff and
// change-list run as the command line runs them. urdfdom reads every
// promoted URDF and MuJoCo loads and steps it; Python's json reads every
// change file. Prints each outcome and the gate's time.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <regex>
#include <sstream>

#include "test_support/python_json.h"
#include "test_support/quick_conversion.h"
#include "test_support/robot_scene.h"
#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/cli/change_commands.h"
#include "vantorel/cli/parser.h"
#include "vantorel/design_sync/project.h"
#include "vantorel/fleet/change_gate.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/shared_tail.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/validate/simulate.h"

namespace vantorel::fleet {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The text with the `index`-th match of `pattern` replaced by what `edit` makes of it.
std::string edit_match(const std::string& text, const std::regex& pattern, std::size_t index,
                       const std::function<std::string(const std::smatch&)>& edit) {
  auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
  for (std::size_t i = 0; i < index && it != std::sregex_iterator(); ++i) ++it;
  if (it == std::sregex_iterator()) throw std::logic_error("the URDF has too few matches");
  const std::smatch& m = *it;
  return text.substr(0, m.position(0)) + edit(m) + text.substr(m.position(0) + m.length(0));
}

std::string run_command(const std::vector<std::string>& argv, int& status) {
  cli::Args args = std::get<cli::Args>(cli::parse_command_line(cli::build_parser(), argv));
  std::ostringstream out, err;
  status = argv[0] == "version-diff" ? cli::run_version_diff(args, out, err) : cli::run_change_list(args, out, err);
  return out.str() + err.str();
}

TEST(ChangeGateRealInput, PandaCandidates) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  if (!validate::simulate_available()) GTEST_SKIP() << "the physics worker is not built";
  const test_support::TempDir tmp;
  const fs::path robots = shared / "robots";
  const test_support::RobotScene scene =
      test_support::build_robot_scene(robots / "panda_description/urdf/panda.urdf", robots);
  test_support::save_scene_glb(scene, tmp.path() / "panda.glb");
  // As the design-sync project of the real sync run was made.
  const pipeline::PipelineOptions options = test_support::quick_conversion_options();
  const fs::path dir = tmp.path() / "project";
  const auto converted = pipeline::convert(tmp.path() / "panda.glb", dir, options);
  const design_sync::SyncProject proj = design_sync::SyncProject::init(dir, pipeline::review_path_for(dir, converted.robot_name));
  const std::string live = util::read_text_file(dir / (proj.name + ".urdf"));

  const std::regex mass(R"re(<mass value="([^"]+)"\s*/>)re");
  const std::regex limit(R"re(<limit([^>]*) lower="([^"]+)"([^>]*) upper="([^"]+)")re");
  const std::string heavier = edit_match(live, mass, 2, [](const std::smatch& m) {
    return "<mass value=\"" + util::float_repr(std::stod(m[1]) * 1.002) + "\"/>";
  });
  // Both ends scale toward zero, so a range about zero narrows whichever of
  // its ends is zero.
  const std::string narrowed = edit_match(heavier, limit, 1, [](const std::smatch& m) {
    return "<limit" + m[1].str() + " lower=\"" + util::float_repr(std::stod(m[2]) * 0.9) + "\"" + m[3].str() +
           " upper=\"" + util::float_repr(std::stod(m[4]) * 0.9) + "\"";
  });
  const std::string closed = edit_match(heavier, limit, 0, [](const std::smatch& m) {
    return "<limit" + m[1].str() + " lower=\"0\"" + m[3].str() + " upper=\"0\"";
  });
  const struct {
    const char* name;
    std::string text;
    const char* status;
  } candidates[] = {
      {"same", live, "no_change"},
      {"heavier", heavier, "approved"},
      {"narrowed", narrowed, "needs_approval"},
      {"closed", closed, "blocked"},
  };
  std::printf("   panda: %zu links, %zu joints in its URDF\n", scene.links.size(), scene.joints.size());
  std::string narrowed_id;
  for (const auto& c : candidates) {
    SCOPED_TRACE(c.name);
    // Beside the live URDF, so its meshes resolve for the screen.
    const fs::path candidate = dir / (std::string("candidate_") + c.name + ".urdf");
    util::write_text_file(candidate, c.text);
    const auto start = Clock::now();
    const ChangeRequest cr = gate_change(dir, candidate, {c.name, "real-input"});
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("   %-8s %s -> %s (%.0f ms)\n     diff: %s\n     lint: %zu error(s), %lld warning(s)\n     sim:  %s\n",
                c.name, cr.change_id.c_str(), cr.status.c_str(), ms, cr.diff->summary().c_str(), cr.lint_errors.size(),
                static_cast<long long>(cr.lint_warnings), util::py_str(cr.sim["summary"]).c_str());
    EXPECT_EQ(cr.lint_summary, "");
    EXPECT_TRUE(cr.lint_errors.empty()) << cr.lint_errors.front().dump();
    for (const std::string& b : cr.blockers) std::printf("     BLOCKER: %s\n", b.c_str());
    EXPECT_EQ(cr.status, c.status);
    EXPECT_EQ(cr.sim["available"], true) << cr.sim.dump();
    EXPECT_EQ(test_support::python_json_problem(dir / "changes" / (cr.change_id + ".json")), "");
    if (std::string(c.name) == "heavier") {
      EXPECT_FALSE(cr.diff->kinematic_changed());
    }
    if (std::string(c.name) == "closed") {
      ASSERT_FALSE(cr.blockers.empty());
      EXPECT_NE(cr.blockers.front().find("no-motion:"), std::string::npos);
    }
    if (std::string(c.name) == "narrowed") narrowed_id = cr.change_id;
  }

  const ChangeRequest approved = approve_change(dir, narrowed_id, "real-input");
  EXPECT_EQ(approved.decisions.back().at("note"), "now v3");
  const design_sync::SyncProject after = design_sync::SyncProject::load(dir);
  for (const fs::path& urdf : {dir / (after.name + ".urdf"), after.version_dir(3) / "robot.urdf"}) {
    EXPECT_EQ(util::read_text_file(urdf), narrowed);
    EXPECT_EQ(test_support::urdfdom_error(util::read_text_file(urdf)), "") << urdf;
  }
  EXPECT_EQ(test_support::mujoco_run_error(dir / (after.name + ".urdf")), "");

  int status = 0;
  const std::string markdown = (tmp.path() / "reports/v2-v3.md").string();
  const std::string diff_out = run_command({"version-diff", dir.string(), "--markdown", markdown}, status);
  EXPECT_EQ(status, 0) << diff_out;
  std::printf("   version-diff:\n%s", diff_out.c_str());
  EXPECT_NE(diff_out.find("  ~ joint "), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(markdown));
  const std::string list_out = run_command({"change-list", dir.string()}, status);
  EXPECT_EQ(status, 0);
  std::printf("   change-list:\n%s", list_out.c_str());
  EXPECT_NE(list_out.find("  c0002  approved       base v1  heavier  [real-input]"), std::string::npos) << list_out;
  EXPECT_NE(list_out.find("  c0003  approved       base v2  narrowed  [real-input]"), std::string::npos) << list_out;
}

}  // namespace
}  // namespace vantorel::fleet
