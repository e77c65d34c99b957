// The doctor and import commands: their lines and exit statuses over a
// scripted doctor, and one real import whose MJCF MuJoCo loads and whose
// Drake directives yaml-cpp reads.

#include "vantorel/cli/doctor_commands.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <stdexcept>

#include "test_support/meshes.h"
#include "test_support/export_checks.h"
#include "test_support/mujoco_check.h"
#include "test_support/test_support.h"
#include "vantorel/cli/cli_run_test.h"
#include "vantorel/cli/parser.h"
#include "vantorel/export/sim/mjcf.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/child_process.h"
#include "vantorel/util/files.h"
#include "vantorel/validate/simulate.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
namespace doctor = ros2::doctor;

using testing_cli::parsed;

// What one command run left behind: its exit status and the full text of both streams, kept apart
// so a test can tell report lines from error lines.
struct Outcome {
  int status;
  std::string out, err;
};

// A doctor that hands back `report` (or throws when `raise`), recording the
// options it was given.
struct Scripted {
  // Tests rewrite these fields between runs. The lambdas in services() read them at call time, so
  // a change takes effect on the next run without building a new double.
  doctor::DoctorReport report{.source = "r.urdf"};
  bool raise = false;
  bool mjcf = true;
  bool mjcf_fails = false;
  bool drake_fails = false;
  // One entry per service call, in call order across the doctor and both exporters. It grows over
  // successive runs, so a test that counts entries must clear it or start with a fresh object.
  std::vector<std::string> calls;
  doctor::DoctorOptions seen;

  // The lambdas hold `this`, so the returned services must not outlive this object. They fill
  // DoctorCommandServices by position, so their order has to follow the member order of that
  // struct: doctor, availability, MJCF, Drake.
  DoctorCommandServices services() {
    return {[this](const fs::path& urdf, const fs::path& out, const doctor::DoctorOptions& options) {
              // Recorded before the possible throw, as in the exporters below, so a call that
              // fails still shows up in `calls`.
              calls.push_back("doctor " + urdf.string() + " -> " + out.string());
              // Overwrites the options of the previous run as a whole, so the checks on `seen`
              // speak only of the latest run.
              seen = options;
              if (raise) throw std::runtime_error("disk full");
              return report;
            },
            [this] { return mjcf; },
            [this](const fs::path& urdf, const fs::path& mjcf_path) {
              calls.push_back("mjcf " + urdf.string() + " -> " + mjcf_path.string());
              if (mjcf_fails) throw std::runtime_error("mesh 'a.stl' not found");
              return mjcf_path;
            },
            [this](const fs::path& urdf, const fs::path& dmd, const std::string& name) {
              calls.push_back("drake " + urdf.string() + " -> " + dmd.string() + " as " + name);
              if (drake_fails) throw std::runtime_error("read-only folder");
              return dmd;
            }};
  }
};

// Runs the command named by argv[0] through the real argument parser, against the scripted
// services. Anything other than "doctor" goes to the import command, so a misspelt name in a test
// would not be noticed here.
Outcome run(const std::vector<std::string>& argv, Scripted& scripted) {
  std::ostringstream out, err;
  const Args args = parsed(argv);
  const int status = argv[0] == "doctor" ? run_doctor_command(args, scripted.services(), out, err)
                                         : run_import_command(args, scripted.services(), out, err);
  return {status, out.str(), err.str()};
}

// A report with one fault repaired and one left open. The open one, the duplicate joint, is last
// in both `findings` and `repairs`; tests turn this into an ok report by popping the back of each,
// so new entries must not go behind it.
doctor::DoctorReport repaired() {
  doctor::DoctorReport r{.source = "r.urdf", .robot_name = "r"};
  // The second finding carries no joint name, which the report prints as "None", while its repair
  // below carries the literal "<unnamed>". The two lines for the same fault therefore show
  // different names.
  r.findings = {{"error", "structural", "inverted_limit", "j1", "joint 'j1' has lower (1.0) > upper (-1.0)"},
                {"warning", "structural", "duplicate_joint", std::nullopt, "duplicate joint name 'None'"}};
  r.repairs = {{"j1", "fix_inverted_limit", true, "swapped lower/upper (1.0, -1.0)"},
               {"<unnamed>", "proposed:duplicate_joint", false, "duplicate joint name 'None'"}};
  r.fixed_urdf_path = fs::path("out") / "r.fixed.urdf";
  r.sim_check = Json{{"available", false}, {"engine", "skipped-unsafe-structure"}, {"error", "skipped"}};
  return r;
}

