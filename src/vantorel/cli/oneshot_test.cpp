// The one-shot converter: names, output paths, and what reaches the output
// location after a finished or a failed conversion.

#include "vantorel/cli/oneshot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "test_support/test_support.h"
#include "vantorel/cli/fake_stages_test.h"
#include "vantorel/cli/written_faults_test.h"
#include "vantorel/errors.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
using models::ConversionResult;

TEST(OneShot, RobotNameFromTheOutputStem) {
  const std::pair<const char*, const char*> cases[] = {
      {"My Robot", "My_Robot"}, {"arm.b", "arm_b"},   {"2-link arm", "r_2-link_arm"}, {"-x", "r_-x"},
      {"_base", "_base"},       {"", "robot"},        {"3dprint", "r_3dprint"},       {"%%", "__"},
      {"\u00dcber-arm", "\u00dcber-arm"}, {"\u0663arm", "r_\u0663arm"},
  };
  for (const auto& [stem, name] : cases) EXPECT_EQ(safe_name_for_output(stem), name) << stem;
}

TEST(OneShot, OutputPathAlwaysEndsInUrdf) {
  test_support::TempDir tmp;
  test_support::ScopedCwd cwd(tmp.path());
  fs::create_directories("made");
  // A folder, by its final "/" or because it is there, takes the input's
  // name; anything else is the URDF's own path.
  const std::pair<const char*, const char*> cases[] = {
      {"robot", "robot.urdf"},         {"out/robot.xml", "out/robot.urdf"}, {"a.tar.gz", "a.tar.urdf"},
      {"robot.URDF", "robot.URDF"},    {"./out//x/", "out/x/arm.urdf"},     {"out/My Robot.urdf", "out/My Robot.urdf"},
      {"made", "made/arm.urdf"},       {"made.urdf", "made.urdf"},          {".", "arm.urdf"},
      {"/", "/arm.urdf"},
  };
  for (const auto& [given, path] : cases) EXPECT_EQ(urdf_output_path(given, "cad/arm.step").string(), path) << given;
  EXPECT_THROW(urdf_output_path("", "arm.step"), std::invalid_argument);
}

// The example of the help is a command line a user can paste: it runs this
// program, with the arguments its usage names.
TEST(OneShot, TheHelpsExampleRunsThisProgram) {
  const ParserSpec spec = oneshot_parser();
  EXPECT_NE(spec.description.find("Example: " + spec.prog + " robot.step out/robot.urdf"), std::string::npos)
      << spec.description;
}

// Stages whose finish writes "<name>.urdf", a meshes folder and the files a
// full conversion leaves beside them, and records what it was asked for.
struct FakeConversion {
  std::string robot_name;
  pipeline::PipelineOptions options;
  bool write_meshes = true;
  std::vector<std::string> validation;  // what the finish's validation says
  std::optional<Json> roundtrip;

  pipeline::Stages stages() {
    pipeline::Stages s = testing_stages::one_box();
    s.write_parts_as_scene = [](const pipeline::Parts&, const fs::path& path) { std::ofstream(path) << "glb"; };
    s.prepare_parts_and_joints = [](const fs::path&, pipeline::Parts parts, const pipeline::PipelineOptions&,
                                    pipeline::JointStageOutputs&) {
      models::JointPrediction slider{"base", "carriage", models::JointKind::PRISMATIC};
      slider.axis = models::Vec3::UnitX();
      slider.actuated = false;
      slider.source = "brep:prismatic-walls";  // read off its faces: sure enough to pass alone
      return std::make_pair(std::move(parts), pipeline::Joints{slider});
    };
    s.finalize = [this](const std::string& name, pipeline::Parts&, pipeline::Joints& joints, const fs::path& out,
                        const pipeline::PipelineOptions& o, const pipeline::Joints&,
                        const std::vector<models::PortFrame>&, const pipeline::InputRecord&) {
      robot_name = name;
      options = o;
      ConversionResult r{name, out / (name + ".urdf"), out / "meshes", 2, 1};
      r.joints = joints;
      r.validation_warnings = validation;
      r.roundtrip = roundtrip;
      std::ofstream(r.urdf_path) << "<robot name=\"" << name << "\"/>";
      std::ofstream(out / (name + ".zip")) << "zip";
      if (write_meshes) {
        fs::create_directories(out / "meshes" / "visual");
        std::ofstream(out / "meshes" / "visual" / "box.stl") << "solid box";
      }
      return r;
    };
    return s;
  }
};

struct Ran {
  int status;
  std::string out;
  std::string err;
  std::vector<std::string> telemetry;
};

