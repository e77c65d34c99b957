// The description diff (one table of old/new values against the change entry
// they give, the boundaries and non-finite values included), its verdicts,
// its three renderings and the diff of two recorded project versions.
#include "vantorel/fleet/versions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::fleet {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// A description with a single link, so whatever the diff reports comes from that link's own
// fields.
Description with_link(const LinkInfo& link) {
  Description d;
  d.links.put(link);
  return d;
}

// The joint's parent and child links are left out on purpose; the diff compares the names as text
// and doesn't need the links to exist.
Description with_joint(const JointInfo& joint) {
  Description d;
  d.joints.put(joint);
  return d;
}

// Looks at the first entry only, which is enough for descriptions holding one record. No entry
// gives "", the same mark the tables use for an unchanged row.
std::string changes_text(const std::vector<Json>& entries) {
  return entries.empty() ? "" : util::json_dumps(entries.at(0).at("changes"));
}

TEST(DiffDescriptions, LinkFieldsAgainstTheirTolerances) {
  const double nan = std::nan("");
  const struct {
    LinkInfo old, fresh;
    const char* changes;  // "" when the link is unchanged
  } cases[] = {
      {{"l", 1.0}, {"l", 1.001}, ""},
      {{"l", 1.0}, {"l", 1.0011}, R"({"mass": {"from": 1.0, "to": 1.0011, "pct": 0.11}})"},
      {{"l", 2.0}, {"l", 1.5}, R"({"mass": {"from": 2.0, "to": 1.5, "pct": -25.0}})"},
      {{"l", 0.0}, {"l", 0.5}, R"({"mass": {"from": 0.0, "to": 0.5, "pct": 50000000000000.0}})"},
      {{"l", 0.0}, {"l", 0.0}, ""},
      {{"l", 1.0, 0.010}, {"l", 1.0, 0.0101}, ""},
      {{"l", 1.0, 0.010}, {"l", 1.0, 0.0102}, R"({"inertia": {"from": 0.01, "to": 0.0102}})"},
      {{"l", 1.0, 0, {"a.stl"}}, {"l", 1.0, 0, {"a.stl", "b.stl"}},
       R"({"meshes": {"from": ["a.stl"], "to": ["a.stl", "b.stl"]}})"},
      {{"l", 1.0, 0, {"a.stl", "a.stl"}}, {"l", 1.0, 0, {"a.stl"}}, R"({"meshes": {"from": ["a.stl", "a.stl"], "to": ["a.stl"]}})"},
      // A NaN is never "no change"; equal infinities are.
      {{"l", 1.0}, {"l", nan}, R"({"mass": {"from": 1.0, "to": NaN, "pct": NaN}})"},
      {{"l", nan, nan}, {"l", nan, nan}, R"({"mass": {"from": NaN, "to": NaN, "pct": NaN}, "inertia": {"from": NaN, "to": NaN}})"},
      {{"l", INFINITY, INFINITY}, {"l", INFINITY, INFINITY}, ""},
      {{"l", INFINITY}, {"l", -INFINITY}, R"({"mass": {"from": Infinity, "to": -Infinity, "pct": NaN}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changes);
    const DescriptionDiff d = diff_descriptions(with_link(c.old), with_link(c.fresh));
    // Compares the serialised text, so key order and number formatting are checked along with the
    // values.
    EXPECT_EQ(changes_text(d.link_changes), c.changes);
    // A first character of '\0' means the expected text is empty, that is, the row expects no
    // change.
    EXPECT_EQ(d.changed(), *c.changes != '\0');
    EXPECT_FALSE(d.kinematic_changed());  // link changes never are
  }
}

// Each row changes a base joint and states the exact entry expected. Unlike link changes, every
// joint change must also turn the kinematic verdict on.
TEST(DiffDescriptions, JointFieldsAgainstTheirTolerances) {
  const double nan = std::nan("");
  // Two tilts in radians, 2 and 0.9 degrees, placed on either side of the 1 degree tolerance. Sine
  // and cosine turn them into unit axes leaning away from z, the base joint's axis.
  const double two = 2.0 * std::numbers::pi / 180.0, near = 0.9 * std::numbers::pi / 180.0;
  // Has no limits and a zero origin, so a row that sets one of these shows the step from the
  // default.
  const JointInfo base{"j", "revolute", "a", "b", {0, 0, 1}};
  // Copies the base joint and applies the given edit, so a row spells out only the field it is
  // about and rows can't affect each other.
  const auto joint = [&](auto change) {
    JointInfo j = base;
    change(j);
    return j;
  };
  const struct {
    JointInfo old, fresh;
    const char* changes;
  } cases[] = {
      {base, joint([](JointInfo& j) { j.axis = {0, 0, -1}; }), ""},
      {base, joint([](JointInfo& j) { j.axis = {0, 0, 2}; }), ""},
      {base, joint([&](JointInfo& j) { j.axis = {0, std::sin(near), std::cos(near)}; }), ""},
      {base, joint([&](JointInfo& j) { j.axis = {0, std::sin(two), std::cos(two)}; }),
       R"({"axis": {"from": [0.0, 0.0, 1.0], "to": [0.0, 0.03489949670250097, 0.9993908270190958], "angle_deg": 2.0}})"},
      {base, joint([](JointInfo& j) { j.axis = {0, 0, 0}; }), ""},
      {base, joint([](JointInfo& j) { j.xyz = {0.00005, 0, 0}; }), ""},
      {base, joint([](JointInfo& j) { j.xyz = {0.0002, 0, 0}; }),
       R"({"origin_xyz": {"from": [0.0, 0.0, 0.0], "to": [0.0002, 0.0, 0.0], "moved_m": 0.0002}})"},
      {base, joint([](JointInfo& j) { j.xyz = {0.1234567891, 0, 0}; }),
       R"({"origin_xyz": {"from": [0.0, 0.0, 0.0], "to": [0.123457, 0.0, 0.0], "moved_m": 0.123457}})"},
      // The same rotation, but the triples are compared without wrapping.
      {joint([](JointInfo& j) { j.rpy = {3.14159, 0, 0}; }), joint([](JointInfo& j) { j.rpy = {-3.14159, 0, 0}; }),
       R"({"origin_rpy": {"from": [3.14159, 0.0, 0.0], "to": [-3.14159, 0.0, 0.0]}})"},
      {base, joint([](JointInfo& j) { j.limits = std::pair{-1.57, 1.57}; }), R"({"limits": {"from": null, "to": [-1.57, 1.57]}})"},
      {base, joint([](JointInfo& j) { j.child = "c"; }), R"({"child": {"from": "b", "to": "c"}})"},
      {base, joint([](JointInfo& j) {
         // Two fields change at once to check that both land in one entry, with type ahead of
         // parent as joint_changes tests them.
         j.type = "prismatic";
         j.parent = "z";
       }),
       R"({"type": {"from": "revolute", "to": "prismatic"}, "parent": {"from": "a", "to": "z"}})"},
      {base, joint([&](JointInfo& j) { j.axis = {0, 0, nan}; }),
       R"({"axis": {"from": [0.0, 0.0, 1.0], "to": [0.0, 0.0, NaN], "angle_deg": NaN}})"},
      {base, joint([&](JointInfo& j) { j.xyz = {nan, 0, 0}; }),
       R"({"origin_xyz": {"from": [0.0, 0.0, 0.0], "to": [NaN, 0.0, 0.0], "moved_m": NaN}})"},
      {joint([](JointInfo& j) { j.xyz = {INFINITY, 0, 0}; }), joint([](JointInfo& j) { j.xyz = {INFINITY, 0, 0}; }), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changes);
    const DescriptionDiff d = diff_descriptions(with_joint(c.old), with_joint(c.fresh));
    EXPECT_EQ(changes_text(d.joint_changes), c.changes);
    // One expectation covers both verdicts here, because each key a joint change can carry is
    // listed as kinematic.
    EXPECT_EQ(d.kinematic_changed(), *c.changes != '\0');
  }
}

// Covers the exact comparison of limits: the smallest possible step counts, equal infinities do
// not, and NaN counts even against itself.
TEST(DiffDescriptions, LimitsHaveNoToleranceAndNaNBoundsAlwaysDiffer) {
  // The three empty braces leave axis, origin and rotation at their defaults; the last value is
  // the limits pair.
  const JointInfo a{"j", "revolute", "a", "b", {}, {}, {}, std::pair{-1.0, 1.0}};
  JointInfo b = a;
  // The next double above 1.0 is about 2.2e-16 larger, a difference that practically any tolerance
  // would swallow.
  b.limits = std::pair{-1.0, std::nextafter(1.0, 2.0)};
  EXPECT_TRUE(diff_descriptions(with_joint(a), with_joint(b)).kinematic_changed());
  JointInfo endless = a;
  endless.limits = std::pair{-INFINITY, INFINITY};
  // The same joint is on both sides, so this passes only if infinite bounds compare equal to
  // themselves.
  EXPECT_FALSE(diff_descriptions(with_joint(endless), with_joint(endless)).changed());
  JointInfo unknown = a;
  unknown.limits = std::pair{std::nan(""), 1.0};
  // Again one joint against itself, this time expected to differ, since a NaN bound is unequal
  // even to its own copy.
  EXPECT_TRUE(diff_descriptions(with_joint(unknown), with_joint(unknown)).changed());
}

TEST(DiffDescriptions, NamesSortByCodePointAndTotalsRoundToSixDecimals) {
  Description old, fresh;
  // Inserted out of order so that the sort is visible. Three links of 0.1234567 add up to
  // 0.3703701, which rounds to the 0.37037 expected below.
  for (const char* name : {"link_2", "Base", "link_10"}) fresh.links.put({name, 0.1234567});
  old.links.put({"gone", 1.0});
  old.joints.put({"j_old"});
  fresh.joints.put({"j_new"});
  const DescriptionDiff d = diff_descriptions(old, fresh);
  // Capitals sort before lower case, and digits are compared one character at a time, so "link_10"
  // precedes "link_2".
  EXPECT_EQ(d.links_added, (std::vector<std::string>{"Base", "link_10", "link_2"}));
  EXPECT_EQ(d.links_removed, std::vector<std::string>{"gone"});
  EXPECT_EQ(d.joints_added, std::vector<std::string>{"j_new"});
  EXPECT_EQ(d.joints_removed, std::vector<std::string>{"j_old"});
  EXPECT_EQ(d.mass_before, 1.0);
  EXPECT_EQ(d.mass_after, 0.37037);
  // The added and removed records alone must set the verdict, as the two sides share no name and
  // there are no change entries.
  EXPECT_TRUE(d.kinematic_changed());
  // Swapped, added and removed swap.
  const DescriptionDiff back = diff_descriptions(fresh, old);
  EXPECT_EQ(back.links_removed, d.links_added);
  EXPECT_EQ(back.joints_added, d.joints_removed);
}

TEST(DescriptionDiff, SummaryDictAndMarkdown) {
  // A default-constructed diff never went through a comparison, so this pins how the renderings
  // handle empty lists and zero totals.
  const DescriptionDiff none;
  EXPECT_EQ(none.summary(), "0 link(s) added, 0 removed, 0 changed; 0 joint(s) added, 0 removed, 0 changed; mass 0.0000 -> 0.0000 kg");
  EXPECT_EQ(none.to_markdown(),
            "# Description diff\n\n0 link(s) added, 0 removed, 0 changed; 0 joint(s) added, 0 removed, 0 changed; "
            "mass 0.0000 -> 0.0000 kg\n\nNo differences.\n");
  const Json dict = none.to_dict();
  std::vector<std::string> keys;
  // Collects the keys in iteration order, so the check below fails if to_dict() reorders them as
  // well as if one is missing.
  for (const auto& [key, value] : dict.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "changed", "kinematic_changed", "summary", "mass_before",
                                            "mass_after", "links", "joints"}));
  // Empty lists must stay in the output as [], so a reader of the JSON can rely on all three keys.
  EXPECT_EQ(util::json_dumps(dict["links"]), R"({"added": [], "removed": [], "changed": []})");
  EXPECT_EQ(dict["schema"], "vantorel.fleet.description_diff/1");

  // Filled in by hand, because the renderings depend only on the fields. The totals stay at zero
  // although a link was added.
  DescriptionDiff gripper;
  gripper.links_added = {"gripper"};
  EXPECT_EQ(gripper.to_markdown("T"),
            "# T\n\n" + gripper.summary() + "\n\n## Links\n- + `gripper` added\n\n");

  DescriptionDiff mass = diff_descriptions(with_link({"base", 1.0}), with_link({"base", 1.5}));
  EXPECT_EQ(mass.summary(), "0 link(s) added, 0 removed, 1 changed; 0 joint(s) added, 0 removed, 0 changed; mass 1.0000 -> 1.5000 kg");
  // The entry also holds a pct of 50.0, but the Markdown line shows just the old and new values.
  EXPECT_EQ(mass.to_markdown(), "# Description diff\n\n" + mass.summary() + "\n\n## Link changes\n- `base` mass: 1.0 -> 1.5\n\n");

  // Every section in order, values in their plain text form.
  Description old, fresh;
  // Base stays in both descriptions and differs only in its meshes, "cut" exists only in the old
  // one and "k" only in the new one, which together fill all four sections.
  old.links.put({"base", 1.0, 0, {"a.stl"}});
  fresh.links.put({"base", 1.0, 0, {"a.stl", "b.stl"}});
  old.links.put({"cut"});
  old.joints.put({"j", "revolute", "base", "x", {0, 0, 1}});
  // Changes type and limits together, giving two lines for one joint. The old joint has no limits,
  // hence None, and 1e-05 checks that small numbers keep their exponent form.
  fresh.joints.put({"j", "prismatic", "base", "x", {0, 0, 1}, {}, {}, std::pair{-1.57, 1e-05}});
  fresh.joints.put({"k"});
  const DescriptionDiff all = diff_descriptions(old, fresh);
  EXPECT_EQ(all.to_markdown("arm: v1 -> v2"), "# arm: v1 -> v2\n\n" + all.summary() +
                                                  "\n\n## Links\n- - `cut` removed\n\n"
                                                  "## Link changes\n- `base` meshes: ['a.stl'] -> ['a.stl', 'b.stl']\n\n"
                                                  "## Joints\n- + `k` added\n\n"
                                                  "## Joint changes\n- `j` type: revolute -> prismatic\n"
                                                  "- `j` limits: None -> [-1.57, 1e-05]\n\n");
}

