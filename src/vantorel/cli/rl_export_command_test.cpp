// rl-export as the command line runs it: over a conversion that only
// records its options (the report, the options, where the assets land) and
// over the real conversion for inputs it refuses.
#include "vantorel/cli/rl_export_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support/rl_python.h"
#include "test_support/test_support.h"
#include "vantorel/cli/cli_run_test.h"
#include "vantorel/cli/parser.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/util/files.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
using models::JointKind;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(const std::vector<std::string>& argv, const RlConvertFn& convert) {
  Args args = testing_cli::parsed(argv);
  std::ostringstream out, err;
  const int status = run_rl_export(args, convert, out, err);
  return {status, out.str(), err.str()};
}

// A conversion of "arm" that writes nothing and keeps what it was asked.
struct FakeConversion {
  std::vector<std::pair<fs::path, fs::path>> calls;
  std::vector<pipeline::PipelineOptions> options;
  bool usd = true;
  std::optional<Json> roundtrip = std::nullopt;
  std::vector<std::string> validation = {};

  RlConvertFn fn() {
    return [this](const fs::path& input, const fs::path& out_dir, const pipeline::PipelineOptions& o) {
      calls.emplace_back(input, out_dir);
      options.push_back(o);
      models::ConversionResult r{.robot_name = "my-arm", .urdf_path = out_dir / "my-arm.urdf",
                                 .mesh_dir = out_dir / "meshes", .num_links = 3, .num_joints = 3};
      r.joints = {{.parent = "base", .child = "turret", .kind = JointKind::REVOLUTE},
                  {.parent = "turret", .child = "bolt", .kind = JointKind::FIXED},
                  {.parent = "turret", .child = "slide", .kind = JointKind::PRISMATIC}};
      if (usd) r.usd_path = out_dir / "my-arm.usd";
      r.roundtrip = roundtrip;
      r.validation_warnings = validation;
      return r;
    };
  }
};

TEST(RlExportCommand, ConvertsWithUsdAndWritesTheFiveAssets) {
  const test_support::TempDir tmp;
  const std::string out_dir = (tmp.path() / "run").string();
  FakeConversion conversion;
  const Outcome o = run({"rl-export", "cad/arm.step", "-o", out_dir, "--class", "robot arm"}, conversion.fn());
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "[OK] RL/VLA assets for 'my-arm' -> " + out_dir + "/rl\n"
            "  randomization: randomization.json (2 joints, 4 links)\n"
            "  isaac lab env: my-arm_env_cfg.py  (SCAFFOLD \u2014 rewards/obs are TODO)\n"
            "  teleop:        my-arm_teleop.py + my-arm_teleop_map.json\n");
  EXPECT_EQ(o.err, "");
  ASSERT_EQ(conversion.calls.size(), 1u);
  EXPECT_EQ(conversion.calls[0], std::make_pair(fs::path("cad/arm.step"), fs::path(out_dir)));
  pipeline::PipelineOptions expected;
  expected.robot_class = "robot arm";
  expected.export_usd = true;
  expected.write_review = false;
  expected.log_dataset = false;
  EXPECT_TRUE(conversion.options[0] == expected);
  for (const char* name : {"my-arm_env_cfg.py", "randomization.json", "README.md", "my-arm_teleop_map.json",
                           "my-arm_teleop.py"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::path(out_dir) / "rl" / name)) << name;
  }
  const auto imported =
      test_support::import_scaffold(fs::path(out_dir) / "rl" / "my-arm_env_cfg.py", "MY_ARM_CFG", "MyArmEnvCfg");
  ASSERT_EQ(imported.error, "");
  EXPECT_EQ(imported.facts["usd_path"], out_dir + "/my-arm.usd");

  // A second run overwrites in place; without --class the prior is none.
  util::write_text_file(fs::path(out_dir) / "rl" / "README.md", "stale");
  EXPECT_EQ(run({"rl-export", "cad/arm.step", "-o", out_dir}, conversion.fn()).status, 0);
  EXPECT_EQ(conversion.options[1].robot_class, std::nullopt);
  EXPECT_NE(util::read_text_file(fs::path(out_dir) / "rl" / "README.md"), "stale");
}

