#include "vantorel/validate/simulate.h"


#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/stub_worker.h"
#include "test_support/test_support.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/validate/fixtures_test.h"
#include "vantorel/validate/physics_worker.h"

namespace vantorel::validate {
namespace {

using namespace fixtures;
using test_support::ScopedEnv;
using test_support::TempDir;

// An arm on a base: the shoulder turns the arm about z, the elbow swings
// the 0.3 m forearm down about y from 0.4 m up, onto a block on the base
// (top 0.15 m up, 0.15 to 0.25 m out) a little before 1 rad.
std::string arm_urdf(const std::string& extra_links = "", const std::string& extra_joints = "") {
  return robot(link("base", inertial() + box("0.4 0.4 0.1") + box("0.1 0.1 0.1", "0.2 0 0.1")) +
               link("arm", inertial() + box("0.05 0.05 0.3", "0 0 0.2")) +
               link("forearm", inertial() + box("0.3 0.05 0.05", "0.15 0 0")) + extra_links +
               joint("shoulder", "revolute", "base", "arm", "0 0 0.05") +
               joint("elbow", "revolute", "arm", "forearm", "0 0 0.35",
                     "<axis xyz=\"0 1 0\"/><limit lower=\"-0.3\" upper=\"1.5\" effort=\"1\" velocity=\"1\"/>") +
               extra_joints);
}

TEST(Simulate, ScreensEveryMovableJointOnMuJoCo) {
  ASSERT_TRUE(simulate_available()) << physics_worker_path();
  TempDir dir;
  const std::filesystem::path urdf =
      dir.write("r.urdf", arm_urdf(link("tool"), joint("flange", "fixed", "forearm", "tool", "0.3 0 0")));
  const SimReport report = simulate_urdf(urdf, {.estimate_limits_for = {"forearm"}});
  ASSERT_TRUE(report.available) << report.error;
  EXPECT_EQ(report.engine, "mujoco");
  ASSERT_EQ(report.results.size(), 2u);
  EXPECT_EQ(report.results[0].joint_name, "shoulder");
  EXPECT_TRUE(report.results[0].passed) << report.results[0].reason;
  EXPECT_EQ(report.results[1].joint_name, "elbow");
  EXPECT_EQ(report.results[1].child, "forearm");
  ASSERT_TRUE(report.results[1].suggested_limits.has_value());
  // The forearm runs onto the block on its way down: the last free step of
  // 1.5 / 24 rad before it.
  EXPECT_TRUE(report.results[1].limits_bounded);
  EXPECT_EQ(report.results[1].suggested_limits, (std::pair{-0.3, 14 * 1.5 / 24}));
  EXPECT_EQ(report.summary(), "sim validation (mujoco): 2/2 movable joint(s) physically valid, 0 flagged");
}

TEST(Simulate, AwkwardRobotsLoad) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "meshes");
  mesh::export_stl(test_support::unit_square(), dir.path() / "meshes/plate.stl");
  mesh::export_obj(test_support::box_mesh(mesh::Vec3::Constant(0.1)), dir.path() / "meshes/cube.obj");
  struct Case {
    const char* name;
    std::string urdf;
    std::vector<std::string> reasons;  // one per movable joint, in order
  };
  const std::vector<Case> cases = {
      // Turning about its own frame still moves the link: orientation counts.
      {"massless link", arm_urdf(link("hand", ""), joint("wrist", "revolute", "forearm", "hand", "0.3 0 0")),
       {"", "", ""}},
      {"joint without travel", arm_urdf(link("hand"), joint("wrist", "prismatic", "forearm", "hand", "0.3 0 0",
                                                            "<axis xyz=\"1 0 0\"/><limit lower=\"0.1\" upper=\"0.1\" effort=\"1\" velocity=\"1\"/>")),
       {"", "", "no-motion: joint produces no child movement"}},
      {"flat mesh", arm_urdf(link("plate", inertial() + mesh("meshes/plate.stl", "0.3 0 0")),
                             joint("wrist", "revolute", "forearm", "plate", "0.3 0 0")),
       {"", "", ""}},
      {"mesh of another format", arm_urdf(link("cube", inertial() + mesh("meshes/cube.obj")),
                                          joint("wrist", "revolute", "forearm", "cube", "0.5 0 0")),
       {"", "", ""}},
      {"root named world", robot(link("world") + link("base", inertial() + box("0.1 0.1 0.1")) +
                                 link("arm", inertial() + box("0.05 0.05 0.3", "0 0 0.2")) +
                                 joint("anchor", "fixed", "world", "base") +
                                 joint("shoulder", "revolute", "base", "arm", "0 0 0.1",
                                       "<axis xyz=\"1 0 0\"/><limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/>")),
       {""}},
      {"zero axis", arm_urdf(link("hand"), joint("wrist", "revolute", "forearm", "hand", "0.3 0 0",
                                                 "<axis xyz=\"0 0 0\"/><limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/>")),
       {"", "", "instability: non-finite link state"}},
      {"continuous joint", arm_urdf(link("hand", inertial() + box("0.02 0.1 0.02", "0 0.05 0")),
                                    joint("wrist", "continuous", "forearm", "hand", "0.3 0 0", "<axis xyz=\"1 0 0\"/>")),
       {"", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SimReport report = simulate_urdf(dir.write("r.urdf", c.urdf));
    ASSERT_TRUE(report.available) << report.error;
    ASSERT_EQ(report.results.size(), c.reasons.size());
    for (std::size_t i = 0; i < c.reasons.size(); ++i) EXPECT_EQ(report.results[i].reason, c.reasons[i]) << i;
  }
}

TEST(Simulate, AMeshThatCannotBeFoundMakesTheScreenUnavailable) {
  TempDir dir;
  mesh::export_stl(test_support::box_mesh(), dir.path() / "outside.stl");
  std::filesystem::create_directories(dir.path() / "robot");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"missing.stl", "collision mesh 'missing.stl' of link 'hand' is not a file inside the URDF's folder"},
      {"../outside.stl", "collision mesh '../outside.stl' of link 'hand' is not a file inside the URDF's folder"},
      {(dir.path() / "outside.stl").string(), "collision mesh '" + (dir.path() / "outside.stl").string() +
                                                  "' of link 'hand' is not a file inside the URDF's folder"},
      {"package://nowhere/outside.stl",
       "collision mesh 'package://nowhere/outside.stl' of link 'hand' is not a file inside the URDF's folder"},
  };
  for (const auto& [file, error] : cases) {
    SCOPED_TRACE(file);
    const std::string urdf =
        arm_urdf(link("hand", inertial() + mesh(file)), joint("wrist", "revolute", "forearm", "hand", "0.3 0 0"));
    const SimReport report = simulate_urdf(dir.write("robot/r.urdf", urdf));
    EXPECT_FALSE(report.available);
    EXPECT_EQ(report.engine, "mujoco");
    EXPECT_EQ(report.error, error);
    EXPECT_TRUE(report.results.empty());
  }
  // A package reference is found below the ancestor folder of that name.
  std::filesystem::create_directories(dir.path() / "robot/meshes");
  mesh::export_stl(test_support::box_mesh(mesh::Vec3::Constant(0.05)), dir.path() / "robot/meshes/hand.stl");
  const std::string urdf = arm_urdf(link("hand", inertial() + mesh("package://robot/meshes/hand.stl")),
                                    joint("wrist", "revolute", "forearm", "hand", "0.3 0 0"));
  const SimReport found = simulate_urdf(dir.write("robot/urdf/r.urdf", urdf));
  EXPECT_TRUE(found.available) << found.error;
}