TEST(DoctorCommand, LinesAndExitStatuses) {
  Scripted s;
  s.report = repaired();
  const std::string lines =
      "    [error] structural/inverted_limit (j1): joint 'j1' has lower (1.0) > upper (-1.0)\n"
      "    [warning] structural/duplicate_joint (None): duplicate joint name 'None'\n"
      "    [applied] fix_inverted_limit (j1): swapped lower/upper (1.0, -1.0)\n"
      "    [proposed] proposed:duplicate_joint (<unnamed>): duplicate joint name 'None'\n";
  // The mesh folders are given as b, then a, so that a sorted list would fail the check on the
  // search paths below: their order on the command line must survive. No output folder is given,
  // which makes "out" the expected default.
  Outcome o = run({"doctor", "r.urdf", "--mesh-dir", "b", "--mesh-dir", "a", "--sim", "classic", "--distro", "jazzy"}, s);
  // A duplicate joint is left to a person, so the report is not ok and the
  // file is not called fixed.
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.out, "[ERROR] URDF written with faults no repair resolved (see below), not fixed: out/r.fixed.urdf\n"
                   "  2 finding(s) (1 error, 1 warning) -- 1 repair(s) applied, 1 proposed for human review\n" +
                       lines + "  sim check: skipped-unsafe-structure available=False (skipped)\n");
  EXPECT_EQ(s.seen.mesh_search_paths, (std::vector<fs::path>{"b", "a"}));
  EXPECT_EQ(s.seen.sim, "classic");
  EXPECT_EQ(s.seen.distro, "jazzy");
  EXPECT_TRUE(s.seen.run_sim_check);
  EXPECT_EQ(s.calls, (std::vector<std::string>{"doctor r.urdf -> out"}));

  // With the duplicate joint gone, what remains is an error whose repair was applied. The status
  // then drops from 3 to 0 although the findings still list an error, so the verdict depends on
  // what is left unresolved and not on the error count.
  s.report.findings.pop_back();
  s.report.repairs.pop_back();
  s.report.sim_check.reset();
  // The scripted doctor does not act on its options, so the missing screen line comes from the
  // reset above. The flag itself is checked through `seen.run_sim_check`.
  o = run({"doctor", "r.urdf", "--no-sim-check", "-o", "there"}, s);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.rfind("[OK] fixed URDF: ", 0), 0u) << o.out;
  EXPECT_EQ(o.out.find("sim check"), std::string::npos);
  EXPECT_FALSE(s.seen.run_sim_check);
  // The first run passed two folders; an empty list here shows that nothing is carried over from
  // it.
  EXPECT_TRUE(s.seen.mesh_search_paths.empty());

  // MuJoCo ran and would not take the file: that is what the line says,
  // not that MuJoCo is missing.
  s.report.sim_check = Json{{"available", false},
                            {"engine", "mujoco"},
                            {"error", "MuJoCo: Error: mass and inertia of moving bodies must be larger than mjMINVAL"}};
  // The error text starts with "MuJoCo: " but the printed line does not repeat that prefix, since
  // the line already names MuJoCo. The rest of the message must come through unchanged.
  o = run({"doctor", "r.urdf"}, s);
  EXPECT_NE(o.out.find("\n  sim check: MuJoCo refused the file: Error: mass and inertia of moving bodies must be larger "
                       "than mjMINVAL\n"),
            std::string::npos)
      << o.out;
  // Without an "error" entry the line ends right after available=False, with no empty parentheses
  // behind it.
  s.report.sim_check = Json{{"available", false}, {"engine", "mujoco-missing"}};
  EXPECT_NE(run({"doctor", "r.urdf"}, s).out.find("\n  sim check: mujoco-missing available=False\n"), std::string::npos);
  // The joints the screen failed are named under its line, the ones that
  // passed are not; the verdict is the audit's alone.
  s.report.sim_check = Json{{"available", true},
                            {"engine", "mujoco"},
                            {"results", Json::array({Json{{"joint_name", "j1"}, {"kind", "revolute"}, {"passed", true}},
                                                     Json{{"joint_name", "j2"},
                                                          {"kind", "prismatic"},
                                                          {"passed", false},
                                                          {"reason", "no-motion: joint produces no child movement"}}})}};
  // One of the two results has passed=false, hence "1 of 2 joint(s) failed" and a single [sim]
  // line for j2. The status stays 0 because a failed screen does not change the verdict.
  o = run({"doctor", "r.urdf"}, s);
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.out.ends_with("\n  sim check: mujoco available=True, 1 of 2 joint(s) failed\n"
                              "    [sim] j2 (prismatic): no-motion: joint produces no child movement\n"))
      << o.out;

  // Assigning a whole new report drops the findings, repairs and screen of the earlier steps. With
  // `xacro_error` set the command must print its reason on the error stream and nothing on the
  // output stream.
  s.report = {.source = "r.urdf", .xacro_error = "URDF does not parse: no element found: line 1, column 0"};
  o = run({"doctor", "r.urdf"}, s);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "error: URDF does not parse: no element found: line 1, column 0\n");

  // The report still holds the input error from the step above, but the throw comes before it is
  // returned. The status is therefore 1, not 2.
  s.raise = true;
  o = run({"doctor", "r.urdf"}, s);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "error: doctor failed: disk full\n");
}

