// Change requests: the change file's members (read back by Python's json),
// reading with defaults and refusals, the next id, listing order and skips,
// ids that are never file names, and the Markdown report.
#include "vantorel/fleet/change_request.h"

#include <gtest/gtest.h>

#include "test_support/python_json.h"
#include "test_support/test_support.h"
#include "vantorel/design_sync/store.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::fleet {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// The returned project's directory lies inside `tmp`, so a caller declares its TempDir first and
// keeps it alive for as long as it uses the project. The one document written here is enough for
// the load to accept the directory; no changes/ directory is made yet.
design_sync::SyncProject bare_project(const TempDir& tmp) {
  tmp.write("proj/arm.dudaredere.json", R"({"name": "arm"})");
  return design_sync::SyncProject::load(tmp.path() / "proj");
}

// `created` is pinned because the member otherwise defaults to the current time. Base version 2
// differs from the default 1, so a lost value would show, and the accented title exercises both
// the ASCII escaping of the JSON file and the plain UTF-8 of the report.
ChangeRequest sample(const std::string& id = "c0001") {
  ChangeRequest cr;
  cr.change_id = id;
  cr.project = "arm";
  cr.base_version = 2;
  cr.candidate = "cand/arm.urdf";
  cr.created = "2026-01-31T09:05:00Z";
  cr.title = "Lighter gripper \u00e9";
  cr.author = "ana";
  return cr;
}

TEST(ChangeRequest, TheChangeFileHoldsItsMembersInOrderAndPythonReadsIt) {
  const TempDir tmp;
  const auto proj = bare_project(tmp);
  ChangeRequest cr = sample();
  cr.blockers = {"lint: x on y \u2014 z"};
  cr.sim = Json{{"summary", "not run (--no-sim)"}};
  // Sixty-four hex digits have the form of a digest. A value without that form is read back as
  // empty, which would break the round trip at the end of this test.
  cr.candidate_sha256 = std::string(64, 'a');
  const fs::path file = save_change(proj, cr);
  EXPECT_EQ(file, proj.directory / "changes" / "c0001.json");
  EXPECT_EQ(test_support::python_json_problem(file), "");
  const std::string text = util::read_text_file(file);
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_NE(text.find("\"title\": \"Lighter gripper \\u00e9\""), std::string::npos);
  EXPECT_NE(text.find("\"lint_errors\": [],"), std::string::npos);
  const Json d = util::json_loads(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : d.items()) keys.push_back(key);
  // Comparing a vector rather than a set makes the order part of the check: moving a member in
  // to_dict fails here even when no value changes.
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "change_id", "project", "base_version", "candidate", "status",
                                            "created", "author", "title", "passed", "blockers", "lint_errors",
                                            "lint_warnings", "sim", "diff", "decisions", "candidate_sha256",
                                            "base_sha256", "lint_summary", "skipped"}));
  EXPECT_EQ(d["schema"], "vantorel.fleet.change/1");
  EXPECT_EQ(d["passed"], false);
  // With neither a diff object nor any diff_data the member is still written, as null. An empty
  // digest is treated the same way, while the empty error list above stays a list.
  EXPECT_TRUE(d["diff"].is_null());
  EXPECT_TRUE(d["base_sha256"].is_null());
  EXPECT_EQ(util::read_text_file(proj.directory / "changes" / "c0001.md"), cr.to_markdown());
  // A journal left on disk would mean the update of the two files had not been completed.
  EXPECT_FALSE(fs::exists(proj.directory / design_sync::JOURNAL_FILE_NAME));

  const ChangeRequest back = load_change(proj.directory, "c0001");
  EXPECT_EQ(back.json_text(), text);  // a record read back writes the same file
}

