/*
 * Checks which verdicts are refused, which items a plan leads to, when the driver package is
 * generated and what lands on disk. Most tests start from passing(), a verdict with all stages
 * passed, and spoil single checks in it by position. subjects() reduces a report to its category
 * and subject pairs, so item order can be compared in one step. The fixture gives each test its
 * own temporary folder, which also serves to show that nothing was generated.
 */
#include "vantorel/ros2/sim2real/report.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_support/python_json.h"
#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::sim2real {
namespace {

namespace fs = std::filesystem;
using schema::GateCheck;
using schema::StackPlan;
using schema::VerdictReport;

// The order of the stages matters: the tests reach "build" as index 1, "physical" as index 3 and
// the mission as back(), and the skipped-mission rule looks at the last check.
VerdictReport passing(const std::string& robot = "rover") {
  VerdictReport verdict{.robot_name = robot};
  for (const char* stage : {"static", "build", "bringup", "physical", "control", "mission"}) {
    verdict.checks.push_back(GateCheck{.stage = stage, .passed = true});
  }
  return verdict;
}

// A named function with two arguments, as EXPECT_PRED2 needs; a failure then prints both the note
// and the expected beginning.
bool starts_with(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// Keeps order and duplicates but drops the notes, so a comparison pins the selection and sequence
// of items without repeating long texts.
std::vector<std::string> subjects(const Sim2RealReport& report) {
  std::vector<std::string> out;
  for (const auto& item : report.items) out.push_back(item.category + "/" + item.subject);
  return out;
}

class Sim2Real : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  // Lives as long as the fixture, so the setting holds for the whole of each test and does not
  // depend on the shell that started it.
  test_support::ScopedEnv ament{"AMENT_PREFIX_PATH", std::nullopt};
};

// Two ways not to pass: a verdict without any check, which has no blocker and reads "None", and
// one stopped at its second stage, whose blocker text is carried into the message.
TEST_F(Sim2Real, RefusesAVerdictThatHasNotPassed) {
  VerdictReport failing = passing();
  // Leaves "static" and "build", so index 1 is the build stage named in the expected message.
  failing.checks.resize(2);
  failing.checks[1].passed = false;
  failing.checks[1].taxonomy_class = "missing dep/plugin";
  failing.checks[1].message = "colcon build failed";
  const struct {
    VerdictReport verdict;
    std::string message;
  } cases[] = {
      {VerdictReport{.robot_name = "rover"}, "None"},
      {failing, "blocked at 'build' (missing dep/plugin): colcon build failed"},
  };
  // The apostrophe makes the Python-style quoting switch to double quotes, which the expected
  // message shows.
  StackPlan plan{.robot_name = "it's"};
  for (const auto& c : cases) {
    try {
      // Passes a joint list and a workspace on purpose: with both given, a verdict let through
      // would have generated a package.
      build_reality_gap_report(plan, c.verdict, std::vector<models::JointPrediction>{}, tmp.path());
      // Reached only when nothing was thrown; without it a missing refusal would go unnoticed.
      ADD_FAILURE() << "not refused";
    } catch (const MissionNotPassedError& e) {
      EXPECT_EQ(std::string(e.what()),
                "sim2real report requires a passing VerdictReport for \"it's\" -- got: " + c.message);
      EXPECT_STREQ(e.code(), "sim2real_requires_passing_verdict");
      EXPECT_EQ(e.http_status(), 409);
    }
  }
  // Shows that the refusal comes before any file is generated.
  EXPECT_FALSE(fs::exists(tmp.path() / "src"));
}

// Changes one verdict step by step: first the accepted form, then three near misses that must be
// refused even though the caller allows a skipped mission.
TEST_F(Sim2Real, AMissionSkippedForWantOfATaskStillHandsOff) {
  VerdictReport verdict = passing();
  verdict.checks.back().passed = false;
  verdict.checks.back().message =
      "skipped: no mission checks defined for a bare StackPlan (needs a TaskSpec from a MissionSpec)";
  // Only the command asks for the hand-off of such a verdict.
  EXPECT_THROW(build_reality_gap_report(StackPlan{.robot_name = "rover"}, verdict), MissionNotPassedError);
  // The last argument is the caller's consent; the same verdict without it was refused just above.
  const auto report = build_reality_gap_report(StackPlan{.robot_name = "rover"}, verdict, std::nullopt, std::nullopt, true);
  EXPECT_TRUE(report.mission_checks_skipped);
  const std::string markdown = report.to_markdown();
  // Cutting at the first line feed compares the heading line alone and in full.
  EXPECT_EQ(markdown.substr(0, markdown.find('\n')),
            "# Sim2Real handoff report -- rover (MISSION NOT CHECKED: the gate's mission stage was skipped, no task "
            "given)");
  // The line feed at the start of the searched text pins the sentence to the beginning of a line.
  EXPECT_NE(markdown.find("\nYour sim bring-up passed the release gate up to its mission stage, which was skipped "
                          "(no task given): nothing showed the mission succeeds. This is the honest last mile to "
                          "hardware --\n"),
            std::string::npos);
  EXPECT_EQ(markdown.find("Your sim mission passed"), std::string::npos);
  // Any other failure of the mission stage is a failure.
  verdict.checks.back().message = "final pose 2.00m from goal (tolerance 0.5m)";
  // The mission is still the one check that failed, but its message does not begin with the skip
  // prefix.
  EXPECT_THROW(build_reality_gap_report(StackPlan{.robot_name = "rover"}, verdict, std::nullopt, std::nullopt, true),
               MissionNotPassedError);
  // As is a skipped mission behind an earlier failure.
  verdict.checks.back().message = "skipped: no mission checks defined for a bare StackPlan";
  // Index 3 is "physical". The skip message was put back first, so the earlier failure is the sole
  // reason for the refusal.
  verdict.checks[3].passed = false;
  EXPECT_THROW(build_reality_gap_report(StackPlan{.robot_name = "rover"}, verdict, std::nullopt, std::nullopt, true),
               MissionNotPassedError);
  // A mission check alone is no run of the gate.
  VerdictReport alone{.robot_name = "rover"};
  // Copies the failed mission check, giving a verdict of one check, below the two that are
  // required.
  alone.checks.push_back(verdict.checks.back());
  alone.checks.back().message = "skipped: no mission checks defined for a bare StackPlan";
  EXPECT_THROW(build_reality_gap_report(StackPlan{.robot_name = "rover"}, alone, std::nullopt, std::nullopt, true),
               MissionNotPassedError);
}

// An otherwise empty plan shows the smallest report a passing verdict can give. The whole document
// is compared, which also proves that sections without items leave no heading and that the text
// ends with one line feed.
TEST_F(Sim2Real, ABarePlanGivesTheMountingCheckAlone) {
  const auto report = build_reality_gap_report(StackPlan{.robot_name = "rover"}, passing());
  EXPECT_EQ(subjects(report), (std::vector<std::string>{"calibration/sensor mounting"}));
  EXPECT_EQ(report.to_markdown(),
            "# Sim2Real handoff report -- rover\n"
            "\n"
            "Your sim mission passed the release gate. This is the honest last mile to hardware --\n"
            "every item below is a **seeded starting point** to measure/tune on the real robot, not a\n"
            "guaranteed-correct value.\n"
            "\n"
            "## Calibration checklist\n"
            "\n"
            "- **sensor mounting**: Verify base_link -> each sensor frame static transforms against the REAL robot's "
            "measured mounting (not just the CAD/URDF nominal values) -- a few mm/degrees off is invisible in sim but "
            "shows up as SLAM/localization drift on hardware.\n");
  // The key is there with null, not left out.
  EXPECT_EQ(report.to_dict()["hardware_stub_path"], Json(nullptr));
}

// Builds one rich plan and then strips it down, checking after each step which items remain and
// how absent values read.
TEST_F(Sim2Real, ItemsFollowWhatThePlanDeclares) {
  StackPlan plan{.robot_name = "rover"};
  // Two equal lidars give two items, "sonar" has no note and the entry with only a mount has no
  // sensor, so six entries lead to four sensor items.
  plan.perception = {Json{{"sensor", "lidar_2d"}}, Json{{"sensor", "lidar_2d"}}, Json{{"sensor", "sonar"}},
                     Json{{"mount", "top"}},        Json{{"sensor", "imu"}},      Json{{"sensor", "depth_camera"}}};
  plan.navigation = Json{{"controller", "dwb"}, {"max_vel_x", 0.5}};
  // One complete differential drive, one controller of another type that must give no item, and
  // one differential drive without wheel_separation and with a whole number as radius.
  plan.controllers = {
      Json{{"name", "diff_drive_controller"}, {"type", "diff_drive_controller/DiffDriveController"},
           {"wheel_separation", 0.4}, {"wheel_radius", 0.1}},
      Json{{"name", "steer"}, {"type", "ackermann_steering_controller/AckermannSteeringController"}},
      Json{{"name", "half"}, {"type", "diff_drive_controller/DiffDriveController"}, {"wheel_radius", 1}}};
  plan.manipulation = Json{{"planning_groups", Json::array({Json{{"name", "arm"}}})}};
  const auto report = build_reality_gap_report(plan, passing());
  EXPECT_EQ(subjects(report),
            (std::vector<std::string>{"sensor/lidar_2d", "sensor/lidar_2d", "sensor/imu", "sensor/depth_camera",
                                      "controller/nav2 controller_server", "controller/diff_drive_controller",
                                      "controller/half", "manipulation/MoveIt planning", "calibration/sensor mounting",
                                      "calibration/wheel odometry", "calibration/IMU bias"}));
  // Indexes 0 to 3 are the sensor items, so 4 is navigation and 5 and 6 are the two differential
  // drives.
  EXPECT_PRED2(starts_with, report.items[4].note, "controller_server's dwb was tuned against sim's frictionless kinematics (desired_linear_vel=0.5 m/s) -- "
            "reduce");
  EXPECT_PRED2(starts_with, report.items[5].note, "wheel_separation=0.4/wheel_radius=0.1 are measured from the mod");
  // The absent width reads "None" and the integer 1 stays "1", not "1.0".
  EXPECT_PRED2(starts_with, report.items[6].note, "wheel_separation=None/wheel_radius=1 ");

  // A camera (not a depth camera) adds its intrinsics; a navigation map
  // without speed or controller says so in general terms.
  plan.perception = {Json{{"sensor", "camera"}}};
  // A map with any key counts as declared navigation, even if it names neither controller nor
  // speed.
  plan.navigation = Json{{"planner", "navfn"}};
  // With no controllers left, the wheel odometry item must vanish as well.
  plan.controllers.clear();
  plan.manipulation.reset();
  const auto second = build_reality_gap_report(plan, passing());
  EXPECT_EQ(subjects(second), (std::vector<std::string>{"sensor/camera", "controller/nav2 controller_server",
                                                        "calibration/sensor mounting", "calibration/camera intrinsics"}));
  EXPECT_PRED2(starts_with, second.items[1].note, "controller_server's the selected controller was tuned against sim's frictionless kinematics -- reduce");

  // The type matches but there is no name to use as subject.
  plan.controllers = {Json{{"type", "diff_drive_controller/DiffDriveController"}}};
  EXPECT_THROW(build_reality_gap_report(plan, passing()), std::out_of_range);
}

// Gives the workspace alone, the joint list alone and then both. The list is empty each time, so
// its presence is what decides, not its length.
TEST_F(Sim2Real, TheDriverIsGeneratedOnlyWithAWorkspaceAndAJointList) {
  const StackPlan plan{.robot_name = "rover"};
  EXPECT_FALSE(build_reality_gap_report(plan, passing(), std::nullopt, tmp.path()).hardware_stub_path);
  EXPECT_FALSE(build_reality_gap_report(plan, passing(), std::vector<models::JointPrediction>{}).hardware_stub_path);
  // Asked before the third call, which does create the folder.
  EXPECT_FALSE(fs::exists(tmp.path() / "src"));
  const auto report = build_reality_gap_report(plan, passing(), std::vector<models::JointPrediction>{}, tmp.path());
  ASSERT_TRUE(report.hardware_stub_path);
  EXPECT_EQ(*report.hardware_stub_path, tmp.path() / "src" / "rover_hardware");
  const std::string markdown = report.to_markdown();
  const auto section = markdown.find("## Real hardware_interface driver stub\n\nGenerated at `" +
                                     report.hardware_stub_path->string() + "` -- a real, buildable");
  ASSERT_NE(section, std::string::npos);
  // The driver section comes after all item sections.
  EXPECT_GT(section, markdown.find("## Calibration checklist"));
  // The text ends with the full stop of the driver section and a single line feed.
  EXPECT_EQ(markdown.substr(markdown.size() - 2), ".\n");
}

// Saves a report with an item made for the purpose, compares both files with the in-memory
// renderings, and then saves an empty report over it.
TEST_F(Sim2Real, SavedFilesAreTheMarkdownAndAsciiJsonWithoutAFinalLineFeed) {
  Sim2RealReport report = build_reality_gap_report(StackPlan{.robot_name = "rover"}, passing());
  // "other" is no section of the Markdown, and the accented letter needs an escape in ASCII JSON,
  // so one item tests both rules.
  report.items.push_back({"other", "caf\xc3\xa9", "kept in JSON only"});
  // The folder "ws" does not exist yet, so save_report has to create it together with the one
  // inside.
  const auto [markdown, json] = save_report(report, tmp.path() / "ws");
  EXPECT_EQ(markdown, tmp.path() / "ws/verify_artifacts/sim2real_report.md");
  EXPECT_EQ(util::read_text_file(markdown), report.to_markdown());
  EXPECT_EQ(report.to_markdown().find("caf"), std::string::npos);
  const std::string text = util::read_text_file(json);
  // The first 31 characters reach just into the second key, enough to pin the indent of two and
  // "robot_name" ahead of "items".
  EXPECT_EQ(text.substr(0, 31), "{\n  \"robot_name\": \"rover\",\n  \"i");
  EXPECT_NE(text.find("\"caf\\u00e9\""), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\"hardware_stub_path\": null"), std::string::npos);
  // Runs where Python 3 is installed; elsewhere the text checks around it have to do.
  if (test_support::python3_available()) {
    EXPECT_EQ(test_support::python_json_problem(json), "");
  }
  // Reading the file back must give the same values, escapes included.
  EXPECT_EQ(util::json_loads(text), report.to_dict());

  // No items at all: the six opening lines, an empty list in the JSON.
  const Sim2RealReport empty{.robot_name = "r"};
  const std::string opening = empty.to_markdown();
  EXPECT_EQ(std::count(opening.begin(), opening.end(), '\n'), 5);  // six lines, the last one empty
  EXPECT_EQ(opening.substr(opening.size() - 7), "value.\n");
  save_report(empty, tmp.path() / "ws");
  // The path from the first save still names the file, so this also shows that the second save
  // replaced its content.
  EXPECT_NE(util::read_text_file(json).find("\"items\": []"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::ros2::sim2real
