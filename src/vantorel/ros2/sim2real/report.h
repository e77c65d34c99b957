#pragma once
// The sim-to-real hand-off of a mission that passed the release gate: what
// to measure and re-tune on the real robot, and why the simulation was
// optimistic (sensor noise and latency, gains tuned on frictionless
// kinematics, manipulation tuning, a calibration checklist). Every note is
// a fixed, generic starting point chosen by what the stack plan declares;
// the only numbers shown are the wheel geometry the plan itself carries.
// Given a workspace and the joint list, the report also has the driver
// skeleton of hardware_stub.h generated and says where it went.
//
// Saved as verify_artifacts/sim2real_report.md (for people) and .json (for
// tools) in the workspace.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/errors.h"
#include "vantorel/models.h"
#include "vantorel/ros2/schema/stack_plan.h"
#include "vantorel/ros2/schema/verdict.h"
#include "vantorel/ros2/sim2real/hardware_stub.h"
#include "vantorel/ros2/verify/gate.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::sim2real {

// Refused: there is nothing to say about the reality gap of a robot that has
// not proven itself in simulation.
VANTOREL_DECLARE_ERROR(MissionNotPassedError, "sim2real_requires_passing_verdict", 409);

// The message that begins a mission check skipped because the gate was given
// a bare plan with no task: such a verdict counts as passed for the hand-off.
inline constexpr const char* kMissionSkippedNoTask = verify::kMissionSkippedPrefix;

struct Sim2RealItem {
  std::string category;  // "sensor", "controller", "manipulation", "calibration"
  std::string subject;
  std::string note;
  // {"category", "subject", "note"}.
  Json to_dict() const;
  bool operator==(const Sim2RealItem&) const = default;
};

struct Sim2RealReport {
  std::string robot_name;
  std::vector<Sim2RealItem> items = {};
  std::optional<std::filesystem::path> hardware_stub_path = std::nullopt;
  // The gate passed every stage it could, but had no task to check the
  // mission against: the heading line says so, and the opening sentence
  // claims no mission.
  bool mission_checks_skipped = false;

  // {"robot_name", "items", "hardware_stub_path" (text or null)}.
  Json to_dict() const;
  // The document for people, ending with one line feed.
  std::string to_markdown() const;
};

// Whether the only check of `verdict` that did not pass is its last, the
// mission stage skipped for want of a task, after at least one other stage.
bool only_mission_skipped_for_want_of_a_task(const schema::VerdictReport& verdict);

// Throws MissionNotPassedError when the verdict has not passed (with
// `skipped_mission_hands_off`, a verdict whose only non-pass is the mission
// skipped for want of a task hands off, and the report says so);
// std::out_of_range for a differential-drive controller entry without a
// "name". Generates the driver package under <ws_dir>/src only when both
// `joints` and `ws_dir` are given (an empty joint list counts).
Sim2RealReport build_reality_gap_report(const schema::StackPlan& plan, const schema::VerdictReport& verdict,
                                        const std::optional<std::vector<models::JointPrediction>>& joints = std::nullopt,
                                        const std::optional<std::filesystem::path>& ws_dir = std::nullopt,
                                        bool skipped_mission_hands_off = false);

// Writes <ws_dir>/verify_artifacts/sim2real_report.md, then .json (indent 2,
// ASCII, no final line feed); returns both paths, markdown first.
std::pair<std::filesystem::path, std::filesystem::path> save_report(const Sim2RealReport& report,
                                                                    const std::filesystem::path& ws_dir);

}  // namespace vantorel::ros2::sim2real
