/*
 * Checks the training-data logs at two levels: the builders of the record lines are compared with
 * literal text in memory, and the writers run against a temporary folder whose files are read
 * back. Where a literal is a whole line, it holds key order, separators, escapes and number
 * spelling fixed. The later tests cover what surrounds a line: appending after earlier records,
 * errors passed on to the caller, and the lookup that decides which corrections a log already
 * holds.
 */
#include "vantorel/dataset/logger.h"

#include <gtest/gtest.h>

#include <limits>

#include "test_support/python_json.h"
#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::dataset {
namespace {

namespace fs = std::filesystem;
using models::JointKind;

// Sets the name alone, so the other mesh fields keep their defaults; the golden line shows these
// as zero counts and a null `is_watertight`.
models::AssemblyPart named_part(const std::string& name) {
  models::AssemblyPart part;
  part.mesh.name = name;
  return part;
}

TEST(TrainingDataLogger, ConversionRecordGoldenLine) {
  models::AssemblyPart base = named_part("b\xc3\xa4se");
  base.mesh.vertices = models::Vertices::Zero(4, 3);
  base.mesh.faces = models::Faces::Zero(2, 3);
  base.mesh.is_watertight = false;
  base.mesh.collision_paths = {"meshes/a.stl", "meshes/b.stl"};
  const models::AssemblyPart bare = named_part("arm");  // no arrays, watertightness unknown

  models::JointPrediction hinge{"b\xc3\xa4se", "arm", JointKind::REVOLUTE};
  hinge.axis = models::Vec3(0.0, 0.0, 1.0);
  // Plain JSON has no infinity; the record uses the bare token -Infinity, and the upper limit
  // keeps its point as 1.0.
  hinge.limits = std::pair{-std::numeric_limits<double>::infinity(), 1.0};
  hinge.actuated = true;
  const models::JointPrediction weld{"arm", "tool"};

  models::ConversionResult result{"bot", "out/bot.urdf", "out/meshes", 3, 2};
  result.validation_warnings = {"[WARNING] one"};
  EXPECT_EQ(conversion_line("rec-1", {base, bare}, {hinge, weld}, result),
            R"({"record_id": "rec-1", "robot_name": "bot", "parts": [)"
            R"({"name": "b\u00e4se", "num_vertices": 4, "num_triangles": 2, "is_watertight": false, )"
            R"("num_collision_pieces": 2}, {"name": "arm", "num_vertices": 0, "num_triangles": 0, )"
            R"("is_watertight": null, "num_collision_pieces": 0}], "inferred_joints": [)"
            R"({"parent": "b\u00e4se", "child": "arm", "kind": "revolute", "axis": [0.0, 0.0, 1.0], )"
            R"("origin_xyz": [0.0, 0.0, 0.0], "origin_rpy": [0.0, 0.0, 0.0], "limits": [-Infinity, 1.0], )"
            R"("limits_source": null, "actuated": true, "confidence": 1.0, "source": "default", "mimic": null, )"
            R"("screw_lead": null, "is_loop": false}, {"parent": "arm", "child": "tool", "kind": "fixed", )"
            R"("axis": null, "origin_xyz": [0.0, 0.0, 0.0], "origin_rpy": [0.0, 0.0, 0.0], "limits": null, )"
            R"("limits_source": null, "actuated": null, "confidence": 1.0, "source": "default", "mimic": null, )"
            R"("screw_lead": null, "is_loop": false}], "num_links": 3, "num_joints": 2, )"
            R"("validation_warnings": ["[WARNING] one"], "corrections": []})");
  // With no parts and no joints the lists are empty but `num_links` stays 3 and `num_joints` 2,
  // since they come from the result and are not counted from the arguments.
  EXPECT_EQ(conversion_line("r", {}, {}, result),
            R"({"record_id": "r", "robot_name": "bot", "parts": [], "inferred_joints": [], "num_links": 3, )"
            R"("num_joints": 2, "validation_warnings": ["[WARNING] one"], "corrections": []})");
}

TEST(TrainingDataLogger, CorrectionAndCutRecords) {
  // The line breaks in this literal vanish on parsing; "parent" still comes before "child" in the
  // lines below, so keys keep their given order and are not sorted.
  const Json change = Json::parse(
      R"({"parent": "base", "child": "arm", "changes": {"kind": {"from": "fixed", "to": "revolute"}},
          "inferred_source": "brep:rigid-contact"})");
  // The same correction passed three times counts as 3: the number is the length of the list, with
  // no merging of equal entries.
  EXPECT_TRUE(corrections_line("arm", "arm", "cad/arm.step", {change, change, change})
                  .starts_with(R"({"record_id": "arm", "robot_name": "arm", "source_input": "cad/arm.step", )"
                               R"("num_joints_changed": 3, "corrections": [{"parent": "base")"));
  EXPECT_EQ(corrections_line("arm", "arm", "cad/arm.step", {}),
            R"({"record_id": "arm", "robot_name": "arm", "source_input": "cad/arm.step", "num_joints_changed": 0, )"
            R"("corrections": []})");
  EXPECT_EQ(corrections_line("a", "b", "c", {change}),
            R"({"record_id": "a", "robot_name": "b", "source_input": "c", "num_joints_changed": 1, "corrections": [)"
            R"({"parent": "base", "child": "arm", "changes": {"kind": {"from": "fixed", "to": "revolute"}}, )"
            R"("inferred_source": "brep:rigid-contact"}]})");
  EXPECT_EQ(monolith_cut_line("blob", "up/blob.stl", {}, 3),
            R"({"robot_name": "blob", "source_input": "up/blob.stl", "num_cuts": 0, "num_links": 3, )"
            R"("cut_planes": []})");
}

