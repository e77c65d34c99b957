// The twin check and its report: a worked arm against a log of every kind
// of finding as one golden, a table of thresholds, the report's verdict,
// summary and dictionary form, and a log that gives nothing.
#include <gtest/gtest.h>

#include "test_support/python_json.h"
#include "test_support/test_support.h"
#include "vantorel/fleet/telemetry.h"
#include "vantorel/util/pytext.h"

namespace vantorel::fleet {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Each joint hangs from the link base and gets a child link named after itself, as elbow gives
// elbow_l. The limits text is pasted in unescaped, and an empty one leaves the joint with no limit
// element at all.
std::string joint(const std::string& name, const std::string& type, const std::string& limits = "") {
  return "<joint name=\"" + name + "\" type=\"" + type + "\"><parent link=\"base\"/><child link=\"" + name +
         "_l\"/>" + limits + "</joint>\n";
}
// The bounds go through util::float_repr because std::to_string would cut them to six decimals,
// while the threshold rows below depend on the exact value.
std::string limit(double lower, double upper) {
  return "<limit lower=\"" + util::float_repr(lower) + "\" upper=\"" + util::float_repr(upper) +
         "\" effort=\"1\" velocity=\"1\"/>";
}
// A log line per position list: {"name": [...], "position": [...]}.
std::string line(const std::vector<std::pair<std::string, double>>& sample) {
  // The two arrays are filled in step, since a position belongs to the name at the same index.
  Json names = Json::array(), positions = Json::array();
  for (const auto& [n, p] : sample) {
    names.push_back(n);
    positions.push_back(p);
  }
  // Infinite positions from the table below have to survive this text form: their rows expect a
  // limit violation, not an unobserved joint.
  return util::json_dumps(Json{{"name", names}, {"position", positions}}) + "\n";
}

// Five movable joints and one fixed one. base_yaw and tool_flange carry no limits, so neither can
// raise a limit finding.
const std::string kArm = "<robot name=\"arm\"><link name=\"base\"/>\n" + joint("base_yaw", "continuous") +
                         joint("elbow", "revolute", limit(-1.0, 1.0)) + joint("gripper", "prismatic", limit(0.0, 0.04)) +
                         joint("shoulder", "revolute", limit(-1.5, 1.5)) + joint("tool_flange", "fixed") +
                         joint("wrist", "revolute", limit(-2.0, 2.0)) + "</robot>\n";

TEST(CheckTwin, TheWorkedArm) {
  const TempDir tmp;
  const fs::path urdf = tmp.write("arm_sn042.urdf", kArm);
  // The samples start with wrist, so traces kept in order of first appearance would fail the name
  // check below. camera_tilt is in the log alone and shoulder in the description alone, which
  // gives one finding for each direction of mismatch.
  const fs::path log = tmp.write("run1.jsonl", line({{"wrist", -0.1}, {"base_yaw", 0.0}, {"camera_tilt", 0.2},
                                                      {"elbow", -1.2}, {"gripper", 0.01}, {"tool_flange", 0.0}}) +
                                                   line({{"wrist", 0.5}, {"base_yaw", 3.0}, {"camera_tilt", 0.4},
                                                         {"elbow", 0.8}, {"gripper", 0.01}, {"tool_flange", 0.05}}));
  const TwinCheckReport report = check_twin(urdf, log);
  std::vector<std::string> names;
  for (const JointTrace& t : report.traces) names.push_back(t.name);
  // Traces come sorted by name and cover what the log holds: camera_tilt has one although the
  // description lacks it, and shoulder has none.
  EXPECT_EQ(names, (std::vector<std::string>{"base_yaw", "camera_tilt", "elbow", "gripper", "tool_flange", "wrist"}));
  // Findings follow the traces by name, then come the joints without a trace, which is why
  // shoulder stands after wrist. base_yaw moves freely and adds nothing. wrist goes from -0.1 to
  // 0.5, so 0.6 of its declared 4.0 is the 15% in the message.
  const std::vector<TwinFinding> want = {
      {"error", "unknown_joint", "camera_tilt", "log drives 'camera_tilt' but the description has no such joint"},
      {"error", "limit_violation", "elbow",
       "'elbow' reached [-1.2000, 0.8000] outside the twin's limits [-1.0000, 1.0000] \u2014 the twin's limits are wrong"},
      {"info", "static_joint", "gripper", "'gripper' never moved in this log (not proof it is fixed)"},
      {"error", "moving_fixed_joint", "tool_flange", "'tool_flange' is fixed in the description but moved 0.0500 in the log"},
      {"info", "narrow_travel", "wrist", "'wrist' used 15% of its declared travel \u2014 limits may still be a placeholder"},
      {"warning", "never_observed", "shoulder", "movable joint 'shoulder' never appears in the log"},
  };
  EXPECT_EQ(report.findings, want);
  ASSERT_TRUE(report.suggested.has_value());
  // Of the three joints with errors, elbow alone gets an entry. It went 0.2 below its lower limit,
  // and its span of 2.0 just fits the declared travel, so moving the zero by -0.2 covers it. The
  // unit id is the URDF's stem, and the notes name the log.
  EXPECT_EQ(report.suggested->to_dict().dump(),
            R"({"schema":"vantorel.fleet.calibration/1","unit_id":"arm_sn042","notes":"suggested from run1.jsonl",)"
            R"("joints":{"elbow":{"zero_offset":-0.2}},"links":{}})");
  EXPECT_EQ(report.errors().size(), 3u);
  EXPECT_FALSE(report.ok());
  // The count of observed joints is the count of traces, so shoulder is left out of it while its
  // warning is counted.
  EXPECT_EQ(report.summary(), "6 joint(s) observed; 3 error, 1 warning, 2 info");
  const Json d = report.to_dict();
  std::vector<std::string> keys;
  for (const auto& [k, v] : d.items()) keys.push_back(k);
  // The order of the keys is checked as well as their presence; a dictionary that sorted its keys
  // would fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "urdf", "log", "ok", "summary", "traces", "findings",
                                            "suggested_calibration"}));
  EXPECT_EQ(d.at("ok"), false);
  EXPECT_EQ(d.at("traces").at(2).dump(), R"({"name":"elbow","samples":2,"min":-1.2,"max":0.8,"span":2.0})");
  EXPECT_EQ(d.at("suggested_calibration"), report.suggested->to_dict());
  // A given unit id is used unchanged; an empty one falls back to the stem.
  EXPECT_EQ(check_twin(urdf, log, std::nullopt, "SN-7").suggested->unit_id, "SN-7");
  EXPECT_EQ(check_twin(urdf, log, std::nullopt, "").suggested->unit_id, "arm_sn042");
}

