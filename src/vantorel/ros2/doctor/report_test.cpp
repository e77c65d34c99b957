/*
 * Checks a doctor report's verdict, summary line, dictionary and saved file against literal
 * expectations. The tests build reports from hand-made findings and repairs, so no URDF is parsed
 * or repaired here. The verdict test runs a table of cases through ok() and to_dict(), while the
 * save test sends a simulation result holding NaN and infinity through finite_sim_check, writes
 * it, and reads the text back. Several expectations compare exact text, so a change in key order,
 * indentation or wording shows up as a failure.
 */
#include "vantorel/ros2/doctor/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_support/python_json.h"
#include "test_support/test_support.h"
#include "vantorel/ros2/doctor/doctor.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::doctor {
namespace {

namespace fs = std::filesystem;

// Fixes severity, category and message so that a row varies by code and target. Rows that depend
// on another severity or on the message text spell out their Finding instead.
Finding error(std::string code, std::optional<std::string> target) {
  return {"error", "structural", std::move(code), std::move(target), "m"};
}

// Each row pairs findings with repairs and gives the expected verdict. An inverted_limit on "j1"
// passes with an applied repair on "j1", but fails when the same target carries applied = false or
// the repair names "J1". Some codes are stricter: bad_mass needs recompute_inertia, and
// missing_mesh stays an error after any repair tried here.
TEST(DoctorReport, VerdictMatchesErrorsToAppliedRepairsOfTheSameTarget) {
  struct Case {
    std::string what;
    // Absent and empty are separate inputs with the same expected verdict, which is why this stays
    // an optional instead of a plain string.
    std::optional<std::string> xacro_error;
    std::vector<Finding> findings;
    std::vector<RepairAction> repairs;
    bool ok;
  };
  // Shared by rows that pass and rows that fail: where the verdict is false despite this applied
  // repair on the right target, the finding's code is what decides.
  const RepairAction on_j1{"j1", "fill_limit_defaults", true, ""};
  std::vector<Case> cases = {
      {"nothing at all", std::nullopt, {}, {}, true},
      {"empty expansion error counts as none", std::string(""), {}, {}, true},
      {"an expansion error", std::string("could not read x"), {}, {}, false},
      {"inverted limit repaired on j1", std::nullopt, {error("inverted_limit", "j1")}, {on_j1}, true},
      {"a repair of any action addresses it", std::nullopt, {error("inverted_limit", "j1")},
       {{"j1", "add_dynamics_defaults", true, ""}}, true},
      {"J1 is another joint", std::nullopt, {error("inverted_limit", "j1")}, {{"J1", "x", true, ""}}, false},
      {"j2 is another joint", std::nullopt, {error("inverted_limit", "j1")}, {{"j2", "x", true, ""}}, false},
      {"a proposal addresses nothing", std::nullopt, {error("inverted_limit", "j1")}, {{"j1", "x", false, ""}}, false},
      // A hull added to a link leaves its bad mass as it was; only the
      // recomputed inertial answers it.
      {"bad mass and a hull on the link", std::nullopt, {error("bad_mass", "a")}, {{"a", "add_collision_hull", true, ""}},
       false},
      {"bad mass recomputed", std::nullopt, {error("bad_mass", "a")}, {{"a", "recompute_inertia", true, ""}}, true},
      {"a recompute not applied", std::nullopt, {error("invalid_inertia_tensor", "a")},
       {{"a", "recompute_inertia", false, ""}}, false},
      {"a non-finite value, whatever was repaired", std::nullopt, {error("non_finite_value", "j1")}, {on_j1}, false},
      {"a non-finite mass given an estimate", std::nullopt,
       {{"error", "physical", "bad_mass", "a", "link 'a' has a mass that is not a finite number (nan)"}},
       {{"a", "recompute_inertia", true, ""}}, false},
      {"a missing mesh, whatever was repaired on its link", std::nullopt, {error("missing_mesh", "a")},
       {{"a", "recompute_inertia", true, ""}, {"a", "add_collision_hull", true, ""}}, false},
      // No repair writes the travel of a joint that gives none.
      {"a joint without a limit, whatever was repaired on it", std::nullopt, {error("missing_limit", "j1")},
       {{"j1", "add_dynamics_defaults", true, ""}}, false},
      {"warnings and infos only", std::nullopt,
       {{"warning", "physical", "missing_collision", "a", "m"}, {"info", "sim_readiness", "missing_dynamics", "j", "m"}},
       {}, true},
  };
  // A kinematic fault keeps a report from being ok whatever its severity
  // and whatever was repaired on its target.
  for (std::string_view code : KINEMATIC_CODES) {
    // The severity is "warning" because warnings alone leave a report ok, as the last table row
    // shows. A false verdict here can therefore come only from the code, even with an applied
    // repair on j1.
    cases.push_back({std::string(code), std::nullopt, {{"warning", "structural", std::string(code), "j1", "m"}},
                     {on_j1}, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DoctorReport report{.source = "r.urdf", .xacro_error = c.xacro_error, .findings = c.findings, .repairs = c.repairs};
    EXPECT_EQ(report.ok(), c.ok);
    // The dictionary carries its own "ok" entry, which is what a reader of the saved JSON sees, so
    // it is held to the same expectation as the method.
    EXPECT_EQ(report.to_dict().at("ok"), c.ok);
  }
}

// Infos count in the total but have no figure of their own: one error, one warning and one info
// read as "3 finding(s) (1 error, 1 warning)".
TEST(DoctorReport, SummaryCountsSeveritiesAndAppliedEntries) {
  DoctorReport report{.source = "r.urdf"};
  EXPECT_EQ(report.summary(), "0 finding(s) (0 error, 0 warning) -- 0 repair(s) applied, 0 proposed for human review");
  report.findings = {error("bad_mass", "a"), {"warning", "physical", "missing_collision", "a", "m"},
                     {"info", "sim_readiness", "missing_dynamics", "j", "m"}};
  // Five identical entries must count as five, so the summary may not merge repairs by target or
  // action.
  report.repairs = std::vector<RepairAction>(5, {"a", "x", true, ""});
  // This action has no "proposed:" prefix and still counts as proposed. The applied flag decides,
  // giving 2 together with the next entry.
  report.repairs.push_back({"a", "y", false, ""});
  report.repairs.push_back({"b", "proposed:zero_axis", false, ""});
  EXPECT_EQ(report.summary(), "3 finding(s) (1 error, 1 warning) -- 5 repair(s) applied, 2 proposed for human review");
  // A second report must start empty although the first holds three findings, so the default lists
  // are not shared between instances.
  DoctorReport other{.source = "s.urdf"};
  EXPECT_TRUE(other.findings.empty());
}

TEST(DoctorReport, SavesPureAsciiJsonWithoutAFinalLineFeed) {
  test_support::TempDir tmp;
  DoctorReport report{.source = "caf\u00e9.urdf", .robot_name = "cafe"};
  // A finding without a target must be written as a JSON null, not dropped and not turned into
  // text.
  report.findings.push_back({"error", "structural", "duplicate_joint", std::nullopt, "duplicate joint name 'None'"});
  report.repairs.push_back({"<robot>", "add_ros2_control", true, "injected"});
  report.fixed_urdf_path = tmp.path() / "cafe.fixed.urdf";
  // A screen that measured a NaN motion: the report carries null and the text.
  report.sim_check = finite_sim_check(Json{{"available", true},
                                           {"engine", "mujoco"},
                                           {"error", ""},
                                           {"results", Json::array({Json{{"joint_name", "j"},
                                                                         {"motion", std::nan("")},
                                                                         {"suggested_limits", Json::array({-1.0, INFINITY})},
                                                                         {"passed", false}}})}});
  // The path goes in as a string here and as a filesystem path further down, so save() has to
  // accept both.
  const fs::path saved = report.save((tmp.path() / "cafe.doctor_report.json").string());
  EXPECT_EQ(saved, tmp.path() / "cafe.doctor_report.json");
  const std::string text = util::read_text_file(saved);
  EXPECT_TRUE(text.starts_with("{\n  \"source\": \"caf\\u00e9.urdf\",\n  \"robot_name\": \"cafe\",\n")) << text;
  EXPECT_NE(text.find("\"target\": null"), std::string::npos);
  EXPECT_NE(text.find("\"motion\": null,\n        \"motion_text\": \"nan\""), std::string::npos) << text;
  // An array keeps its length and its finite members: [-1.0, inf] becomes [-1.0, null], with one
  // text for the whole array beside it.
  EXPECT_NE(text.find("\"suggested_limits\": [\n          -1.0,\n          null\n        ],\n"
                      "        \"suggested_limits_text\": \"[-1.0, inf]\""),
            std::string::npos)
      << text;
  // The search is case-sensitive, so the lower-case "nan" and "inf" in the companion text fields
  // do not trip these two checks.
  EXPECT_EQ(text.find("NaN"), std::string::npos);
  EXPECT_EQ(text.find("Infinity"), std::string::npos);
  EXPECT_TRUE(text.ends_with("proposed for human review\"\n}")) << text;
  // A strict reader takes it (no bare NaN), and so does Python's.
  EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded());
  // Without a Python 3 interpreter this step is skipped and the test can still pass.
  if (test_support::python3_available()) {
    EXPECT_EQ(test_support::python_json_problem(saved), "");
  }

  // Saving into a folder that does not exist must throw, and must not create the folder on the
  // way.
  EXPECT_ANY_THROW(report.save(tmp.path() / "missing" / "r.json"));
  EXPECT_FALSE(fs::exists(tmp.path() / "missing"));
}

// Compares serialised text, so the order of the keys is part of what is checked, not just their
// values.
TEST(DoctorReport, RecordsInTheirDictionaryForms) {
  const Finding f{"warning", "physical", "missing_collision", "base", "link 'base' has visual geometry but no <collision>"};
  EXPECT_EQ(util::json_dumps(f.to_dict()),
            R"({"severity": "warning", "category": "physical", "code": "missing_collision", "target": "base", )"
            R"("message": "link 'base' has visual geometry but no <collision>"})");
  // The detail is left out of the initialiser and must still appear, as an empty string.
  EXPECT_EQ(util::json_dumps(RepairAction{"j", "add_dynamics_defaults", true}.to_dict()),
            R"({"target": "j", "action": "add_dynamics_defaults", "applied": true, "detail": ""})");
  const Json d = DoctorReport{.source = "r.urdf"}.to_dict();
  std::vector<std::string> keys;
  for (const auto& [k, v] : d.items()) keys.push_back(k);
  // A report given nothing but a source still has all ten keys, in this order. Unset values appear
  // as null, so readers need not test for a missing key.
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "robot_name", "was_xacro", "xacro_error", "findings", "repairs",
                                            "fixed_urdf_path", "sim_check", "ok", "summary"}));
  EXPECT_TRUE(d.at("fixed_urdf_path").is_null());
  EXPECT_TRUE(d.at("sim_check").is_null());
}

}  // namespace
}  // namespace vantorel::ros2::doctor
