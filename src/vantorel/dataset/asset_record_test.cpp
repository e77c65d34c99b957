#include "vantorel/dataset/asset_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support/test_support.h"
#include "vantorel/util/sha1.h"

namespace vantorel::dataset {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

const std::string kArm = R"(<robot name="arm">
  <link name="base"><inertial><mass value="1"/></inertial>
    <visual><geometry><mesh filename="package://arm/meshes/base.stl"/></geometry></visual></link>
  <link name="l1"/><link name="l2"/>
  <joint name="j1" type="revolute"><parent link="base"/><child link="l1"/></joint>
  <joint name="j2" type="fixed"><parent link="l1"/><child link="l2"/></joint>
  <joint name="j3" type="revolute"><parent link="l2"/><child link="l3"/></joint>
</robot>)";

TEST(AnalyzeFile, UrdfRecordWithProvenanceCountsAndHash) {
  TempDir tmp;
  const fs::path repo = tmp.path() / "S" / "R";
  const fs::path file = tmp.write("S/R/urdf/arm.urdf", kArm);
  tmp.write("S/R/meshes/base.stl", "solid");
  tmp.write("S/R/LICENSE", "MIT License\nPermission is hereby granted, free of charge");
  const auto r = analyze_file(file, "S", "R", repo, LicensePair{"GPL-3.0", "nonpermissive"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "S/R/urdf/arm.urdf");
  EXPECT_EQ(r->rel_path, "urdf/arm.urdf");
  EXPECT_EQ(r->path, file.generic_string());
  EXPECT_EQ(r->fmt, "urdf");
  EXPECT_EQ(r->kind, "robot");
  // The walk-up found a class, so the manifest hint does not apply.
  EXPECT_EQ(r->license, "MIT");
  EXPECT_EQ(r->license_class, "permissive");
  EXPECT_EQ(r->license_src, "LICENSE");
  EXPECT_EQ(r->content_hash, util::sha1_hex(kArm));
  EXPECT_EQ(r->n_links, 3);
  EXPECT_EQ(r->n_joints, 3);
  ASSERT_EQ(r->joint_types.entries.size(), 2u);
  EXPECT_EQ(r->joint_types.entries[0], (std::pair<std::string, long>{"revolute", 2}));
  EXPECT_EQ(r->joint_types.entries[1], (std::pair<std::string, long>{"fixed", 1}));
  EXPECT_EQ(r->n_inertial, 1);
  EXPECT_EQ(r->n_mesh_refs, 1);
  EXPECT_EQ(r->n_mesh_resolved, 1);
  EXPECT_TRUE(r->is_unique());

  AssetRecord back;
  from_json(to_json(*r), back);
  EXPECT_EQ(back, *r);
}

TEST(RelativeParts, ComponentsBelowTheRoot) {
  const struct {
    std::string path, root;
    std::vector<std::string> expected;
  } cases[] = {
      {"/data/S/R/urdf/a.urdf", "/data/S/R", {"urdf", "a.urdf"}},
      {"/data/S", "/", {"data", "S"}},
      {"/data/S", "/data/S/", {}},
      {"ds/./S//a.urdf", "ds", {"S", "a.urdf"}},
      {"../up/a.urdf", ".", {"..", "up", "a.urdf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " below " + c.root);
    EXPECT_EQ(relative_parts(c.path, c.root), c.expected);
  }
  EXPECT_EQ(relative_posix("/data/S", "/data/S"), ".");
  EXPECT_THROW(relative_parts("/data/Sx/a", "/data/S"), std::invalid_argument);
  EXPECT_THROW(relative_parts("data/S/a", "/data"), std::invalid_argument);
  EXPECT_THROW(relative_parts("/data/S/a", "."), std::invalid_argument);
}

TEST(AnalyzeFile, LicenceHintOnlyWhenWalkUpFindsNoClass) {
  TempDir tmp;
  const fs::path file = tmp.write("S/R/a.urdf", "<robot name='a'/>");
  const fs::path repo = tmp.path() / "S" / "R";
  const struct {
    std::optional<LicensePair> hint;
    std::string license, cls, src;
  } cases[] = {
      {std::nullopt, "unknown", "unknown", ""},
      {LicensePair{"X", "Y"}, "X", "Y", "manifest.json"},
      {LicensePair{"Z", "unknown"}, "Z", "unknown", "manifest.json"},
  };
  for (const auto& c : cases) {
    const auto r = analyze_file(file, "S", "R", repo, c.hint);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->license, c.license);
    EXPECT_EQ(r->license_class, c.cls);
    EXPECT_EQ(r->license_src, c.src);
  }
  // An unclassified licence file gives way to the hint, name and all.
  tmp.write("S/R/COPYING", "All rights reserved by the authors.");
  const auto r = analyze_file(file, "S", "R", repo, LicensePair{"BSD", "permissive"});
  EXPECT_EQ(r->license, "BSD");
  EXPECT_EQ(r->license_src, "manifest.json");
}

TEST(AnalyzeFile, FormatsAndFailures) {
  TempDir tmp;
  const fs::path repo = tmp.path() / "R";
  EXPECT_FALSE(analyze_file(tmp.write("R/empty.urdf", ""), "S", "R", repo));
  EXPECT_FALSE(analyze_file(tmp.write("R/launch.xml", "<launch/>"), "S", "R", repo));
  EXPECT_FALSE(analyze_file(repo / "gone.urdf", "S", "R", repo));
  EXPECT_THROW(analyze_file(tmp.write("elsewhere/x.urdf", "<robot/>"), "S", "R", repo), std::invalid_argument);

  // A URDF that is not well-formed keeps its parser error, cut to size.
  const auto bad = analyze_file(tmp.write("R/bad.urdf", "<robot><link name='a'></robot>"), "S", "R", repo);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->fmt, "urdf");
  EXPECT_FALSE(bad->parse_error.empty());
  EXPECT_LE(bad->parse_error.size(), PARSE_ERROR_CHARS);
  EXPECT_EQ(bad->n_links, 0);
  EXPECT_FALSE(bad->needs_xacro_expansion);

  const auto macro = analyze_file(
      tmp.write("R/m.urdf.xacro", "<robot xmlns:xacro='x'><xacro:macro name='m'/><link name='a'/></robot>"), "S", "R",
      repo);
  ASSERT_TRUE(macro);
  EXPECT_EQ(macro->fmt, "xacro");
  EXPECT_TRUE(macro->needs_xacro_expansion);
  EXPECT_EQ(macro->n_links, 0);

  // A xacro file without markup that parses with joints is counted; meshes are not.
  const auto flat = analyze_file(tmp.write("R/flat.xacro", kArm), "S", "R", repo);
  ASSERT_TRUE(flat);
  EXPECT_FALSE(flat->needs_xacro_expansion);
  EXPECT_EQ(flat->n_joints, 3);
  EXPECT_EQ(flat->n_mesh_refs, 0);

  const auto mj = analyze_file(tmp.write("R/m.xml", "<mujoco><body/><body/><joint/></mujoco>"), "S", "R", repo);
  ASSERT_TRUE(mj);
  EXPECT_EQ(mj->fmt, "mjcf");
  EXPECT_EQ(mj->n_links, 2);
  EXPECT_EQ(mj->n_joints, 1);
  EXPECT_TRUE(mj->joint_types.entries.empty());

  // One line-ending difference is a different content.
  const auto crlf = analyze_file(tmp.write("R/crlf.xacro", "<robot>\r\n</robot>"), "S", "R", repo);
  const auto lf = analyze_file(tmp.write("R/lf.xacro", "<robot>\n</robot>"), "S", "R", repo);
  EXPECT_NE(crlf->content_hash, lf->content_hash);
}

}  // namespace
}  // namespace vantorel::dataset