TEST(ChangeRequest, FromDictGivesDefaultsAndReadsIntegersAsPythonDoes) {
  const ChangeRequest bare = ChangeRequest::from_dict(Json{{"change_id", "c0007"}});
  EXPECT_EQ(bare.project, "");
  EXPECT_EQ(bare.candidate, "");
  EXPECT_EQ(bare.base_version, 1);
  EXPECT_EQ(bare.status, "needs_approval");
  EXPECT_EQ(bare.created, "");  // an old file does not get the current time
  EXPECT_EQ(bare.lint_warnings, 0);
  EXPECT_TRUE(bare.diff_data.empty() && bare.sim.empty() && bare.blockers.empty() && bare.decisions.empty());
  EXPECT_FALSE(bare.diff.has_value());

  const ChangeRequest read = ChangeRequest::from_dict(util::json_loads(
      R"({"change_id": "c0002", "base_version": "3", "lint_warnings": 2.9, "passed": true, "blockers": ["b"],
          "diff": null, "unknown": 1, "candidate_sha256": "not a digest"})"));
  // The quoted "3" is parsed and 2.9 is cut towards zero, not rounded to 3.
  EXPECT_EQ(read.base_version, 3);
  EXPECT_EQ(read.lint_warnings, 2);
  EXPECT_FALSE(read.passed());  // recomputed from the blockers
  // A null diff becomes an empty map in memory and is written as null again, so reading and saving
  // such a record does not turn null into {}.
  EXPECT_TRUE(read.diff_data.empty());
  EXPECT_TRUE(util::json_loads(read.json_text())["diff"].is_null());
  // Text that is not a digest is dropped without an error, unlike the members of the wrong kind
  // below.
  EXPECT_EQ(read.candidate_sha256, "");

  EXPECT_THROW(ChangeRequest::from_dict(Json{{"project", "arm"}}), design_sync::MissingKeyError);
  // The id "c1" is too short to be a change id, but from_dict does not check the form, so each of
  // the first four texts is refused for its other member. The last is refused because its id is a
  // number.
  for (const char* bad : {R"({"change_id": "c1", "base_version": "x"})", R"({"change_id": "c1", "base_version": null})",
                          R"({"change_id": "c1", "blockers": "b"})", R"({"change_id": "c1", "sim": []})",
                          R"({"change_id": 3})"}) {
    EXPECT_THROW(ChangeRequest::from_dict(util::json_loads(bad)), std::invalid_argument) << bad;
  }
}

TEST(ChangeStore, NextIdFollowsTheHighestJsonFile) {
  // The next number comes from the highest one present, so the gap between 1 and 5 is not filled
  // and the answer is 6. A lone report c0002.md does not reserve its number, and names with
  // anything but digits after the "c" do not count. Four digits is a minimum width: 9999 is
  // followed by c10000, while c00042 is read as 42 and gives c0043.
  const struct {
    std::vector<std::string> files;
    std::string next;
  } cases[] = {
      {{}, "c0001"},
      {{"c0001.json", "c0005.json"}, "c0006"},
      {{"c0001.json", "c0002.md"}, "c0002"},
      {{"cnotes.json", "c12a.json", "c0003.json"}, "c0004"},
      {{"c9999.json"}, "c10000"},
      {{"c00042.json"}, "c0043"},
  };
  for (const auto& c : cases) {
    // Each case gets its own directory, since files left by an earlier one would raise the highest
    // number.
    const TempDir tmp;
    const auto proj = bare_project(tmp);
    for (const std::string& f : c.files) tmp.write("proj/changes/" + f, "{}");
    EXPECT_EQ(next_change_id(proj), c.next);
    EXPECT_TRUE(fs::is_directory(proj.directory / "changes"));
  }
}