TEST(ImportCommand, FormatsSkipsAndExitStatuses) {
  struct Case {
    std::string what;
    std::vector<std::string> argv;
    bool mjcf, mjcf_fails, drake_fails;
    std::string tail;  // after the finding and repair lines
    // A reason found before export why MuJoCo cannot take the file. When set, the MJCF export is
    // skipped with this text even though MuJoCo is available.
    std::optional<std::string> mujoco_refusal = std::nullopt;
  };
  const std::string sim = "  sim check: mujoco available=True\n";
  // Each tail fixes both the skip lines and their place: skips come first, then the list of
  // formats written, then the screen line. A skipped format disappears from the list, while the
  // fixed URDF stays in it even when both exporters fail.
  const std::vector<Case> cases = {
      {"both formats", {"import", "r.urdf"}, true, false, false,
       "  formats: urdf (r.fixed.urdf), mjcf (r.mjcf.xml), drake (r.dmd.yaml)\n" + sim},
      {"no MuJoCo", {"import", "r.urdf"}, false, false, false,
       "  mjcf:  skipped (install 'mujoco' to enable MJCF export)\n  formats: urdf (r.fixed.urdf), drake (r.dmd.yaml)\n" +
           sim},
      {"MuJoCo refuses", {"import", "r.urdf"}, true, true, true,
       "  mjcf:  skipped (mesh 'a.stl' not found)\n  drake: skipped (read-only folder)\n  formats: urdf (r.fixed.urdf)\n" +
           sim},
      {"no formats, no screen", {"import", "r.urdf", "--no-formats", "--no-sim-check"}, true, false, false,
       "  formats: urdf (r.fixed.urdf)\n"},
      {"too big for MuJoCo", {"import", "r.urdf"}, true, false, false,
       "  mjcf:  skipped (its links nest 97 deep)\n  formats: urdf (r.fixed.urdf), drake (r.dmd.yaml)\n" + sim,
       "its links nest 97 deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scripted s;
    s.report = repaired();
    // Removing the open fault makes the report ok, so every case below expects status 0: a skipped
    // or failed export does not turn an import into a failure.
    s.report.findings.pop_back();
    s.report.repairs.pop_back();
    s.report.sim_check = Json{{"available", true}, {"engine", "mujoco"}, {"error", ""}, {"results", Json::array()}};
    // Only the --no-sim-check case has more than two arguments. The scripted doctor would return a
    // screen regardless of that flag, so it is dropped by hand to match.
    if (c.argv.size() > 2) s.report.sim_check.reset();
    s.mjcf = c.mjcf;
    s.mjcf_fails = c.mjcf_fails;
    s.drake_fails = c.drake_fails;
    s.report.mujoco_refusal = c.mujoco_refusal;
    const Outcome o = run(c.argv, s);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "[OK] Imported 'r.urdf'\n"
                     "  doctor: 1 finding(s) (1 error, 0 warning) -- 1 repair(s) applied, 0 proposed for human review\n"
                     "  fixed URDF: out/r.fixed.urdf\n"
                     "    [error] structural/inverted_limit (j1): joint 'j1' has lower (1.0) > upper (-1.0)\n"
                     "    [applied] fix_inverted_limit (j1): swapped lower/upper (1.0, -1.0)\n" +
                         c.tail);
    // Limits the check to cases where both exporters are asked, since otherwise calls[1] and
    // calls[2] would be other entries or not exist. Entry 0 is the doctor. The case with two
    // failing exporters passes too, because calls are logged before they throw. Both exporters
    // must be given the fixed file, not the source.
    if (c.argv.size() == 2 && c.mjcf && !c.mujoco_refusal) {
      EXPECT_EQ(s.calls[1], "mjcf out/r.fixed.urdf -> out/r.mjcf.xml");
      EXPECT_EQ(s.calls[2], "drake out/r.fixed.urdf -> out/r.dmd.yaml as r");
    }
  }
  // A document that holds no URDF robot gets neither an MJCF nor Drake
  // directives made from it, MuJoCo or not, and each skip says why.
  for (const char* code : {"not_a_robot", "no_links"}) {
    // Without MuJoCo the MJCF line must still give the finding's message, not the hint to install
    // MuJoCo: the missing robot takes precedence over the missing engine.
    for (const bool mjcf : {true, false}) {
      SCOPED_TRACE(std::string(code) + (mjcf ? " with MuJoCo" : " without MuJoCo"));
      Scripted s;
      s.report = {.source = "r.urdf", .robot_name = "r"};
      // The message of this finding is what both skip lines must quote. It is an error with no
      // repair, so the import ends with 3.
      s.report.findings = {{"error", "structural", code, "<robot>", "no robot here"}};
      s.report.fixed_urdf_path = fs::path("out") / "r.fixed.urdf";
      s.mjcf = mjcf;
      const Outcome o = run({"import", "r.urdf", "--no-sim-check"}, s);
      EXPECT_EQ(o.status, 3);
      EXPECT_TRUE(o.out.ends_with("  mjcf:  skipped (no robot here)\n"
                                  "  drake: skipped (no robot here)\n  formats: urdf (r.fixed.urdf)\n"))
          << o.out;
      // The doctor is the only call logged, so neither exporter was tried; the skips do not come
      // from an exporter that failed.
      EXPECT_EQ(s.calls, std::vector<std::string>{"doctor r.urdf -> out"});
    }
  }
  Scripted s;
  s.report = repaired();
  // The duplicate joint is kept here, so the import reports [FAIL] and 3 while still naming the
  // file it imported.
  const Outcome refused = run({"import", "r.urdf", "--no-formats"}, s);
  EXPECT_EQ(refused.status, 3);
  EXPECT_TRUE(refused.out.starts_with("[FAIL] Imported 'r.urdf' (the fixed URDF is not usable as it stands")) << refused.out;
  // The run above left its doctor call in the log; without clearing it the count of one below
  // would be two.
  s.calls.clear();
  s.report = {.source = "gone.urdf", .xacro_error = "could not read gone.urdf: [Errno 2] No such file or directory"};
  const Outcome o = run({"import", "gone.urdf"}, s);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(s.calls.size(), 1u);  // no exporter was asked
  // Import reports a throwing doctor under its own name, "import failed", where the doctor command
  // says "doctor failed".
  s.raise = true;
  EXPECT_EQ(run({"import", "gone.urdf"}, s).err, "error: import failed: disk full\n");
}

