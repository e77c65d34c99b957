#include "vantorel/review/document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "test_support/python_json.h"
#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::review {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

ReviewDocument sample_document() {
  JointReview row{"base", "br\xc3\xa4" "cket", "revolute", std::vector<double>{0.0, 0.0, 1.0},
                  {0.0, 0.1, 0.25}, {0.0, 0.0, 0.0}, std::vector<double>{std::nan(""), 1.5}, std::nullopt,
                  0.9123, "brep:coaxial-pair"};
  row.notes = "ok \xf0\x9f\xa4\x96";
  return ReviewDocument{"arm", "arm-1", "in/arm.step", {row}};
}

constexpr const char* kLegendText = R"x(  "flag_legend": {
    "placeholder-limits": "limits are a placeholder, not recoverable from geometry - set the real travel",
    "intent-unknown": "set 'actuated' to true (motorized) or false (free/passive)",
    "low-confidence": "the inferred type/axis is uncertain - verify or correct",
    "review-type": "geometry defaulted to 'fixed' but a real joint may be here",
    "sim-failed": "the physics screen failed this joint (gate_summary says how) - check its kind, axis, limits and origin"
  },
)x";

TEST(ReviewDocumentFormat, GoldenBytes) {
  const std::string expected = std::string(R"x({
  "schema_version": 1,
  "robot_name": "arm",
  "record_id": "arm-1",
  "source_input": "in/arm.step",
  "instructions": "Edit the 'joints' below, then run: orvanel-urdf apply <this file>. Editable fields per joint: kind (fixed/revolute/continuous/prismatic), axis [x,y,z], limits [lower,upper], actuated (true/false), parent (the link the joint hangs from), origin_xyz, origin_rpy, notes. The 'flags', 'confidence', 'source', and '_inferred' fields are context - do not edit them. See 'flag_legend' for what each flag means.",
)x") + kLegendText + R"(  "gate_summary": {},
  "joints": [
    {
      "parent": "base",
      "child": "br\u00e4cket",
      "kind": "revolute",
      "axis": [
        0.0,
        0.0,
        1.0
      ],
      "origin_xyz": [
        0.0,
        0.1,
        0.25
      ],
      "origin_rpy": [
        0.0,
        0.0,
        0.0
      ],
      "limits": [
        NaN,
        1.5
      ],
      "actuated": null,
      "confidence": 0.9123,
      "source": "brep:coaxial-pair",
      "flags": [],
      "notes": "ok \ud83e\udd16",
      "limits_source": null,
      "parent_sig": null,
      "child_sig": null,
      "parent_parts": null,
      "child_parts": null,
      "_inferred": null
    }
  ]
})";
  EXPECT_EQ(document_text(sample_document()), expected);

  // Saved, loaded and saved again: the same bytes, and Python reads them.
  const TempDir tmp;
  const fs::path first = save(sample_document(), tmp.path() / "new/dir/arm.review.json");
  const ReviewDocument loaded = load(first);
  EXPECT_EQ(loaded.joints.at(0).child, "br\xc3\xa4" "cket");
  EXPECT_EQ(loaded.joints.at(0).notes, "ok \xf0\x9f\xa4\x96");
  EXPECT_TRUE(std::isnan(loaded.joints.at(0).limits->at(0)));
  const fs::path second = save(loaded, tmp.path() / "again.review.json");
  EXPECT_EQ(util::read_text_file(second), util::read_text_file(first));
  if (test_support::python3_available()) {
    EXPECT_EQ(test_support::python_json_problem(first), "");
  }
}

TEST(ReviewDocumentFormat, RowsWithEveryFieldRoundTrip) {
  ReviewDocument doc = sample_document();
  JointReview& row = doc.joints[0];
  row.limits = std::vector<double>{-1.0, 2.5};
  row.actuated = false;
  row.flags = {"placeholder-limits", "low-confidence"};
  row.limits_source = "human:review";
  row.parent_sig = "0123456789abcdef";
  row.parent_parts = std::vector<std::string>{"base", "bolt"};
  row.inferred = Json::parse(R"({"kind": "fixed", "axis": null, "parent": "base", "source": "x"})");
  doc.gate_summary = Json::parse(R"({"threshold": 0.85, "decisions": []})");
  doc.schema_version = 3;
  doc.merged_bodies = {{"cover", "block", "block", "a seam", "group:seam", 0.97, false, ""},
                       {"servo_2", "bracket_1", "bracket_1", "a held contact", "guess:no-motion(held)", 0.6, true,
                        "its own link"}};
  const TempDir tmp;
  const fs::path saved = save(doc, tmp.path() / "a.review.json");
  EXPECT_EQ(load(saved), doc);
  // The merged bodies come last, after what they explain.
  const std::string text = util::read_text_file(saved);
  EXPECT_LT(text.find("\"joints\""), text.find("\"merged_instructions\""));
  EXPECT_LT(text.find("\"merged_instructions\""), text.find("\"merged_bodies\""));
  // A document with none says nothing of them.
  EXPECT_EQ(document_text(sample_document()).find("merged"), std::string::npos);
}