TEST(TrainingDataLogger, AppendsOneLineAndLeavesEarlierLines) {
  const test_support::TempDir tmp;
  const fs::path log = tmp.path() / "deep/dataset/conversions.jsonl";
  const models::ConversionResult result{"bot", "bot.urdf", "meshes", 1, 0};
  EXPECT_EQ(log_conversion("a", {named_part("x\xe2\x82\xac")}, {}, result, log), log);
  // Taken between the two writes, so that the later prefix check can show the second append left
  // the first record's bytes as they were.
  const std::string first = util::read_text_file(log);
  log_conversion("b", {}, {}, result, log);
  log_corrections("a", "bot", "bot.stl", {Json{{"parent", "x"}, {"child", "y"}, {"changes", Json::object()}}},
                  tmp.path() / "corrections.jsonl");
  log_monolith_cut("bot", "bot.stl", {Json{{"axis", "x"}, {"t", 0.5}}}, 2, tmp.path() / "cuts.jsonl");
  const std::string both = util::read_text_file(log);
  ASSERT_TRUE(both.starts_with(first));
  EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 2);
  EXPECT_TRUE(both.ends_with("\"corrections\": []}\n"));
  if (test_support::python3_available()) {
    for (const char* file : {"deep/dataset/conversions.jsonl", "corrections.jsonl", "cuts.jsonl"}) {
      EXPECT_EQ(test_support::python_json_problem(tmp.path() / file, true), "") << file;
    }
  }

  // Relative to the working directory by default.
  const test_support::ScopedCwd cwd(tmp.path());
  // The default path is relative, so the returned value equals the constant while the file itself
  // appears under the temporary folder that is now the working directory.
  EXPECT_EQ(log_corrections("a", "b", "c", {}), CORRECTIONS_LOG);
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "dataset/corrections.jsonl"));
}

TEST(TrainingDataLogger, FailuresReachTheCaller) {
  const test_support::TempDir tmp;
  const fs::path blocker = tmp.write("dataset", "a file where the folder should be");
  const models::ConversionResult result{"bot", "bot.urdf", "meshes", 1, 0};
  EXPECT_THROW(log_conversion("a", {}, {}, result, blocker / "conversions.jsonl"), fs::filesystem_error);
  // Here the folder exists but the log path is itself a directory, so it is the append that fails;
  // the exception type is left open.
  fs::create_directories(tmp.path() / "dir.jsonl");
  EXPECT_ANY_THROW(log_corrections("a", "b", "c", {}, tmp.path() / "dir.jsonl"));
  // Text that is not UTF-8 fails before the file is touched.
  const fs::path log = tmp.path() / "ok.jsonl";
  // A good record goes in first, so the comparison below has content that a partial write would
  // alter.
  log_corrections("a", "b", "c", {}, log);
  const std::string before = util::read_text_file(log);
  EXPECT_THROW(log_corrections("a", "b\xff", "c", {}, log), std::invalid_argument);
  EXPECT_EQ(util::read_text_file(log), before);
}