TEST(RlExportCommand, WithoutAUsdFileTheScaffoldPointsWhereItWouldBe) {
  const test_support::TempDir tmp;
  const test_support::ScopedCwd cwd(tmp.path());
  FakeConversion conversion;
  conversion.usd = false;
  const Outcome o = run({"rl-export", "arm.glb"}, conversion.fn());
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "[OK] RL/VLA assets for 'my-arm' -> out/rl\n"
            "  randomization: randomization.json (2 joints, 4 links)\n"
            "  isaac lab env: my-arm_env_cfg.py  (SCAFFOLD \u2014 rewards/obs are TODO)\n"
            "  teleop:        my-arm_teleop.py + my-arm_teleop_map.json\n"
            "  note: USD not emitted (install 'usd-core'); env references the expected path.\n");
  EXPECT_EQ(conversion.calls[0].second, fs::path("out"));
  // Written from one folder, the scaffold finds the USD from any other.
  fs::create_directories(tmp.path() / "elsewhere");
  const test_support::ScopedCwd away(tmp.path() / "elsewhere");
  const auto imported =
      test_support::import_scaffold(tmp.path() / "out/rl/my-arm_env_cfg.py", "MY_ARM_CFG", "MyArmEnvCfg");
  ASSERT_EQ(imported.error, "");
  EXPECT_EQ(imported.facts["usd_path"], (tmp.path() / "out/my-arm.usd").string());
}

// Assets over files that fail their checks (the model thrown about in
// MuJoCo, or a description a simulator reads wrong) are no success: the
// headline says [FAIL] with why, the lines of what failed follow, and the
// status is 1, as convert says of the same files. The assets are written.
TEST(RlExportCommand, AssetsOverFilesThatFailTheirChecksAreNoSuccess) {
  const test_support::TempDir tmp;
  const std::string out_dir = (tmp.path() / "run").string();
  const Json thrown = Json::parse(R"j({"ok": false, "reference": {"format": "urdf", "ok": true, "available": true},
      "others": [{"format": "usd", "ok": true, "available": true}],
      "notes": ["urdf motion: contacts drive joint 'j_turret' to 92.0 rad/s (0.2 without contacts)"],
      "motion": {"ok": false, "checks": [{"format": "urdf", "ok": false, "available": true}]}})j");
  const struct {
    const char* what;
    std::optional<Json> roundtrip;
    std::vector<std::string> validation;
    std::string headline;
    std::string shown;
    std::string err;
  } cases[] = {
      {"thrown about in MuJoCo", thrown, {}, "(verification failed)",
       "  roundtrip: [FAIL] urdf=ok, usd=ok; the motion check failed\n  motion:    [FAIL] urdf=BAD",
       "error: verification failed"},
      {"an invalid description", std::nullopt, {"[ERROR] Reversed joint limits: joint 'j_slide' has lower 1 above upper -1"},
       "(invalid description)", "[ERROR] Reversed joint limits", "error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeConversion conversion;
    conversion.roundtrip = c.roundtrip;
    conversion.validation = c.validation;
    const Outcome o = run({"rl-export", "cad/arm.step", "-o", out_dir}, conversion.fn());
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(o.out.starts_with("[FAIL] RL/VLA assets for 'my-arm' -> " + out_dir + "/rl " + c.headline + "\n"))
        << o.out;
    EXPECT_NE(o.out.find(c.shown), std::string::npos) << o.out;
    EXPECT_TRUE(o.err.starts_with(c.err)) << o.err;
    EXPECT_TRUE(fs::is_regular_file(fs::path(out_dir) / "rl" / "my-arm_env_cfg.py"));
  }
}

TEST(RlExportCommand, AFailedConversionWritesNoAssets) {
  const test_support::TempDir tmp;
  const fs::path out_dir = tmp.path() / "run";
  const RlConvertFn real = [](const fs::path& input, const fs::path& out, const pipeline::PipelineOptions& options) {
    return pipeline::convert(input, out, options);
  };
  const fs::path text = tmp.write("notes.txt", "not a mesh\n");
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    RlConvertFn convert;
    std::string message_start;
  };
  const Case cases[] = {
      {"a missing file", {"rl-export", (tmp.path() / "missing.step").string(), "-o", out_dir.string()}, real,
       "error: rl-export failed: Input file not found: "},
      {"an unsupported file type", {"rl-export", text.string(), "-o", out_dir.string()}, real,
       "error: rl-export failed: Unsupported input '.txt'. Supported: "},
      {"any other failure",
       {"rl-export", "x.step", "-o", out_dir.string()},
       [](const fs::path&, const fs::path&, const pipeline::PipelineOptions&) -> models::ConversionResult {
         throw std::runtime_error("disk full");
       },
       "error: rl-export failed: disk full\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = run(c.argv, c.convert);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.substr(0, c.message_start.size()), c.message_start) << o.err;
    EXPECT_FALSE(fs::exists(out_dir / "rl"));
  }
}

TEST(RlExportCommand, OptionsOfARecordWithoutClass) {
  Args args{.command = "rl-export", .func = nullptr, .fields = {{"input", std::string("a.step")}}};
  const pipeline::PipelineOptions options = rl_export_options(args);
  EXPECT_EQ(options.robot_class, std::nullopt);
  EXPECT_TRUE(options.export_usd);
  EXPECT_FALSE(options.export_sdf);
  EXPECT_FALSE(options.write_review);
  EXPECT_FALSE(options.log_dataset);
  EXPECT_TRUE(options.write_zip);
}

}  // namespace
}  // namespace vantorel::cli
