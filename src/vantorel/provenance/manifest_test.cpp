// The provenance manifest: which producer each joint source maps to, the
// rows, counts and note of a manifest, and its exact, pure-ASCII JSON file.

#include "vantorel/provenance/manifest.h"

#include <gtest/gtest.h>

#include <regex>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/version.h"

namespace vantorel::provenance {
namespace {

using models::JointKind;
using models::JointPrediction;

JointPrediction joint(const std::string& child, const std::string& source, double confidence = 1.0,
                      JointKind kind = JointKind::REVOLUTE) {
  return JointPrediction{.parent = "base", .child = child, .kind = kind, .confidence = confidence, .source = source};
}

TEST(ClassifySource, PrefixTable) {
  struct Case {
    std::optional<std::string> source;
    std::string engine;
    bool ml;
  };
  const Case cases[] = {
      {"ml:gnn", "ml-gnn", true},
      {"ml:gnn-v2/edge", "ml-gnn", true},
      {"ml:pointnet", "ml-pointnet", true},
      {"ml:tier1", "ml-tier1", true},
      {"ml:", "ml-tier1", true},
      {"ml", "default", false},
      {"ML:GNN", "default", false},
      {"  ml:gnn  ", "ml-gnn", true},
      {"brep:coaxial-pair", "brep-geometry", false},
      {"human:review", "human-review", false},
      {"onshape:mate-revolute", "onshape-mate", false},
      {"multipose:kabsch", "multipose-solver", false},
      {"sim:demoted", "sim-screen", false},
      {"gear:freed", "gear-rule", false},
      {"default", "default", false},
      {"", "default", false},
      {std::nullopt, "default", false},
      {"mesh:whatever", "default", false},
      // The converter's own families are named, not filed as the fixed
      // default: a guessed hinge is no fixed joint.
      {"urdf:ground-truth", "urdf-import", false},
      {"motion:revolute", "pose-trajectory", false},
      {"guess:no-motion(held)", "guess", false},
      {"group:seam", "rigid-group", false},
      {"sensor:fixed-mount", "sensor-rule", false},
      {"corpus:motion-weak", "corpus-prior", false},
      {"geom:wheel", "mechanism-rule", false},
      {"geometric:screw", "mesh-heuristic", false},
      {"vlm:haiku", "vlm-opinion", false},
      {"contract:cad", "contract-declared", false},
      {"skeleton:arm6(wrist)/transplant", "skeleton-transplant", false},
      {"collapse:series-coaxial", "collapse-rule", false},
      {"composed:wheel", "composer", false},
      // A unit's calibration sets limits, never a joint's kind.
      {"calibration:unit-7", "default", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.value_or("<none>"));
    const Producer& p = classify_source(c.source);
    EXPECT_EQ(p.engine, c.engine);
    EXPECT_EQ(p.ml, c.ml);
  }
  ASSERT_EQ(producers().size(), 35u);
  EXPECT_EQ(producers().front().second.license, "MIT-client");
}

TEST(BuildManifest, RowsCountsAndNote) {
  const auto m = build_manifest("rover", {joint("a", "brep:axis", 0.12345), joint("b", " ml:gnn ", 0.87654),
                                          joint("c", "brep:fit", 0.99995), joint("d", "x", 1.0, JointKind::FIXED)});
  EXPECT_TRUE(m.used_ml);
  ASSERT_EQ(m.notes.size(), 1u);
  EXPECT_EQ(m.notes[0], kMlNote);
  const std::vector<std::pair<std::string, long long>> counts = {{"brep-geometry", 2}, {"ml-gnn", 1}, {"default", 1}};
  EXPECT_EQ(m.engine_counts, counts);
  ASSERT_EQ(m.joints.size(), 4u);
  EXPECT_EQ(m.joints[1].dump(),
            R"({"parent":"base","child":"b","kind":"revolute","source":" ml:gnn ","engine":"ml-gnn","ml":true,)"
            R"("confidence":0.8765})");
  EXPECT_EQ(m.joints[0]["confidence"].get<double>(), 0.1235);
  EXPECT_EQ(m.joints[2]["confidence"].get<double>(), 1.0);
  EXPECT_EQ(m.joints[3]["kind"], "fixed");
  EXPECT_EQ(m.vantorel_version, kVersion);
  EXPECT_TRUE(std::regex_match(m.generated_utc, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")))
      << m.generated_utc;

  const auto empty = build_manifest("x", {});
  EXPECT_FALSE(empty.used_ml);
  EXPECT_EQ(empty.notes, std::vector<std::string>{std::string(kNoMlNote)});
  // Without a frame record or renames the document keeps its eight keys.
  EXPECT_EQ(empty.to_dict().size(), 8u);
}

// Every learned model behind a joint counts, not only the one its source
// begins with: one named later in the source (an axis lent, the parent the
// graph network chose, a rule's refinement of a model's kind) or one that
// swayed a rule's answer. The row then names them all where its engine
// alone does not.
TEST(BuildManifest, EveryLearnedModelBehindAJointIsNamed) {
  const struct {
    const char* source;
    std::vector<std::string> swayed_by;
    std::string engine;
    std::vector<std::string> learned;  // empty: no model, and no "learned_models"
    bool named_apart;                  // "learned_models" in the row
  } cases[] = {
      {"geometric:screw", {}, "mesh-heuristic", {}, false},
      {"guess:no-motion(seat)", {"ml:gnn"}, "guess", {"ml-gnn"}, true},
      {"geometric:screw", {"ml:tier1"}, "mesh-heuristic", {"ml-tier1"}, true},
      {"guess:no-motion(seat)+ml:gnn-structure", {}, "guess", {"ml-gnn"}, true},
      {"corpus:prior(continuous|ml:tier1)", {}, "corpus-prior", {"ml-tier1"}, true},
      {"ml:gnn+tier1", {}, "ml-gnn", {"ml-gnn", "ml-tier1"}, true},
      {"ml:tier1+pointnet", {}, "ml-tier1", {"ml-pointnet", "ml-tier1"}, true},
      {"ml:gnn+screw", {}, "ml-gnn", {"ml-gnn"}, false},
      {" ml:gnn ", {}, "ml-gnn", {"ml-gnn"}, false},
      // A rule's word that merely ends in the letters is no model.
      {"geometric:html:x", {}, "mesh-heuristic", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + ::testing::PrintToString(c.swayed_by));
    JointPrediction j = joint("a", c.source);
    j.swayed_by = c.swayed_by;
    EXPECT_EQ(learned_engines(j), c.learned);
    const auto m = build_manifest("arm", {joint("b", "geometric:screw"), j});
    EXPECT_EQ(m.used_ml, !c.learned.empty());
    EXPECT_EQ(m.notes, std::vector<std::string>{std::string(c.learned.empty() ? kNoMlNote : kMlNote)});
    const Json& row = m.joints[1];
    EXPECT_EQ(row["engine"], c.engine);
    EXPECT_EQ(row["ml"], !c.learned.empty());
    EXPECT_EQ(row.contains("learned_models"), c.named_apart) << row.dump();
    if (c.named_apart) {
      EXPECT_EQ(row["learned_models"], Json(c.learned));
    }
    EXPECT_FALSE(m.joints[0]["ml"].get<bool>());
  }
}

// A language model's answer is no deterministic rule: the note says it
// decided joints, and a learned model's note still wins where one did too.
TEST(BuildManifest, ALanguageModelsAnswerIsNotCalledDeterministic) {
  const auto asked = build_manifest("arm", {joint("a", "vlm:haiku"), joint("b", "geometric:screw")});
  EXPECT_FALSE(asked.used_ml);
  EXPECT_EQ(asked.notes, std::vector<std::string>{std::string(kNoMlVlmNote) + " (1 joint(s))."});
  const std::vector<std::pair<std::string, long long>> counts = {{"vlm-opinion", 1}, {"mesh-heuristic", 1}};
  EXPECT_EQ(asked.engine_counts, counts);
  const auto both = build_manifest("arm", {joint("a", "vlm:haiku"), joint("b", "ml:gnn")});
  EXPECT_EQ(both.notes, std::vector<std::string>{std::string(kMlNote)});
}

TEST(BuildManifest, FrameRecordAndRenamesFollowTheNotes) {
  auto m = build_manifest("x", {});
  m.orientation = Json{{"turn_deg", 90.0}, {"summary", "turned 90\u00b0 about X to put +Z up"}};
  m.renamed = {Json{{"from", "a b"}, {"to", "A_B"}}};
  const Json doc = m.to_dict();
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "robot_name", "vantorel_version", "generated_utc", "used_ml",
                                            "engine_counts", "joints", "notes", "orientation", "renamed"}));
  EXPECT_EQ(doc["orientation"]["turn_deg"], 90.0);
  EXPECT_EQ(doc["renamed"][0]["to"], "A_B");
  // Pure ASCII on disk.
  EXPECT_NE(manifest_json(m).find("\\u00b0"), std::string::npos);
}

TEST(WriteManifest, ExactAsciiDocument) {
  test_support::TempDir tmp;
  auto m = build_manifest("arm", {joint("link1", "ml:tier1", 1)});
  m.generated_utc = "2026-01-02T03:04:05+00:00";
  const auto path = write_manifest(m, tmp.path() / "arm.provenance.json");
  const std::string text = util::read_text_file(path);
  const std::string expected = std::string(R"({
  "schema": "vantorel.provenance/1",
  "robot_name": "arm",
  "vantorel_version": ")") + kVersion +
                               R"(",
  "generated_utc": "2026-01-02T03:04:05+00:00",
  "used_ml": true,
  "engine_counts": {
    "ml-tier1": 1
  },
  "joints": [
    {
      "parent": "base",
      "child": "link1",
      "kind": "revolute",
      "source": "ml:tier1",
      "engine": "ml-tier1",
      "ml": true,
      "confidence": 1.0
    }
  ],
  "notes": [
    "A learned model (opt-in, trained only on permissively-licensed / own data \u2014 no non-commercial weights) contributed to one or more joints."
  ]
})";
  EXPECT_EQ(text, expected);
  for (const unsigned char c : text) ASSERT_LT(c, 0x80);

  auto none = build_manifest("arm", {});
  write_manifest(none, path);  // replaces the earlier file
  EXPECT_NE(util::read_text_file(path).find("\"joints\": [],"), std::string::npos);
  EXPECT_NE(util::read_text_file(path).find("\"engine_counts\": {},"), std::string::npos);

  EXPECT_THROW(write_manifest(none, tmp.path() / "missing" / "a.json"), std::filesystem::filesystem_error);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "missing"));
}

}  // namespace
}  // namespace vantorel::provenance