// A log pulled from the hosted service holds this host's records as
// another writer wrote them: keys in its own order, numbers spelt its own
// way. A correction it holds is still held, whatever the spelling; one it
// holds otherwise is not.
TEST(TrainingDataLogger, ALoggedCorrectionIsKnownByWhatItSaysNotByItsText) {
  const test_support::TempDir tmp;
  const fs::path log = tmp.path() / "corrections.jsonl";
  // The NaN needs a reader that accepts that token, and it matters to the lookup because NaN is
  // unequal to itself under plain comparison.
  const Json ours = util::json_loads(
      R"({"parent": "base", "child": "arm", "changes": {"kind": {"from": "revolute", "to": "prismatic"},
          "limits": {"from": [-1.5, 1.5], "to": [0.0, 0.2]}, "axis": {"from": NaN, "to": [0, 0, 1]}},
          "inferred_source": "brep:coaxial-pair"})");
  // The first two lines say the same as `ours`, the first with keys reordered at every level, the
  // second with 0 for 0.0 and 1.0 for 1. The third differs in one number, 0.3 against 0.2. The
  // fourth has only the `kind` change, so a logged subset does not count as held.
  const struct {
    const char* what;
    std::string line;  // the pulled log's line
    bool held;
  } cases[] = {
      {"every key in another order",
       R"({"corrections": [{"inferred_source": "brep:coaxial-pair", "changes": {"axis": {"to": [0, 0, 1], )"
       R"("from": NaN}, "limits": {"to": [0.0, 0.2], "from": [-1.5, 1.5]}, "kind": {"to": "prismatic", "from": )"
       R"("revolute"}}, "child": "arm", "parent": "base"}], "num_joints_changed": 1, "source_input": "arm.stl", )"
       R"("robot_name": "arm", "record_id": "r1"})",
       true},
      {"whole numbers written as reals",
       R"({"record_id":"r1","robot_name":"arm","source_input":"arm.stl","corrections":[{"parent":"base",)"
       R"("child":"arm","changes":{"kind":{"from":"revolute","to":"prismatic"},"limits":{"from":[-1.5,1.5],)"
       R"("to":[0,0.2]},"axis":{"from":NaN,"to":[0.0,0.0,1.0]}},"inferred_source":"brep:coaxial-pair"}]})",
       true},
      {"another value",
       R"({"record_id": "r1", "robot_name": "arm", "source_input": "arm.stl", "corrections": [{"child": "arm", )"
       R"("parent": "base", "changes": {"kind": {"from": "revolute", "to": "prismatic"}, "limits": {"from": )"
       R"([-1.5, 1.5], "to": [0.0, 0.3]}, "axis": {"from": NaN, "to": [0, 0, 1]}}, "inferred_source": )"
       R"("brep:coaxial-pair"}]})",
       false},
      {"a change fewer",
       R"({"record_id": "r1", "robot_name": "arm", "source_input": "arm.stl", "corrections": [{"child": "arm", )"
       R"("parent": "base", "changes": {"kind": {"to": "prismatic", "from": "revolute"}}, "inferred_source": )"
       R"("brep:coaxial-pair"}]})",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    util::write_text_file(log, c.line + "\n");
    // Id, robot name and source match the logged record in each case, so the outcome rests on the
    // correction alone; an empty result means the log holds it.
    const std::vector<Json> unlogged = unlogged_corrections("r1", "arm", "arm.stl", {ours}, log);
    EXPECT_EQ(unlogged.empty(), c.held);
  }
}

}  // namespace
}  // namespace vantorel::dataset
