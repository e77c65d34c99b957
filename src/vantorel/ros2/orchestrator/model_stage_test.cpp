// The robot-model stage per robot source over scripted neighbours: what each
// source prepares and doctors, the events and errors of its failures, the
// drive geometry and the provenance it hands on.

#include "vantorel/ros2/orchestrator/model_stage.h"

#include <gtest/gtest.h>

#include "vantorel/ros2/orchestrator/fake_services_test.h"

namespace vantorel::ros2::orchestrator {
namespace {

using testing::FakeWorld;
using testing::mission_of;

// Either `model` is set and `error` is empty, or the stage threw and `error` holds the message.
// `events` is filled in both cases.
struct Outcome {
  std::optional<RobotModel> model;
  std::vector<StageEvent> events;
  std::string error;
};

Outcome run(FakeWorld& world, const schema::MissionSpec& mission) {
  Outcome o;
  // The stage appends to o.events by reference, so events emitted before a throw survive it. The
  // null callback leaves that vector as the only record.
  o.error = test_support::error_of(
      [&] { o.model = derive_robot_model(mission, world.tmp.path(), o.events, nullptr, world.services()); });
  return o;
}

std::string last(const Outcome& o) {
  return o.events.empty() ? "" : o.events.back().status + ": " + o.events.back().detail;
}

// The part of the message shared by every source without geometry; each case puts its own
// robot.source in front.
const char* const kNoGeometry =
    " needs real geometry: pass robot.source='upload_urdf' with a reference path, robot.source='template' with a "
    "known template name, or robot.source='retrieved' to search the dataset corpus. Inferring geometry from "
    "'describe'/'cad' with no reference is the CAD pipeline's job (out of scope here) -- or pass an "
    "already-resolved StackPlan directly.";

TEST(ModelStage, EachSourceAndItsFailure) {
  struct Case {
    std::string name;
    Json robot;
    std::string last_event;
    std::string error;
    std::vector<std::string> calls;
  };
  // An empty template reference counts as none. "cad" fails even with a reference, because no
  // branch of the stage takes that source. The failing cases also pin where the run stops: their
  // call lists end before "prepare".
  const Case cases[] = {
      {"upload", {{"source", "upload_urdf"}, {"reference", "/in/robot.urdf"}}, "completed: 3 joint(s) from robot.urdf", "",
       {"prepare robot.urdf into _model", "doctor x.prepared.urdf"}},
      {"upload without reference", {{"source", "upload_urdf"}}, "failed: no geometry available",
       std::string("Deriving a robot model for robot.source='upload_urdf'") + kNoGeometry, {}},
      {"template without reference", {{"source", "template"}, {"reference", ""}}, "failed: no geometry available",
       std::string("Deriving a robot model for robot.source='template'") + kNoGeometry, {}},
      {"cad", {{"source", "cad"}, {"reference", "/in/a.step"}}, "failed: no geometry available",
       std::string("Deriving a robot model for robot.source='cad'") + kNoGeometry, {}},
      {"template", {{"source", "template"}, {"reference", "turtlebot3_burger"}},
       "completed: 3 joint(s) from turtlebot3_burger.urdf", "",
       {"template turtlebot3_burger", "prepare turtlebot3_burger.urdf into _model", "doctor x.prepared.urdf"}},
      {"unknown template", {{"source", "template"}, {"reference", "r2d2"}},
       "failed: unknown template robot 'r2d2' -- known templates: [...]",
       "unknown template robot 'r2d2' -- known templates: [...]", {"template r2d2"}},
      {"retrieved, nothing found", {{"class", "ackermann"}, {"source", "retrieved"}, {"drive", "ackermann"}},
       "failed: no retrievable candidate found",
       "retrieval found no permissively-licensed corpus robot matching robot.cls='ackermann' "
       "robot.drive='ackermann' -- upload a URDF (robot.source='upload_urdf') or pick a known template "
       "(robot.source='template') instead.",
       {"retrieve ackermann ackermann 0 tokens"}},
      {"describe, refused", {{"class", "arm"}, {"source", "describe"}}, "failed: no module fits", "no module fits",
       {"compose into _composed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    const Outcome o = run(world, mission_of(c.robot));
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(last(o), c.last_event);
    // One closing event per run: a failure reported both where it arises and again further out
    // would make this 2.
    EXPECT_EQ(o.events.size(), 1u);
    EXPECT_EQ(world.calls, c.calls);
  }
}

TEST(ModelStage, ErrorKindsOfTheFailures) {
  FakeWorld world;
  std::vector<StageEvent> events;
  // All calls share one world and one event list, so events pile up until they are cleared.
  const auto derive = [&](const Json& robot) {
    return derive_robot_model(mission_of(robot), world.tmp.path(), events, nullptr, world.services());
  };
  EXPECT_THROW(derive({{"source", "cad"}}), NotImplementedError);
  EXPECT_THROW(derive({{"source", "template"}, {"reference", "r2d2"}}), errors::ModelFromUrdfError);
  // Throws because the world's candidate list is still empty.
  EXPECT_THROW(derive({{"source", "retrieved"}}), schema::SchemaValidationError);
  EXPECT_THROW(derive({{"source", "describe"}}), ComposeError);
  // From here on the doctor reports this error. "/in/r.urdf" need not exist, since the scripted
  // preparation only builds a path from it.
  world.xacro_error = "URDF does not parse: mismatched tag";
  events.clear();
  try {
    derive({{"source", "upload_urdf"}, {"reference", "/in/r.urdf"}});
    FAIL() << "no error";
  } catch (const schema::SchemaValidationError& e) {
    // The thrown message carries the "model derivation failed: " prefix, while the event checked
    // below holds the bare reason.
    EXPECT_EQ(e.message(), "model derivation failed: URDF does not parse: mismatched tag");
  }
  EXPECT_EQ(events.back().detail, "URDF does not parse: mismatched tag");
}

TEST(ModelStage, DoctorOptionsMeshFoldersAndDriveGeometry) {
  struct Case {
    const char* drive;
    bool wheels;
  };
  for (const Case& c : {Case{"diff_drive", true}, Case{"ackermann", false}, Case{"none", false}}) {
    SCOPED_TRACE(c.drive);
    FakeWorld world;
    schema::MissionSpec m = mission_of({{"source", "upload_urdf"}, {"reference", "/in/urdf/robot.urdf"}, {"drive", c.drive}});
    // Distro first, then simulator. "jazzy" differs from the stage's fallback "humble", so the
    // check below proves that the mission's value is passed on.
    m.targets = {"jazzy", "gz"};
    const Outcome o = run(world, m);
    ASSERT_TRUE(o.model) << o.error;
    // The robot has two drive wheels in every case; only the mission's drive decides whether they
    // are looked for.
    EXPECT_EQ(o.model->wheels.has_value(), c.wheels);
    EXPECT_FALSE(o.model->axles);  // four corner wheels are needed for an axle layout
    EXPECT_EQ(world.doctor_options.distro, "jazzy");
    EXPECT_EQ(world.doctor_options.controllers_pkg_suffix, "control");
    // The file's folder and that folder's parent, nearest first: "/in/urdf/robot.urdf" gives
    // "/in/urdf", then "/in".
    EXPECT_EQ(world.doctor_options.mesh_search_paths, (std::vector<std::filesystem::path>{"/in/urdf", "/in"}));
    // The stage never sets this option, so the check pins its default.
    EXPECT_TRUE(world.doctor_options.run_sim_check);
  }
}

TEST(ModelStage, RetrievedRobotIsAdaptedAndCredited) {
  struct Case {
    const char* drive;
    std::optional<std::string> row_drive;
    bool steering;
  };
  // Steering counts as synthesized only when the mission wants ackermann and the row is not
  // ackermann. A row without a drive_type falls on that side too, hence true in the third case.
  const Case cases[] = {{"ackermann", "ackermann", false},
                        {"ackermann", "diff_drive", true},
                        {"ackermann", std::nullopt, true},
                        {"diff_drive", "ackermann", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.drive) + " / " + c.row_drive.value_or("none"));
    FakeWorld world;
    Json row = {{"repo", "r"}, {"rel_path", "husky/urdf/husky.urdf"}, {"resolved_path", "/corpus/r/husky/urdf/husky.urdf"}};
    if (c.row_drive) row["drive_type"] = *c.row_drive;
    // The second row is there to show that the first candidate is taken; it has no resolved_path
    // and would give no mesh folders.
    world.candidates = {row, Json{{"repo", "second"}}};
    schema::MissionSpec m = mission_of({{"class", c.drive}, {"source", "retrieved"}, {"drive", c.drive},
                                        {"reference", "husky"}});
    m.notes = "outdoor rover";
    const Outcome o = run(world, m);
    ASSERT_TRUE(o.model) << o.error;
    EXPECT_EQ(last(o), "completed: 3 joint(s) from r_husky.adapted.urdf");
    // The notes and the reference set above give retrieval its tokens; the earlier retrieved case
    // has neither and logs 0.
    EXPECT_EQ(world.calls[0], std::string("retrieve ") + c.drive + " " + c.drive + " 3 tokens");
    EXPECT_EQ(world.calls[1], "adapt r into _retrieved");
    // The folders come from the row's resolved_path, not from the adapted copy, because the meshes
    // stay beside the corpus file.
    EXPECT_EQ(world.doctor_options.mesh_search_paths,
              (std::vector<std::filesystem::path>{"/corpus/r/husky/urdf", "/corpus/r/husky"}));
    // The whole row is compared, so a lost or extra key fails as well as a wrong flag.
    Json expected = row;
    expected["steering_synthesized"] = c.steering;
    EXPECT_EQ(o.model->provenance, expected);
  }
}

TEST(ModelStage, ComposedRobotIsReadBackAndCreditsNobody) {
  FakeWorld world;
  // Without this the scripted composer throws ComposeError.
  world.compose_available = true;
  const Outcome o = run(world, mission_of({{"class", "diff_drive"}, {"source", "describe"}, {"drive", "diff_drive"}}));
  ASSERT_TRUE(o.model) << o.error;
  EXPECT_EQ(last(o), "completed: 3 joint(s) from composed.urdf");  // not the composer's seven joints
  EXPECT_EQ(world.calls[0], "compose into _composed");
  // Only the composed file's own folder is searched; unlike the other sources, its parent is not
  // added.
  EXPECT_EQ(world.doctor_options.mesh_search_paths,
            (std::vector<std::filesystem::path>{world.tmp.path() / "_model" / "_composed"}));
  EXPECT_FALSE(o.model->provenance);
}

}  // namespace
}  // namespace vantorel::ros2::orchestrator
