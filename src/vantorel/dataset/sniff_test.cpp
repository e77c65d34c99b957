/*
 * Checks how description files are recognised from the start of their text, then given a format, a
 * kind, link and joint counts, and mesh counts. Text cases call the sniffing functions directly;
 * cases that depend on a suffix or the disk first write small files into a temporary folder.
 * Format detection takes the sniffed root as an argument, so its helper sniffs and detects the
 * same path.
 */
#include "vantorel/dataset/sniff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support/test_support.h"

namespace vantorel::dataset {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// A declaration, comment or doctype before the first element is passed over, prefixes are cut up
// to the last colon (xs:ns:Robot gives robot) and the name is lower-cased. A closing tag or an
// unfinished comment yields no element.
TEST(SniffRoot, FirstElementOfTheText) {
  const struct {
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {"<?xml version=\"1.0\"?>\n<!-- <sdf> -->\n<!DOCTYPE robot>\n<robot name=\"a\"/>", "robot"},
      {"<xs:ns:Robot/>", "robot"},
      {"<  mujoco model='x'>", "mujoco"},
      {"", std::nullopt},
      {"<!-- only a comment -->", std::nullopt},
      {"<!-- unfinished <robot>", std::nullopt},
      {"</robot>", std::nullopt},
      {"<?xml-stylesheet href='a'?><sdf/>", "sdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sniff_root_text(c.text), c.expected);
  }
}

TEST(SniffRoot, WindowsOfCharacters) {
  // A comment that runs past the 16384-character window hides the element.
  std::string cut = "<!--" + std::string(SNIFF_CHARS, 'x') + "--><robot/>";
  // The comment opener takes 4 of the 16384 characters, so the window ends 4 x's before the
  // closing mark.
  EXPECT_EQ(sniff_root_text(cut), std::nullopt);
  // The window counts characters, not bytes: 16000 two-byte characters fit.
  std::string wide;
  for (int i = 0; i < 16000; ++i) wide += "\xc3\xa9";
  // 16000 characters are 32000 bytes, so a window of 16384 bytes would end before the element; in
  // characters the element ends at 16008.
  EXPECT_EQ(sniff_root_text(wide + "<robot/>"), "robot");
  EXPECT_EQ(sniff_root_text(std::string(SNIFF_CHARS, ' ') + "<robot/>"), std::nullopt);

  const std::string head = "<robot xmlns:xacro='x'>";
  EXPECT_TRUE(is_xacro_text(head));
  EXPECT_FALSE(is_xacro_text("<robot>${x}</robot>"));  // "${" without the word xacro
  EXPECT_FALSE(is_xacro_text("<robot>" + std::string(XACRO_HEAD_CHARS, ' ') + "<xacro:macro/>"));
  // The robot tag (7 characters) and the padding end 13 short of the limit, so the 8 characters of
  // sample text still fall inside the head.
  EXPECT_TRUE(is_xacro_text("<robot>" + std::string(XACRO_HEAD_CHARS - 20, ' ') + "xacro ${"));
}

TEST(DetectFormat, ByFirstElementSuffixAndHead) {
  TempDir tmp;
  const auto fmt = [&](const std::string& name, const std::string& text) {
    const fs::path p = tmp.write(name, text);
    return detect_format(p, sniff_root(p));
  };
  EXPECT_EQ(fmt("a.URDF.XACRO", "<robot/>"), "xacro");
  EXPECT_EQ(fmt("b.xacro", "<launch/>"), "config");
  EXPECT_EQ(fmt("c.urdf", "<robot xmlns:xacro='u'><xacro:include/></robot>"), "xacro");
  EXPECT_EQ(fmt("d.urdf", "<robot>${x}</robot>"), "urdf");
  EXPECT_EQ(fmt("e.xml", "<mujoco/>"), "mjcf");
  EXPECT_EQ(fmt("f.world", "<sdf/>"), "sdf");
  EXPECT_EQ(fmt("g.world", "<world/>"), "config");
  EXPECT_EQ(fmt("h.urdf", ""), "config");
  EXPECT_EQ(detect_format(tmp.path() / "missing.urdf", sniff_root(tmp.path() / "missing.urdf")), "config");
  EXPECT_EQ(sniff_root(tmp.path()), std::nullopt);  // a folder
  EXPECT_FALSE(is_xacro(tmp.path()));
}

TEST(CountSdfMjcf, TagCountsBySuffix) {
  TempDir tmp;
  const std::string sdf = "<sdf><model><link name='a'/><link name='b'/><links/><!-- <joint/> --><joint_x/>"
                          "<joint name='j'/></model></sdf>";
  // The count goes by tag text, so the joint inside the XML comment is included, while links and
  // joint_x are other names: links a and b, joints 1 + 1.
  EXPECT_EQ(count_sdf_mjcf(tmp.write("m.sdf", sdf)), (std::pair<long, long>{2, 2}));
  // With the .xml suffix the first number counts body tags instead, and this text has none.
  EXPECT_EQ(count_sdf_mjcf(tmp.write("m.xml", sdf)), (std::pair<long, long>{0, 2}));
  EXPECT_EQ(count_sdf_mjcf(tmp.write("w.xml", "<mujoco><body><body/></body><joint/></mujoco>")),
            (std::pair<long, long>{2, 1}));
  EXPECT_EQ(count_sdf_mjcf(tmp.path() / "none.sdf"), (std::pair<long, long>{0, 0}));
}

// An object hint in the path outranks the joint count, so a file with 3 joints can still be an
// object. For sdf without a world hint the count decides: 0 gives object, 1 gives robot. With no
// root the whole path is searched, and a parent folder's name then counts.
TEST(ClassifyKind, HintsBelowTheDatasetRootOnly) {
  const struct {
    std::string path;
    std::string fmt;
    long joints;
    std::optional<std::string> root;
    std::string expected;
  } cases[] = {
      {"/data/ds/repo/a.urdf", "config", 0, std::nullopt, "config"},
      {"/data/ds/YCB_models/a.urdf", "urdf", 3, "/data/ds", "object"},
      {"/data/ds/repo/myprops.urdf", "urdf", 3, "/data/ds", "object"},
      {"/data/ds/repo/a.urdf", "urdf", 0, "/data/ds", "robot"},
      // Where the data is kept plays no part.
      {"/home/objects/ds/repo/a.urdf", "xacro", 0, "/home/objects/ds", "robot"},
      {"/home/objects/ds/repo/a.urdf", "xacro", 0, std::nullopt, "object"},
      {"ds/repo/m.xml", "mjcf", 0, "ds", "robot"},
      {"ds/repo/empty.world", "sdf", 5, "ds", "world"},
      {"ds/repo/arena_world.sdf", "sdf", 5, "ds", "world"},
      {"ds/repo/ArenaWorld.sdf", "sdf", 0, "ds", "object"},
      {"ds/repo/ArenaWorld.sdf", "sdf", 1, "ds", "robot"},
      {"ds/repo/a.txt", "other", 1, "ds", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto root = c.root ? std::optional<fs::path>(*c.root) : std::nullopt;
    EXPECT_EQ(classify_kind(c.path, c.fmt, c.joints, root), c.expected);
  }
}

TEST(ResolveMeshes, SixCandidatesInOrder) {
  TempDir tmp;
  const fs::path model_dir = tmp.path() / "a" / "b" / "urdf";
  fs::create_directories(model_dir);
  tmp.write("a/b/urdf/flat.stl", "x");       // file name in the model folder
  tmp.write("a/b/meshes/base.stl", "x");     // sub-path under the parent
  tmp.write("meshes/far.stl", "x");          // three levels up: not reached
  const fs::path absolute = tmp.write("abs/part.stl", "x");

  corpus::ParsedRobot robot;
  const auto mesh = [](std::string file) {
    return corpus::Geometry{.kind = "mesh", .mesh_file = std::move(file)};
  };
  corpus::Link l1;
  l1.visual = mesh("package://pkg/meshes/base.stl");
  l1.collision = mesh("package://pkg/meshes/base.stl");  // counts again
  corpus::Link l2;
  l2.visual = mesh("package://pkg/sub/flat.stl");
  l2.collision = corpus::Geometry{.kind = "box"};
  corpus::Link l3;
  l3.visual = mesh("meshes/far.stl");
  l3.collision = mesh("");
  corpus::Link l4;
  l4.visual = mesh(absolute.string());
  robot.links = {l1, l2, l3, l4};
  // Five references name a file: two to base.stl, then flat.stl, far.stl and the absolute one. The
  // box and the empty name are not counted, and far.stl is not found, which leaves 4.
  EXPECT_EQ(resolve_meshes(robot, model_dir), (std::pair<long, long>{5, 4}));
}

}  // namespace
}  // namespace vantorel::dataset
