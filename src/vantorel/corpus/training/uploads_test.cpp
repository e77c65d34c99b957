/*
 * Takes the upload corpus through its whole life in temporary directories. record_upload appends
 * one JSON line per usable joint, load_upload_corpus reads such lines back, and
 * build_upload_examples turns them into training rows in a second file; uploads_main is tested
 * last, as the command over the same corpus. Some tests record real lines from box_part and joint,
 * others write lines by hand to get odd values such as a NaN confidence. Comparisons of raw text
 * pin the written format, while those of parsed JSON pin only the values.
 */
#include "vantorel/corpus/training/uploads.h"

#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::corpus::training {
namespace {

namespace fs = std::filesystem;
using models::Vec3;
using test_support::TempDir;

// The size shows up in the recorded features, which lets a test tell two parts of the same name
// apart.
models::AssemblyPart box_part(const std::string& name, const Vec3& size, const Vec3& center = Vec3::Zero()) {
  const mesh::TriMesh m = test_support::box_mesh(size, center);
  models::AssemblyPart p;
  p.mesh.name = name;
  p.mesh.vertices = m.vertices;
  p.mesh.faces = m.faces;
  return p;
}

// The origin stays at (1, 0, 0) so that the offset feature can be worked out by hand. The source
// "rule" counts as training data; the test of other sources overwrites it on its own copy.
models::JointPrediction joint(const std::string& parent, const std::string& child, models::JointKind kind,
                              std::optional<Vec3> axis, double confidence) {
  models::JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = kind;
  j.axis = axis;
  j.origin_xyz = Vec3(1.0, 0.0, 0.0);
  j.confidence = confidence;
  j.source = "rule";
  return j;
}

// getline yields no empty entry after a final newline, so the size of the result is the number of
// records written.
std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> out;
  std::istringstream in(util::read_text_file(path));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// 1700000000 seconds after the Unix epoch is 22:13:20 UTC on 14 November 2023. The variable has to
// be set before record_upload runs, and the stamp is written with an explicit +00:00 offset.
TEST(RecordUpload, AFixedBuildTimeDatesEveryLine) {
  const TempDir dir;
  const test_support::ScopedEnv epoch("SOURCE_DATE_EPOCH", "1700000000");
  const fs::path corpus = dir.path() / "upload_corpus.jsonl";
  const std::vector<models::AssemblyPart> parts = {box_part("base", Vec3::Ones()), box_part("arm", Vec3::Ones())};
  ASSERT_EQ(record_upload("a.step", "robot", parts, {joint("base", "arm", models::JointKind::FIXED, std::nullopt, 1)},
                          corpus),
            1);
  EXPECT_EQ(Json::parse(lines_of(corpus).at(0)).at("ts"), "2023-11-14T22:13:20+00:00");
}

TEST(RecordUpload, LinesFormatSkipsAndNoFileWithoutRows) {
  const TempDir dir;
  const fs::path corpus = dir.path() / "dataset" / "upload_corpus.jsonl";
  // The name "arm" occurs twice on purpose. The sizes differ, so the features reveal which part
  // was used: for the 2 x 1 x 0.5 box, 1 / (sqrt(5.25) / 2) = 0.8728716, while a unit cube would
  // give 1 / (sqrt(3) / 2) = 1.1547.
  const std::vector<models::AssemblyPart> parts = {box_part("base", Vec3::Ones()), box_part("arm", Vec3::Ones()),
                                                   box_part("arm", Vec3(2.0, 1.0, 0.5))};
  EXPECT_EQ(record_upload("in/a.step", "robot", parts, {}, corpus), 0);
  // The directory is made even when there is nothing to record, but the file appears only with its
  // first row.
  EXPECT_TRUE(fs::is_directory(corpus.parent_path()));
  EXPECT_FALSE(fs::exists(corpus));
  EXPECT_EQ(record_upload("in/a.step", "robot", parts, {joint("base", "ghost", models::JointKind::FIXED, {}, 1)}, corpus), 0);
  EXPECT_FALSE(fs::exists(corpus));

  // Three joints go in and two lines come out: the middle one names a parent that is no part, and
  // it is dropped without stopping the one after it.
  const std::vector<models::JointPrediction> joints = {
      joint("base", "arm", models::JointKind::REVOLUTE, Vec3::UnitZ(), 1),
      joint("ghost", "arm", models::JointKind::REVOLUTE, Vec3::UnitZ(), 1),
      joint("arm", "base", models::JointKind::FIXED, std::nullopt, 0.5)};
  EXPECT_EQ(record_upload("in/a.step", "robot", parts, joints, corpus), 2);
  const std::vector<std::string> lines = lines_of(corpus);
  ASSERT_EQ(lines.size(), 2U);
  const Json first = Json::parse(lines[0]);
  std::vector<std::string> keys;
  // Comparing vectors checks the order of the members as well as their names.
  for (const auto& item : first.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"source_input", "robot_name", "ts", "parent", "child", "features",
                                            "feature_names", "label_type", "label_axis", "confidence", "joint_source",
                                            "verified", "model_answer"}));
  // Searched in the raw text because parsing would hide what matters here: the spaces after colons
  // and commas, and whole numbers written as 1.0 rather than 1.
  EXPECT_NE(lines[0].find("\"label_axis\": [0.0, 0.0, 1.0], \"confidence\": 1.0, \"joint_source\": \"rule\", "
                          "\"verified\": false, \"model_answer\": false}"),
            std::string::npos);
  // The later of two parts named "arm" (the 2 x 1 x 0.5 box) is the child:
  // its interface offset from (1, 0, 0) is 0.8728716.
  EXPECT_NEAR(first["features"][9].get<double>(), 0.8728716, 1e-7);
  const Json second = Json::parse(lines[1]);
  EXPECT_TRUE(second["label_axis"].is_null());
  EXPECT_EQ(second["label_type"], "fixed");
  // Both rows come from one record_upload call and carry the same time.
  EXPECT_EQ(first["ts"], second["ts"]);
  EXPECT_EQ(load_upload_corpus(corpus).size(), 2U);

  // A parent path that is a regular file: nothing recorded, no error.
  const fs::path blocked = dir.write("file", "x") / "upload_corpus.jsonl";
  EXPECT_EQ(record_upload("a", "r", parts, joints, blocked), 0);
}

