/*
 * Checks adopt_input_license end to end through a table of small file trees. Each case lays out
 * its files in a temporary folder, sets the caller's licence or leaves it out, and states the
 * licence the options must end with and the file the note must name. Several cases place two
 * competing sources side by side, so they pin the order of the search as well as the reading of
 * each source.
 */
#include "vantorel/pipeline/input_license.h"

#include <gtest/gtest.h>

#include <functional>

#include "test_support/test_support.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Only the opening of the licence, which is enough for the detection to name it "MIT" in the cases
// below.
constexpr const char* kMitText =
    "MIT License\n\nCopyright (c) 2024 Someone\n\nPermission is hereby granted, free of charge, to any person "
    "obtaining a copy of this software and associated documentation files (the \"Software\"), to deal in the "
    "Software without restriction\n";

std::string manifest(const std::vector<std::string>& licences) {
  std::string text = "<?xml version=\"1.0\"?>\n<package format=\"3\">\n  <name>bot</name>\n";
  // The text goes in unescaped, so an entry must not contain XML markup characters.
  for (const auto& l : licences) text += "  <license>" + l + "</license>\n";
  return text + "</package>\n";
}

// What the package manifests name: the caller's licence, else the one the
// input declares (its manifest, its SPDX tag, its ROS package, a licence
// file beside it), else none, which the package writer turns into its
// stated fallback with a warning.
TEST(InputLicense, TheCallersThenTheInputsThenNone) {
  const struct {
    const char* what;
    std::function<fs::path(const TempDir&)> arrange;  // returns the input
    std::optional<std::string> given;
    std::optional<std::string> named;   // what the options end with
    std::string declared_in;            // relative to the temporary folder, "" for none
  } cases[] = {
      {"given wins over the input's",
       [](const TempDir& t) { t.write("a/LICENSE", kMitText); return t.write("a/arm.stl", "solid\n"); },
       "BSD-3-Clause", "BSD-3-Clause", ""},
      {"a licence file beside a mesh",
       [](const TempDir& t) { t.write("a/LICENSE", kMitText); return t.write("a/arm.stl", "solid\n"); },
       std::nullopt, "MIT", "a/LICENSE"},
      {"a blank option is none given",
       [](const TempDir& t) { t.write("a/COPYING.txt", "x"); t.write("a/license.md", kMitText);
                              // Two candidate files: the "x" in COPYING.txt names no licence, and
                              // the lower-case license.md must be the one found. The given "  "
                              // must give way to it.
                              return t.write("a/arm.step", "ISO"); },
       "  ", "MIT", "a/license.md"},
      {"a package.xml input, two licences",
       [](const TempDir& t) { return t.write("p/package.xml", manifest({"BSD-3-Clause", "Apache-2.0"})); },
       std::nullopt, "BSD-3-Clause AND Apache-2.0", "p/package.xml"},
      {"a package folder",
       [](const TempDir& t) { t.write("p/package.xml", manifest({"BSD"})); t.write("p/LICENSE", kMitText);
                              // The input is the folder itself. Its manifest must win over the
                              // LICENSE beside it, hence "BSD" and not "MIT".
                              return t.path() / "p"; },
       std::nullopt, "BSD", "p/package.xml"},
      {"a URDF's SPDX tag",
       [](const TempDir& t) {
         // A competing answer one folder above the URDF: the tag inside the file must win over it.
         t.write("p/package.xml", manifest({"BSD"}));
         // The tag shares its line with the end of the XML comment, so this also covers cutting
         // the value at "-->".
         return t.write("p/urdf/bot.urdf", "<?xml version=\"1.0\"?>\n<!-- SPDX-License-Identifier: Apache-2.0 -->\n"
                                           "<robot name=\"bot\"/>\n");
       },
       std::nullopt, "Apache-2.0", "p/urdf/bot.urdf"},
      {"a URDF in its ROS package",
       [](const TempDir& t) { t.write("p/package.xml", manifest({"BSD"}));
                              // The urdf folder has no manifest of its own, so the search has to
                              // step up to p/package.xml.
                              return t.write("p/urdf/bot.urdf", "<robot name=\"bot\"/>\n"); },
       std::nullopt, "BSD", "p/package.xml"},
      {"an SDF whose manifest is a template's",
       [](const TempDir& t) { t.write("p/package.xml", manifest({"TODO: License declaration"}));
                              t.write("p/LICENSE", kMitText); return t.write("p/bot.sdf", "<sdf/>\n"); },
       std::nullopt, "MIT", "p/LICENSE"},
      {"nothing declared",
       [](const TempDir& t) { return t.write("a/arm.stl", "solid\n"); }, std::nullopt, std::nullopt, ""},
      {"a licence file naming nothing known",
       [](const TempDir& t) { t.write("a/LICENSE", "Ask me first.\n"); return t.write("a/arm.stl", "solid\n"); },
       std::nullopt, std::nullopt, ""},
      {"an unreadable manifest",
       [](const TempDir& t) { return t.write("p/package.xml", "<package><license>MIT"); }, std::nullopt,
       std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case: a LICENSE left behind by an earlier one would turn "nothing
    // declared" into "MIT".
    const TempDir tmp;
    const fs::path input = c.arrange(tmp);
    PipelineOptions options;
    options.license = c.given;
    // The note is written only for a run that exports a package.xml; without this the count of one
    // below would fail.
    options.export_ros2 = true;
    std::vector<std::string> notes;
    adopt_input_license(options, input, notes);
    // Compares the optionals themselves, so a case that expects no licence demands an empty option
    // and not an empty string.
    EXPECT_EQ(options.license, c.named);
    // Covers both the caller's own licence and inputs that declare nothing: neither may leave a
    // note. The continue also keeps the empty c.named of the latter from being dereferenced below.
    if (c.declared_in.empty()) {
      // The streamed front() is evaluated only when the expectation fails, and then there is at
      // least one note.
      EXPECT_TRUE(notes.empty()) << notes.front();
      continue;
    }
    // An ASSERT and not an EXPECT, because the next check indexes notes[0].
    ASSERT_EQ(notes.size(), 1u);
    // The whole sentence is compared, path included, so a change to the wording in
    // adopt_input_license has to be made here too.
    EXPECT_EQ(notes[0], "[INFO] package.xml names the licence '" + *c.named + "' that '" +
                            (tmp.path() / c.declared_in).string() + "' declares; pass --license to name another");
  }
}

}  // namespace
}  // namespace vantorel::pipeline
