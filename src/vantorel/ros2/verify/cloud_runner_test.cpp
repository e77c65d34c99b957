/*
 * Drives the container gate runner against a fake docker found through PATH, so the commands it
 * would issue can be compared as text without a daemon or an image. The fixture lays out a small
 * repository, a colcon workspace with stale build folders and a private TMPDIR in one temporary
 * folder. FAKE_* environment variables, set for a scope, choose how the fake answers, and its log
 * of commands is read back to check content, order and number. The last two tests need no fixture:
 * they look at the checkout's own Dockerfiles and at how long output is cut.
 */
#include "vantorel/ros2/verify/cloud_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support/fake_docker.h"
#include "test_support/test_support.h"
#include "vantorel/util/files.h"

namespace vantorel::ros2::verify {
namespace {

namespace fs = std::filesystem;


// GoogleTest builds a new fixture for each test, so the folders, the log and the environment start
// fresh and no test sees the commands of another.
class DockerRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    // The files below are what the runner's checks look for: a package.xml under src/ makes ws a
    // colcon workspace, and the one Dockerfile makes humble known while rolling stays unknown. The
    // old.txt files show whether the build and install folders were deleted.
    test_support::write_fake_docker(tmp.path() / "bin");
    tmp.write("repo/docker/ros2-gate-runner/Dockerfile.humble", "FROM scratch\n");
    tmp.write("ws/src/rover_description/package.xml", "<package/>");
    tmp.write("ws/build/old.txt", "x");
    tmp.write("ws/install/old.txt", "x");
    // Must exist before a test ends with temp_folders_left(), because fs::is_empty throws on a
    // path that is not there.
    fs::create_directories(tmp.path() / "tmp");
  }
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    // A missing log means that no command was logged, which the refusal tests rely on; it is an
    // empty list and not an error.
    if (!fs::exists(tmp.path() / "docker.log")) return lines;
    const std::string text = util::read_text_file(tmp.path() / "docker.log");
    // Takes lines that end in a newline; text after the last newline would be dropped.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }
  // The tag prefix and the time limit keep their defaults, which is why the expected tags read
  // vantorel-ros2-gate:humble.
  DockerGateRunner runner() const { return DockerGateRunner{.dockerfile_dir = tmp.path() / "repo/docker/ros2-gate-runner"}; }
  bool temp_folders_left() const { return !fs::is_empty(tmp.path() / "tmp"); }

  // Declared ahead of the ScopedEnv members because their initialisers call tmp.path(), and
  // members are built in declaration order.
  test_support::TempDir tmp;
  // Replaces PATH instead of extending it, so a docker installed on the host is not found by name.
  test_support::ScopedEnv path{"PATH", (tmp.path() / "bin").string()};
  test_support::ScopedEnv tmpdir{"TMPDIR", (tmp.path() / "tmp").string()};
  test_support::ScopedEnv log_file{"FAKE_DOCKER_LOG", (tmp.path() / "docker.log").string()};
  // The distribution is left at the plan's default; the humble tags in the logs come from it when
  // a test passes no distro or an empty one.
  schema::StackPlan plan{.robot_name = "rover"};
};

TEST_F(DockerRunner, RunsTheContainerOnTheWorkspaceAndReturnsItsVerdict) {
  test_support::ScopedEnv run("FAKE_RUN", "verdict");
  const auto verdict = runner().run_gate_in_container(tmp.path() / "ws", plan, "");
  // Written by the container, returned whatever docker's exit status.
  EXPECT_EQ(verdict.robot_name, "inside");
  EXPECT_TRUE(verdict.passed());
  const auto lines = log();
  // Two commands mean that the inspect succeeded and no build came between it and the run.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "image inspect vantorel-ros2-gate:humble");
  // The mount is expected with links resolved, so the test must resolve its path too, or it would
  // fail where the temporary folder is reached through a link.
  const std::string ws = fs::canonical(tmp.path() / "ws").string();
  const std::string prefix = "run --rm --name vantorel-gate-";
  ASSERT_EQ(lines[1].rfind(prefix, 0), 0u) << lines[1];
  // The container name ends in a part that differs per run, so the text is compared from the first
  // space after that name.
  const std::string rest = lines[1].substr(lines[1].find(' ', prefix.size()));
  // Everything between the name and the workspace mount is compared exactly, so an option added
  // there fails the test.
  EXPECT_EQ(rest.substr(0, rest.find(" -v " + ws)),
            " -e GATE_UID=" + std::to_string(::getuid()) + " -e GATE_GID=" + std::to_string(::getgid()) +
                " -e HOME=/tmp --shm-size 1g");
  EXPECT_NE(rest.find(" -v " + ws + ":/workspace -v "), std::string::npos);
  EXPECT_NE(rest.find("/plan.json:ro -v "), std::string::npos);
  EXPECT_NE(rest.find(":/out vantorel-ros2-gate:humble /workspace /plan.json /out/verdict.json"), std::string::npos);
  EXPECT_EQ(rest.find("NET_ADMIN"), std::string::npos);
  // The old build output is gone, the sources stay, no temporary folder is left.
  EXPECT_FALSE(fs::exists(tmp.path() / "ws/build"));
  EXPECT_FALSE(fs::exists(tmp.path() / "ws/install"));
  EXPECT_TRUE(fs::exists(tmp.path() / "ws/src/rover_description/package.xml"));
  EXPECT_FALSE(temp_folders_left());
}

