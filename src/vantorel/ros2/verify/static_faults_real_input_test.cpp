// Broken workspaces the static stage must refuse: the generator's
// workspaces of turtlebot3_burger and panda (their URDFs prepared as the
// workflow prepares them, real_robots_test.h), each with one realistic fault a ROS 2 bring-up
// would trip on, and the unbroken workspace, which passes. Every refusal
// names the file and the name at fault, and no build is tried.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <set>

#include "test_support/test_support.h"
#include "vantorel/ros2/generate/generate.h"
#include "vantorel/ros2/real_robots_test.h"
#include "vantorel/ros2/verify/gate.h"
#include "vantorel/ros2/verify/static_check.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"

namespace vantorel::ros2::verify {
namespace {

namespace fs = std::filesystem;

struct Workspace {
  schema::StackPlan plan;
  fs::path root;
  std::string urdf_name;
};

Workspace workspace_for(const std::string& name, const fs::path& data, const fs::path& out) {
  const auto ws = real_input::generated_workspace(name, data, out);
  if (!ws) {
    ADD_FAILURE() << "no robot " << name;
    return {};
  }
  return {ws->plan, ws->root, ws->urdf.filename().string()};
}

// Replaces the first `from` in the file by `to`; the fault must land.
void replace_in(const fs::path& file, const std::string& from, const std::string& to) {
  std::string text = util::read_text_file(file);
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " not in " << file;
  text.replace(at, from.size(), to);
  util::write_text_file(file, text);
}

// The first file below `folder` whose name ends with `suffix`.
fs::path first_file(const fs::path& folder, std::string_view suffix) {
  std::vector<fs::path> found;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file() && e.path().filename().string().ends_with(suffix)) found.push_back(e.path());
  }
  std::sort(found.begin(), found.end());
  return found.empty() ? fs::path() : found.front();
}

struct Fault {
  std::string robot;
  std::string what;
  // Breaks the workspace; returns the file (below src/) it broke.
  std::function<std::string(const Workspace&)> apply;
  std::vector<std::string> named;  // the names the refusal must give
};

std::string package(const Workspace& ws, std::string_view suffix) { return ws.plan.robot_name + std::string(suffix); }

std::vector<Fault> faults() {
  const auto control_joint = [](const std::string& joint) {
    return [joint](const Workspace& ws) {
      const std::string file = package(ws, "_control") + "/config/controllers.yaml";
      replace_in(ws.root / "src" / file, joint, "j_ghost");
      return file;
    };
  };
  const auto manifest_dep = [](std::string suffix, std::string dep) {
    return [suffix, dep](const Workspace& ws) {
      const std::string file = package(ws, suffix) + "/package.xml";
      replace_in(ws.root / "src" / file, "<exec_depend>" + dep + "</exec_depend>",
                 "<exec_depend>" + dep + "p</exec_depend>");
      return file;
    };
  };
  const auto second_root = [](const Workspace& ws) {
    const std::string file = package(ws, "_description") + "/urdf/" + ws.urdf_name;
    replace_in(ws.root / "src" / file, "</robot>", "<link name=\"dangling_link\"/></robot>");
    return file;
  };
  const auto missing_child = [](std::string child) {
    return [child](const Workspace& ws) {
      const std::string file = package(ws, "_description") + "/urdf/" + ws.urdf_name;
      replace_in(ws.root / "src" / file, "<child link=\"" + child + "\"", "<child link=\"ghost_child\"");
      return file;
    };
  };
  const auto launch_syntax = [](const Workspace& ws) {
    const std::string file = package(ws, "_bringup") + "/launch/bringup.launch.py";
    replace_in(ws.root / "src" / file, "def generate_launch_description():", "def generate_launch_description(:");
    return file;
  };
  return {
      {"turtlebot3_burger", "a controller joint the URDF lacks", control_joint("j_wheel_left_link"), {"j_ghost"}},
      {"turtlebot3_burger", "a Nav2 base frame that does not exist",
       [](const Workspace& ws) {
         const std::string file = package(ws, "_navigation") + "/config/nav2_params.yaml";
         replace_in(ws.root / "src" / file, "robot_base_frame: base_footprint", "robot_base_frame: ghost_link");
         return file;
       },
       {"ghost_link", "robot_base_frame"}},
      {"turtlebot3_burger", "a navigation dependency that does not exist", manifest_dep("_navigation", "nav2_bringup"),
       {"nav2_bringupp"}},
      {"turtlebot3_burger", "a plugin dependency that does not exist", manifest_dep("_bringup", "gz_ros2_control"),
       {"gz_ros2_controlp"}},
      {"turtlebot3_burger", "a second root link", second_root, {"urdfdom", "dangling_link"}},
      {"turtlebot3_burger", "a joint whose child link does not exist", missing_child("caster_back_link"),
       {"urdfdom", "ghost_child"}},
      {"turtlebot3_burger", "a launch file syntax error", launch_syntax, {"invalid Python"}},
      {"panda", "a controller joint the URDF lacks", control_joint("j_panda_link1"), {"j_ghost"}},
      {"panda", "a MoveIt joint the URDF lacks",
       [](const Workspace& ws) {
         const fs::path srdf = first_file(ws.root / "src" / package(ws, "_moveit_config"), ".srdf");
         replace_in(srdf, "\"j_panda_link2\"", "\"j_ghost\"");
         return srdf.lexically_relative(ws.root / "src").generic_string();
       },
       {"j_ghost"}},
      {"panda", "a plugin dependency that does not exist", manifest_dep("_bringup", "gz_ros2_control"),
       {"gz_ros2_controlp"}},
      {"panda", "a second root link", second_root, {"urdfdom", "dangling_link"}},
      {"panda", "a joint whose child link does not exist", missing_child("panda_link3"), {"urdfdom", "ghost_child"}},
      {"panda", "a launch file syntax error", launch_syntax, {"invalid Python"}},
  };
}

