/*
 * Checks how a licence is recognised and located, from single names up to whole folder trees.
 * Tables of texts drive the classifying and detecting functions, which work on strings alone. The
 * folder walk and the manifest reader run on files in a temporary folder, and the walk's results
 * also depend on text detection and on the fallback to a heading line. Expected values pair the
 * reported name with its class, because a name may be kept as written while its class comes from
 * elsewhere.
 */
#include "vantorel/dataset/licenses.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support/test_support.h"

namespace vantorel::dataset {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

TEST(DatasetClassifyLicense, TableOfNames) {
  // The needles are plain substrings, and the nonpermissive ones are tried first, so "Apache or
  // GPL" is decided by "gpl" before "apache" is looked at. "MPL 2.0" stays unknown because the
  // needle is "mpl-2.0" with a hyphen, and "CC-BY-4.0" because no needle occurs in it.
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", "unknown"},
      {"  \t\n", "unknown"},
      {"MIT", "permissive"},
      {"  BSD-3-Clause ", "permissive"},
      {"licence", "nonpermissive"},  // the needle "nc" is a substring
      {"Apache or GPL", "nonpermissive"},
      {"MPL-2.0", "permissive"},
      {"MPL 2.0", "unknown"},
      {"CC-BY-4.0", "unknown"},
      {"NVIDIA Source Code License", "nonpermissive"},
      {"Zlib", "permissive"},
      {"Proprietary", "nonpermissive"},
      {"WTFPL", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(classify_license(c.text), c.expected);
  }
}

// For an identifier found in the text, the expected name keeps the text's own spelling; for a body
// phrase it is the fixed name from the phrase table.
struct DetectCase {
  std::string text;
  LicensePair expected;
};

// A failed row does not stop the loop, and the trace prints its text, so one run shows each row
// that is wrong.
void expect_detections(const std::vector<DetectCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(detect_license_text(c.text), c.expected);
  }
}

TEST(DetectLicenseText, TableOfTexts) {
  // Holds neither of the phrases that tell the 3-clause and 2-clause forms apart, so alone it
  // gives plain "BSD"; the rows below append one or the other.
  const std::string bsd_body = "Redistribution and use in source and binary forms, with or without modification";
  // An identifier anywhere beats a body phrase, so the Apache text that mentions MIT is reported
  // as MIT. Only the matched identifier is classified: "bsd 3 clause" is permissive although the
  // "licence" after it contains the needle "nc". Attribution 4.0 is permissive here through the
  // phrase table, while classify_license calls the bare name "CC-BY-4.0" unknown. For the two GNU
  // names, the table order decides, with LGPL listed before GPL.
  expect_detections({
      {"", {"", "unknown"}},
      {"SPDX-License-Identifier: BSD-3-Clause", {"BSD-3-Clause", "permissive"}},
      {"released under the bsd 3 clause licence", {"bsd 3 clause", "permissive"}},
      {"Licensed CC-BY-NC-SA-4.0", {"CC-BY-NC-SA", "nonpermissive"}},
      {"xapache-2.0 gplx", {"", "unknown"}},  // no word boundary before either
      {"Apache License\nVersion 2.0, see MIT notes", {"MIT", "permissive"}},
      {"Apache License, Version 2.0", {"Apache-2.0", "permissive"}},
      {bsd_body + "\nNeither the name of the copyright holder", {"BSD-3-Clause", "permissive"}},
      {bsd_body + "\nRedistributions in binary form must reproduce", {"BSD-2-Clause", "permissive"}},
      {bsd_body, {"BSD", "permissive"}},
      {"GNU LESSER GENERAL PUBLIC License and GNU General Public License", {"LGPL", "nonpermissive"}},
      {"Creative Commons Attribution 4.0 International", {"CC-BY-4.0", "permissive"}},
      {"mit\tlicense", {"mit", "permissive"}},
  });
}