// A document written by hand: absent keys take their defaults, present ones
// their values; unknown keys are dropped.
TEST(ReviewDocumentFormat, DefaultsOfAbsentKeys) {
  const ReviewDocument doc = parse_document(R"({"robot_name": "arm", "extra": 1,
      "joints": [{"parent": "a", "child": "b", "kind": "hinge", "axis": null, "origin_xyz": [0, 0, 0],
                  "origin_rpy": [0, 0, 0], "limits": null, "actuated": null, "confidence": 1, "source": "s",
                  "misspelt": true}]})",
                                            "hand.json");
  EXPECT_EQ(doc.record_id, "arm");
  EXPECT_EQ(doc.source_input, "");
  EXPECT_EQ(doc.schema_version, SCHEMA_VERSION);
  EXPECT_EQ(doc.instructions, INSTRUCTIONS);
  EXPECT_EQ(doc.flag_legend, flag_legend());
  EXPECT_EQ(doc.gate_summary, Json::object());
  ASSERT_EQ(doc.joints.size(), 1u);
  const JointReview& row = doc.joints[0];
  EXPECT_EQ(row.kind, "hinge");  // refused only when the row becomes a joint
  EXPECT_FALSE(row.axis || row.limits || row.actuated || row.inferred || row.parent_parts);
  EXPECT_TRUE(row.flags.empty());
  EXPECT_EQ(row.notes, "");
  const std::string text = document_text(doc);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("misspelt"), std::string::npos);
  EXPECT_EQ(parse_document(R"({"robot_name": "arm"})", "x").joints.size(), 0u);
}

// Whole numbers written by hand stay integers when the document is saved
// again; a field the program changes is written as it now stands.
TEST(ReviewDocumentFormat, IntegersWrittenByHandStayIntegersOnReSave) {
  const std::string hand = R"({"robot_name": "arm", "joints": [{"parent": "a", "child": "b", "kind": "revolute",
      "axis": [0, 0, 1], "origin_xyz": [0, 0.5, 2], "origin_rpy": [0, 0, 0], "limits": [-1, 2],
      "actuated": true, "confidence": 1, "source": "s"}]})";
  ReviewDocument doc = parse_document(hand, "hand.json");
  const Json again = Json::parse(document_text(doc)).at("joints").at(0);
  EXPECT_EQ(util::json_dumps(again.at("axis")), "[0, 0, 1]");
  EXPECT_EQ(util::json_dumps(again.at("origin_xyz")), "[0, 0.5, 2]");
  EXPECT_EQ(util::json_dumps(again.at("limits")), "[-1, 2]");
  EXPECT_TRUE(again.at("confidence").is_number_integer());
  // Saved, loaded and saved once more: still the same text.
  const TempDir tmp;
  const ReviewDocument reloaded = load(save(doc, tmp.path() / "a.review.json"));
  EXPECT_EQ(reloaded, doc);
  EXPECT_EQ(document_text(reloaded), document_text(doc));

  doc.joints[0].limits = std::vector<double>{-1.5, 2.0};
  doc.joints[0].axis = std::vector<double>{0.0, 1.0, 0.0};
  const Json edited = Json::parse(document_text(doc)).at("joints").at(0);
  EXPECT_EQ(util::json_dumps(edited.at("limits")), "[-1.5, 2.0]");
  EXPECT_EQ(util::json_dumps(edited.at("axis")), "[0.0, 1.0, 0.0]");
  EXPECT_EQ(util::json_dumps(edited.at("origin_rpy")), "[0, 0, 0]");
}