// Eight threads make 25 calls of 5 joints each on one file, so 1000 lines must result. A lost
// append shows in the count, and interleaved writes show as lines that do not parse. The 200 extra
// characters in the source lengthen each line, which gives a torn write more room to show.
TEST(RecordUpload, ConcurrentAppendersKeepEveryLineWhole) {
  const TempDir dir;
  const fs::path corpus = dir.path() / "c.jsonl";
  const std::vector<models::AssemblyPart> parts = {box_part("a", Vec3::Ones()), box_part("b", Vec3::Ones(), Vec3(1, 0, 0))};
  const std::vector<models::JointPrediction> joints(5, joint("a", "b", models::JointKind::REVOLUTE, Vec3::UnitX(), 0.9));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop changes it while the threads run. Everything else is captured
    // by reference and outlives the threads, since they are joined before the test reads the file.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) record_upload("src" + std::to_string(t) + std::string(200, 'x'), "r", parts, joints, corpus);
    });
  }
  for (auto& th : threads) th.join();
  const std::vector<std::string> lines = lines_of(corpus);
  ASSERT_EQ(lines.size(), 8U * 25U * 5U);
  // With exceptions turned off, a broken line comes back as a discarded value, so the failure
  // message can print the line itself.
  for (const std::string& line : lines) ASSERT_FALSE(Json::parse(line, nullptr, false).is_discarded()) << line;
}

// A missing file, a directory and a file of blank lines all count as an empty corpus, not as
// errors.
TEST(LoadUploadCorpus, ReaderRules) {
  const TempDir dir;
  EXPECT_TRUE(load_upload_corpus(dir.path() / "absent").empty());
  EXPECT_TRUE(load_upload_corpus(dir.path()).empty());
  EXPECT_TRUE(load_upload_corpus(dir.write("blank", "\n  \n\r\n")).empty());
  // Five lines give three rows. The first, behind a byte order mark, and the cut one are dropped,
  // so rows[0] is the line with "b". NaN and -Infinity are accepted as bare numbers while the
  // quoted "NaN" stays a string, a bare 7 is a row too, and the last line needs no newline.
  const fs::path mixed = dir.write("mixed", "\xef\xbb\xbf{\"a\": 1}\r\n{\"b\": NaN, \"c\": [-Infinity, \"NaN\"]}\n7\n{\"cut\": \n{\"last\": 2}");
  const std::vector<Json> rows = load_upload_corpus(mixed);
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_TRUE(std::isnan(rows[0]["b"].get<double>()));
  EXPECT_EQ(rows[0]["c"][0].get<double>(), -HUGE_VAL);
  EXPECT_EQ(rows[0]["c"][1], "NaN");
  EXPECT_EQ(rows[1], 7);
  EXPECT_EQ(rows[2]["last"], 2);
  // Bytes that are not UTF-8 abort the whole read, unlike a line of broken JSON, which costs only
  // itself.
  EXPECT_THROW(load_upload_corpus(dir.write("bad", "{\"a\": \"\xff\"}\n")), std::invalid_argument);
}