// One joint against one trace: the codes it raises and what it suggests.
TEST(CheckTwin, ThresholdsAndTypes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each row becomes a robot with the one joint j and a log of two samples. Codes are compared in
  // order, and the suggestion as exact text.
  const struct {
    const char* name;
    std::string type;
    // nullopt leaves the limit element out, which differs from declaring [0, 0].
    std::optional<std::pair<double, double>> limits;
    // These are the first and second positions in the log, not always its extremes: one row puts
    // NaN first, which leaves 1.5 as both minimum and maximum.
    double lo, hi;
    std::vector<std::string> codes;
    std::string suggested;  // the joint's calibration entry, "" for none
  } cases[] = {
      {"span at eps is static", "revolute", {{-1, 1}}, 0.0, MOTION_EPS, {"static_joint"}, ""},
      {"fixed at eps is quiet", "fixed", std::nullopt, 0.0, MOTION_EPS, {}, ""},
      {"fixed with limits moving", "fixed", {{-1, 1}}, 0.0, 0.5, {"moving_fixed_joint"}, ""},
      {"floating moving", "floating", std::nullopt, 0.0, 0.5, {"moving_fixed_joint"}, ""},
      {"capital Revolute is not movable", "Revolute", {{-1, 1}}, -3.0, 3.0, {"moving_fixed_joint"}, ""},
      {"below by exactly the tolerance", "revolute", {{0.001, 1}}, 0.0, 0.9, {}, ""},
      {"above by exactly the tolerance", "revolute", {{-1, 0}}, -0.5, 0.001, {}, ""},
      {"held still outside", "revolute", {{-1, 1}}, 1.3, 1.3, {"static_joint", "limit_violation"}, R"({"zero_offset":0.3})"},
      {"under the bottom", "revolute", {{-1, 1}}, -1.25, 0.5, {"limit_violation"}, R"({"zero_offset":-0.25})"},
      {"over the top", "revolute", {{-1, 0.5}}, -0.5, 0.8, {"limit_violation"}, R"({"zero_offset":0.3})"},
      {"both sides", "revolute", {{-0.5, 0.5}}, -0.7, 0.9, {"limit_violation"}, R"({"limits":[-0.7,0.9]})"},
      // Past one end over more than the whole travel: no shift of the zero
      // holds it, so the suggestion is the travel the machine showed.
      {"over the top, wider than the travel", "prismatic", {{0, 0.1}}, 0.0, 0.2, {"limit_violation"},
       R"({"limits":[0.0,0.2]})"},
      {"under the bottom, wider than the travel", "revolute", {{-1, 1}}, -1.5, 1.0, {"limit_violation"},
       R"({"limits":[-1.5,1.0]})"},
      {"narrow but violating", "revolute", {{-1, 1}}, 1.05, 1.06, {"limit_violation"}, R"({"zero_offset":0.06})"},
      {"share of exactly 0.2", "revolute", {{-1, 1}}, 0.0, 0.4, {}, ""},
      {"share just below", "prismatic", {{0, 1}}, 0.0, 0.19, {"narrow_travel"}, ""},
      {"declared zero", "revolute", {{0, 0}}, -0.0005, 0.0005, {}, ""},
      {"declared negative", "revolute", {{0.0002, -0.0002}}, -0.0005, 0.0005, {}, ""},
      {"no limits", "continuous", std::nullopt, -50.0, 50.0, {}, ""},
      {"NaN extremes", "revolute", {{-1, 1}}, nan, nan, {"never_observed"}, ""},
      // A NaN first is no extreme: the later position is read against the limits.
      {"NaN, then over the top", "revolute", {{-1, 1}}, nan, 1.5, {"static_joint", "limit_violation"}, R"({"zero_offset":0.5})"},
      // No travel an infinite position could be held by.
      {"infinite over the top", "revolute", {{-1, 1}}, 0.5, std::numeric_limits<double>::infinity(),
       {"limit_violation"}, ""},
      {"infinite both ways", "prismatic", {{0, 1}}, -std::numeric_limits<double>::infinity(),
       std::numeric_limits<double>::infinity(), {"limit_violation"}, ""},
      {"NaN fixed", "fixed", std::nullopt, nan, nan, {}, ""},
  };
  // The rows pin which side each boundary falls on. A position 0.001 past a limit is quiet, and so
  // is a share of exactly 0.2 (0.4 of 2), while 0.19 of 1 is narrow. A violation silences the
  // narrow finding: 1.05 to 1.06 uses 0.5% of the travel but reports the violation alone. Standing
  // still does not silence a violation, as the joint held at 1.3 shows. A declared travel of zero
  // or less has no share to judge.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir tmp;
    const std::string limits = c.limits ? limit(c.limits->first, c.limits->second) : "";
    const fs::path urdf = tmp.write("t.urdf", "<robot name=\"t\"><link name=\"base\"/>" + joint("j", c.type, limits) + "</robot>");
    const fs::path log = tmp.write("l.jsonl", line({{"j", c.lo}}) + line({{"j", c.hi}}));
    const TwinCheckReport report = check_twin(urdf, log);
    std::vector<std::string> codes;
    for (const TwinFinding& f : report.findings) codes.push_back(f.code);
    EXPECT_EQ(codes, c.codes);
    if (c.suggested.empty()) {
      // With nothing to suggest the calibration is absent, not present with an empty joint list.
      EXPECT_FALSE(report.suggested.has_value());
    } else {
      ASSERT_TRUE(report.suggested.has_value());
      // Comparing text also checks the rounding: 1.3 - 1.0 in doubles is 0.30000000000000004, but
      // the entry must read 0.3.
      EXPECT_EQ(report.suggested->to_dict().at("joints").at("j").dump(), c.suggested);
    }
  }
}

