/*
 * Replaces the workflow's services with lambdas that append a line to one shared call log and
 * return values set on the FakeWorld. A test sets the fields first, runs the code under test with
 * services(), then reads back the log and the arguments that were kept. Several seams return paths
 * they never create. The one robot file written up front is the doctor's repaired URDF, so joints
 * and wheels are read from real content whatever source the mission names.
 */
#pragma once
// Scripted neighbours of the workflow for its tests: every seam records
// its call; the doctor hands back a small two-wheel base as its repaired
// file, the gate a verdict stopped at bring-up.

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/ros2/orchestrator/orchestrator.h"

namespace vantorel::ros2::orchestrator::testing {

namespace fs = std::filesystem;

// A diff-drive base: two continuous wheels with collision cylinders and a
// fixed caster, three joints.
inline const char* const kTwoWheelUrdf = R"(<?xml version="1.0"?>
<robot name="bot">
  <link name="base_link"/>
  <link name="left_wheel"><collision><geometry><cylinder radius="0.05" length="0.02"/></geometry></collision></link>
  <link name="right_wheel"><collision><geometry><cylinder radius="0.05" length="0.02"/></geometry></collision></link>
  <link name="caster"/>
  <joint name="j_left_wheel" type="continuous"><parent link="base_link"/><child link="left_wheel"/>
    <origin xyz="0 0.2 0" rpy="-1.5708 0 0"/><axis xyz="0 0 1"/></joint>
  <joint name="j_right_wheel" type="continuous"><parent link="base_link"/><child link="right_wheel"/>
    <origin xyz="0 -0.2 0" rpy="-1.5708 0 0"/><axis xyz="0 0 1"/></joint>
  <joint name="j_caster" type="fixed"><parent link="base_link"/><child link="caster"/></joint>
</robot>)";

// The lambdas from services() hold a pointer to this object, so it must outlive them and stay
// where it is.
struct FakeWorld {
  test_support::TempDir tmp;
  // Members are initialised in declaration order, so `tmp` has to stay above this line, which
  // writes into it.
  fs::path fixed = tmp.write("doctored/bot.fixed.urdf", kTwoWheelUrdf);
  // One log for all the seams, so comparing it checks their order as well as their arguments.
  std::vector<std::string> calls = {};
  // Left empty, retrieval finds nothing, which is the failure case.
  std::vector<Json> candidates = {};
  doctor::DoctorOptions doctor_options = {};
  generate::WorkspaceInputs inputs = {};
  std::optional<schema::TaskSpec> task = std::nullopt;
  // When set, the doctor reports it and names no repaired file.
  std::optional<std::string> xacro_error = std::nullopt;
  schema::VerdictReport verdict = {"bot", {{"build", true, Json::object(), std::nullopt, std::nullopt, "built"},
                                           {"bringup", false, Json::object(), std::nullopt, std::nullopt,
                                            "skipped: this executor cannot launch a live simulation"}}};
  // Non-empty makes generation throw with this text; empty lets it succeed.
  std::string generate_error = "";
  bool compose_available = false;

  WorkflowServices services() {
    // Begins with the defaults, so a seam that is not replaced below keeps its default behaviour.
    WorkflowServices s = default_workflow_services();
    s.build_review = [this](const std::string& prose) {
      calls.push_back("review " + prose);
      return intake::hitl::HitlReview{intake::IntakeResult{{}, {}, prose}};
    };
    s.plan = [this](const schema::MissionSpec&, const std::string& robot_name,
                    const std::vector<models::JointPrediction>& joints, const PlanGeometry& geometry) {
      // For the two-wheel robot with wheels detected this logs "plan bot 3 joints wheels".
      calls.push_back("plan " + robot_name + " " + std::to_string(joints.size()) + " joints" +
                      (geometry.diff_drive_wheels ? " wheels" : "") + (geometry.ackermann_axles ? " axles" : ""));
      return schema::StackPlan{.robot_name = robot_name};
    };
    s.generate = [this](const schema::StackPlan& plan, const fs::path& out_dir, const generate::WorkspaceInputs& in) {
      calls.push_back("generate " + plan.robot_name);
      // Kept before the possible throw, so a test can inspect the inputs of a failed generation
      // too.
      inputs = in;
      if (!generate_error.empty()) throw schema::SchemaValidationError(generate_error);
      return out_dir / (plan.robot_name + "_ws");
    };
    s.gate = [this](const fs::path& ws, const schema::StackPlan&, const std::optional<schema::TaskSpec>& t) {
      calls.push_back("gate " + ws.filename().string());
      task = t;
      return verdict;
    };
    s.resolve_template = [this](const std::string& name) {
      calls.push_back("template " + name);
      // One known name is enough to cover both outcomes. The call is logged before the throw, so a
      // refused name still appears in the log.
      if (name != "turtlebot3_burger") {
        throw errors::ModelFromUrdfError("unknown template robot '" + name + "' -- known templates: [...]");
      }
      return tmp.path() / "share" / "urdf" / "turtlebot3_burger.urdf";
    };
    s.retrieve = [this](const std::string& cls, const std::string& drive, const std::optional<Json>&,
                        const std::vector<std::string>& tokens) {
      calls.push_back("retrieve " + cls + " " + drive + " " + std::to_string(tokens.size()) + " tokens");
      return candidates;
    };
    s.adapt = [this](const Json& row, const schema::RobotSpec&, const fs::path& dir) {
      // A row without "repo" logs an empty name instead of throwing.
      calls.push_back("adapt " + row.value("repo", std::string()) + " into " + dir.filename().string());
      return dir / "r_husky.adapted.urdf";
    };
    s.compose = [this](const schema::MissionSpec&, const fs::path& dir) {
      calls.push_back("compose into " + dir.filename().string());
      if (!compose_available) throw ComposeError("no module fits");
      // Seven joints, against three in the repaired file, so a caller that used the composer's
      // joints instead of reading the file back would show a wrong count.
      return ComposedRobot{dir / "composed.urdf", dir, std::vector<models::JointPrediction>(7)};
    };
    // Only names a file and writes none, so the model stage finds no regular file there and skips
    // dropping plugins and mounting sensors. The rename map is left untouched.
    s.prepare = [this](const fs::path& urdf, const fs::path& model_dir, model::RenameMap*) {
      calls.push_back("prepare " + urdf.filename().string() + " into " + model_dir.filename().string());
      return model_dir / "x.prepared.urdf";
    };
    s.doctor = [this](const fs::path& urdf, const fs::path&, const doctor::DoctorOptions& options) {
      calls.push_back("doctor " + urdf.filename().string());
      doctor_options = options;
      doctor::DoctorReport report{.source = urdf.string(), .robot_name = "bot"};
      report.xacro_error = xacro_error;
      // The path and the error exclude each other, so a test sees either a readable robot or a
      // failed expansion.
      if (!xacro_error) report.fixed_urdf_path = fixed;
      return report;
    };
    return s;
  }
};

// Goes through the real validation, so `robot` has to be valid as a mission's robot section. The
// task is filled in here so that tests state only the robot.
inline schema::MissionSpec mission_of(const Json& robot) {
  return schema::validate_mission_spec(Json{{"robot", robot}, {"task", {{"success", "reach the dock"}}}});
}

}  // namespace vantorel::ros2::orchestrator::testing