Ran run(const std::vector<std::string>& argv, FakeConversion& fake) {
  const pipeline::Stages stages = fake.stages();
  Ran ran{};
  OneShotServices services{&stages, [&ran](const std::string& event, const std::string& ext, std::optional<bool> ok) {
                             ran.telemetry.push_back(event + " " + ext + " " + (ok ? (*ok ? "ok" : "failed") : "?"));
                           }};
  std::ostringstream out;
  std::ostringstream err;
  ran.status = simple_main(argv, services, out, err);
  ran.out = out.str();
  ran.err = err.str();
  return ran;
}

TEST(OneShot, WritesOnlyTheUrdfAndItsMeshes) {
  test_support::TempDir tmp;
  test_support::ScopedCwd cwd(tmp.path());
  tmp.write("part.STL", "solid part\n");
  tmp.write("out/meshes/stale.stl", "old");
  FakeConversion fake;
  const Ran ran = run({"part.STL", "out/My Robot.xml", "--class", "humanoid", "--no-collision"}, fake);
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(fake.robot_name, "My_Robot");
  EXPECT_FALSE(fake.options.write_zip || fake.options.write_review || fake.options.log_dataset ||
               fake.options.collision);
  EXPECT_EQ(fake.options.robot_class, std::optional<std::string>("humanoid"));
  EXPECT_TRUE(fake.options.orient_up);
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "out/My Robot.urdf"));
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "out/meshes/visual/box.stl"));
  // Only what the conversion made is replaced: another robot's file stays.
  EXPECT_TRUE(fs::exists(tmp.path() / "out/meshes/stale.stl"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tmp.path() / "out")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"My Robot.urdf", "meshes"}));
  EXPECT_EQ(ran.telemetry, std::vector<std::string>{"convert .STL ok"});
  EXPECT_EQ(ran.out,
            "[OK] part.STL -> out/My Robot.urdf\n"
            "  2 links, 1/1 joint(s) auto-accepted (>= 0.85 conf); 0 need geometry review; 1 need limits/intent\n"
            "  joints: 1 total, 1 movable (1 passive)\n"
            "    * base -> carriage  [prismatic, passive] axis=(+1.00, +0.00, +0.00)  (needs limits)\n"
            "  wrote: out/My Robot.urdf  and  out/meshes/\n");
}

// Named as a folder or there as one, the output takes the URDF and meshes
// inside it, the robot named after the input; nothing lands beside it.
TEST(OneShot, AFolderForTheOutputTakesTheRobotInside) {
  const struct {
    const char* output;
    const char* folder;
    std::vector<std::string> top;  // what the working directory holds after
  } cases[] = {
      {"out/", "out", {"cad", "made", "out"}},
      {"made", "made", {"cad", "made"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    test_support::TempDir tmp;
    test_support::ScopedCwd cwd(tmp.path());
    tmp.write("cad/arm.stl", "solid part\n");
    fs::create_directories("made");
    FakeConversion fake;
    const Ran ran = run({"cad/arm.stl", c.output, "-q"}, fake);
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(fake.robot_name, "arm");
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / c.folder / "arm.urdf"));
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / c.folder / "meshes/visual/box.stl"));
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(tmp.path())) top.push_back(entry.path().filename());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, c.top);
  }
}

TEST(OneShot, NoOrientKeepsTheInputFrame) {
  test_support::TempDir tmp;
  test_support::ScopedCwd cwd(tmp.path());
  tmp.write("part.glb", "glb");
  FakeConversion fake;
  const Ran ran = run({"part.glb", "out/bot.urdf", "--no-orient", "-q"}, fake);
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_FALSE(fake.options.orient_up);
}

TEST(OneShot, QuietRunInTheWorkingDirectoryKeepsExistingMeshesWhenNoneAreMade) {
  test_support::TempDir tmp;
  test_support::ScopedCwd cwd(tmp.path());
  tmp.write("part.stl", "solid part\n");
  tmp.write("meshes/mine.stl", "keep");
  tmp.write("robot.urdf", "old");
  FakeConversion fake;
  fake.write_meshes = false;
  const Ran ran = run({"part.stl", "robot", "-q"}, fake);
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.telemetry, std::vector<std::string>{"convert .stl ok"});
  EXPECT_TRUE(fs::exists(tmp.path() / "meshes/mine.stl"));
  std::ifstream urdf(tmp.path() / "robot.urdf");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(urdf), {}), "<robot name=\"robot\"/>");

  fake.write_meshes = true;
  const Ran loud = run({"part.stl", "robot"}, fake);
  EXPECT_NE(loud.out.find("  wrote: robot.urdf  and  " + fs::current_path().string() + "/meshes/\n"),
            std::string::npos)
      << loud.out;
}

