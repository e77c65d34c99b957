/*
 * Checks the density catalogue from file text to the density stored on a part. Catalogues are
 * written to temporary files and loaded through the public functions, and expected densities are
 * asked of the default material table by name, so the tests hold no figures of their own. The
 * first tests cover matching and word splitting, the next ones bad files and the choice of path,
 * and the last two which parts are filled and how a robot's own words are left out.
 */
#include "vantorel/library/material_match.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/library/materials.h"

namespace vantorel::library {
namespace {

using test_support::TempDir;

// Densities come from the default material table, whichever it is.
std::optional<double> of(const char* material) { return material_density(material); }

// The two "frame" entries show that order decides: the first names an unknown material, and the
// search must not go on to the steel one behind it.
TEST(DensityCatalog, FirstMatchingEntryChoosesTheMaterial) {
  TempDir dir;
  const std::string path = dir.write("d.json", R"({"entries": [
      {"material": "rubber", "name_patterns": ["TIRE"]},
      {"material": "steel", "name_patterns": ["weld"], "note": "ignored"},
      {"material": "unobtainium", "name_patterns": ["frame"]},
      {"material": "steel", "name_patterns": ["frame"]},
      {"material": "wood"},
      {"material": "aluminium", "name_patterns": ["front plate"]}]})").string();
  const auto catalog = load_density_catalog(path);
  // The "wood" entry has no patterns; it still loads and counts, but can never match.
  ASSERT_EQ(catalog.size(), 6u);
  EXPECT_EQ(catalog[0], (DensityEntry{"rubber", {"tire"}}));
  // "Frame_Weld" is steel because "weld" stands before "frame" in the catalogue; the order of
  // words in the name plays no part. "Storefront_Plate" fails since its words are "storefront" and
  // "plate", not "front" and "plate".
  struct Case {
    const char* name;
    std::optional<double> density;
  } cases[] = {
      {"Tire_Front_L", of("rubber")},
      {"Frame_Weld", of("steel")},
      {"Main_Frame", std::nullopt},  // the first match names an unknown material
      {"Retired_Tire", of("rubber")},
      {"Front_Plate", of("aluminium")},  // words, whatever joins them
      {"FrontPlate", of("aluminium")},
      {"Storefront_Plate", std::nullopt},  // whole words only
      {"Entire_Frame", std::nullopt},      // "tire" inside a word is none
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(identify_material(c.name, catalog), c.density);
  }
  EXPECT_EQ(identify_material("Tire", {}), std::nullopt) << "an explicit empty list";
  // A pattern of "" has no words and so fits every name, even the empty one, unlike an entry with
  // no patterns at all.
  const auto any = load_density_catalog(dir.write("any.json", R"({"entries": [{"material": "wood", "name_patterns": [""]}]})").string());
  EXPECT_EQ(identify_material("", any), of("wood"));
}

TEST(DensityCatalog, NameWordsSplitAtSeparatorsCaseAndDigits) {
  // "3DPrint.v2" shows two rules meeting: D splits from 3 as a letter after a digit, and P splits
  // from D as a capital before a small letter, so "d" stands alone. The two bytes of the accented
  // letter count as letters and keep its word whole.
  struct Case {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"Tire_Front_L", {"tire", "front", "l"}},
      {"FrontTire2", {"front", "tire", "2"}},
      {"M3 hex-nut", {"m", "3", "hex", "nut"}},
      {"HEXNut", {"hex", "nut"}},
      {"3DPrint.v2", {"3", "d", "print", "v", "2"}},
      {"Caf\xc3\xa9_Roue", {"caf\xc3\xa9", "roue"}},
      {"--", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(name_words(c.text), c.words);
  }
}

TEST(DensityCatalog, BadFilesAreEmpty) {
  TempDir dir;
  // One bad entry is enough: in the text with "b" the entry before it is valid, yet the whole list
  // must come back empty.
  const char* bad[] = {"nope", "[]", R"({"entries": [{"name_patterns": ["a"]}]})",
                       R"({"entries": [{"material": 5}]})", R"({"entries": [{"material": "a", "name_patterns": [1]}]})",
                       R"({"entries": [{"material": "a"}, "b"]})", R"({"entries": {}})"};
  int n = 0;
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(load_density_catalog(dir.write("b" + std::to_string(n++) + ".json", text).string()).empty());
  }
  EXPECT_TRUE(load_density_catalog(dir.write("none.json", "{}").string()).empty());
  std::vector<models::AssemblyPart> parts(1);
  parts[0].mesh.name = "Tire";
  // With an empty catalogue the pass returns before any name is looked up.
  EXPECT_EQ(apply_material_density(parts, (dir.path() / "missing.json").string()), 0);
  EXPECT_FALSE(parts[0].mesh.density);
}