TEST(ReviewDocumentFormat, SchemaVersionConversion) {
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"3", 3}, {"2.9", 2}, {"-2.5", -2}, {"\"3\"", 3}, {"\" 7 \"", 7},
      {"null", std::nullopt}, {"\"2.5\"", std::nullopt}, {"\"three\"", std::nullopt},
      {"true", std::nullopt}, {"[1]", std::nullopt}, {"NaN", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    const std::string text = R"({"robot_name": "arm", "schema_version": )" + value + "}";
    if (expected) {
      const ReviewDocument doc = parse_document(text, "v.json");
      EXPECT_EQ(doc.schema_version, *expected);
      EXPECT_NE(document_text(doc).find("\"schema_version\": " + std::to_string(*expected) + ","),
                std::string::npos);
    } else {
      EXPECT_THROW(parse_document(text, "v.json"), ReviewDocumentError);
    }
  }
}

TEST(ReviewDocumentFormat, MalformedDocumentsAreRefusedNamingTheProblem) {
  const std::string row = R"("parent": "a", "child": "b", "kind": "fixed", "origin_xyz": [0, 0, 0],
      "origin_rpy": [0, 0, 0], "limits": null, "actuated": null, "confidence": 1, "source": "s")";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"record_id": "x"})", "missing key 'robot_name'"},
      {R"({"robot_name": null})", "'robot_name' must be a string, not null"},
      {R"([1, 2])", "expected an object, found an array"},
      {R"({"robot_name": "a", "joints": {}})", "'joints' must be an array of rows"},
      {R"({"robot_name": "a", "joints": [{)" + row + "}]}", "joints[0]: missing key 'axis'"},
      {R"({"robot_name": "a", "joints": [{"axis": [1, "0", 0], )" + row + "}]}",
       "joints[0]: 'axis' must be an array of numbers"},
      {R"({"robot_name": "a", "joints": [{"axis": null, "flags": "x", )" + row + "}]}", "'flags' must be"},
      {R"({"robot_name": "a", "joints": [{"axis": null, "_inferred": [], )" + row + "}]}", "'_inferred' must be"},
      {R"({"robot_name": "a", "gate_summary": "none"})", "'gate_summary' must be an object"},
      {R"({"robot_name": "a", "merged_bodies": {}})", "'merged_bodies' must be an array of rows"},
      {R"({"robot_name": "a", "merged_bodies": [{"link": "b"}]})", "merged_bodies[0]: missing key 'body'"},
      {R"({"robot_name": "a", "merged_bodies": [{"body": "a", "link": "b", "split": "yes"}]})",
       "merged_bodies[0]: 'split' must be true, false or null"},
      {R"({"robot_name": "a",})", "parse error"},
      {"\xEF\xBB\xBF{\"robot_name\": \"a\"}", "byte-order mark"},
      {"{\"robot_name\": \"a\xff\"}", "not valid UTF-8"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    try {
      parse_document(text, "bad.review.json");
      ADD_FAILURE() << "loaded";
    } catch (const ReviewDocumentError& e) {
      const std::string message = e.what();
      EXPECT_TRUE(message.starts_with("cannot load review document 'bad.review.json': ")) << message;
      EXPECT_NE(message.find(expected), std::string::npos) << message;
    }
  }
  // A null axis is a row without an axis.
  EXPECT_FALSE(parse_document(R"({"robot_name": "a", "joints": [{"axis": null, )" + row + "}]}", "ok").joints[0].axis);
}

TEST(ReviewDocumentFormat, HostileFilesAreRefusedWithoutACrash) {
  const TempDir tmp;
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  try {
    load(tmp.write("deep.review.json", deep));
    ADD_FAILURE() << "loaded";
  } catch (const ReviewDocumentError& e) {
    EXPECT_NE(std::string(e.what()).find("nested deeper than 100 levels"), std::string::npos) << e.what();
  }
  // Brackets inside strings are text, not nesting.
  EXPECT_NO_THROW(parse_document(R"({"robot_name": ")" + std::string(500, '[') + R"(\"]"})", "s"));

  const fs::path big = tmp.write("big.review.json", "{}");
  fs::resize_file(big, kMaxDocumentBytes + 1);
  EXPECT_THROW(load(big), ReviewDocumentError);
  EXPECT_THROW(load(tmp.path() / "missing.review.json"), ReviewDocumentError);
  EXPECT_THROW(load(tmp.path()), ReviewDocumentError);
}

TEST(ReviewDocumentFormat, AFailedSaveLeavesTheEarlierFile) {
  const TempDir tmp;
  const fs::path path = save(sample_document(), tmp.path() / "arm.review.json");
  const std::string before = util::read_text_file(path);
  ReviewDocument bad = sample_document();
  bad.robot_name = "arm\xff";
  EXPECT_THROW(save(bad, path), std::invalid_argument);
  EXPECT_EQ(util::read_text_file(path), before);
}

}  // namespace
}  // namespace vantorel::review