// The real thing: an arm with a mesh link imported end to end.
TEST(ImportCommand, TheExportsOfARealImportLoad) {
  if (!exporters::mjcf_available()) GTEST_SKIP() << "the physics worker is not built";
  test_support::TempDir tmp;
  fs::create_directories(tmp.path() / "arm/meshes");
  mesh::export_stl(test_support::box_mesh({0.1, 0.1, 0.4}, {0, 0, 0.2}), tmp.path() / "arm/meshes/upper.stl");
  // The mesh is named by package URI and no --mesh-dir is passed, so the package folder `arm` has
  // to be found from the place of the URDF inside it. The upper link has neither inertial nor
  // collision, and the import must still end with 0.
  const fs::path urdf = tmp.write(
      "arm/urdf/arm.urdf",
      "<robot name='arm'><link name='base'><collision><geometry><box size='0.2 0.2 0.1'/></geometry></collision>"
      "<inertial><mass value='2'/><inertia ixx='0.01' ixy='0' ixz='0' iyy='0.01' iyz='0' izz='0.01'/></inertial></link>"
      "<link name='upper'><visual><geometry><mesh filename='package://arm/meshes/upper.stl'/></geometry></visual></link>"
      "<joint name='shoulder' type='revolute'><parent link='base'/><child link='upper'/><origin xyz='0 0 0.05'/>"
      "<axis xyz='0 1 0'/><limit lower='-1' upper='1' effort='5' velocity='1'/></joint></robot>");
  const fs::path out = tmp.path() / "out";
  std::ostringstream sout, serr;
  const int status = run_import_command(parsed({"import", urdf.string(), "-o", out.string()}),
                                        default_doctor_command_services(), sout, serr);
  EXPECT_EQ(status, 0) << sout.str() << serr.str();
  EXPECT_NE(sout.str().find("  formats: urdf (arm.fixed.urdf), mjcf (arm.mjcf.xml), drake (arm.dmd.yaml)\n"),
            std::string::npos)
      << sout.str();
  // The helpers return lists of differences; comparing with an empty list makes a failure print
  // every mismatch rather than a bare false.
  EXPECT_EQ(test_support::mjcf_mismatches(out / "arm.mjcf.xml", out / "arm.fixed.urdf"), std::vector<std::string>{});
  EXPECT_EQ(test_support::drake_mismatches(out / "arm.dmd.yaml", "arm"), std::vector<std::string>{});
}