// A project "arm" with snapshot folders; each named version gets a URDF.
fs::path project_with_versions(const TempDir& tmp, const std::vector<std::string>& folders,
                               const std::vector<std::string>& with_urdf) {
  const fs::path dir = tmp.path() / "proj";
  // The version 9 stored here matches no folder. Defaults come from the version folders instead,
  // which is why the highest one, not 9, is picked in the tests below.
  tmp.write("proj/arm.dudaredere.json", R"({"name": "arm", "version": 9})");
  for (const std::string& folder : folders) fs::create_directories(dir / "versions" / folder);
  for (const std::string& folder : with_urdf) {
    // The single link is named after its folder, such as "lv5" for v5, so the link reported as
    // added tells which file was read as the new side.
    tmp.write("proj/versions/" + folder + "/robot.urdf",
              "<robot><link name=\"l" + folder + "\"><inertial><mass value=\"1\"/></inertial></link></robot>");
  }
  return dir;
}

TEST(DiffVersions, ChoosesTheVersionsToCompare) {
  const TempDir tmp;
  // v7 is the highest version but has no URDF, and v03 has one in a folder with a padded number;
  // both are there to reach the error for an absent snapshot.
  const fs::path dir = project_with_versions(tmp, {"v1", "v2", "v5", "v03", "v7"}, {"v1", "v2", "v5", "v03"});
  const std::string v7_missing = "version v7 has no snapshot URDF (" + (dir / "versions" / "v7" / "robot.urdf").string() +
                                 "); it predates version snapshots or was exported without a URDF";
  // Rows with an error text never reach the checks on want_old and want_new. The row asking for 5
  // against 1 shows that the old version may be the higher one.
  const struct {
    std::optional<std::int64_t> old, fresh;
    std::int64_t want_old, want_new;
    std::string error;
  } cases[] = {
      {std::nullopt, 5, 3, 5, "version v3 has no snapshot URDF"},  // v03 is recorded as 3, looked for as v3
      {std::nullopt, 2, 1, 2, ""},
      {1, std::nullopt, 1, 7, v7_missing},
      {1, 5, 1, 5, ""},
      {5, 1, 5, 1, ""},
      {std::nullopt, 1, 0, 0, "no snapshotted version below v1 to diff against (have [1, 2, 3, 5, 7])"},
      {7, 9, 0, 0, v7_missing},
  };
  for (const auto& c : cases) {
    // In the trace, -1 stands for a version that was left out.
    SCOPED_TRACE(std::to_string(c.old.value_or(-1)) + " " + std::to_string(c.fresh.value_or(-1)));
    if (!c.error.empty()) {
      // Searches for the text instead of comparing it whole, as some rows give only the start of
      // the message. The call is repeated to print the actual message on failure.
      EXPECT_NE(test_support::error_of([&] { diff_versions(dir, c.old, c.fresh); }).find(c.error), std::string::npos)
          << test_support::error_of([&] { diff_versions(dir, c.old, c.fresh); });
      continue;
    }
    const VersionDiffResult r = diff_versions(dir, c.old, c.fresh);
    EXPECT_EQ(r.proj.name, "arm");
    EXPECT_EQ(r.old_version, c.want_old);
    EXPECT_EQ(r.new_version, c.want_new);
    // Every version has its own link name, so the new version's link must show up as the one
    // addition.
    EXPECT_EQ(r.diff.links_added, std::vector<std::string>{"lv" + std::to_string(c.want_new)});
  }
  // The table checks message text only; these two calls pin the exception types, which callers can
  // use to tell an absent snapshot from an unusable choice of versions.
  EXPECT_THROW(diff_versions(dir, 7, 9), NotFoundError);
  EXPECT_THROW(diff_versions(dir, std::nullopt, 1), std::invalid_argument);
}

