/*
 * Runs the correction example builder against a fake derivation, so no real geometry file is ever
 * parsed. A test writes a JSON-lines correction log into a temporary working directory, hands the
 * builder the fake's callbacks, then checks the returned counts, the rows written and the calls
 * the fake recorded. The default log and output paths are relative, so the fixture has to change
 * the working directory before a build. The recorded calls pile up over the builds of one test, so
 * a test that builds more than once clears them or expects the sum.
 */
#include "vantorel/flywheel/examples.h"

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/ml/features.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::flywheel {
namespace {

namespace fs = std::filesystem;
using models::JointKind;
using models::JointPrediction;

// A derivation that records its calls: every source gives the same three
// boxes, a hinge about +X from "base" to "arm" and a weld from "arm" to
// "tip". A file whose name holds "broken" fails to load. A ".json" source
// is a declared one: its door gives those parts and joints as declared.
struct FakeDerivation {
  std::vector<std::string> loaded;
  std::vector<std::string> normalized;
  std::vector<pipeline::PipelineOptions> options;
  std::vector<std::string> declared;  // every source asked about

  // Static, so that a test can compute expected features from the same geometry the builder is
  // given.
  static pipeline::Parts parts() {
    return {test_support::make_part("base", test_support::box_mesh({1, 1, 1})),
            test_support::make_part("arm", test_support::box_mesh({0.2, 0.2, 1}, {0, 0, 1})),
            test_support::make_part("tip", test_support::box_mesh({0.1, 0.1, 0.1}, {0, 0, 1.6}))};
  }
  // The hinge origin {0, 0, 0.5} is repeated in RowBytesAndRobotFallback, so the two must change
  // together. The weld sets no axis, which the case of a fixed joint with a null axis_canonical
  // builds on.
  static pipeline::Joints joints() {
    JointPrediction hinge{"base", "arm", JointKind::REVOLUTE};
    hinge.axis = models::Vec3::UnitX();
    hinge.origin_xyz = {0, 0, 0.5};
    JointPrediction weld{"arm", "tip", JointKind::FIXED};
    weld.origin_xyz = {0, 0, 1.5};
    return {hinge, weld};
  }

  // The four callbacks fill RederiveSeam by position: load, normalise, derive, read as declared.
  // They capture `this`, so the fake must outlive the seam.
  RederiveSeam seam() {
    return {[this](const fs::path& path) {
              // Recorded before the throw, so a failed load still shows in the list; the "load
              // failure" case expects it there.
              loaded.push_back(path.string());
              if (path.string().find("broken") != std::string::npos) throw std::runtime_error("no geometry");
              return parts();
            },
            [this](pipeline::Parts& p, const fs::path&) { normalized.push_back(p.front().mesh.name); },
            [this](const fs::path& path, pipeline::Parts p, const pipeline::PipelineOptions& o) {
              options.push_back(o);
              // Holds only while a record is loaded and derived before the next one is loaded.
              EXPECT_EQ(path.string(), loaded.back());
              return std::make_pair(std::move(p), joints());
            },
            [this](const fs::path& path, const pipeline::PipelineOptions&) {
              // Recorded before the extension is looked at, so meshes are listed here as well as
              // declared sources.
              declared.push_back(path.string());
              std::optional<pipeline::DeclaredAssembly> read;
              // An empty optional means "not a declared source", and the builder goes on to the
              // mesh path. A declared source that cannot be read throws instead.
              if (path.extension() != ".json") return read;
              if (path.string().find("broken") != std::string::npos) throw std::runtime_error("no parts");
              read = pipeline::DeclaredAssembly{parts(), joints()};
              return read;
            }};
  }
};

// One changed field as the log stores it: the value before the review and the approved one. Either
// side may be null.
Json change(const Json& from, const Json& to) { return {{"from", from}, {"to", to}}; }

// `robot` is a Json and not a string so that a test can log a null name.
Json record(const std::string& source, const std::vector<Json>& entries, const Json& robot = "bot") {
  Json r = {{"record_id", "r"}, {"robot_name", robot}, {"source_input", source}};
  r["num_joints_changed"] = entries.size();
  r["corrections"] = entries;
  return r;
}

// Names the pair the fake derives as a revolute joint, so the entry finds its joint and yields a
// row.
Json hinge_entry(const Json& changes) { return {{"parent", "base"}, {"child", "arm"}, {"changes", changes}}; }

// The approved kind equals the kind the fake derives, so an entry with this change gives type
// "revolute" and the derived axis "+X".
const Json kKindFix = {{"kind", change("fixed", "revolute")}};

std::string log_of(const std::vector<Json>& records) {
  std::string text;
  for (const Json& r : records) text += util::json_dumps(r) + "\n";
  return text;
}

// `cwd_` is built from `work_.path()`, so `work_` must stay declared before it. Members are
// destroyed in reverse, so `cwd_` also goes before the folder it points to.
class ExamplesBuilder : public testing::Test {
 protected:
  ExamplesBuilder() : cwd_(work_.path()) {
    work_.write("arm.stl", "solid arm\n");
    work_.write("http_arm.stl", "solid arm\n");  // a file, whatever its name
    work_.write("broken.stl", "solid broken\n");
  }

  // Overwrites the whole log on each call but keeps the same fake, whose lists go on growing.
  ExamplesResult build(const std::vector<Json>& records) {
    work_.write("dataset/corrections.jsonl", log_of(records));
    return build_correction_examples(DEFAULT_CORRECTIONS, DEFAULT_EXAMPLES, fake_.seam());
  }
  // Parses the output file afresh, so it shows the latest build only.
  std::vector<Json> rows() const {
    std::vector<Json> out;
    const std::string text = util::read_text_file(work_.path() / DEFAULT_EXAMPLES);
    for (const auto line : util::py_splitlines(text)) out.push_back(Json::parse(line));
    return out;
  }

  test_support::TempDir work_;
  test_support::TempDir elsewhere_;
  test_support::ScopedCwd cwd_;
  FakeDerivation fake_;
};

// Each case logs one record and expects no rows and one skip. `loads` tells a source turned away
// before loading from one whose load was tried and failed.
TEST_F(ExamplesBuilder, RecordsWithoutAUsableSourceAreSkippedUnloaded) {
  // The file exists, so its place outside the working directory is what gets it skipped, not its
  // absence.
  const fs::path outside = elsewhere_.write("outside.stl", "solid x\n");
  // The link itself lies inside the working directory; only following it shows that its target
  // does not.
  fs::create_symlink(outside, work_.path() / "link.stl");
  struct Case {
    const char* what;
    Json record;
    std::vector<std::string> loads;
  };
  // The "climbing out" path reaches the existing outside file when the two temporary folders are
  // siblings: from the working directory up one level, then down into the other folder.
  const std::vector<Case> cases = {
      {"empty source", record("", {hinge_entry(kKindFix)}), {}},
      {"web address", record("https://example.com/arm.stl", {hinge_entry(kKindFix)}), {}},
      {"plain web address", record("http://example.com/arm.stl", {hinge_entry(kKindFix)}), {}},
      {"onshape reference", record("onshape:d/1/w/2/e/3", {hinge_entry(kKindFix)}), {}},
      {"missing file", record("gone.stl", {hinge_entry(kKindFix)}), {}},
      {"outside the working directory", record(outside.string(), {hinge_entry(kKindFix)}), {}},
      {"a link that leads outside", record("link.stl", {hinge_entry(kKindFix)}), {}},
      {"climbing out",
       record("../" + outside.parent_path().filename().string() + "/outside.stl", {hinge_entry(kKindFix)}),
       {}},
      {"no corrections", record("arm.stl", {}), {}},
      {"corrections absent", Json{{"source_input", "arm.stl"}}, {}},
      {"source that is no text", Json{{"source_input", 5}, {"corrections", Json::array({hinge_entry(kKindFix)})}}, {}},
      {"load failure", record("broken.stl", {hinge_entry(kKindFix)}), {"broken.stl"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fake, so loads of an earlier case would otherwise be compared with this
    // one's.
    fake_.loaded.clear();
    EXPECT_EQ(build({c.record}), (ExamplesResult{0, 0, 1, "out/corpus/correction_examples.jsonl"}));
    EXPECT_EQ(fake_.loaded, c.loads);
  }
  // "http" alone does not make a web address; a folder listed in the
  // environment lets a source outside the working directory in.
  fake_.loaded.clear();
  EXPECT_EQ(build({record("http_arm.stl", {hinge_entry(kKindFix)})}).rows, 1);
  // The variable holds a colon-separated list. Its first folder does not exist, which must not
  // keep the second from being used.
  test_support::ScopedEnv roots(SOURCES_ENV, "/nonexistent:" + elsewhere_.path().string());
  EXPECT_EQ(build({record(outside.string(), {hinge_entry(kKindFix)})}).rows, 1);
  // The list was cleared once before both builds, so it holds the load of each, the outside path
  // as logged.
  EXPECT_EQ(fake_.loaded, (std::vector<std::string>{"http_arm.stl", outside.string()}));
}

// An approved value wins over the derived one, field by field: a changed axis leaves the type
// "revolute" from the derived hinge, and a changed kind leaves its axis "+X".
TEST_F(ExamplesBuilder, LabelAxisAndType) {
  struct Case {
    const char* what;
    Json entry;
    Json type;
    Json axis;
  };
  // The tilted axes bracket the tolerance for naming an axis: {0.05, 0, 1} leans atan(0.05), about
  // 2.9 degrees, and is still "+Z", while {1, 1, 0} at 45 degrees is "other". Null and an empty
  // array both mean "no approved axis", unlike {0, 0, 0}, which is a given axis labelled "zero".
  const std::vector<Case> cases = {
      {"axis [0, 0, -1]", hinge_entry({{"axis", change({1, 0, 0}, {0, 0, -1})}}), "revolute", "-Z"},
      {"axis 2.9 degrees off +Z", hinge_entry({{"axis", change({1, 0, 0}, {0.05, 0, 1})}}), "revolute", "+Z"},
      {"axis 45 degrees off", hinge_entry({{"axis", change({1, 0, 0}, {1, 1, 0})}}), "revolute", "other"},
      {"zero axis", hinge_entry({{"axis", change({1, 0, 0}, {0, 0, 0})}}), "revolute", "zero"},
      {"axis cleared: the derived one", hinge_entry({{"axis", change({1, 0, 0}, nullptr)}}), "revolute", "+X"},
      {"empty axis: the derived one", hinge_entry({{"axis", change({1, 0, 0}, Json::array())}}), "revolute", "+X"},
      {"kind only", hinge_entry({{"kind", change("fixed", "prismatic")}}), "prismatic", "+X"},
      {"empty kind: the derived one", hinge_entry({{"kind", change("fixed", "")}}), "revolute", "+X"},
      {"changes absent", Json{{"parent", "base"}, {"child", "arm"}}, "revolute", "+X"},
      {"fixed joint without an axis",
       Json{{"parent", "arm"}, {"child", "tip"}, {"changes", {{"limits", change(nullptr, {0, 1})}}}}, "fixed", nullptr},
      {"fixed made revolute, axis given",
       Json{{"parent", "arm"},
            {"child", "tip"},
            {"changes", {{"kind", change("fixed", "revolute")}, {"axis", change(nullptr, {0, 1, 0})}}}},
       "revolute", "+Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(build({record("arm.stl", {c.entry})}), (ExamplesResult{1, 1, 0, "out/corpus/correction_examples.jsonl"}));
    const auto written = rows();
    // Stops the test here, because indexing an empty vector below would be undefined behaviour.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]["type"], c.type);
    EXPECT_EQ(written[0]["axis_canonical"], c.axis);
  }
}

// Compares whole lines, so key order, spacing, number format and escaping are all fixed. A null or
// empty robot name becomes "base", which in this fake is both the first part and the parent of the
// joint.
TEST_F(ExamplesBuilder, RowBytesAndRobotFallback) {
  const ExamplesResult result =
      build({record("arm.stl", {hinge_entry(kKindFix)}, "Bot caf\xC3\xA9"),
             record("arm.stl", {hinge_entry(kKindFix)}, nullptr), record("arm.stl", {hinge_entry(kKindFix)}, "")});
  EXPECT_EQ(result, (ExamplesResult{3, 3, 0, "out/corpus/correction_examples.jsonl"}));
  const auto parts = FakeDerivation::parts();
  std::string features;
  // The expected features come from the real feature function, so this test pins how they are
  // written and not their values. The last argument is the hinge's origin.
  for (const auto& [name, value] : ml::joint_features(parts[0], parts[1], {0, 0, 0.5})) {
    features += (features.empty() ? "" : ", ") + ("\"" + std::string(name) + "\": ") + util::float_repr(value);
  }
  const auto line = [&](const std::string& robot) {
    return "{\"robot\": \"" + robot +
           "\", \"source\": \"human:correction\", \"parent\": \"base\", \"child\": \"arm\", " + "\"features\": {" +
           features + "}, \"type\": \"revolute\", \"axis_canonical\": \"+X\"}\n";
  };
  EXPECT_EQ(util::read_text_file(work_.path() / DEFAULT_EXAMPLES),
            line("Bot caf\\u00e9") + line("base") + line("base"));
  // If the feature function returned nothing, both sides above would agree on an empty object;
  // asking for one known name rules that out.
  EXPECT_NE(features.find("\"log_volume\": "), std::string::npos);
}

// The first record gives two rows and the second one. The third names a child that is not derived
// and the fourth swaps parent and child, so neither matches a joint. That makes three rows from
// two records, and no skip, since all four sources could be loaded.
TEST_F(ExamplesBuilder, RebuildReplacesTheRowsAndCountsRecords) {
  const std::vector<Json> log = {
      record("arm.stl", {hinge_entry(kKindFix), hinge_entry({{"axis", change(nullptr, {0, 0, 1})}})}),
      record("arm.stl", {hinge_entry(kKindFix)}),
      record("arm.stl", {Json{{"parent", "base"}, {"child", "gone"}, {"changes", kKindFix}}}),
      record("arm.stl", {Json{{"parent", "tip"}, {"child", "arm"}, {"changes", kKindFix}}})};
  const ExamplesResult first = build(log);
  // Two records of one robot count twice; the joints no longer derived
  // count nowhere.
  EXPECT_EQ(first, (ExamplesResult{3, 2, 0, "out/corpus/correction_examples.jsonl"}));
  const std::string text = util::read_text_file(work_.path() / DEFAULT_EXAMPLES);
  // The same log must give the same counts and bytes again, which would fail if rows were appended
  // to the earlier output.
  EXPECT_EQ(build(log), first);
  EXPECT_EQ(util::read_text_file(work_.path() / DEFAULT_EXAMPLES), text);
  // Four records in two builds make eight loads, so the records without a matching joint are
  // loaded too.
  EXPECT_EQ(fake_.loaded.size(), 8u);  // one load per record and build, shared by its entries
}

TEST_F(ExamplesBuilder, OptionsAndMeshNormalisation) {
  // The content does not matter, because the fake goes by the path alone; the files only have to
  // exist.
  for (const char* name : {"upper.STL", "part.STEP", "part.igs", "scene.glb"}) work_.write(name, "x");
  build({record("upper.STL", {hinge_entry(kKindFix)}), record("part.STEP", {hinge_entry(kKindFix)}),
         record("part.igs", {hinge_entry(kKindFix)}), record("./scene.glb", {hinge_entry(kKindFix)})});
  // The loader gets each source as it was logged, with its letter case and its leading "./" kept.
  EXPECT_EQ(fake_.loaded, (std::vector<std::string>{"upper.STL", "part.STEP", "part.igs", "./scene.glb"}));
  EXPECT_EQ(fake_.normalized.size(), 2u);  // the two mesh inputs
  ASSERT_EQ(fake_.options.size(), 4u);
  for (const auto& o : fake_.options) {
    EXPECT_FALSE(o.validate_sim);
    EXPECT_EQ(o.vlm_assist, false);
    EXPECT_TRUE(o.normalize);
  }
  // Starts from the defaults and changes two fields, so any further option altered by
  // rederive_options() fails the comparison.
  pipeline::PipelineOptions expected;
  expected.validate_sim = false;
  expected.vlm_assist = false;
  EXPECT_EQ(rederive_options(), expected);
}

// A contract's review (or a SolidWorks package's) is logged with that
// source: it is read by its door, its declared joints the joints, and
// never handed to the mesh loader nor derived again.
TEST_F(ExamplesBuilder, ADeclaredSourceIsReadByItsDoor) {
  work_.write("contract/assembly.json", "{}");
  work_.write("contract/broken.json", "{}");
  const ExamplesResult result =
      build({record("contract/assembly.json", {hinge_entry(kKindFix)}),
             record("contract/broken.json", {hinge_entry(kKindFix)}), record("arm.stl", {hinge_entry(kKindFix)})});
  EXPECT_EQ(result, (ExamplesResult{2, 2, 1, "out/corpus/correction_examples.jsonl"}));
  // The door is asked about every source in log order, the mesh included. The broken contract
  // counts as the one skip, and its absence from `loaded` shows that it does not fall back to the
  // mesh loader.
  EXPECT_EQ(fake_.declared, (std::vector<std::string>{"contract/assembly.json", "contract/broken.json", "arm.stl"}));
  EXPECT_EQ(fake_.loaded, (std::vector<std::string>{"arm.stl"}));
  EXPECT_EQ(fake_.normalized.size(), 1u);
  EXPECT_EQ(fake_.options.size(), 1u);
  // The declared joint gives the row the mesh's derivation gives.
  const auto written = rows();
  ASSERT_EQ(written.size(), 2u);
  // Equal rows mean that nothing in a row tells a declared joint from a derived one.
  EXPECT_EQ(written[0], written[1]);
  EXPECT_EQ(written[0]["type"], "revolute");
}

TEST_F(ExamplesBuilder, EmptyLogAndBadAxes) {
  // Neither folder exists yet, so the build has to create both.
  const fs::path out = work_.path() / "deep" / "er" / "rows.jsonl";
  // A log that does not exist counts as an empty one: no rows, no skips and no exception.
  const ExamplesResult empty = build_correction_examples(work_.path() / "none.jsonl", out, fake_.seam());
  EXPECT_EQ(empty, (ExamplesResult{0, 0, 0, out.string()}));
  // The output file is made even when there is nothing to write.
  EXPECT_EQ(util::read_text_file(out), "");

  // An approved axis that is not three numbers stops the build; the rows
  // written before it stay.
  work_.write("dataset/corrections.jsonl",
              log_of({record("arm.stl", {hinge_entry(kKindFix)}),
                      record("arm.stl", {hinge_entry({{"axis", change(nullptr, {"a", 0, 0})}})})}));
  EXPECT_THROW(build_correction_examples(DEFAULT_CORRECTIONS, out, fake_.seam()), std::invalid_argument);
  EXPECT_EQ(util::py_splitlines(util::read_text_file(out)).size(), 1u);
  // Two numbers are refused just as a non-number is. Only null or an empty array counts as an axis
  // not given.
  work_.write("dataset/corrections.jsonl",
              log_of({record("arm.stl", {hinge_entry({{"axis", change(nullptr, {0, 1})}})})}));
  EXPECT_THROW(build_correction_examples(DEFAULT_CORRECTIONS, out, fake_.seam()), std::invalid_argument);
}

// Every shape without an approved value reads as null, so callers need a single test: "axis" has
// no "to", "limits" is not an object, "actuated" is absent, and in the last check the changes
// themselves are an array.
TEST(CorrectedValue, ReadsTheApprovedValue) {
  const Json changes = {{"kind", change("fixed", "revolute")}, {"axis", {{"from", nullptr}}}, {"limits", 3}};
  EXPECT_EQ(corrected_value(changes, "kind"), "revolute");
  EXPECT_EQ(corrected_value(changes, "axis"), nullptr);
  EXPECT_EQ(corrected_value(changes, "limits"), nullptr);
  EXPECT_EQ(corrected_value(changes, "actuated"), nullptr);
  EXPECT_EQ(corrected_value(Json::array(), "kind"), nullptr);
}

}  // namespace
}  // namespace vantorel::flywheel
