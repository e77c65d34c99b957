/*
 * Checks how a manifest is filtered, how relative inputs are resolved and how edge-mode entries
 * become cases, using small manifests written to temporary folders. No model file is parsed: the
 * stub Loader gives the same two parts for every input but broken.glb, so the input files need
 * only exist. The tests that resolve relative inputs switch the working folder to a temporary one
 * first, because both the choice of root and the fallback depend on it.
 */
#include "vantorel/quality/validation_set.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support/test_support.h"
#include "vantorel/errors.h"

namespace vantorel::quality {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;

// Only the names are filled in; the meshes stay empty because nothing here reads geometry.
std::vector<models::AssemblyPart> two_parts() {
  std::vector<models::AssemblyPart> parts(2);
  parts[0].mesh.name = "base";
  parts[1].mesh.name = "arm";
  return parts;
}

TEST(ValidationManifest, SetMeansPresentAndNotEmptyFalseOrZero) {
  for (const char* unset : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"}) EXPECT_FALSE(is_set(Json::parse(unset)));
  // Size decides for texts and containers, not content: "no" and [0] are both set.
  for (const char* set : {"true", "1", "-2.5", "\"no\"", "[0]", "{\"a\": null}"}) EXPECT_TRUE(is_set(Json::parse(set)));
}

TEST(ValidationManifest, LeavesOutEntriesNamedWithALeadingUnderscoreOrDisabled) {
  ts::TempDir dir;
  const fs::path manifest = dir.write("v.json", R"({"_doc": "x", "other": 1, "robots": [
      {"name": "_example"}, {"name": "a", "_disabled": true}, {"name": "b", "_disabled": "yes"},
      {"name": "c", "_disabled": false}, {"name": "d", "_disabled": 0}, {"name": "e", "_disabled": null},
      {"name": "f", "_disabled": ""}, {"name": "g_disabled"}, {}]})");
  // The placeholder makes the entry without a name visible in the list, showing that a missing
  // name does not switch it off.
  std::vector<std::string> names;
  for (const Json& entry : read_manifest_entries(manifest).entries) names.push_back(entry.value("name", "<none>"));
  // _example falls to its name, a and b to a set "_disabled"; c to f carry unset values, and the
  // underscore in g_disabled is not leading.
  EXPECT_EQ(names, (std::vector<std::string>{"c", "d", "e", "f", "g_disabled", "<none>"}));
  EXPECT_TRUE(read_manifest_entries(dir.write("empty.json", "{}")).entries.empty());
}

TEST(ValidationManifest, RefusesDocumentsOfAnotherShape) {
  ts::TempDir dir;
  // One refusal each: root not an object, "robots" not a list, entry not an object, a null name, a
  // numeric name, and text that does not parse.
  for (const char* text : {"[]", R"({"robots": {}})", R"({"robots": [1]})", R"({"robots": [{"name": null}]})",
                           R"({"robots": [{"name": 3}]})", "not json"}) {
    EXPECT_ANY_THROW(read_manifest_entries(dir.write("v.json", text))) << text;
  }
  // An unreadable manifest surfaces as the file read's own exception, before any shape check.
  EXPECT_THROW(read_manifest_entries(dir.path() / "missing.json"), std::filesystem::filesystem_error);
}

TEST(ValidationManifest, RelativeInputsTryTheTestsRootThenTheManifestFolderThenTheWorkingFolder) {
  ts::TempDir work, elsewhere;
  const fs::path manifest = elsewhere.write("set/v.json", R"({"robots": []})");
  elsewhere.write("set/near.glb", "x");
  ts::ScopedCwd cwd(work.path());
  // Read back rather than taken from work.path(), since the system may spell the folder
  // differently when a link lies on its path.
  const fs::path here = fs::current_path();
  // Without "tests" in the working folder, the manifest's folder comes first.
  fs::path root = read_manifest_entries(manifest).input_root;
  EXPECT_EQ(root, fs::weakly_canonical(elsewhere.path() / "set"));
  EXPECT_EQ(resolve_input(root, "near.glb"), root / "near.glb");
  // far.glb exists nowhere; the last fallback is returned untested.
  EXPECT_EQ(resolve_input(root, "far.glb"), here / "far.glb");
  EXPECT_EQ(resolve_input(root, "/abs/x.glb"), "/abs/x.glb");
  // A "tests" entry of any kind makes the working folder the root.
  work.write("tests", "");
  // The root is chosen on each read, so the manifest is read again now that "tests" exists.
  root = read_manifest_entries(manifest).input_root;
  EXPECT_EQ(root, here);
  // near.glb still lies beside the manifest, but that folder is no longer tried.
  EXPECT_EQ(resolve_input(root, "near.glb"), here / "near.glb");
}

// Stands in for the real loader and records each path it is asked for. fn() captures `this`, so
// the Loader must outlive the function it returns.
struct Loader {
  std::vector<fs::path> loaded;
  LoadParts fn() {
    return [this](const fs::path& input) {
      // Recorded before the throw, so failed loads count too.
      loaded.push_back(input);
      if (input.filename() == "broken.glb") throw errors::IngestFailedError("Could not read 'broken.glb': bad");
      return two_parts();
    };
  }
};