TEST(CheckTwin, ALogThatGivesNothingFails) {
  const TempDir tmp;
  const fs::path urdf = tmp.write("arm.urdf", kArm);
  // The file is a well-formed CSV whose one cell for column a is empty. With no value read, a gets
  // no trace and is not reported as an unknown joint.
  const fs::path log = tmp.write("empty.csv", "time,a\n1,\n");
  const TwinCheckReport report = check_twin(urdf, log);
  std::vector<std::string> codes;
  for (const TwinFinding& f : report.findings) codes.push_back(f.code + "/" + f.joint);
  // Each of the five movable joints is missed, and the fixed tool_flange is not. The finding about
  // the log itself comes last and has an empty joint name.
  EXPECT_EQ(codes, (std::vector<std::string>{"never_observed/base_yaw", "never_observed/elbow", "never_observed/gripper",
                                             "never_observed/shoulder", "never_observed/wrist", "empty_log/"}));
  EXPECT_EQ(report.findings.back().message, "no joint positions could be read from empty.csv");
  EXPECT_EQ(report.findings.back().severity, "error");
  // The verdict fails through empty_log alone, because the unobserved joints are warnings.
  EXPECT_FALSE(report.ok());
  EXPECT_FALSE(report.suggested.has_value());
  // The URDF is read before the log: a missing URDF wins over a missing log.
  EXPECT_THROW(check_twin(tmp.path() / "none.urdf", tmp.path() / "none.jsonl"), std::exception);
  // A log that is not there throws, whereas one that is there but yields nothing becomes a finding
  // in a normal report.
  EXPECT_EQ(test_support::error_of([&] { check_twin(urdf, tmp.path() / "none.jsonl"); }),
            "joint-state log not found: " + (tmp.path() / "none.jsonl").string());
}