// A double pendulum whose joints their limits hold at 0..0 loads and is
// used as it is: the program says so on standard error, while its report,
// verdict and status stay the audit's.
TEST(DoctorCommand, TheProgramSaysAJointThatCannotMove) {
  test_support::TempDir tmp;
  // All three links share this valid inertia and collision box, so the zero-width limits are the
  // one thing the test means to be remarked on.
  const std::string body = "<inertial><mass value='1'/><inertia ixx='0.01' ixy='0' ixz='0' iyy='0.01' iyz='0' "
                           "izz='0.01'/></inertial><collision><geometry><box size='0.1 0.1 0.1'/></geometry>"
                           "</collision>";
  std::string urdf = "<robot name='pendulum'>";
  for (const char* link : {"base", "upper", "lower"}) urdf += "<link name='" + std::string(link) + "'>" + body + "</link>";
  // The first element spells out its array type so that the braced second one can convert to it.
  for (const auto& [joint, parent, child] : {std::array<const char*, 3>{"j1", "base", "upper"}, {"j2", "upper", "lower"}}) {
    urdf += "<joint name='" + std::string(joint) + "' type='revolute'><parent link='" + parent + "'/><child link='" +
            child + "'/><axis xyz='0 1 0'/><limit lower='0' upper='0' effort='1' velocity='1'/>"
            "<dynamics damping='0.1'/></joint>";
  }
  const fs::path input = tmp.write("pendulum.urdf", urdf + "</robot>");
  util::SpawnOptions options;
  // Run as a child process, because the warnings are expected from the program itself, and with
  // its two streams sent to separate files so that each can be checked alone.
  options.program = util::program_beside_library("orvanel-urdf", "VANTOREL_TEST_NO_OVERRIDE");
  // With the physics screen turned off, the warnings cannot depend on it and the test needs no
  // physics worker.
  options.args = {"doctor", input.string(), "-o", (tmp.path() / "out").string(), "--no-sim-check"};
  options.stdout_file = tmp.path() / "stdout.txt";
  options.stderr_file = tmp.path() / "stderr.txt";
  // Waits for the child to end before the files are read; reading earlier could see only part of
  // the output.
  const int status = util::exit_code(util::reap(util::spawn_process(options)));
  const std::string out = util::read_text_file(options.stdout_file);
  const std::string err = util::read_text_file(options.stderr_file);
  EXPECT_EQ(status, 0) << out << err;
  EXPECT_TRUE(out.starts_with("[OK] fixed URDF: ")) << out;
  EXPECT_EQ(out.find("cannot move"), std::string::npos) << out;
  // Compared whole, so an extra line on standard error fails the test as well as a missing one.
  // Both joints have lower and upper at 0, which gives one warning each, in document order.
  EXPECT_EQ(err, "warning: joint 'j1' (revolute) cannot move: its <limit> gives lower = upper (0.0)\n"
                 "warning: joint 'j2' (revolute) cannot move: its <limit> gives lower = upper (0.0)\n");
}