TEST_F(DockerRunner, ImagesAreBuiltOnlyWhenMissingOrAskedFor) {
  {
    test_support::ScopedEnv missing("FAKE_INSPECT_RC", "1");
    EXPECT_EQ(runner().ensure_image("humble"), "vantorel-ros2-gate:humble");
  }
  // The image counts as present again here, but a rebuild skips the inspect: the log below holds
  // one inspect and two builds, not two of each.
  EXPECT_EQ(runner().ensure_image("humble", /*rebuild=*/true), "vantorel-ros2-gate:humble");
  // The build context is the repository root, two levels above the Dockerfile folder.
  const std::string context = (tmp.path() / "repo").string();
  const std::string dockerfile = (tmp.path() / "repo/docker/ros2-gate-runner/Dockerfile.humble").string();
  EXPECT_EQ(log(), (std::vector<std::string>{"image inspect vantorel-ros2-gate:humble",
                                             "build -f " + dockerfile + " -t vantorel-ros2-gate:humble " + context,
                                             "build -f " + dockerfile + " -t vantorel-ros2-gate:humble " + context}));

  // A failed build names its tag and the last 2000 characters of its errors.
  test_support::ScopedEnv failing("FAKE_BUILD_RC", "1");
  // 500 + 2000 = 2500 characters, so the 2000-character tail drops exactly the leading 'a' part.
  test_support::ScopedEnv said("FAKE_BUILD_ERR", std::string(500, 'a') + std::string(2000, 'b'));
  try {
    runner().ensure_image("humble", true);
    ADD_FAILURE() << "a failed build must throw";
  } catch (const DockerRunnerError& e) {
    EXPECT_EQ(std::string(e.what()), "docker build failed for vantorel-ros2-gate:humble: " + std::string(2000, 'b'));
    EXPECT_STREQ(e.code(), "docker_runner_unavailable");
    EXPECT_EQ(e.http_status(), 503);
  }
}

TEST_F(DockerRunner, RefusalsComeBeforeAnythingIsTouched) {
  // No Dockerfile for the distro: no docker command, the workspace as it was.
  try {
    runner().run_gate_in_container(tmp.path() / "ws", plan, "rolling");
    ADD_FAILURE() << "a missing Dockerfile must throw";
  } catch (const DockerRunnerError& e) {
    EXPECT_EQ(std::string(e.what()), "no Dockerfile for distro='rolling' at " +
                                         (tmp.path() / "repo/docker/ros2-gate-runner/Dockerfile.rolling").string());
  }
  // A folder that is no colcon workspace keeps its build folders.
  tmp.write("notws/build/keep.txt", "mine");
  // No distro is passed, so the plan's humble applies, whose Dockerfile exists; the refusal can
  // thus be put down to the folder.
  EXPECT_THROW(runner().run_gate_in_container(tmp.path() / "notws", plan), DockerRunnerError);
  EXPECT_TRUE(fs::exists(tmp.path() / "notws/build/keep.txt"));
  EXPECT_TRUE(fs::exists(tmp.path() / "ws/build/old.txt"));
  // Not even an image inspect was logged, so both refusals came before the first docker command.
  EXPECT_TRUE(log().empty());
}

TEST_F(DockerRunner, AContainerThatWritesNoVerdictFailsTheStaticStage) {
  // Exit status 0 without a verdict file must fail just like a docker error; the status and the
  // error text are reported but do not decide.
  const struct {
    const char* rc;
    const char* err;
    std::string message;
  } cases[] = {{"0", "", "docker run produced no verdict (exit 0): "},
               {"125", "Unable to find image", "docker run produced no verdict (exit 125): Unable to find image"}};
  for (const auto& c : cases) {
    test_support::ScopedEnv rc("FAKE_RUN_RC", c.rc);
    test_support::ScopedEnv err("FAKE_RUN_ERR", c.err);
    const auto verdict = runner().run_gate_in_container(tmp.path() / "ws", plan);
    ASSERT_EQ(verdict.checks.size(), 1u);
    // With no verdict from the container the report is made on the host, so it carries the plan's
    // robot name.
    EXPECT_EQ(verdict.robot_name, "rover");
    EXPECT_FALSE(verdict.passed());
    EXPECT_EQ(verdict.blocker(), "blocked at 'static' (missing dep/plugin): " + c.message);
  }
  EXPECT_FALSE(temp_folders_left());
}

