// Real robots of the shared data through the workflow's own stages (the
// prepared copy, the doctor, the joint reader and detectors, the planner and
// the generator; the gate scripted): an uploaded turtlebot3_burger, racecar
// and panda, and a retrieved racecar from a one-row index with a doctor that
// passes the prepared file through.

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/ros2/orchestrator/orchestrator.h"
#include "vantorel/ros2/verify/static_check.h"
#include "vantorel/util/files.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::orchestrator {
namespace {

namespace fs = std::filesystem;

struct Robot {
  std::string name;
  std::string urdf;  // below the shared data folder
  Json robot;
  std::string model_detail;
  std::vector<std::string> controllers;
  bool motion_planning;
};

WorkflowServices scripted_gate(WorkflowServices s) {
  s.gate = [](const fs::path&, const schema::StackPlan& plan, const std::optional<schema::TaskSpec>&) {
    return schema::VerdictReport{plan.robot_name, {{"static", true, Json::object(), std::nullopt, std::nullopt, ""}}};
  };
  return s;
}

// A doctor that takes the prepared file as it stands.
auto pass_through_doctor(std::string robot_name) {
  return [robot_name](const fs::path& prepared, const fs::path&, const doctor::DoctorOptions&) {
    doctor::DoctorReport report{.source = prepared.string(), .robot_name = robot_name};
    report.fixed_urdf_path = prepared;
    return report;
  };
}

std::vector<std::string> controller_names(const schema::StackPlan& plan) {
  std::vector<std::string> names;
  for (const Json& c : plan.controllers) names.push_back(c["name"]);
  return names;
}

TEST(WorkflowRealInput, UploadedRobotsBecomeWorkspaces) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  const Robot robots[] = {
      {"turtlebot3_burger", "corpus/turtlebot3_description/urdf/turtlebot3_burger.urdf",
       {{"class", "diff_drive"}, {"drive", "diff_drive"}}, "completed: 6 joint(s) from turtlebot3_burger.urdf",
       {"diff_drive_controller"}, false},
      {"racecar", "corpus/racecar/racecar.urdf", {{"class", "ackermann"}, {"drive", "ackermann"}},
       "completed: 12 joint(s) from racecar.urdf", {"ackermann_steering_controller"}, false},
      {"panda", "robots/panda_description/urdf/panda.urdf", {{"class", "arm"}}, "completed: 12 joint(s) from panda.urdf",
       {}, true},
  };
  for (const Robot& r : robots) {
    SCOPED_TRACE(r.name);
    test_support::TempDir out;
    Json robot = r.robot;
    robot["source"] = "upload_urdf";
    robot["reference"] = (data / r.urdf).string();
    const schema::MissionSpec mission = schema::validate_mission_spec(
        {{"robot", robot},
         {"stacks", {{"manipulation", r.motion_planning ? "moveit2" : "none"}}},
         {"task", {{"success", "spawns and holds"}}}});
    const WorkflowResult result =
        ros2_workflow(mission, out.path(), nullptr, scripted_gate(default_workflow_services()));
    ASSERT_EQ(result.events.size(), 9u);
    EXPECT_EQ(result.events[2].status + ": " + result.events[2].detail, r.model_detail);
    EXPECT_EQ(result.robot_name, r.name);
    EXPECT_EQ(controller_names(result.plan), r.controllers);
    EXPECT_EQ(result.plan.manipulation.has_value(), r.motion_planning);
    // The doctor's files in the model folder, the description in the workspace.
    EXPECT_TRUE(fs::exists(out.path() / "_model" / (r.name + ".fixed.urdf")));
    const fs::path described = result.ws_dir / "src" / (r.name + "_description") / "urdf" / (r.name + ".fixed.urdf");
    ASSERT_TRUE(fs::exists(described));
    EXPECT_NE(util::read_text_file(described).find(r.name + "_control"), std::string::npos);
    EXPECT_FALSE(fs::exists(result.ws_dir / "NOTICE"));
    EXPECT_EQ(result.events.back().detail, "gate passed");
  }
}