// The real doctor and screen on descriptions whose fixed file MuJoCo still
// refuses (nothing the doctor can recompute): the line gives MuJoCo's own
// reason, never a missing engine; a file MuJoCo takes says it is there.
TEST(DoctorCommand, SaysWhenMuJoCoRefusedTheFixedFile) {
  if (!validate::simulate_available()) GTEST_SKIP() << "the physics worker is not built";
  struct Case {
    std::string what, links;
    std::string line;  // the start of the screen's line
    std::string reason_has;
  };
  const std::string good = "<inertial><mass value='1'/><inertia ixx='0.01' ixy='0' ixz='0' iyy='0.01' iyz='0' izz='0.01'/></inertial>";
  // In the first case ixx + iyy = 0.01 + 0.01 = 0.02, less than izz = 0.05, so no real body could
  // have this tensor. In the second, link b has no mass yet lies between two revolute joints, so
  // it must move as a body of its own. The third differs only in a valid inertia and shows that
  // the surrounding robot is acceptable.
  const std::vector<Case> cases = {
      {"a tensor against the triangle inequality",
       "<link name='b'><inertial><mass value='1'/><inertia ixx='0.01' ixy='0' ixz='0' iyy='0.01' iyz='0' izz='0.05'/></inertial></link>",
       "  sim check: MuJoCo refused the file: ", "A + B >= C"},
      {"a massless link between two joints", "<link name='b'/>", "  sim check: MuJoCo refused the file: ",
       "mjMINVAL"},
      {"a body MuJoCo takes", "<link name='b'>" + good + "</link>", "  sim check: mujoco available=True", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir tmp;
    const fs::path urdf = tmp.write(
        "r.urdf", "<robot name='r'><link name='a'>" + good + "</link>" + c.links + "<link name='c'>" + good +
                      "</link><joint name='j1' type='revolute'><parent link='a'/><child link='b'/>"
                      "<axis xyz='0 0 1'/><limit lower='-1' upper='1' effort='5' velocity='1'/></joint>"
                      "<joint name='j2' type='revolute'><parent link='b'/><child link='c'/><origin xyz='0 0 0.1'/>"
                      "<axis xyz='0 1 0'/><limit lower='-1' upper='1' effort='5' velocity='1'/></joint></robot>");
    std::ostringstream sout, serr;
    // The exit status is left unchecked on purpose of scope: this test is about the wording of the
    // screen line alone.
    run_doctor_command(parsed({"doctor", urdf.string(), "-o", (tmp.path() / "out").string()}),
                       default_doctor_command_services(), sout, serr);
    const std::string text = sout.str();
    const std::size_t at = text.find("\n  sim check: ");
    // Stops the test here when the line is missing, since the cut below needs a real position.
    ASSERT_NE(at, std::string::npos) << text << serr.str();
    // `at` is the newline before the line, so the cut starts one past it and ends before the next
    // newline. With newlines at 40 and 75 it takes 75 - 40 - 1 = 34 characters from 41.
    const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    EXPECT_TRUE(line.starts_with(c.line)) << line;
    EXPECT_NE(line.find(c.reason_has), std::string::npos) << line;
    // A refusal must not be worded as an absent engine, and an accepted file says True, so this
    // text is wrong in all three cases.
    EXPECT_EQ(line.find("available=False"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace vantorel::cli