// The screen reads its meshes at once, yet tells of the first bad one in the
// file: a mesh that cannot be read before one that is missing, and the other
// way round, each as the screen of that mesh alone tells it.
TEST(Simulate, OfTwoBadMeshesTheScreenTellsTheFirst) {
  TempDir dir;
  dir.write("broken.stl", "solid x\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 nan\n");
  dir.write("torn.stl", "solid y\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 inf\n");
  mesh::export_stl(test_support::box_mesh(mesh::Vec3::Constant(0.05)), dir.path() / "good.stl");
  const auto error_of = [&](const std::vector<std::string>& files) {
    std::string body = inertial();
    for (const std::string& file : files) body += mesh(file);
    const SimReport report = simulate_urdf(
        dir.write("r.urdf", arm_urdf(link("hand", body), joint("wrist", "revolute", "forearm", "hand", "0.3 0 0"))));
    EXPECT_FALSE(report.available);
    return report.error;
  };
  const std::string broken = error_of({"broken.stl"});
  const std::string torn = error_of({"torn.stl"});
  const std::string missing = error_of({"missing.stl"});
  ASSERT_EQ(std::set<std::string>({broken, torn, missing}).size(), 3u);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"good.stl", "broken.stl", "missing.stl"}, broken},
      {{"good.stl", "missing.stl", "broken.stl"}, missing},
      {{"broken.stl", "good.stl", "broken.stl"}, broken},
      {{"good.stl", "torn.stl", "broken.stl"}, torn},
      {{"good.stl", "broken.stl", "torn.stl"}, broken},
  };
  for (const auto& [files, error] : cases) {
    SCOPED_TRACE(files[0] + ", " + files[1] + ", " + files[2]);
    EXPECT_EQ(error_of(files), error);
  }
}