// The doctor's warnings on an uploaded robot (a joint whose limit holds it
// still, a collision sphere of radius 0) are said with the model stage's
// outcome, in the doctor's own words, and the run goes on. The joint is
// named as the uploaded file names it, beside the name the prepared copy
// gave it.
TEST(WorkflowRealInput, TheDoctorsWarningsAreSaidWithTheModel) {
  test_support::TempDir out;
  const fs::path urdf = out.write("in/arm.urdf", R"(<robot name="arm">
  <link name="base"><inertial><mass value="1"/><inertia ixx="0.01" iyy="0.01" izz="0.01" ixy="0" ixz="0" iyz="0"/></inertial>
    <collision><geometry><box size="0.1 0.1 0.1"/></geometry></collision></link>
  <link name="tip"><inertial><mass value="0.5"/><inertia ixx="0.01" iyy="0.01" izz="0.01" ixy="0" ixz="0" iyz="0"/></inertial>
    <collision><geometry><sphere radius="0"/></geometry></collision></link>
  <joint name="elbow" type="revolute"><parent link="base"/><child link="tip"/><axis xyz="0 0 1"/>
    <limit lower="0.5" upper="0.5" effort="10" velocity="1"/></joint>
</robot>)");
  const schema::MissionSpec mission = schema::validate_mission_spec(
      {{"robot", {{"class", "arm"}, {"source", "upload_urdf"}, {"reference", urdf.string()}}},
       {"stacks", {{"manipulation", "none"}}},
       {"task", {{"success", "spawns and holds"}}}});
  std::vector<std::string> said;
  const WorkflowResult result = ros2_workflow(
      mission, out.path() / "run", [&](const StageEvent& e) { said.push_back(e.stage + " " + e.status + ": " + e.detail); },
      scripted_gate(default_workflow_services()));
  ASSERT_EQ(result.events.size(), 9u);
  const std::string expected =
      "model completed: 1 joint(s) from arm.urdf; warning: joint 'elbow' (prepared as 'j_tip') (revolute) cannot move: "
      "its <limit> gives "
      "lower = upper (0.5); warning: link 'tip' has 1 <collision> primitive(s) of zero or negative size";
  ASSERT_GE(said.size(), 3u);
  EXPECT_EQ(said[2].substr(0, expected.size()), expected) << said[2];
  EXPECT_EQ(result.events[2].detail, said[2].substr(std::string("model completed: ").size()));
  EXPECT_EQ(result.events.back().detail, "gate passed");
}

TEST(WorkflowRealInput, RetrievedRacecarIsAdaptedAndCredited) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  test_support::TempDir out;
  const fs::path urdf = data / "corpus" / "racecar" / "racecar.urdf";
  WorkflowServices services = scripted_gate(default_workflow_services());
  // One hand-made index row, as the file index would give it.
  services.retrieve = [&](const std::string&, const std::string&, const std::optional<Json>&,
                          const std::vector<std::string>&) {
    return std::vector<Json>{{{"repo", "racecar"}, {"rel_path", "racecar.urdf"}, {"license", "BSD-3-Clause"},
                              {"drive_type", "ackermann"}, {"resolved_path", urdf.string()}, {"score", 1.15}}};
  };
  services.doctor = pass_through_doctor("racecar");
  const schema::MissionSpec mission = schema::validate_mission_spec(
      {{"robot", {{"class", "ackermann"}, {"source", "retrieved"}, {"drive", "ackermann"},
                  {"dimensions", {{"wheelbase_m", 0.65}}}}},
       {"stacks", {{"manipulation", "none"}}},
       {"task", {{"success", "spawns and holds"}}}});
  const WorkflowResult result = ros2_workflow(mission, out.path(), nullptr, services);
  EXPECT_EQ(result.events[2].detail, "12 joint(s) from racecar_racecar.adapted.urdf");
  EXPECT_TRUE(fs::exists(out.path() / "_model" / "_retrieved" / "racecar_racecar.adapted.urdf"));
  EXPECT_EQ(controller_names(result.plan).back(), "ackermann_steering_controller");
  // Twice the wheelbase the corpus file measures (0.325 m), read back from
  // the adapted file by the axle detector.
  EXPECT_NEAR(result.plan.controllers.back().value("wheelbase", 0.0), 0.65, 1e-6);
  const std::string notice = util::read_text_file(result.ws_dir / "NOTICE");
  EXPECT_NE(notice.find("racecar.urdf"), std::string::npos);
  EXPECT_NE(notice.find("BSD-3-Clause"), std::string::npos);
}