// A description its validation finds at fault, or whose files fail their
// round trip, is put in place but is no success: "[FAIL]" with the reason
// and the fault on the console, one line on standard error, status 1 and a
// failed usage event. Quiet, the fault and that line are all it prints, on
// standard error. Warnings keep "[OK]".
TEST(OneShot, AnInvalidOrUnverifiedDescriptionFails) {
  for (const testing_cli::WrittenFault& c : testing_cli::written_faults()) {
    for (const bool quiet : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (quiet ? ", quiet" : ""));
      test_support::TempDir tmp;
      test_support::ScopedCwd cwd(tmp.path());
      tmp.write("part.stl", "solid part\n");
      FakeConversion fake;
      fake.validation = c.validation;
      fake.roundtrip = c.roundtrip;
      std::vector<std::string> argv = {"part.stl", "out/bot.urdf"};
      if (quiet) argv.push_back("-q");
      const Ran ran = run(argv, fake);
      EXPECT_EQ(ran.status, c.status);
      EXPECT_EQ(ran.telemetry, std::vector<std::string>{c.status == 0 ? "convert .stl ok" : "convert .stl failed"});
      EXPECT_TRUE(fs::is_regular_file(tmp.path() / "out/bot.urdf"));
      // The faults go where the status points: after the headline, or
      // quiet, before the status's own line.
      const std::string& faults = quiet ? ran.err : ran.out;
      if (quiet) {
        EXPECT_EQ(ran.out, "");
        EXPECT_TRUE(ran.err.ends_with(c.err)) << ran.err;
        EXPECT_EQ(ran.err.empty(), c.status == 0) << ran.err;
      } else {
        EXPECT_EQ(ran.err, c.err);
        EXPECT_TRUE(ran.out.starts_with(std::string(c.status == 0 ? "[OK]" : "[FAIL]") +
                                        " part.stl -> out/bot.urdf" + c.headline_end + "\n"))
            << ran.out;
      }
      const bool invalid = c.headline_end == " (invalid description)";
      EXPECT_EQ(faults.find("  " + testing_cli::kMimicOfAFixedJoint + "\n") != std::string::npos, invalid) << faults;
      // A failed round trip shows what failed; a passed one adds nothing.
      EXPECT_EQ(faults.find("- usd: 1 joint\n") != std::string::npos, testing_cli::unverified(c)) << faults;
    }
  }
}

TEST(OneShot, FailuresLeaveTheOutputLocationAlone) {
  test_support::TempDir tmp;
  test_support::ScopedCwd cwd(tmp.path());
  FakeConversion fake;
  const Ran missing = run({"gone.stl", "out/robot.urdf"}, fake);
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "error [input_not_found]: Input file not found: gone.stl\n");
  EXPECT_EQ(missing.telemetry, std::vector<std::string>{"convert .stl failed"});
  EXPECT_FALSE(fs::exists(tmp.path() / "out"));

  tmp.write("part.obj", "v 0 0 0\n");
  pipeline::Stages broken = fake.stages();
  broken.prepare_parts_and_joints = nullptr;
  OneShotServices services{&broken, nullptr};
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(simple_main(std::vector<std::string>{"part.obj", "out/robot.urdf"}, services, out, err), 2);
  EXPECT_EQ(err.str(), "error [not_available]: joint derivation is not available in this build\n");
  EXPECT_FALSE(fs::exists(tmp.path() / "out"));

  // A plain file where the meshes folder goes is kept and the run refused
  // before it converts; so is a link where the URDF goes.
  tmp.write("taken/meshes", "mine");
  const Ran taken = run({"part.obj", "taken/robot.urdf"}, fake);
  EXPECT_EQ(taken.status, 2);
  EXPECT_NE(taken.err.find("error [output_refused]: "), std::string::npos) << taken.err;
  std::ifstream kept(tmp.path() / "taken/meshes");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "mine");
  tmp.write("elsewhere.txt", "precious");
  fs::create_directories(tmp.path() / "linked");
  fs::create_symlink(tmp.path() / "elsewhere.txt", tmp.path() / "linked" / "robot.urdf");
  const Ran linked = run({"part.obj", "linked/robot.urdf"}, fake);
  EXPECT_EQ(linked.status, 2);
  EXPECT_NE(linked.err.find("is a symbolic link; refusing to write through it"), std::string::npos) << linked.err;
  std::ifstream precious(tmp.path() / "elsewhere.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(precious), {}), "precious");

  const Ran usage = run({"part.obj"}, fake);
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("revuvuzariv: error: the following arguments are required: output"), std::string::npos);
  EXPECT_TRUE(usage.telemetry.empty());
}

}  // namespace
}  // namespace vantorel::cli
