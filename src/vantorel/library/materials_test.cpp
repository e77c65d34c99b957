/*
 * Checks the density lookup and the step that applies a density to parts, using small JSON tables
 * that each test writes to its own temporary directory. The cases cover name matching, what the
 * loader keeps or rejects, and how the path argument and VANTOREL_MATERIALS choose the table. A
 * table that loads is remembered for its path, so cases that need other contents use another file,
 * except where that memory is itself under test.
 */
#include "vantorel/library/materials.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace vantorel::library {
namespace {

using test_support::TempDir;

TEST(MaterialDensity, ForgivingLookup) {
  TempDir dir;
  const std::string table = dir.write("m.json", R"({"materials": {"steel": 7850, "Stainless_Steel": 8000,
      "pet": 1380, "pla": 1240, "abcd": 1, "bcde": 2}})").string();
  struct Case {
    const char* name;
    std::optional<double> density;
  } cases[] = {
      {"steel", 7850}, {"Steel", 7850}, {" STEEL ", 7850},             // exact after normalising
      {"Stainless-Steel", 8000}, {"stainless steel", 8000},           // blanks and hyphens count as "_"
      {"stainless", 8000},                                            // the key contains the name
      {"steel_316", 7850},                                            // the name contains the key
      {"petg", 1380},                                                 // longest first: "pet" before ...
      {"abcde", 1},                                                   // first of equal length
      {"e", 8000},                                                    // no minimum length
      {"", std::nullopt}, {" \t ", std::nullopt}, {"unobtainium", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(material_density(c.name, table), c.density);
  }
  // Loading leaves blanks in a key alone, while a looked-up name is normalised: "stainless steel"
  // becomes "stainless_steel", which neither equals nor contains this key. The name "steel" still
  // matches, because the key contains it.
  const std::string blank_key = dir.write("b.json", R"({"materials": {"stainless steel": 5}})").string();
  EXPECT_EQ(material_density("stainless steel", blank_key), std::nullopt);
  EXPECT_EQ(material_density("steel", blank_key), 5);
}

TEST(MaterialDensity, LoadsValuesAsWrittenAndFoldsCase) {
  TempDir dir;
  const std::string table =
      dir.write("m.json", R"({"materials": {"PLA": 1, "resin": "1240", "void": 0, "odd": -5, "pla": 2}, "x": 1})")
          .string();
  const auto loaded = detail::load_material_table(table);
  // "PLA" and "pla" fold to one key and the later value, 2, wins. The string "1240" becomes a
  // number, zero and negative values are kept, and "x" is ignored because it lies outside
  // "materials".
  const MaterialTable expected = {{"pla", 2}, {"resin", 1240}, {"void", 0}, {"odd", -5}};
  EXPECT_EQ(*loaded, expected);
  // A document without "materials" is an empty table, not an error.
  EXPECT_TRUE(detail::load_material_table(dir.write("e.json", "{}").string())->empty());
}

TEST(MaterialDensity, BrokenTablesReachTheCallerAndAreRetried) {
  TempDir dir;
  const char* bad[] = {"[]", R"({"materials": []})", R"({"materials": {"a": "dense"}})",
                       R"({"materials": {"a": null}})", "{nope"};
  int n = 0;
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    // The counter gives each text a path of its own, so no case can be answered from an earlier
    // one.
    EXPECT_ANY_THROW(material_density("a", dir.write("bad" + std::to_string(n++) + ".json", text).string()));
  }
  EXPECT_ANY_THROW(material_density("a", dir.path().string())) << "a directory";
  const std::string later = (dir.path() / "later.json").string();
  EXPECT_THROW(material_density("steel", later), std::runtime_error);
  EXPECT_EQ(material_density("", later), std::nullopt) << "a blank name reads no table";
  dir.write("later.json", R"({"materials": {"steel": 1}})");
  EXPECT_EQ(material_density("steel", later), 1) << "the failure was not cached";
  dir.write("later.json", R"({"materials": {"steel": 2}})");
  EXPECT_EQ(material_density("steel", later), 1) << "the success was";
}

TEST(MaterialDensity, EnvironmentChoosesTheTableAndEmptyCountsAsUnset) {
  TempDir dir;
  test_support::ScopedEnv env("VANTOREL_MATERIALS", dir.write("m.json", R"({"materials": {"pla": 99}})").string());
  // An empty path argument resolves like an absent one, under a key of its own.
  EXPECT_EQ(material_density("PLA", std::string()), 99);
  // Replaces the value set above; a result of 1240 rather than 99 shows that the table read for
  // the first lookup is not reused.
  test_support::ScopedEnv empty("VANTOREL_MATERIALS", "");
  EXPECT_EQ(material_density("PLA"), 1240) << "the packaged table";
}

TEST(ApplyMaterial, FillsOnlyPartsWithoutDensityOrMass) {
  TempDir dir;
  const std::string table = dir.write("m.json", R"({"materials": {"pla": 1240}})").string();
  std::vector<models::AssemblyPart> parts(4);
  // Presence counts, not the value: a density or mass of 0.0 is already given, so only parts 0 and
  // 3 are filled and the count is 2.
  parts[1].mesh.density = 0.0;
  parts[2].mesh.mass = 0.0;
  EXPECT_EQ(apply_material(parts, "unobtainium", table), 0);
  EXPECT_FALSE(parts[0].mesh.density);
  EXPECT_EQ(apply_material(parts, "PLA", table), 2);
  EXPECT_EQ(parts[0].mesh.density, 1240);
  EXPECT_EQ(parts[1].mesh.density, 0.0);
  EXPECT_FALSE(parts[2].mesh.density);
  EXPECT_EQ(parts[3].mesh.density, 1240);
  // No part needs a density by now, yet the missing table still throws: the lookup does not depend
  // on there being work to do.
  EXPECT_ANY_THROW(apply_material(parts, "pla", (dir.path() / "missing.json").string()));
}

}  // namespace
}  // namespace vantorel::library