// A retrieved differential base, found by the shipped file index in a
// checkout whose datasets/corpus is the corpus: the controller turns its
// wheels with the radius the mission states, not the one the per-axis
// rescale to the stated track would give them.
TEST(WorkflowRealInput, RetrievedDiffDriveKeepsItsStatedWheelRadius) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  test_support::TempDir checkout, out;
  fs::create_directories(checkout.path() / "datasets");
  fs::create_directory_symlink(data / "corpus", checkout.path() / "datasets/corpus");
  const test_support::ScopedEnv root("VANTOREL_REPO_ROOT", checkout.path().string());
  WorkflowServices services = scripted_gate(default_workflow_services());
  services.doctor = pass_through_doctor("rover");
  const schema::MissionSpec mission = schema::validate_mission_spec(
      {{"robot", {{"class", "diff_drive"}, {"source", "retrieved"}, {"drive", "diff_drive"},
                  {"dimensions", {{"track_m", 0.6}, {"wheel_radius_m", 0.1}}}}},
       {"stacks", {{"manipulation", "none"}}},
       {"task", {{"success", "spawns and holds"}}}});
  const WorkflowResult result = ros2_workflow(mission, out.path(), nullptr, services);
  ASSERT_EQ(result.events.back().detail, "gate passed") << result.events[2].detail;
  ASSERT_FALSE(result.plan.controllers.empty());
  const Json& drive = result.plan.controllers.back();
  EXPECT_EQ(drive.value("name", ""), "diff_drive_controller");
  EXPECT_DOUBLE_EQ(drive.value("wheel_radius", 0.0), 0.1) << drive.dump();
  EXPECT_NEAR(drive.value("wheel_separation", 0.0), 0.6, 1e-6) << drive.dump();
}

// An uploaded jackal with a mission lidar: the lidar is on the robot (a
// <sensor> publishing the scan topic in the workspace's description), the
// costmaps read the scan in a link of that description, and the static
// stage passes the workspace the workflow wrote.
TEST(WorkflowRealInput, AMissionLidarIsMountedAndTheCostmapsReadItInItsLink) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  test_support::TempDir out;
  const schema::MissionSpec mission = schema::validate_mission_spec(
      {{"robot", {{"class", "diff_drive"}, {"drive", "diff_drive"}, {"source", "upload_urdf"},
                  {"reference", (data / "corpus/jackal_description/urdf/jackal.urdf").string()}}},
       {"sensors", {{{"type", "lidar_2d"}, {"mount", "mid_mount"}, {"rate_hz", 10}}}},
       {"stacks", {{"localization", "slam_toolbox"}, {"navigation", "nav2"}, {"manipulation", "none"}}},
       {"task", {{"kind", "goto"}, {"success", "reaches the gate"}}}});
  const WorkflowResult result = ros2_workflow(mission, out.path(), nullptr, scripted_gate(default_workflow_services()));
  ASSERT_EQ(result.events.back().detail, "gate passed");
  const fs::path described = result.ws_dir / "src" / "jackal_description" / "urdf" / "jackal.fixed.urdf";
  const xml::Element robot = xml::parse(util::read_text_file(described));
  std::set<std::string> links;
  std::string sensor_link;
  for (const xml::Element& e : robot.children) {
    if (e.tag == "link" && e.get("name")) links.insert(*e.get("name"));
    if (e.tag != "gazebo" || !e.get("reference")) continue;
    for (const xml::Element& sensor : e.children) {
      const xml::Element* topic = sensor.tag == "sensor" ? sensor.find("topic") : nullptr;
      if (topic && topic->text == "/mid_mount/lidar_2d") sensor_link = *e.get("reference");
    }
  }
  ASSERT_FALSE(sensor_link.empty()) << "no <sensor> publishes /mid_mount/lidar_2d";
  EXPECT_TRUE(links.contains(sensor_link));
  const std::string nav2 = util::read_text_file(result.ws_dir / "src/jackal_navigation/config/nav2_params.yaml");
  const std::string key = "sensor_frame: ";
  const std::size_t at = nav2.find(key);
  ASSERT_NE(at, std::string::npos);
  const std::string frame = nav2.substr(at + key.size(), nav2.find_first_of(",}\n", at) - at - key.size());
  EXPECT_EQ(frame, sensor_link);
  EXPECT_NE(nav2.find("topic: /mid_mount/lidar_2d"), std::string::npos);
  const schema::VerdictReport check = verify::verify_stub(result.ws_dir, result.plan);
  EXPECT_TRUE(check.passed()) << check.checks[0].message;
}

}  // namespace
}  // namespace vantorel::ros2::orchestrator