// What the container leaves is outside input: a verdict that is a link to
// a host file is no verdict, and a folder docker would split at ":" is
// refused before anything runs.
TEST_F(DockerRunner, TheContainersOutputAndOddPathsAreDistrusted) {
  // Holds a passing verdict for another robot, so following the link would turn both expectations
  // below around.
  const fs::path secret = tmp.write("secret.json", R"({"robot_name": "host", "checks": [{"stage": "static", "passed": true}]})");
  {
    test_support::ScopedEnv run("FAKE_RUN", "link");
    test_support::ScopedEnv target("FAKE_LINK_TARGET", secret.string());
    const auto verdict = runner().run_gate_in_container(tmp.path() / "ws", plan);
    EXPECT_EQ(verdict.robot_name, "rover");
    EXPECT_FALSE(verdict.passed());
  }
  tmp.write("odd:ws/src/p/package.xml", "<package/>");
  // The linked run above has already logged commands, so the count must stay the same rather than
  // be zero.
  const auto before = log().size();
  EXPECT_THROW(runner().run_gate_in_container(tmp.path() / "odd:ws", plan), DockerRunnerError);
  EXPECT_EQ(log().size(), before);
}

TEST_F(DockerRunner, ATimedOutRunRemovesItsContainer) {
  test_support::ScopedEnv run("FAKE_RUN", "sleep");
  DockerGateRunner quick = runner();
  quick.run_timeout_s = 1.0;
  EXPECT_THROW(quick.run_gate_in_container(tmp.path() / "ws", plan), DockerTimeoutError);
  const auto lines = log();
  ASSERT_EQ(lines.size(), 3u);
  // "run --rm --name " is 16 characters long, so the position of " -e" minus 16 is the length of
  // the name.
  const std::string name = lines[1].substr(std::string("run --rm --name ").size(), lines[1].find(" -e") - 16);
  EXPECT_EQ(lines[2], "rm -f " + name);
  EXPECT_FALSE(temp_folders_left());
}

TEST_F(DockerRunner, AvailableOnlyWhenDockerAnswers) {
  EXPECT_TRUE(runner().available());
  {
    test_support::ScopedEnv down("FAKE_INFO_RC", "1");
    EXPECT_FALSE(runner().available());
  }
  // This folder is empty, so docker cannot be started at all; that has to give false and not an
  // exception.
  test_support::ScopedEnv none("PATH", (tmp.path() / "tmp").string());
  EXPECT_FALSE(runner().available());
}

// The images of the two supported distributions can be built from this
// checkout: their Dockerfiles and the entry point they name are there.
TEST(DockerImages, EachSupportedDistroHasItsDockerfile) {
  for (const char* distro : {"humble", "jazzy"}) {
    const std::string text = util::read_text_file(default_dockerfile_dir() / ("Dockerfile." + std::string(distro)));
    EXPECT_NE(text.find("ros-" + std::string(distro) + "-ros-gz"), std::string::npos) << distro;
    EXPECT_NE(text.find("--target vantorel-gate-entry"), std::string::npos) << distro;
    EXPECT_NE(text.find("ENTRYPOINT [\"/opt/vantorel/src/docker/ros2-gate-runner/entrypoint.sh\"]"), std::string::npos);
  }
  const auto entry = default_dockerfile_dir() / "entrypoint.sh";
  // The exec form of ENTRYPOINT starts the script directly, without a shell, so the script needs
  // its executable bit.
  EXPECT_NE(fs::status(entry).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST(DockerOutputTail, KeepsTheLastCharactersWhole) {
  EXPECT_EQ(output_tail("short"), "short");
  const std::string accents = std::string(10, 'x') + [] {
    std::string s;
    // Each step adds one character of two bytes. The text is 2010 characters or 4010 bytes, and
    // its last 2000 characters are 4000 bytes; a limit counted in bytes would keep half of them.
    for (int i = 0; i < 2000; ++i) s += "\xc3\xa9";
    return s;
  }();
  EXPECT_EQ(output_tail(accents).size(), 4000u);
}

}  // namespace
}  // namespace vantorel::ros2::verify