// Writes one corpus line by hand. An empty confidence leaves the member out altogether, and
// passing extra replaces both the axis and the joint source, so a caller giving only one of them
// drops the other.
std::string record(const std::string& source, const std::string& child, const std::string& confidence,
                   const std::string& extra = R"("label_axis": [0, 0, 1], "joint_source": "rule")") {
  return R"({"source_input": ")" + source + R"(", "robot_name": "", "parent": "p", "child": ")" + child +
         R"(", "features": [1.0, 2.0], "feature_names": ["x", "y"], "label_type": "revolute", )" +
         (confidence.empty() ? "" : "\"confidence\": " + confidence + ", ") + extra + "}\n";
}

TEST(BuildUploadExamples, LatestConfidentRowsInFirstAppearanceOrder) {
  const TempDir dir;
  // A, B and H become rows. A's later 0.85 replaces its 0.9 and still passes, as the floor is
  // inclusive, while C's later 0.5 replaces a passing 0.9. D, E and F fail on 0.8499, NaN and no
  // confidence. G repeats feature_names as null, which leaves its features unnamed. The array [1,
  // 2] is no record and is not counted.
  const fs::path corpus = dir.write("c.jsonl", record("A", "j1", "0.9") + record("B", "j1", "0.95") +
                                                   record("A", "j1", "0.85") + record("C", "j1", "0.9") +
                                                   record("C", "j1", "0.5") + record("D", "j1", "0.8499") +
                                                   record("E", "j1", "NaN") + record("F", "j1", "") + "[1, 2]\n" +
                                                   record("G", "j1", "0.9", R"("feature_names": null)") +
                                                   record("H", "j1", "0.9", R"("label_axis": [0.05, 0, 1])"));
  const fs::path out = dir.path() / "deep" / "upload_examples.jsonl";
  const Json result = build_upload_examples(corpus, out);
  // The five skipped are C, D, E, F and G: the count takes in a joint with no usable feature
  // names, even at confidence 0.9.
  EXPECT_EQ(util::json_dumps(result),
            R"({"rows": 3, "files": 3, "skipped_low_conf": 5, "skipped_model_answers": 0, "out": ")" + out.string() +
                "\"}");
  const std::vector<std::string> lines = lines_of(out);
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0], R"({"robot": "A", "source": "upload:rule", "parent": "p", "child": "j1", )"
                      R"("features": {"x": 1.0, "y": 2.0}, "type": "revolute", "axis_canonical": "+Z"})");
  EXPECT_EQ(Json::parse(lines[1])["robot"], "B");
  // This is H, which has no joint source, so nothing follows the colon. Its axis (0.05, 0, 1) is
  // slightly off z and still maps to +Z.
  EXPECT_EQ(Json::parse(lines[2])["source"], "upload:");
  EXPECT_EQ(Json::parse(lines[2])["axis_canonical"], "+Z");
  // C at 0.5, D and F join the first three. E stays out because NaN passes no floor, and G because
  // of its names.
  EXPECT_EQ(build_upload_examples(corpus, out, 0.0)["rows"], 6);  // F's absent confidence passes a zero floor

  // An absent corpus is a valid empty one: the output file and its directory are still created.
  const Json empty = build_upload_examples(dir.path() / "absent", dir.path() / "e" / "x.jsonl");
  EXPECT_EQ(empty["rows"], 0);
  EXPECT_TRUE(fs::exists(dir.path() / "e" / "x.jsonl"));
}