TEST(Simulate, WithoutTheWorkerTheScreenIsSkipped) {
  const ScopedEnv missing("VANTOREL_PHYSICS_WORKER", "/nonexistent/vantorel-physics-worker");
  EXPECT_FALSE(simulate_available());
  const SimReport report = simulate_urdf("/nonexistent/r.urdf");
  EXPECT_EQ(report, (SimReport{.available = false, .engine = "mujoco-missing"}));
}

// A stand-in worker: it notes its pid, then crashes, hangs or answers with a
// fatal MuJoCo error as the file "mode" beside it says.
constexpr const char* kStubWorker = R"(here = os.path.dirname(os.path.abspath(sys.argv[0]))
with open(os.path.join(here, 'pids'), 'a') as f: f.write('%d\n' % os.getpid())
while True:
    read_request()
    mode = open(os.path.join(here, 'mode')).read().strip()
    if mode == 'segfault': os.kill(os.getpid(), signal.SIGSEGV)
    if mode == 'hang': time.sleep(60)
    # {"error": "MuJoCo failed: out of memory", "retire": true} as CBOR
    text = b'MuJoCo failed: out of memory'
    answer(b'\xa2' + b'\x65error' + bytes([0x78, len(text)]) + text + b'\x66retire' + b'\xf5')
)";

TEST(Simulate, AWorkerThatFailsLeavesTheCallerWithAnUnavailableScreen) {
  TempDir dir;
  const std::filesystem::path program = test_support::write_stub_worker(dir, "stub/worker", kStubWorker);
  const std::filesystem::path urdf = dir.write("r.urdf", arm_urdf());
  const ScopedEnv use("VANTOREL_PHYSICS_WORKER", program.string());
  const ScopedEnv quick("VANTOREL_PHYSICS_TIMEOUT_S", "1");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"segfault", "physics worker crashed: signal 11"},
      {"hang", "physics worker timed out after 1 s"},
      {"fatal", "MuJoCo failed: out of memory"},
      {"fatal", "MuJoCo failed: out of memory"},
  };
  for (const auto& [mode, error] : cases) {
    SCOPED_TRACE(mode);
    dir.write("stub/mode", mode);
    const SimReport report = simulate_urdf(urdf);
    EXPECT_EQ(report, (SimReport{.available = false, .engine = "mujoco", .error = error}));
  }
  // No failed worker was asked twice: four requests, four workers.
  std::ifstream pids(dir.path() / "stub/pids");
  std::set<std::string> seen;
  for (std::string line; std::getline(pids, line);) seen.insert(line);
  EXPECT_EQ(seen.size(), 4u);
}

// A worker run by a wrapper script that does not exec it has the shell for
// its parent, not its caller: it ends at once, and the screen says that,
// not a bare exit of the worker that reads as if it had finished.
TEST(Simulate, AWorkerBehindAWrapperSaysItWasNotTheCallersChild) {
  TempDir dir;
  const std::filesystem::path worker = physics_worker_path();
  if (!std::filesystem::exists(worker)) GTEST_SKIP() << "no physics worker at " << worker;
  const std::filesystem::path wrapper = dir.write("wrap.sh", "#!/bin/sh\n'" + worker.string() + "' \"$@\"\n");
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  const std::filesystem::path urdf = dir.write("r.urdf", arm_urdf());
  const ScopedEnv use("VANTOREL_PHYSICS_WORKER", wrapper.string());
  const SimReport report = simulate_urdf(urdf);
  EXPECT_FALSE(report.available);
  EXPECT_EQ(report.error,
            "physics worker ended at start-up: it was not started as this process's own child (a program that runs "
            "it without exec, such as a wrapper script, stands between them), so it could not tell whether its "
            "caller was still there");
}

TEST(Simulate, MuJoCoWritesNoLogFile) {
  TempDir dir;
  // 40 spheres against 40 overflow the first contact buffer: MuJoCo warns.
  std::string a = inertial();
  std::string b = inertial();
  for (int i = 0; i < 40; ++i) {
    a += sphere(0.05, std::to_string(0.001 * i) + " 0 0");
    b += sphere(0.05, std::to_string(0.001 * i) + " 0.02 0");
  }
  const std::filesystem::path urdf = dir.write(
      "r.urdf", robot(link("base") + link("a", a) + link("b", b) + joint("j_a", "revolute", "base", "a") +
                      joint("j_b", "fixed", "base", "b")));
  const test_support::ScopedCwd cwd(dir.path());
  // A limit of its own starts a fresh worker here, in this working folder.
  const ScopedEnv fresh("VANTOREL_PHYSICS_MEMORY_MB", "4097");
  const SimReport report = simulate_urdf(urdf);
  ASSERT_TRUE(report.available) << report.error;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "MUJOCO_LOG.TXT"));
}

}  // namespace
}  // namespace vantorel::validate