// Both files map the same word, to different materials, so the density found tells which file was
// read.
TEST(DensityCatalog, PathFromArgumentThenEnvironmentThenPackaged) {
  TempDir dir;
  const std::string a = dir.write("a.json", R"({"entries": [{"material": "rubber", "name_patterns": ["tire"]}]})").string();
  const std::string b = dir.write("b.json", R"({"entries": [{"material": "steel", "name_patterns": ["tire"]}]})").string();
  {
    test_support::ScopedEnv env("VANTOREL_DENSITY_CATALOG", a);
    EXPECT_EQ(density_catalog_path(), a);
    EXPECT_EQ(density_catalog_path(b), b);
    EXPECT_EQ(identify_material("tire"), of("rubber"));
  }
  {
    // The call is the same as in the block before, without a path; a cache keyed by the argument
    // would still answer rubber here.
    test_support::ScopedEnv env("VANTOREL_DENSITY_CATALOG", b);
    EXPECT_EQ(identify_material("tire"), of("steel")) << "the variable is read at every call";
  }
  test_support::ScopedEnv env("VANTOREL_DENSITY_CATALOG", "");
  // Only the file name is compared, as the directory of the packaged data depends on where it is
  // installed.
  EXPECT_EQ(std::filesystem::path(density_catalog_path()).filename(), "density_catalog.json");
}

// Parts 0 and 4 are filled, which makes the count 2. Part 1 has a density, even though it is zero,
// part 2 has a mass, and no pattern fits part 3.
TEST(ApplyMaterialDensity, FillsOnlyPartsWithoutDensityOrMass) {
  TempDir dir;
  const std::string path = dir.write("d.json", R"({"entries": [{"material": "rubber", "name_patterns": ["tire"]}]})").string();
  std::vector<models::AssemblyPart> parts(5);
  for (auto& p : parts) p.mesh.name = "tire";
  parts[1].mesh.density = 0.0;
  parts[2].mesh.mass = 3.0;
  parts[3].mesh.name = "hub";
  EXPECT_EQ(apply_material_density(parts, path), 2);
  EXPECT_EQ(parts[0].mesh.density, of("rubber"));
  EXPECT_EQ(parts[1].mesh.density, 0.0);
  EXPECT_FALSE(parts[2].mesh.density);
  EXPECT_FALSE(parts[3].mesh.density);
  EXPECT_EQ(parts[4].mesh.density, of("rubber"));
}

// In the robot "bolt" its body is no steel bolt, and its tyre still rubber;
// a screw is steel in any robot.
TEST(ApplyMaterialDensity, TheRobotsOwnWordsNameNoMaterial) {
  TempDir dir;
  const std::string path = dir.write("d.json", R"({"entries": [
      {"material": "steel", "name_patterns": ["bolt", "screw"]},
      {"material": "rubber", "name_patterns": ["tire"]}]})").string();
  struct Case {
    const char* name;
    std::optional<double> density;
  } cases[] = {
      {"bolt_body", std::nullopt}, {"Bolt-Tire", of("rubber")}, {"bolt_screw_2", of("steel")},
      {"boltbody", std::nullopt},  // no word of its own: "boltbody" is not "bolt"
  };
  std::vector<models::AssemblyPart> parts(std::size(cases));
  for (std::size_t i = 0; i < parts.size(); ++i) parts[i].mesh.name = cases[i].name;
  // Copied before the first pass, so the second one starts from parts without densities.
  std::vector<models::AssemblyPart> unowned = parts;
  // Without "bolt", "bolt_body" has only "body" left and finds nothing, while "tire" and "screw"
  // still match: two parts change.
  EXPECT_EQ(apply_material_density(parts, path, parts::own_name_words("bolt")), 2);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(parts[i].mesh.density, cases[i].density);
  }
  // With no own words given, "bolt" matches in the first three names; "Bolt-Tire" turns to steel
  // too, as that entry comes first. "boltbody" is one word and stays out.
  EXPECT_EQ(apply_material_density(unowned, path), 3);
  EXPECT_EQ(unowned[0].mesh.density, of("steel"));
}

}  // namespace
}  // namespace vantorel::library
