/*
 * Builds small dataset trees in a temporary folder and checks which model files become catalogue
 * records, in what order and with what licence. Plain discovery is tested on file names, hidden
 * folders, manifest licences and the robot or object kind. Its records have the type that
 * known_package_licenses takes to map package names to licences, and the flat-dataset tests pass
 * such a record in to vouch for files that carry no licence of their own.
 */
#include "vantorel/dataset/discover.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/test_support.h"

namespace vantorel::dataset {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// One valid robot text is written under nearly all the file names below, so a file that is left
// out is left out for its name or place, not its content.
const std::string kRobot = "<robot name='r'><link name='a'/><link name='b'/>"
                           "<joint name='j' type='revolute'><parent link='a'/><child link='b'/></joint></robot>";

// Keeps the record order, so comparing the result checks the sorting as well as the selection.
std::vector<std::string> ids(const std::vector<AssetRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.id);
  return out;
}

TEST(Discover, RepositoriesInPathOrderModelFilesOnly) {
  TempDir tmp;
  const fs::path root = tmp.path() / "src";
  tmp.write("src/loose.urdf", kRobot);  // directly in the root: no repository
  tmp.write("src/alpha/arm.urdf.xacro", kRobot);
  // The extension counts in any letter case, while a further suffix (".bak"), a bare ".urdf" with
  // no stem and a trailing dot each rule a file out.
  tmp.write("src/alpha/Robot.URDF", kRobot);
  tmp.write("src/alpha/robot.urdf.bak", kRobot);
  tmp.write("src/alpha/.urdf", kRobot);
  tmp.write("src/alpha/notes.txt", kRobot);
  tmp.write("src/alpha/dot.", kRobot);
  // Hidden folders are not skipped as a group: ".git" is, but ".github" next to it yields a
  // record.
  tmp.write("src/alpha/.git/objects/x.urdf", kRobot);
  tmp.write("src/alpha/.github/ci.urdf", kRobot);
  tmp.write("src/alpha/launch/a.xml", "<launch/>");
  tmp.write("src/Zeta/z.urdf", kRobot);
  tmp.write("src/manifest.json", R"({"repos": [{"dest": "Zeta", "license": "MIT", "license_class": "permissive"}]})");

  // The missing root comes first to show that it adds nothing and does not stop the roots after
  // it.
  const auto records = discover({tmp.path() / "missing", root});
  // Code-point order puts "Zeta" before "alpha" because capitals sort before small letters, and
  // within alpha "." sorts before "R" and "R" before "a".
  EXPECT_EQ(ids(records), (std::vector<std::string>{"src/Zeta/z.urdf", "src/alpha/.github/ci.urdf",
                                                    "src/alpha/Robot.URDF", "src/alpha/arm.urdf.xacro"}));
  EXPECT_EQ(records[0].license_src, "manifest.json");
  // The manifest names only Zeta and alpha holds no licence file, so the source stays empty.
  EXPECT_EQ(records[1].license_src, "");
  EXPECT_TRUE(discover({}).empty());
}

TEST(Discover, ObjectHintsIgnoreWhereTheDataIsKept) {
  TempDir tmp;
  // Both files lie below a folder called "objects", yet only the one under ycb_set is an object:
  // the hint must come from the path below the root passed in.
  tmp.write("objects/ds/arm/a.urdf", kRobot);
  tmp.write("objects/ds/ycb_set/b.urdf", kRobot);
  const auto records = discover({tmp.path() / "objects" / "ds"});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].kind, "robot");
  EXPECT_EQ(records[1].kind, "object");
}

