#include "vantorel/export/urdf_text.h"

#include <gtest/gtest.h>

namespace vantorel::exporters {
namespace {

TEST(UrdfText, DeclaredLinksAndRoot) {
  struct Case {
    std::string text;
    std::vector<std::string> links;
    std::string root;
  };
  const std::vector<Case> cases = {
      {"", {}, "base_link"},
      {"<robot name=\"r\"/>", {}, "base_link"},
      // The first link that is nobody's child, whatever the order.
      {R"(<robot><link name="arm"/><link  name="base"/><joint><parent link="base"/><child link="arm"/></joint></robot>)",
       {"arm", "base"}, "base"},
      // Only a self-closing `<child link="…"/>` names a child; every link a
      // child gives the first declared one.
      {R"(<link name="a"/><link name="b"/><child link="a"/><child link = "b"/>)", {"a", "b"}, "b"},
      {R"(<link name="a"/><link name="b"/><child link="a"/><child link="b" ></child>)", {"a", "b"}, "b"},
      {R"(<link name="a"/><link name="b"/><child link="a"/><child link="b" />)", {"a", "b"}, "a"},
      // Single quotes are not a declaration; references read as an XML reader reads them.
      {R"(<link name='q'/><link name="x&lt;y&#38;z"/><link name="raw&bad"/>)", {"x<y&z", "raw&bad"}, "x<y&z"},
      // Duplicates kept; a text that is no XML still yields names.
      {R"(<link name="d"><link name="d" <<<)", {"d", "d"}, "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(declared_link_names(c.text), c.links);
    EXPECT_EQ(urdf_root_link(c.text), c.root);
  }
}

TEST(UrdfText, MujocoMeshFolderOfACopy) {
  const std::string urdf =
      "<robot name=\"r\">\n  <mujoco>\n    <compiler meshdir=\"meshes/r/\" discardvisual=\"true\"/>\n  </mujoco>\n"
      "  <link name=\"a\"/>\n</robot>";
  const std::string copy = with_mujoco_meshdir(urdf, "../meshes/");
  EXPECT_EQ(copy, std::string(urdf).replace(urdf.find("meshes/r/"), 9, "../meshes/"));
  EXPECT_NE(with_mujoco_meshdir(urdf, "a&b/").find("meshdir=\"a&amp;b/\""), std::string::npos);
  // Nothing to set without the attribute.
  EXPECT_EQ(with_mujoco_meshdir("<robot name=\"r\"/>", "x/"), "<robot name=\"r\"/>");
  EXPECT_EQ(with_mujoco_meshdir("<robot><compiler angle=\"radian\"/></robot>", "x/"),
            "<robot><compiler angle=\"radian\"/></robot>");
}

TEST(UrdfText, SpliceBeforeEveryRobotEnd) {
  EXPECT_EQ(splice_before_robot_end("<robot>\n  </robot>\n", "  <b/>"), "<robot>\n    <b/>\n</robot>\n");
  EXPECT_EQ(splice_before_robot_end("</robot></robot>", "B"), "B\n</robot>B\n</robot>");
  EXPECT_EQ(splice_before_robot_end("<robot/>", "B"), "<robot/>");
}

}  // namespace
}  // namespace vantorel::exporters