// Of six entries, a and c become cases; b, gone and dir are skipped with a line each; "counts
// only" has no "joints" and is passed over silently.
TEST(ValidationCases, BuildsEdgeEntriesInOrderAndSaysWhichFilesItSkipped) {
  ts::TempDir dir;
  ts::ScopedCwd cwd(dir.path());
  for (const char* file : {"a.glb", "broken.glb", "c.glb"}) dir.write(file, "x");
  // Exists but is no regular file, so it is reported like a missing one and never reaches the
  // loader.
  fs::create_directory(dir.path() / "folder.glb");
  const fs::path manifest = dir.write("v.json", R"({"robots": [
      {"name": "a", "input": "a.glb", "license": "MIT", "joints": [
          {"parent": "base", "child": "arm", "type": "Revolute", "axis": [0, 0, 2]},
          {"parent": "arm", "child": "ghost", "type": "fixed", "axis": null},
          {"parent": "arm", "child": "tip", "type": "prismatic", "axis": []}]},
      {"name": "b", "input": "broken.glb", "joints": []},
      {"name": "counts only", "input": "a.glb", "expect": {"num_links": 2}},
      {"name": "gone", "input": "gone.glb", "joints": []},
      {"name": "dir", "input": "folder.glb", "joints": []},
      {"name": "c", "input": "c.glb", "input_type": "step", "joints": []}]})");
  Loader loader;
  std::ostringstream err;
  const std::vector<benchmark::ScorecardCase> cases = load_validation_cases(manifest, loader.fn(), err);
  ASSERT_EQ(cases.size(), 2u);
  EXPECT_EQ(cases[0].name, "a");
  EXPECT_EQ(cases[0].input_type, "mesh");
  EXPECT_EQ(cases[0].license_spdx, "MIT");
  EXPECT_EQ(cases[0].parts.size(), 2u);
  ASSERT_EQ(cases[0].gt_joints.size(), 3u);
  // The capital letter and the axis length of 2 show that labels are kept as written, neither
  // lowercased nor normalised.
  EXPECT_EQ(cases[0].gt_joints[0].joint_type, "Revolute");
  EXPECT_EQ(cases[0].gt_joints[0].world_axis, models::Vec3(0, 0, 2));
  // A null axis and an empty list both count as unset, and neither is an error.
  EXPECT_FALSE(cases[0].gt_joints[1].world_axis);
  EXPECT_FALSE(cases[0].gt_joints[2].world_axis);
  EXPECT_FALSE(cases[0].gt_joints[0].world_origin);
  EXPECT_EQ(cases[1].name, "c");
  EXPECT_EQ(cases[1].input_type, "step");
  EXPECT_EQ(cases[1].license_spdx, "");
  EXPECT_EQ(loader.loaded.size(), 3u);  // a, broken, c: never the count-only entry
  const std::string lines = err.str();
  // The skip reason carries the exception's type name ahead of its message.
  EXPECT_NE(lines.find("  SKIP b: IngestFailedError: Could not read 'broken.glb': bad\n"), std::string::npos);
  EXPECT_NE(lines.find("  SKIP gone: no such file '"), std::string::npos);
  EXPECT_NE(lines.find("  SKIP dir: no such file '"), std::string::npos);
}

// Members are read in the order input, file, joints, name, so a fault shows only if the entry gets
// that far.
TEST(ValidationCases, AMissingRequiredMemberFailsTheWholeLoadOnlyWhereItIsRead) {
  ts::TempDir dir;
  ts::ScopedCwd cwd(dir.path());
  dir.write("a.glb", "x");
  dir.write("broken.glb", "x");
  struct Case {
    const char* entry;
    const char* missing;  // empty: the load succeeds with no case
  };
  // The third entry lacks a name, but gone.glb is skipped before the name is read. The last has a
  // joint without parent or child, but broken.glb fails to load first. In the fourth, "parent" is
  // present, so the error names 'child'.
  const std::vector<Case> cases = {
      {R"({"name": "n", "joints": []})", "input"},
      {R"({"input": "a.glb", "joints": []})", "name"},
      {R"({"input": "gone.glb", "joints": []})", ""},
      {R"({"name": "n", "input": "a.glb", "joints": [{"parent": "base", "type": "fixed"}]})", "child"},
      {R"({"name": "n", "input": "broken.glb", "joints": [{"type": "fixed"}]})", ""},
  };
  for (const Case& c : cases) {
    const fs::path manifest = dir.write("v.json", std::string(R"({"robots": [)") + c.entry + "]}");
    Loader loader;
    std::ostringstream err;
    const std::string error = ts::error_of([&] { load_validation_cases(manifest, loader.fn(), err); });
    if (*c.missing == '\0') {
      EXPECT_EQ(error, "") << c.entry;
    } else {
      // The quotes are part of the message, as in "has no 'child'", so the match is on the member
      // name and not on a stray word.
      EXPECT_NE(error.find(std::string("'") + c.missing + "'"), std::string::npos) << c.entry << ": " << error;
    }
  }
}

}  // namespace
}  // namespace vantorel::quality