TEST(DiffVersions, NeedsTwoVersionsUnlessBothAreGiven) {
  const TempDir tmp;
  const fs::path one = project_with_versions(tmp, {"v3"}, {"v3"});
  EXPECT_EQ(test_support::error_of([&] { diff_versions(one); }), "need two snapshotted versions to diff (have [3])");
  // Giving only the old version isn't enough: the new one would still have to be chosen from the
  // list, and that takes two recorded versions.
  EXPECT_EQ(test_support::error_of([&] { diff_versions(one, 3); }), "need two snapshotted versions to diff (have [3])");
  // With both ends given, one recorded version is enough, and comparing it with itself finds no
  // change.
  const VersionDiffResult same = diff_versions(one, 3, 3);
  EXPECT_FALSE(same.diff.changed());
  // Removing the whole folder leaves a valid project without recorded versions, so the message has
  // to say "none" instead of printing an empty list.
  fs::remove_all(one / "versions");
  EXPECT_EQ(test_support::error_of([&] { diff_versions(one); }), "need two snapshotted versions to diff (have none)");
  // The project sits one level down in "proj", so its parent folder fails while loading, before
  // versions are counted.
  EXPECT_EQ(test_support::error_of([&] { diff_versions(tmp.path()); }),
            "no DudareDere project (*.dudaredere.json) in " + tmp.path().string());
}

}  // namespace
}  // namespace vantorel::fleet