TEST(TwinCheckReport, VerdictSummaryAndPlainData) {
  // Reports here are filled in by hand, so the paths are plain text and no such files exist.
  TwinCheckReport empty{"a.urdf", "b.jsonl"};
  EXPECT_TRUE(empty.ok());
  EXPECT_EQ(empty.summary(), "0 joint(s) observed; 0 error, 0 warning, 0 info");
  // An absent suggestion is written as null, so readers find the same keys in every report.
  EXPECT_EQ(util::json_dumps(empty.to_dict()),
            R"({"schema": "vantorel.fleet.twin_check/1", "urdf": "a.urdf", "log": "b.jsonl", "ok": true, )"
            R"("summary": "0 joint(s) observed; 0 error, 0 warning, 0 info", "traces": [], "findings": [], )"
            R"("suggested_calibration": null})");

  TwinCheckReport r{"a.urdf", "b.jsonl", {{"a_joint", 2, -0.1, 0.2}, {"b_joint", 1, 0, 0}}};
  // Severities match by exact spelling. "Error" and "fatal" are neither errors nor part of the
  // summary's counts, so four findings add up to one warning and one info.
  r.findings = {{"warning", "never_observed", "x", "m"}, {"info", "static_joint", "b_joint", "m"},
                {"Error", "odd", "x", "m"}, {"fatal", "odd", "x", "m"}};
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.errors().empty());
  EXPECT_EQ(r.summary(), "2 joint(s) observed; 0 error, 1 warning, 1 info");
  // The verdict, errors and summary are worked out from the findings at each call, so adding to
  // the list afterwards changes them.
  r.findings.push_back({"error", "e1", "x", "m"});
  r.findings.push_back({"error", "e2", "y", "m"});
  ASSERT_EQ(r.errors().size(), 2u);
  EXPECT_EQ(r.errors()[0].code, "e1");
  const Json d = r.to_dict();
  EXPECT_EQ(d.at("ok"), false);
  // 0.2 - (-0.1) in doubles is 0.30000000000000004; equality with 0.3 holds because the span is
  // rounded for the dictionary.
  EXPECT_EQ(d.at("traces").at(0).at("span"), 0.3);
  EXPECT_EQ(d.at("findings").at(0).dump(), R"({"severity":"warning","code":"never_observed","joint":"x","message":"m"})");
}

}  // namespace
}  // namespace vantorel::fleet
