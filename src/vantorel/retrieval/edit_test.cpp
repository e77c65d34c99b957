/*
 * Writes small arm descriptions to temporary files, strips them and compares the resulting text,
 * count or exception. The prolog of each file carries a comment that does not survive rewriting,
 * so unchanged text proves that the file was not written at all. `has_end_effector` is checked
 * beside `strip_end_effector`, because the two differ on a root that reads as a hand.
 */
#include "vantorel/retrieval/edit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/util/files.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::retrieval {
namespace {

namespace fs = std::filesystem;

TEST(EndEffectorName, WordsAndKeepVeto) {
  // "hand_tcp" and "gripper_mount" hold an end-effector word and a keep word at once, and the keep
  // word decides.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"Robotiq_85_base_link", true}, {"handle_link", true},  {"left_finger", true}, {"panda_leftfinger", true},
      {"suction_cup", true},          {"PALM", true},         {"wrist_3_link", false}, {"tool0", false},
      {"hand_tcp", false},            {"gripper_mount", false}, {"ee_link", false},  {"link7", false},
      {"", false},                    {std::nullopt, false}};
  for (const auto& [name, want] : cases) EXPECT_EQ(is_end_effector_name(name), want) << name.value_or("<none>");
}

std::string joint(const std::string& name, const std::string& parent, const std::string& child) {
  return "<joint name=\"" + name + "\" type=\"fixed\"><parent link=\"" + parent + "\"/><child link=\"" + child +
         "\"/></joint>";
}
std::string link(const std::string& name) { return "<link name=\"" + name + "\"/>"; }

struct File {
  test_support::TempDir tmp;
  // `tmp` has to be declared before `path`, since members are initialised in the order of their
  // declaration and this one uses the folder.
  fs::path path = tmp.path() / "arm.urdf";
  explicit File(const std::string& body) {
    util::write_text_file(path, "<?xml version=\"1.0\"?>\n<!-- kept until written -->\n<robot name=\"arm\">" + body +
                                    "</robot>");
  }
  std::string text() const { return util::read_text_file(path); }
};

TEST(StripEndEffector, HandSubtreeGoesFlangeStays) {
  // The cut holds hand_link, both fingers and hand_tcp, which makes four. hand_tcp would be kept
  // by its name, but it hangs below a seed; tool0 hangs from the flange and stays.
  File f(link("base_link") + link("flange") + link("hand_link") + link("left_finger") + link("right_finger") +
         link("hand_tcp") + link("tool0") + joint("j1", "base_link", "flange") + joint("j2", "flange", "hand_link") +
         joint("j3", "hand_link", "left_finger") + joint("j4", "hand_link", "right_finger") +
         joint("j5", "hand_link", "hand_tcp") + joint("j6", "flange", "tool0") +
         "<transmission name=\"t\"><joint name=\"j3\"/></transmission>");
  EXPECT_TRUE(has_end_effector(f.path));
  EXPECT_EQ(strip_end_effector(f.path), 4u);
  // Joints j2 to j5 touch a cut link and are gone, while the transmission keeps its reference to
  // j3.
  EXPECT_EQ(f.text(),
            "<?xml version=\"1.0\"?>\n<robot name=\"arm\">\n"
            "  <link name=\"base_link\" />\n  <link name=\"flange\" />\n  <link name=\"tool0\" />\n"
            "  <joint name=\"j1\" type=\"fixed\">\n    <parent link=\"base_link\" />\n    <child link=\"flange\" />\n"
            "  </joint>\n"
            "  <joint name=\"j6\" type=\"fixed\">\n    <parent link=\"flange\" />\n    <child link=\"tool0\" />\n"
            "  </joint>\n"
            "  <transmission name=\"t\">\n    <joint name=\"j3\" />\n  </transmission>\n</robot>");
  // The stripped file must still load in urdfdom; the empty text means no error.
  EXPECT_EQ(test_support::urdfdom_error(f.text()), "");
  EXPECT_FALSE(has_end_effector(f.path));

  // Again: nothing to cut, not a byte changes.
  const std::string once = f.text();
  EXPECT_EQ(strip_end_effector(f.path), 0u);
  EXPECT_EQ(f.text(), once);
}

TEST(StripEndEffector, VetoedMountStaysSeedsWithoutJointsGo) {
  // "mount" keeps gripper_mount, so the cut starts at gripper_base. The pad has no telling name
  // and goes as its descendant, hence two.
  File mount(link("flange") + link("gripper_mount") + link("gripper_base") + link("pad") +
             joint("a", "flange", "gripper_mount") + joint("b", "gripper_mount", "gripper_base") +
             joint("c", "gripper_base", "pad"));
  EXPECT_EQ(strip_end_effector(mount.path), 2u);
  EXPECT_NE(mount.text().find("gripper_mount"), std::string::npos);
  // Searched with its quotes, so that the three letters inside some longer name would not count.
  EXPECT_EQ(mount.text().find("\"pad\""), std::string::npos);

  // With no joints at all, each finger is a seed by its own name.
  File loose(link("base") + link("finger_a") + link("finger_b"));
  EXPECT_EQ(strip_end_effector(loose.path), 2u);
  EXPECT_EQ(loose.text(), "<?xml version=\"1.0\"?>\n<robot name=\"arm\">\n  <link name=\"base\" />\n</robot>");
}

TEST(StripEndEffector, NothingToCutOrTheRootItselfLeavesTheFile) {
  // "wrist" is a keep word, so neither link is a seed.
  File plain(link("base_link") + link("wrist_3_link") + joint("j", "base_link", "wrist_3_link"));
  const std::string before = plain.text();
  EXPECT_FALSE(has_end_effector(plain.path));
  EXPECT_EQ(strip_end_effector(plain.path), 0u);
  EXPECT_EQ(plain.text(), before);

  // A gripper description on its own: its root reads as a hand.
  File gripper(link("gripper_body") + link("finger") + joint("j", "gripper_body", "finger"));
  const std::string kept = gripper.text();
  // The query answers false for the same file on which the cut throws.
  EXPECT_FALSE(has_end_effector(gripper.path));
  EXPECT_THROW(strip_end_effector(gripper.path), std::invalid_argument);
  EXPECT_EQ(gripper.text(), kept);

  // The unfinished tag breaks the document, and the parser's error reaches the caller unchanged.
  File broken("<link");
  EXPECT_THROW(strip_end_effector(broken.path), xml::ParseError);
}

}  // namespace
}  // namespace vantorel::retrieval
