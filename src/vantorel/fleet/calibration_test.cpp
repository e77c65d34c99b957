// Unit calibrations: one table of files read and written back, the refused
// ones, the joint lookup, the file's bytes; folding a calibration into a
// copy of the master review (the worked examples, labels, breadcrumbs and
// number forms) and as-built masses into a mass map.
#include "vantorel/fleet/calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::fleet {
namespace {

using test_support::TempDir;

// Runs a file's text through the whole round trip and returns it as text again. Comparing text
// rather than records also pins the key order, the number forms (0 comes back as 0.0) and the
// ASCII escapes.
std::string written(const char* file) { return util::json_dumps(UnitCalibration::from_dict(util::json_loads(file)).to_dict()); }

// The schema comes first in what is written, even when the file read had none. The text stops
// after the comma so that each case goes on with its own "unit_id".
const std::string kHead = R"({"schema": "vantorel.fleet.calibration/1", )";

TEST(UnitCalibration, ReadsFilesAndWritesThemBack) {
  // Blank values count as absent: an empty "unit_id" falls through to "serial", and null notes
  // become "". Of the limits [-1, 1, 9] the first two are kept, and the text "0.5" reads as a
  // number. An axis of two values is read and written as it stands, because its length matters
  // only once it is applied.
  const std::pair<const char*, std::string> cases[] = {
      {"{}", kHead + R"("unit_id": "unit", "notes": "", "joints": {}, "links": {}})"},
      {R"({"serial": "SN1"})", kHead + R"("unit_id": "SN1", "notes": "", "joints": {}, "links": {}})"},
      {R"({"unit_id": "", "serial": "SN2", "notes": null})", kHead + R"("unit_id": "SN2", "notes": "", "joints": {}, "links": {}})"},
      {R"({"unit_id": 42, "notes": 7, "other": 1})", kHead + R"("unit_id": "42", "notes": "7", "joints": {}, "links": {}})"},
      {R"({"unit_id": "u", "joints": null, "links": []})", kHead + R"("unit_id": "u", "notes": "", "joints": {}, "links": {}})"},
      {R"({"unit_id": "u", "joints": {"a": null, "b": {}, "c": {"zero_offset": 0, "x": 1}}})",
       kHead + R"("unit_id": "u", "notes": "", "joints": {"a": {}, "b": {}, "c": {}}, "links": {}})"},
      {R"({"unit_id": "u", "joints": {"a": {"zero_offset": "0.5", "limits": [-1, 1, 9], "axis": [1, 2]}}})",
       kHead + R"("unit_id": "u", "notes": "", "joints": {"a": {"zero_offset": 0.5, "limits": [-1.0, 1.0], "axis": [1.0, 2.0]}}, "links": {}})"},
      {R"({"unit_id": "u", "joints": {"a": {"origin_xyz_offset": [0, 0, 0], "axis": []}}})",
       kHead + R"("unit_id": "u", "notes": "", "joints": {"a": {"origin_xyz_offset": [0.0, 0.0, 0.0], "axis": []}}, "links": {}})"},
      {R"({"unit_id": "u", "links": {"l": {"mass": 0, "mass_scale": true}, "m": null}})",
       kHead + R"("unit_id": "u", "notes": "", "joints": {}, "links": {"l": {"mass": 0.0, "mass_scale": 1.0}, "m": {}}})"},
      {R"({"unit_id": "\u00e9t\u00e9", "notes": "r\u00e9gl\u00e9"})",
       kHead + R"("unit_id": "\u00e9t\u00e9", "notes": "r\u00e9gl\u00e9", "joints": {}, "links": {}})"},
  };
  for (const auto& [file, expected] : cases) EXPECT_EQ(written(file), expected) << file;

  const UnitCalibration c = UnitCalibration::from_dict(util::json_loads(R"({"joints": {"a": null, "z": {"origin_xyz_offset": [0, 0, 0]}}})"));
  // Three zeros given as an origin offset still count as something set, whereas a zero offset of
  // 0.0 cannot be told from none. An entry read from null is present in the map but empty.
  EXPECT_TRUE(c.joints.find("a")->empty());
  EXPECT_FALSE(c.joints.find("z")->empty());
}

TEST(UnitCalibration, RefusesWhatItCannotRead) {
  // The first cases hold the wrong kind of value, the later ones values that read as numbers and
  // are then refused. "nan" and "-inf" in quotes belong to the second group: numbers may be given
  // as text, so the text form must meet the same checks.
  const char* cases[] = {
      "[]",
      R"({"joints": "x"})",
      R"({"joints": {"a": 5}})",
      R"({"links": {"l": "heavy"}})",
      R"({"joints": {"a": {"limits": [1]}}})",
      R"({"joints": {"a": {"limits": 1}}})",
      R"({"joints": {"a": {"axis": 1}}})",
      R"({"joints": {"a": {"zero_offset": "a lot"}}})",
      R"({"joints": {"a": {"zero_offset": [1]}}})",
      // Not finite: our files would carry a value no URDF can.
      R"({"joints": {"a": {"zero_offset": "nan"}}})",
      R"({"joints": {"a": {"limits": [0, Infinity]}}})",
      R"({"joints": {"a": {"axis": [0, 0, NaN]}}})",
      R"({"links": {"l": {"mass": "-inf"}}})",
      // Finite but out of range: no calibration comes near, a URDF would carry nonsense.
      R"({"joints": {"a": {"zero_offset": 1e300}}})",
      R"({"joints": {"a": {"origin_xyz_offset": [0, 0, -2e6]}}})",
      R"({"joints": {"a": {"limits": [2, 1]}}})",
      R"({"links": {"l": {"mass": -1}}})",
      R"({"links": {"l": {"mass_scale": -0.5}}})",
  };
  for (const char* file : cases) EXPECT_THROW(UnitCalibration::from_dict(util::json_loads(file)), std::invalid_argument) << file;
  // Each message names the section, the entry, the field and the value. Limits are quoted as the
  // file has them ([2, 1]), while a mass is quoted as the number it was read as (-1 appears as
  // -1.0).
  const std::pair<const char*, const char*> messages[] = {
      {R"({"joints": {"a": {"zero_offset": "nan"}}})", "joints entry 'a': 'zero_offset' is not a finite number: 'nan'"},
      {R"({"joints": {"a": {"zero_offset": 1e300}}})",
       "joints entry 'a': 'zero_offset' is out of range (magnitude above 1000000.0): 1e+300"},
      {R"({"joints": {"a": {"limits": [2, 1]}}})",
       "joints entry 'a': 'limits' has its lower value above its upper one: [2, 1]"},
      {R"({"links": {"l": {"mass": -1}}})", "links entry 'l': 'mass' is negative: -1.0"},
  };
  for (const auto& [file, message] : messages) {
    EXPECT_EQ(test_support::error_of([&] { UnitCalibration::from_dict(util::json_loads(file)); }), message);
  }
  // What a message quotes of the file is clipped, however long it is.
  const std::string key(10'000, 'k');
  const std::string refused = test_support::error_of(
      [&] { UnitCalibration::from_dict(Json{{"joints", {{key, {{"axis", std::string(10'000, 'x')}}}}}}); });
  // The key and the refused value are both 10,000 characters long, so the bound holds only if each
  // of them is clipped. It leaves room for two excerpts and the wording around them.
  EXPECT_LT(refused.size(), 400u) << refused;
  EXPECT_NE(refused.find("\u2026 (10000 bytes)"), std::string::npos) << refused;
  EXPECT_NE(refused.find("\u2026 (10002 bytes)"), std::string::npos) << refused;  // the quoted text, quotes and all
}

TEST(UnitCalibration, ForJointTriesThePairThenTheChildThenTheJointName) {
  UnitCalibration c{"u"};
  // The braces fill the record by position, so {0.1} is a zero offset of 0.1. Reordering the
  // fields of JointCalibration would change what these entries mean while some of them still
  // compile.
  c.joints.set("base->arm", {0.1});
  c.joints.set("arm", {0.2});
  c.joints.set("j_hand", {0.3});
  // Presence of the key decides, not its content, so this empty entry hides the 0.4 stored under
  // "j_tool".
  c.joints.set("tool", {});
  c.joints.set("j_tool", {0.4});
  EXPECT_EQ(c.for_joint("base", "arm")->zero_offset, 0.1);
  // With the parent "other" the pair key "other->arm" is not there, so the lookup goes on to "arm"
  // and its 0.2.
  EXPECT_EQ(c.for_joint("other", "arm")->zero_offset, 0.2);
  EXPECT_EQ(c.for_joint("anything", "hand")->zero_offset, 0.3);
  EXPECT_TRUE(c.for_joint("x", "tool")->empty());  // the first key present wins, even empty
  // A null result means that none of the three keys exists, which differs from finding an entry
  // with nothing in it.
  EXPECT_EQ(c.for_joint("base", "nothing"), nullptr);
}

TEST(UnitCalibration, SavesTheFileWholeAndReadsItBack) {
  const TempDir tmp;
  UnitCalibration c{"SN-\u00e9", "measured 2026-01-31"};
  // The zero offset of 0.0 and the unset origin offset are left out of the file, so "limits" is
  // the one field expected below.
  c.joints.set("base->arm", {0.0, std::nullopt, std::pair{-1.0, 1.0}});
  // Neither "deep" nor "er" exists yet: save has to create both before it writes.
  const auto path = c.save(tmp.path() / "deep/er/calibration.json");
  EXPECT_EQ(util::read_text_file(path),
            "{\n  \"schema\": \"vantorel.fleet.calibration/1\",\n  \"unit_id\": \"SN-\\u00e9\",\n"
            "  \"notes\": \"measured 2026-01-31\",\n  \"joints\": {\n    \"base->arm\": {\n      \"limits\": [\n"
            "        -1.0,\n        1.0\n      ]\n    }\n  },\n  \"links\": {}\n}");
  // Equality covers the order of the entries too, since KeyedEntries compares its item list and
  // not its index.
  EXPECT_EQ(UnitCalibration::load(path), c);
  c.notes = "second";
  // Saving over an existing file replaces its content.
  c.save(path);
  EXPECT_EQ(UnitCalibration::load(path).notes, "second");
  EXPECT_THROW(UnitCalibration::load(tmp.path() / "missing.json"), std::filesystem::filesystem_error);
}

review::JointReview row(const std::string& parent, const std::string& child, const std::string& kind,
                        std::optional<std::vector<double>> axis, std::optional<std::vector<double>> limits) {
  review::JointReview r;
  r.parent = parent;
  r.child = child;
  r.kind = kind;
  r.axis = std::move(axis);
  r.origin_xyz = {0.0, 0.0, 0.0};
  r.origin_rpy = {0.0, 0.0, 0.0};
  r.limits = std::move(limits);
  // A confidence other than 1.0 makes a calibrated row distinguishable from an untouched one.
  r.confidence = 0.42;
  r.source = "geometric";
  return r;
}

// One row calibrated by one delta: the resulting row and the applied line.
std::pair<review::JointReview, std::vector<std::string>> calibrated(const review::JointReview& r,
                                                                   const JointCalibration& delta,
                                                                   const std::string& key = "") {
  review::ReviewDocument doc;
  doc.joints = {r};
  // The expected limits source and breadcrumbs repeat this unit id, so changing it here means
  // changing them as well.
  UnitCalibration c{"SN-00042"};
  c.joints.set(key.empty() ? r.child : key, delta);
  auto [unit, applied] = apply_unit_calibration(doc, c);
  return {unit.joints.at(0), applied};
}

TEST(ApplyUnitCalibration, TheWorkedExamples) {
  const auto [rev, rev_applied] = calibrated(row("a", "b", "revolute", std::vector<double>{0, 0, 2}, std::vector<double>{-1, 1}), {0.1});
  // The axis has length 2, yet the offset of 0.1 turns the frame by 0.1 and not 0.2: only the
  // direction of the axis counts for the shift. The row keeps its axis as written, and both limits
  // move by the same 0.1.
  EXPECT_EQ(rev.limits, (std::vector<double>{-0.9, 1.1}));
  EXPECT_EQ(rev.origin_rpy, (std::vector<double>{0, 0, 0.1}));
  EXPECT_EQ(rev.origin_xyz, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(rev.axis, (std::vector<double>{0, 0, 2}));
  EXPECT_EQ(rev_applied, std::vector<std::string>{"a->b: zero_offset=+0.1"});
  EXPECT_EQ(rev.confidence, 1.0);
  EXPECT_EQ(rev.limits_source, "calibration:SN-00042");
  EXPECT_EQ(rev.notes, "unit SN-00042: zero_offset=+0.1");
  EXPECT_EQ(rev.source, "geometric");

  const auto [pri, pri_applied] = calibrated(row("a", "b", "prismatic", std::nullopt, std::vector<double>{0, 0.1}), {0.002});
  // The row has no axis and the origin moves along z, so z stands in for a missing axis.
  EXPECT_EQ(pri.origin_xyz, (std::vector<double>{0, 0, 0.002}));
  // The upper limit is written as a sum so that it rounds exactly as the computed one, because
  // vectors compare without tolerance.
  EXPECT_EQ(pri.limits, (std::vector<double>{0.002, 0.1 + 0.002}));
  EXPECT_EQ(pri.origin_rpy, (std::vector<double>{0, 0, 0}));

  const auto [fixed, fixed_applied] = calibrated(row("a", "b", "fixed", std::vector<double>{1, 0, 0}, std::nullopt), {0.5});
  // A fixed joint is neither revolute nor continuous, so its offset moves the position along the
  // axis. Absent limits stay absent.
  EXPECT_EQ(fixed.origin_xyz, (std::vector<double>{0.5, 0, 0}));
  EXPECT_EQ(fixed.limits, std::nullopt);

  const auto [cont, cont_applied] = calibrated(row("a", "b", " Continuous ", std::vector<double>{0, 1, 0}, std::nullopt), {-0.5});
  // The kind is matched without regard to case or surrounding blanks. Otherwise this row would
  // take the position branch and its angles would stay zero.
  EXPECT_EQ(cont.origin_rpy, (std::vector<double>{0, -0.5, 0}));
  EXPECT_EQ(cont_applied, std::vector<std::string>{"a->b: zero_offset=-0.5"});

  // A zero axis: the limits shift, the frame stays.
  const auto [zero, zero_applied] = calibrated(row("a", "b", "revolute", std::vector<double>{0, 0, 0}, std::vector<double>{-1, 1}), {1.0});
  EXPECT_EQ(zero.origin_rpy, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(zero.limits, (std::vector<double>{0, 2}));
  // The row still counts as changed and gets its line, although only the limits moved.
  EXPECT_EQ(zero_applied, std::vector<std::string>{"a->b: zero_offset=+1"});

  // Measured limits win over the shifted ones; an axis override steers the shift.
  const auto [both, both_applied] =
      calibrated(row("a", "b", "prismatic", std::vector<double>{0, 0, 1}, std::vector<double>{-1, 1}),
                 {0.3, std::vector<double>{0.01, 0, 0}, std::pair{-0.2, 0.2}, std::vector<double>{0, 2, 0}});
  // Shifting the old limits by 0.3 would give -0.7 and 1.3; the measured pair replaces that
  // result.
  EXPECT_EQ(both.limits, (std::vector<double>{-0.2, 0.2}));
  EXPECT_EQ(both.axis, (std::vector<double>{0, 2, 0}));
  // The axis must be replaced before the zero offset is applied: 0.3 then runs along the new y
  // axis instead of the old z, and the separate origin offset adds 0.01 in x.
  EXPECT_EQ(both.origin_xyz, (std::vector<double>{0.01, 0.3, 0}));
  EXPECT_EQ(both_applied, std::vector<std::string>{"a->b: axis, zero_offset=+0.3, origin_offset, measured limits"});
}

TEST(ApplyUnitCalibration, LabelsAndBreadcrumbs) {
  // Old notes are kept in front of the breadcrumb, joined by " | ". Notes made of nothing but
  // separators count as empty, so no stray bar is left at the start.
  const struct {
    const char* old_notes;
    const char* notes;
  } merges[] = {
      {"", "unit SN-00042: axis, zero_offset=+0.0123, origin_offset, measured limits"},
      {"needs QA", "needs QA | unit SN-00042: axis, zero_offset=+0.0123, origin_offset, measured limits"},
      {" | |", "unit SN-00042: axis, zero_offset=+0.0123, origin_offset, measured limits"},
      {"a | b", "a | b | unit SN-00042: axis, zero_offset=+0.0123, origin_offset, measured limits"},
  };
  for (const auto& m : merges) {
    review::JointReview r = row("shoulder_link", "upper_arm", "revolute", std::vector<double>{0, 0, 1}, std::vector<double>{-1, 1});
    r.notes = m.old_notes;
    // The axis and limits given here equal those the row already has, yet both are labelled:
    // labels tell what the calibration sets, not what differs from the master.
    const auto [out, applied] = calibrated(r, {0.0123, std::vector<double>{0, 0, 0.001}, std::pair{-1.0, 1.0}, std::vector<double>{0, 0, 1}},
                                           "shoulder_link->upper_arm");
    EXPECT_EQ(out.notes, m.notes);
    EXPECT_EQ(applied, std::vector<std::string>{"shoulder_link->upper_arm: axis, zero_offset=+0.0123, origin_offset, measured limits"});
  }
  // Five significant digits also decide the form: 123456.7 has a decimal exponent of 5, which no
  // longer fits, so it turns to exponent notation.
  const std::pair<double, const char*> offsets[] = {
      {0.0123, "+0.0123"}, {-0.5, "-0.5"}, {1.0, "+1"}, {0.000012345678, "+1.2346e-05"}, {123456.7, "+1.2346e+05"},
  };
  for (const auto& [x, text] : offsets) EXPECT_EQ(signed_offset(x), text);
}

TEST(ApplyUnitCalibration, LeavesTheMasterAndUnmatchedRowsAlone) {
  review::ReviewDocument master;
  master.joints = {row("a", "b", "revolute", std::vector<double>{0, 0, 1}, std::vector<double>{-1, 1}),
                   row("b", "c", "revolute", std::vector<double>{0, 0, 1}, std::vector<double>{-1, 1})};
  const review::ReviewDocument before = master;
  UnitCalibration c{"u"};
  c.joints.set("b", {0.1});
  c.joints.set("c", {});  // empty: nothing to apply
  // A link entry named like a joint's child must not add a line below, since this call folds in
  // joint deltas alone.
  c.links.set("b", {2.0});
  const auto [unit, applied] = apply_unit_calibration(master, c);
  EXPECT_EQ(master, before);
  EXPECT_EQ(applied, std::vector<std::string>{"a->b: zero_offset=+0.1"});
  EXPECT_EQ(unit.joints[1], before.joints[1]);  // confidence, limits source and notes untouched

  UnitCalibration bad{"u"};
  // An origin offset of two values can be stored in the record and is refused only when it is
  // applied.
  bad.joints.set("b", {0.0, std::vector<double>{0, 1}});
  EXPECT_THROW(apply_unit_calibration(master, bad), std::invalid_argument);
  UnitCalibration nan{"u"};
  // A delta built in code never passes from_dict, so applying it has to check for finite numbers
  // itself.
  nan.joints.set("b", {std::nan("")});
  EXPECT_THROW(apply_unit_calibration(master, nan), std::invalid_argument);
  EXPECT_EQ(master, before);
}

// An entry for a joint another entry of the calibration already names
// (its child beside its pair, or its joint name beside its child) is passed
// over as for_joint passes it: named with the entry read instead, never as
// a joint the master lacks, and never an entry that is read.
TEST(UnitCalibration, EntriesPassedOverForAnotherOfTheSameJointAreNamed) {
  review::ReviewDocument master;
  master.joints = {row("a", "b", "revolute", std::vector<double>{0, 0, 1}, std::vector<double>{-1, 1}),
                   row("b", "c", "revolute", std::vector<double>{0, 0, 1}, std::vector<double>{-1, 1})};
  using Shadowed = std::vector<std::pair<std::string, std::string>>;
  // A key no row answers to, such as "nope", is not shadowed. Where all three names are present,
  // both passed-over keys are paired with "b->c", the entry really read, and not with the next one
  // in line.
  const struct {
    const char* name;
    std::vector<std::string> keys;  // in file order
    Shadowed shadowed;
  } cases[] = {{"one entry per joint", {"a->b", "c", "nope"}, {}},
               {"the child beside the pair", {"b", "a->b"}, {{"b", "a->b"}}},
               {"all three names, the joint name first", {"j_c", "c", "b->c"}, {{"j_c", "b->c"}, {"c", "b->c"}}},
               {"the joint name beside the child", {"j_b", "b"}, {{"j_b", "b"}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnitCalibration calibration{"u"};
    for (const std::string& key : c.keys) calibration.joints.set(key, {0.1});
    EXPECT_EQ(shadowed_joint_keys(master, calibration), c.shadowed);
    const std::vector<std::string> unmatched = unmatched_joint_keys(master, calibration);
    for (const auto& [key, read] : c.shadowed) EXPECT_EQ(std::ranges::count(unmatched, key), 0) << key;
  }
}

TEST(ApplyLinkCalibration, MassesReplaceAndScalesMultiply) {
  std::map<std::string, double> masses{{"upper_arm", 2.0}, {"base", 5.0}, {"hand", 1.0}};
  UnitCalibration c{"u"};
  c.links.set("upper_arm", {std::nullopt, 1.02});
  // The result is 1.83: the scale of 9.0 is ignored, applied neither to the nominal 5.0 nor to the
  // new mass.
  c.links.set("base", {1.83, 9.0});  // the mass wins
  // A mass of 0.0 is a set value and replaces the nominal one; it must not be taken for an absent
  // field.
  c.links.set("hand", {0.0});
  c.links.set("ghost", {3.0});
  c.links.set("tool", {});
  // Notes follow the order of the calibration's entries, not the alphabetical order of the map,
  // which would put "base" first.
  EXPECT_EQ(apply_link_calibration(masses, c),
            (std::vector<std::string>{"upper_arm: mass x1.02", "base: mass=1.83", "hand: mass=0.0"}));
  EXPECT_DOUBLE_EQ(masses["upper_arm"], 2.04);
  EXPECT_EQ(masses["base"], 1.83);
  EXPECT_EQ(masses["hand"], 0.0);
  // "ghost" and "tool" must not have been added to the map. The lookups above use names it already
  // held, since indexing a std::map with a missing key would insert it and upset this count.
  EXPECT_EQ(masses.size(), 3u);
}

}  // namespace
}  // namespace vantorel::fleet