TEST(ChangeStore, ListsByFileNameAndNamesWhatItSkips) {
  const TempDir tmp;
  const auto proj = bare_project(tmp);
  EXPECT_TRUE(list_changes(proj.directory).empty());
  EXPECT_TRUE(fs::is_directory(proj.directory / "changes"));  // left behind, as the store promises
  // The order is that of the names as text, so c10000 comes before c2000 because "1" sorts before
  // "2". Code that needs the newest change cannot simply take the last entry.
  for (const char* id : {"c2000", "c10000"}) save_change(proj, sample(id));
  // Listing goes by the pattern c*.json and a readable record, not by the form of the id, so
  // cnotes is listed. The next two match the pattern but fail to read and are reported; other.json
  // does not match and is passed over without a notice.
  tmp.write("proj/changes/cnotes.json", R"({"change_id": "cnotes", "title": "hand-made"})");
  tmp.write("proj/changes/c0001.json", "{not json");
  tmp.write("proj/changes/c0002.json", R"({"title": "no id"})");
  tmp.write("proj/changes/other.json", R"({"change_id": "c0009"})");
  std::vector<std::string> skipped;
  const auto changes = list_changes(proj.directory, [&](const fs::path& f, const std::string&) {
    skipped.push_back(f.filename().string());
  });
  std::vector<std::string> ids;
  for (const auto& cr : changes) ids.push_back(cr.change_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c10000", "c2000", "cnotes"}));
  EXPECT_EQ(skipped, (std::vector<std::string>{"c0001.json", "c0002.json"}));
  // The parent directory holds the project but is not one itself, and that is an error rather than
  // an empty list.
  EXPECT_THROW(list_changes(tmp.path()), design_sync::ProjectNotFoundError);
}

TEST(ChangeStore, OnlyChangeIdsBecomeFileNames) {
  const TempDir tmp;
  const auto proj = bare_project(tmp);
  save_change(proj, sample("c0003"));
  // This is a readable record exactly where "../secret" leads from changes/, so if the id were
  // joined to the path unchecked, the load would succeed and the test would notice.
  tmp.write("proj/secret.json", R"({"change_id": "c0003"})");
  const std::string where = (proj.directory / "changes").string();
  // Only "c0004" has the right form and simply lacks a file. The others fail on form: a suffix, a
  // path, too few digits, a capital letter or no text. All give the same message, so a caller
  // cannot tell the two causes apart.
  for (const char* id : {"c0003.json", "../secret", "c12", "C0003", "c0004", "c0003/..", ""}) {
    EXPECT_EQ(test_support::error_of([&] { load_change(proj.directory, id); }),
              "no change '" + std::string(id) + "' in " + where)
        << id;
  }
  EXPECT_THROW(load_change(proj.directory, "../secret"), NotFoundError);
  EXPECT_EQ(load_change(proj.directory, "c0003").title, "Lighter gripper \u00e9");
  // From proj/changes this id would lead to x.json directly under the temporary directory, which
  // is the path checked after the refusal.
  ChangeRequest escape = sample("../../x");
  EXPECT_THROW(save_change(proj, escape), std::invalid_argument);
  EXPECT_FALSE(fs::exists(tmp.path() / "x.json"));
}

TEST(ChangeRequest, TheMarkdownReport) {
  ChangeRequest bare = sample();
  bare.title = "";
  bare.author = "";
  EXPECT_EQ(bare.to_markdown(),
            "# Change c0001 \u2014 description update\n\n"
            "- project: `arm` (base v2)\n"
            "- candidate: `cand/arm.urdf`\n"
            "- author: unknown\n"
            "- status: **needs_approval**\n\n"
            "## Checks\n"
            "- lint: PASS (0 warning(s))\n"
            "- sim: not run\n");

  ChangeRequest full = sample();
  full.lint_errors = {Json{{"code", "x"}}, Json{{"code", "y"}}};
  full.lint_warnings = 3;
  full.sim = Json{{"summary", "sim validation skipped (mujoco-missing)"}};
  full.blockers = {"lint: a", "sim: b"};
  full.diff_data = Json{{"summary", "1 link(s) added"}};
  // The two decisions cover both optional parts: an empty "who" is printed as unknown, and a
  // missing "note" drops the colon along with the text.
  full.decisions = {Json{{"timestamp", "T1"}, {"action", "approved"}, {"who", ""}, {"note", "ok"}},
                    Json{{"timestamp", "T2"}, {"action", "promoted"}, {"who", "ci"}}};
  EXPECT_EQ(full.to_markdown(),
            "# Change c0001 \u2014 Lighter gripper \u00e9\n\n"
            "- project: `arm` (base v2)\n- candidate: `cand/arm.urdf`\n- author: ana\n- status: **needs_approval**\n\n"
            "## Checks\n- lint: 2 error(s) (3 warning(s))\n- sim: sim validation skipped (mujoco-missing)\n\n"
            "## Blockers\n- lint: a\n- sim: b\n\n"
            "## Diff vs current version\n\n1 link(s) added\n"
            "## History\n- T1 **approved** by unknown: ok\n- T2 **promoted** by ci\n");

  // With the diff object: its report less the title line, ending in two line breaks.
  ChangeRequest gated = sample();
  // A diff object without differences still gets its section, because its presence counts and not
  // its content. The lint summary replaces the whole PASS line, so an audit that did not run is
  // not shown as passed.
  gated.diff = DescriptionDiff{};
  gated.lint_summary = "not run (the URDF audit is not available in this build)";
  EXPECT_EQ(gated.to_markdown(), sample().to_markdown().substr(0, sample().to_markdown().find("- lint:")) +
                                     "- lint: not run (the URDF audit is not available in this build)\n"
                                     "- sim: not run\n\n\n" + DescriptionDiff{}.summary() + "\n\nNo differences.\n\n");
  gated.decisions = {Json{{"action", "approved"}}};
  EXPECT_THROW(gated.to_markdown(), design_sync::MissingKeyError);
}

}  // namespace
}  // namespace vantorel::fleet