// A learned model's answers are recorded as such and never come back as
// training rows, however confident; a later rule-decided line of the same
// joint does.
TEST(BuildUploadExamples, ModelAnswersAreNeverTrainingRows) {
  const TempDir dir;
  const fs::path corpus = dir.path() / "u.jsonl";
  const std::vector<models::AssemblyPart> parts = {box_part("base", Vec3::Ones()),
                                                   box_part("arm", Vec3::Ones(), Vec3(1, 0, 0))};
  // The flag says whether a model gave the answer. A model named inside a corpus prior or veto
  // still counts, but the text "ml:" alone does not decide it, as "html:ml:x" shows.
  const std::pair<const char*, bool> sources[] = {{"ml:gnn", true},
                                                  {"ml:tier1", true},
                                                  {"corpus:prior(continuous|ml:pointnet)", true},
                                                  {"corpus:veto(cover|ml:gnn)", true},
                                                  {"brep:coaxial-pair", false},
                                                  {"html:ml:x", false}};
  for (const auto& [source, answer] : sources) {
    auto j = joint("base", "arm", models::JointKind::REVOLUTE, Vec3::UnitZ(), 0.99);
    j.source = source;
    // The joint source doubles as the upload's source, so each case is a separate joint and none
    // replaces another.
    record_upload(source, "r", parts, {j}, corpus);
    EXPECT_EQ(Json::parse(lines_of(corpus).back())["model_answer"], answer) << source;
  }
  const Json built = build_upload_examples(corpus, dir.path() / "rows.jsonl");
  EXPECT_EQ(built["rows"], 2);
  EXPECT_EQ(built["skipped_model_answers"], 4);
  std::vector<std::string> kept;
  for (const std::string& line : lines_of(dir.path() / "rows.jsonl")) kept.push_back(Json::parse(line)["source"]);
  EXPECT_EQ(kept, (std::vector<std::string>{"upload:brep:coaxial-pair", "upload:html:ml:x"}));
  // The latest line of a joint decides: a model's answer after a rule's
  // leaves no row of that joint.
  auto rule = joint("base", "arm", models::JointKind::REVOLUTE, Vec3::UnitZ(), 0.99);
  auto model = rule;
  model.source = "ml:gnn";
  record_upload("same.step", "r", parts, {rule}, corpus);
  record_upload("same.step", "r", parts, {model}, corpus);
  // Still the two rows from before. Had the earlier rule line of same.step survived, there would
  // be three.
  EXPECT_EQ(build_upload_examples(corpus, dir.path() / "rows.jsonl")["rows"], 2);
}

TEST(BuildUploadExamples, RobotFallsBackToTheSourceWhenTheNameIsNullOrEmpty) {
  struct Case {
    // Holds its own trailing comma and space, so it can be spliced into the line or left out.
    const char* name_member;  // the robot_name member as written, or empty for none
    Json robot;
  };
  const Case cases[] = {{R"("robot_name": "arm", )", "arm"},
                        {R"("robot_name": "", )", "src.step"},
                        {R"("robot_name": null, )", "src.step"},
                        {"", "src.step"}};
  const TempDir dir;
  for (const Case& c : cases) {
    const fs::path corpus = dir.write("c.jsonl", std::string(R"({"source_input": "src.step", )") + c.name_member +
                                                     R"("features": [1.0], "feature_names": ["x"], "confidence": 1.0})"
                                                     "\n");
    const fs::path out = dir.path() / "u.jsonl";
    ASSERT_EQ(build_upload_examples(corpus, out)["rows"], 1) << c.name_member;
    EXPECT_EQ(Json::parse(lines_of(out).at(0))["robot"], c.robot) << c.name_member;
  }
}

TEST(UploadsCommand, SummaryLineAndBuildMode) {
  const TempDir dir;
  const fs::path corpus =
      dir.write("c.jsonl", R"({"source_input": "a", "label_type": "fixed", "confidence": 0.85})" "\n"
                           R"({"source_input": "a", "label_type": "revolute", "confidence": 0.8499})" "\n"
                           R"({"label_type": "revolute", "confidence": 0.9})" "\n"
                           R"({"source_input": "b", "confidence": 0.2})" "\n");
  std::ostringstream out, err;
  ASSERT_EQ(uploads_main({"--corpus", corpus.string()}, out, err), 0);
  EXPECT_EQ(out.str(), "[uploads] 3 file(s), 4 joint row(s), 2 high-confidence; types {'fixed': 1, 'revolute': 2, '?': 1}\n");
  std::ostringstream built, built_err;
  const fs::path rows = dir.path() / "o" / "u.jsonl";
  ASSERT_EQ(uploads_main({"--corpus", corpus.string(), "--build", "--out", rows.string(), "--min-confidence", "0.5"},
                         built, built_err),
            0);
  // The summary line comes first in build mode too, so it is cut off here. The two "a" lines are
  // one joint, which leaves three; none has features, and all three land in the "below conf" count
  // although two of them pass 0.5.
  EXPECT_EQ(built.str().substr(built.str().find('\n') + 1),
            "[examples] 0 row(s) from 0 file(s) (3 below conf) -> " + rows.string() + "\n");
  std::ostringstream none, none_err;
  ASSERT_EQ(uploads_main({"--corpus", (dir.path() / "absent").string()}, none, none_err), 0);
  EXPECT_EQ(none.str(), "[uploads] 0 file(s), 0 joint row(s), 0 high-confidence; types {}\n");
  std::ostringstream bad, bad_err;
  // A malformed option value returns 2 and prints the usage text to the error stream.
  EXPECT_EQ(uploads_main({"--min-confidence", "high"}, bad, bad_err), 2);
  EXPECT_NE(bad_err.str().find("usage: vantorel-uploads"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::corpus::training