TEST(KnownPackageLicenses, VouchedByPermissiveRobotRepositories) {
  TempDir tmp;
  const fs::path datasets = tmp.path();
  // The padding and the line break around the name must be trimmed, since the map is looked up by
  // "arm_pkg".
  tmp.write("S/R/pkg_a/package.xml", "<package><name>  arm_pkg \n</name></package>");
  // An empty name, a truncated document and a missing name element each give no entry and must not
  // end the scan.
  tmp.write("S/R/pkg_b/package.xml", "<package><name></name></package>");
  tmp.write("S/R/pkg_c/package.xml", "<package><name>broken");
  tmp.write("S/R/pkg_d/package.xml", "<package><version>1</version></package>");
  tmp.write("S/Q/pkg/package.xml", "<package><name>other_pkg</name></package>");
  // This one lies in no source and repository folder, so no record can vouch for it.
  tmp.write("package.xml", "<package><name>top</name></package>");
  // The name is taken although the root element is not "package".
  tmp.write("S/R/zz/package.xml", "<other><name>late_pkg</name></other>");
  // Packages of a permissive repository under their own nonpermissive terms.
  tmp.write("S/R/gpl_pkg/package.xml", "<package><name>gpl_pkg</name><license>GPLv3</license></package>");
  tmp.write("S/R/nc/cc_pkg/package.xml", "<package><name>cc_pkg</name><license>BSD</license></package>");
  // This text lies one folder above cc_pkg and must outweigh the BSD tag in that package's own
  // file.
  tmp.write("S/R/nc/LICENSE", "Meshes: CC BY-NC 4.0");

  AssetRecord r{.id = "S/R/a", .source = "S", .repo = "R", .path = "", .rel_path = "a", .fmt = "urdf", .kind = "robot"};
  r.license = "MIT";
  r.license_class = "permissive";
  AssetRecord q = r;  // an object does not vouch
  q.repo = "Q";
  q.kind = "object";
  AssetRecord flat = r;  // the flat dataset never vouches for itself
  flat.source = std::string(FLAT_SOURCE);
  flat.repo = "Q";
  const auto map = known_package_licenses(datasets, {r, q, flat});
  // Only arm_pkg and late_pkg remain; other_pkg is absent because Q appears only in an object
  // record and in a flat-dataset record.
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("arm_pkg"), (PackageLicense{"MIT", "permissive", "S/R"}));
  EXPECT_EQ(map.at("late_pkg"), (PackageLicense{"MIT", "permissive", "S/R"}));
  EXPECT_TRUE(known_package_licenses(datasets / "missing", {r}).empty());
}

TEST(DiscoverVerifiedFlatDataset, LicencesOnlyFromTrustedSignals) {
  TempDir tmp;
  const fs::path datasets = tmp.path() / "datasets";
  tmp.write("datasets/S/R/arm_pkg/package.xml", "<package><name>arm_pkg</name></package>");
  AssetRecord vouch{.id = "S/R/a", .source = "S", .repo = "R", .path = "", .rel_path = "a", .fmt = "urdf",
                    .kind = "robot"};
  vouch.license = "BSD-3-Clause";
  vouch.license_class = "permissive";

  const fs::path flat = tmp.path() / "flat";
  tmp.write("flat/LICENSE", "MIT License");  // the collector's licence is never lent
  tmp.write("flat/urdf_files/a/x.urdf", kRobot);
  tmp.write("flat/urdf_files/a.b.urdf", kRobot);
  tmp.write("flat/urdf_files/mit/arm_pkg/h.urdf", "<!-- SPDX-License-Identifier: MIT -->\n" + kRobot);
  tmp.write("flat/urdf_files/gpl/arm_pkg/g.urdf", "<!-- Licensed under GPL-3.0 -->\n" + kRobot);
  tmp.write("flat/urdf_files/gpl3/arm_pkg/q.urdf", "<!-- GPLv3 -->\n" + kRobot);
  // Without a header of its own, this file takes its licence from the arm_pkg folder name, which
  // matches the package vouched for in S/R.
  tmp.write("flat/urdf_files/v/arm_pkg/p.urdf", kRobot);
  tmp.write("flat/urdf_files/v/props/o.urdf", kRobot);  // an object: not catalogued

  const auto records = discover_verified_flat_dataset(flat, datasets, {vouch});
  // Seven models lie under urdf_files, and the one in props is dropped.
  ASSERT_EQ(records.size(), 6u);
  // Paths are ordered by component: "a" comes before "a.b.urdf", although as plain text "a.b"
  // would sort before "a/x". A file directly in urdf_files uses its own name as the repository
  // part of the id.
  EXPECT_EQ(records[0].id, "urdf_files_dataset/a/urdf_files/a/x.urdf");
  EXPECT_EQ(records[1].id, "urdf_files_dataset/a.b.urdf/urdf_files/a.b.urdf");
  const struct {
    std::size_t index;
    std::string license, cls, src;
  } expected[] = {
      {0, "unknown", "unknown", ""},
      {2, "GPL-3.0", "nonpermissive", "embedded header"},  // no package vouches it away
      {3, "GPLv3", "nonpermissive", "embedded header"},    // nor a GPL name the identifiers miss
      {4, "MIT", "permissive", "embedded header"},
      {5, "BSD-3-Clause", "permissive", "cross-verified via S/R"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(records[e.index].id);
    EXPECT_EQ(records[e.index].license, e.license);
    EXPECT_EQ(records[e.index].license_class, e.cls);
    EXPECT_EQ(records[e.index].license_src, e.src);
  }
  EXPECT_TRUE(discover_verified_flat_dataset(tmp.path() / "nothing", datasets, {vouch}).empty());
}

}  // namespace
}  // namespace vantorel::dataset