// A gate that must not get past the static stage: any build is a failure.
class NoBuild : public Executor {
 public:
  bool available(const std::string&) override { return true; }
  bool can_launch() override { return false; }
  ExecResult run(const std::vector<std::string>& cmd, const fs::path&, double, const std::optional<EnvOverlay>&) override {
    ADD_FAILURE() << "the gate ran " << cmd.front() << " on a broken workspace";
    return {1, "", "not run"};
  }
};

// Every shared robot's workspace passes; VANTOREL_SHOW_GATE=1 prints how
// many names each one's files were checked for.
TEST(StaticFaultsRealInput, TheUnbrokenWorkspacesPass) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  const bool show = util::get_env("VANTOREL_SHOW_GATE").value_or("") == "1";
  std::set<std::string> seen;
  for (const real_input::RealRobot& robot : real_input::real_robots()) {
    const std::string name = robot.name;
    if (!seen.insert(name).second) continue;
    SCOPED_TRACE(name);
    test_support::TempDir tmp;
    const Workspace ws = workspace_for(name, data, tmp.path());
    const schema::VerdictReport report = verify_stub(ws.root, ws.plan);
    ASSERT_EQ(report.checks.size(), 1u);
    EXPECT_TRUE(report.checks[0].passed) << report.checks[0].message;
    const Json& references = report.checks[0].evidence["references"];
    if (show) {
      std::cout << name << ": " << references["urdfs_checked"].size() << " URDF(s), " << references["joint_references"]
                << " joint/link and " << references["frame_references"] << " frame references, "
                << references["dependencies"] << " dependencies\n";
    }
    EXPECT_EQ(references["description"], package(ws, "_description") + "/urdf/" + ws.urdf_name);
    EXPECT_GT(references["joint_references"].get<int>(), 0) << references.dump();
    EXPECT_GT(references["dependencies"].get<int>(), 10) << references.dump();
    if (name == "turtlebot3_burger") {
      EXPECT_GT(references["frame_references"].get<int>(), 5);
    }
  }
}

TEST(StaticFaultsRealInput, EachFaultFailsTheStaticStageNamingFileAndName) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  for (const Fault& fault : faults()) {
    SCOPED_TRACE(fault.robot + ": " + fault.what);
    test_support::TempDir tmp;
    const Workspace ws = workspace_for(fault.robot, data, tmp.path());
    const std::string file = fault.apply(ws);
    NoBuild executor;
    const schema::VerdictReport verdict = run_gate(ws.root, ws.plan, {.executor = &executor});
    ASSERT_EQ(verdict.checks.size(), 1u);
    const schema::GateCheck& check = verdict.checks[0];
    EXPECT_EQ(check.stage, "static");
    EXPECT_FALSE(check.passed);
    EXPECT_EQ(check.taxonomy_class, "xacro/parse");
    // One problem names the file and every name of the fault.
    bool named = false;
    std::size_t start = 0;
    while (start <= check.message.size() && !named) {
      const std::size_t end = std::min(check.message.find("; ", start), check.message.size());
      const std::string problem = check.message.substr(start, end - start);
      named = problem.find(file) != std::string::npos;
      for (const std::string& name : fault.named) named = named && problem.find(name) != std::string::npos;
      start = end + 2;
    }
    EXPECT_TRUE(named) << file << " / " << check.message;
  }
}

}  // namespace
}  // namespace vantorel::ros2::verify