// A text that names a nonpermissive licence anywhere is never laundered into
// the permissive class by an earlier permissive word.
TEST(DetectLicenseText, NonpermissiveNamedAnywhereWins) {
  // The Mozilla licence names the GNU licences only as its compatible
  // "Secondary Licenses"; anything else that names one still counts.
  const std::string mpl =
      "Mozilla Public License Version 2.0\n==================================\n\n"
      "1.12. \"Secondary License\"\n    means either the GNU General Public License, Version 2.0, the GNU\n"
      "    Lesser General Public License, Version 2.1, the GNU Affero General\n"
      "    Public License, Version 3.0, or any later versions of those\n    licenses.\n";
  // The definition is cut out of the Mozilla text before the search for nonpermissive names, so
  // only the added sentence about meshes turns the second row into GPL. "CC BY-SA" does match the
  // identifier pattern, but with a space it contains no class needle and comes out unknown; the
  // later restricted-use pattern makes it nonpermissive. "LGPL-2.1+" loses its plus sign because
  // the match has to end on a word boundary.
  expect_detections({
      {mpl, {"MPL-2.0", "permissive"}},
      {mpl + "\nThe meshes are under the GNU General Public License.", {"GPL", "nonpermissive"}},
      {"MIT for the scripts; the meshes are GPL-3.0", {"GPL-3.0", "nonpermissive"}},
      {"BSD licensed, but links against a GPLv3 library", {"GPLv3", "nonpermissive"}},
      {"Apache License 2.0 ... see also the GNU General Public License", {"GPL", "nonpermissive"}},
      {"apache license\n... the GNU Affero General Public License applies to", {"AGPL", "nonpermissive"}},
      // Creative Commons names in spellings the identifier pattern misses or
      // leaves unclassified, and non-commercial terms.
      {"MIT License. The meshes are CC BY-NC 4.0", {"CC BY-NC", "nonpermissive"}},
      {"SPDX-License-Identifier: Apache-2.0; textures CC-BY-NC-ND-4.0", {"CC-BY-NC-ND", "nonpermissive"}},
      {"BSD-3-Clause code, models under CC BY-SA 4.0", {"CC BY-SA", "nonpermissive"}},
      {"Permission is hereby granted, free of charge, for NonCommercial use", {"NonCommercial", "nonpermissive"}},
      // Commercial use allowed is no restriction.
      {"MIT License, commercial use permitted", {"MIT", "permissive"}},
      // Named alone it is just as nonpermissive; nothing named stays unknown.
      {"GPLv3 only", {"GPLv3", "nonpermissive"}},
      {"Released under LGPL-2.1+ terms", {"LGPL-2.1", "nonpermissive"}},
      {"License: CC BY-SA 4.0", {"CC BY-SA", "nonpermissive"}},
      {"All rights reserved.", {"", "unknown"}},
  });
}

TEST(FirstMeaningfulLine, SkipsRulesShortAndBulletLines) {
  // "MIT" is passed over because a line needs more than three characters after stripping; the
  // rule, bullet and dash lines go by their first character.
  EXPECT_EQ(first_meaningful_line("=====\n\n MIT \n* note\n- item\n  Real heading here  \nnext"), "Real heading here");
  EXPECT_EQ(first_meaningful_line(std::string(100, 'x')), std::string(60, 'x'));
  EXPECT_EQ(first_meaningful_line("\n\n  \n"), "");
  // A vertical tab ends a line, so "ab" is a line of its own and too short. The literal is split
  // in two because the "C" would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(first_meaningful_line("ab\x0b" "Copyright 2020 Someone"), "Copyright 2020 Someone");
}

TEST(FindLicense, NearestFileWinsAndWalkStopsAtRepoRoot) {
  TempDir tmp;
  const fs::path repo = tmp.path() / "src" / "repo";
  // The repository root is Apache, while the arm folder holds two licence files that disagree, so
  // the results show both which folder and which file was used.
  tmp.write("src/repo/LICENSE", "Apache License\nVersion 2.0");
  tmp.write("src/repo/urdf/arm/COPYING", "GNU General Public License v3");
  tmp.write("src/repo/urdf/arm/LICENSE", "MIT");
  const fs::path arm = tmp.write("src/repo/urdf/arm/arm.urdf", "<robot/>");
  const fs::path leg = tmp.write("src/repo/urdf/leg/leg.urdf", "<robot/>");
  // Lies above both repository roots used here; if the walk went one folder too far, the bare
  // model would come out as MIT.
  tmp.write("src/LICENSE", "MIT License");
  const fs::path bare = tmp.write("src/other/x.urdf", "<robot/>");

  // COPYING sorts before LICENSE (code-point order): it is the licence file.
  EXPECT_EQ(find_license(arm, repo),
            (FoundLicense{"GPL", "nonpermissive", arm.parent_path().generic_string() + "/COPYING"}));
  // The leg folder has no licence file, nor has urdf, so the walk climbs to the root, which is
  // itself still searched.
  EXPECT_EQ(find_license(leg, repo), (FoundLicense{"Apache-2.0", "permissive", repo.generic_string() + "/LICENSE"}));
  // Nothing up to and including the repository root.
  EXPECT_EQ(find_license(bare, tmp.path() / "src" / "other"), (FoundLicense{"unknown", "unknown", ""}));
}

TEST(FindLicense, FileFallbacksAndNonFiles) {
  TempDir tmp;
  const fs::path repo = tmp.path() / "r";
  tmp.write("r/a/LICENSE.rst", "MIT");           // not a licence file name
  fs::create_directories(repo / "a" / "LICENSE");  // a folder, passed over
  tmp.write("r/a/licence", "");                    // empty: "see-file"
  const fs::path a = tmp.write("r/a/x.urdf", "<robot/>");
  // "LICENSE" sorts first but is a folder, so the search goes on to "licence" in the same listing.
  // The empty file ends the walk: it has neither a known licence nor a heading, which leaves
  // "see-file".
  EXPECT_EQ(find_license(a, repo), (FoundLicense{"see-file", "unknown", (repo / "a" / "licence").generic_string()}));

  // The file name matches after lower-casing, and the row of equals signs is skipped in favour of
  // the heading below it.
  tmp.write("r/b/License.txt", "==========\n  The Foo Robotics Community Licence, a very long heading indeed, v1\n");
  const fs::path b = tmp.write("r/b/y.urdf", "<robot/>");
  const FoundLicense got = find_license(b, repo);
  EXPECT_EQ(got.name, "The Foo Robotics Community Licence, a very long heading inde");
  // The heading serves only as a name and is not classified; its "Licence" contains "nc" and would
  // otherwise make it nonpermissive.
  EXPECT_EQ(got.license_class, "unknown");
}

// A repository's licence link that leads out of the repository is passed
// over (its target's first line would become the licence name); one that
// stays inside counts.
TEST(FindLicense, LinksCountOnlyInsideTheRepository) {
  TempDir tmp;
  const fs::path repo = tmp.path() / "r";
  const fs::path secret = tmp.write("secret.txt", "a private line of this machine\n");
  tmp.write("r/docs/LICENSE.txt", "MIT License");
  const fs::path model = tmp.write("r/a/x.urdf", "<robot/>");
  fs::create_symlink(secret, repo / "a" / "LICENSE");
  fs::create_symlink(repo / "docs" / "LICENSE.txt", repo / "LICENSE.md");
  // The link in the model's folder leads outside and is passed over, so the walk reaches the link
  // at the root. The source is the path of the link, not of its target in docs.
  EXPECT_EQ(find_license(model, repo), (FoundLicense{"MIT", "permissive", (repo / "LICENSE.md").generic_string()}));

  fs::remove(repo / "LICENSE.md");
  // The real licence in docs is not found now, because the walk looks only in the model's folder
  // and its parents.
  EXPECT_EQ(find_license(model, repo), (FoundLicense{"unknown", "unknown", ""}));
}

TEST(LoadLicenseManifest, EntriesAndRejections) {
  TempDir tmp;
  EXPECT_TRUE(load_license_manifest(tmp.path()).empty());
  tmp.write("manifest.json", "{not json");
  EXPECT_TRUE(load_license_manifest(tmp.path()).empty());
  // The second "a" replaces the first, "b" is dropped for its unknown class and "c" because a
  // missing class counts as unknown. Class "odd" is kept as written, since no check is made
  // against the known class names.
  tmp.write("manifest.json", R"({"repos": [
    {"dest": "a", "license": "MIT", "license_class": "permissive"},
    {"dest": "b", "license": "GPL-3.0", "license_class": "unknown"},
    {"dest": "c", "license": "BSD"},
    {"dest": "", "license": "MIT", "license_class": "permissive"},
    {"dest": "d", "license": "", "license_class": "permissive"},
    {"dest": "a", "license": "GPL-2.0", "license_class": "nonpermissive"},
    {"dest": "e", "license": "Custom", "license_class": "odd"},
    "not an entry",
    {"dest": 3, "license": "MIT", "license_class": "permissive"}
  ], "other": 1})");
  const auto map = load_license_manifest(tmp.path());
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("a"), (LicensePair{"GPL-2.0", "nonpermissive"}));
  EXPECT_EQ(map.at("e"), (LicensePair{"Custom", "odd"}));
}

}  // namespace
}  // namespace vantorel::dataset
