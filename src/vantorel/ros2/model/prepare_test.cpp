/*
 * Checks how a URDF becomes the flat file prepared for the doctor: joints renamed to j_<child
 * link>, references to them rewritten, and the tree written out afresh without comments or
 * processing instructions. The first tests drive the renaming and the file-name rule alone, on
 * small trees and a table. The later ones run prepare_urdf_for_doctor on files in a temporary
 * folder, read the result back as text, and check that it still loads and keeps its link poses.
 * The refusal test passes the xacro engine in, so that a missing one can be staged.
 */
#include "vantorel/ros2/model/prepare.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support/test_support.h"
#include "test_support/urdf_fk.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/dataset/xacro_if_needed.h"
#include "vantorel/errors.h"
#include "vantorel/util/files.h"
#include "vantorel/xml/writer.h"

namespace vantorel::ros2::model {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// A missing attribute reads as "<absent>", which keeps it apart from an empty one and lets a
// failed comparison print something readable.
std::string attr(const xml::Element& e, std::string_view name) {
  const std::string* v = e.get(name);
  return v != nullptr ? *v : "<absent>";
}

TEST(NormalizeJointNames, RenamesJointsAndFollowsEveryReference) {
  xml::Element root = xml::parse(R"(<robot name="r">
  <link name="a"/><link name="b"/><link name="c"/><link name="left_wheel"/>
  <joint name="j_b" type="revolute"><parent link="a"/><child link="c"/></joint>
  <joint name="k" type="revolute"><parent link="a"/><child link="b"/>
    <mimic joint="j_b"/></joint>
  <joint name="base_to_left" type="continuous"><parent link="a"/><child link="left_wheel"/></joint>
  <joint type="fixed"><parent link="a"/><child link="d"/></joint>
  <joint name="nochild" type="fixed"><parent link="a"/></joint>
  <joint name="emptychild" type="fixed"><parent link="a"/><child link=""/></joint>
  <joint name="j_e" type="fixed"><parent link="a"/><child link="e"/></joint>
  <joint name="dup" type="fixed"><parent link="a"/><child link="f"/></joint>
  <joint name="dup" type="fixed"><parent link="a"/><child link="g"/></joint>
  <joint name="twin" type="fixed"><parent link="a"/><child link="f"/></joint>
  <other><mimic joint="k"/><mimic joint="j_e"/><mimic joint="ghost"/><mimic/></other>
  <transmission name="t"><joint name="base_to_left"/><actuator name="m"/></transmission>
  <ros2_control name="rc"><group><joint name="k"/></group></ros2_control>
  <gazebo><joint name="k"/></gazebo>
</robot>)");
  const RenameMap map = normalize_joint_names(root);
  // The map goes from old name to new. Both joints called dup are renamed, to j_f and j_g, but one
  // key holds one value and the later joint's stays. j_e already fits its child, and the joints
  // without a name or a usable child are left out, so none of them has an entry.
  const RenameMap expected = {{"j_b", "j_c"}, {"k", "j_b"}, {"base_to_left", "j_left_wheel"},
                              {"dup", "j_g"}, {"twin", "j_f"}};
  EXPECT_EQ(map, expected);
  std::vector<std::string> names;
  for (const auto& c : root.children)
    if (c.tag == "joint") names.push_back(attr(c, "name"));
  // Names need not end up unique: the first dup and twin share the child f, so both become j_f.
  // The unnamed joint stays unnamed although it has a child d.
  EXPECT_EQ(names, (std::vector<std::string>{"j_c", "j_b", "j_left_wheel", "<absent>", "nochild", "emptychild",
                                             "j_e", "j_f", "j_g", "j_f"}));
  // The name attribute keeps its place before type.
  EXPECT_EQ(root.children[4].attributes.front().first, "name");
  EXPECT_EQ(attr(*root.children[5].find("mimic"), "joint"), "j_c");  // looked up once, never chained
  const xml::Element& other = *root.find("other");
  // k maps to j_b, and j_b is itself an old name that maps to j_c. Applying the map twice, or
  // renaming one joint after another in place, would give j_c here.
  EXPECT_EQ(attr(other.children[0], "joint"), "j_b");
  EXPECT_EQ(attr(other.children[1], "joint"), "j_e");
  // A reference to a joint that does not exist is kept as written, and a mimic without the
  // attribute does not gain one.
  EXPECT_EQ(attr(other.children[2], "joint"), "ghost");
  EXPECT_EQ(attr(other.children[3], "joint"), "<absent>");
  EXPECT_EQ(attr(*root.find("transmission")->find("joint"), "name"), "j_left_wheel");
  // The joint sits one level down, inside a group, so the rewrite has to search below ros2_control
  // and not just its direct children.
  EXPECT_EQ(attr(*root.find("ros2_control")->find("group")->find("joint"), "name"), "j_b");
  EXPECT_EQ(attr(*root.find("gazebo")->find("joint"), "name"), "k");  // not a drive declaration
  for (const auto& c : root.children) {
    if (c.tag == "link") {
      // rfind with start 0 can match only at the very beginning, so a result of 0 would mean that
      // a link had been given the joint prefix.
      EXPECT_NE(attr(c, "name").rfind("j_", 0), 0u);
    }
  }
}

TEST(NormalizeJointNames, ConventionalTreeIsLeftAlone) {
  const std::string text = R"(<robot><joint name="j_b"><child link="b"/><mimic joint="x"/></joint></robot>)";
  xml::Element root = xml::parse(text);
  EXPECT_TRUE(normalize_joint_names(root).empty());
  // Both sides go through the same writer, so layout differences cancel out and only a change to
  // the tree itself can fail this.
  EXPECT_EQ(xml::to_string(root), xml::to_string(xml::parse(text)));
}

TEST(PreparedFileName, FollowsTheNameRule) {
  // The rows agree with dropping the last extension and then each lower-case ".urdf" still in the
  // name: "a.urdf.b.urdf" gives "a.b", while "robot.URDF.xacro" keeps its upper-case part. A name
  // that is already prepared gets a second ".prepared", so the output cannot take the input's
  // name.
  const std::pair<const char*, const char*> table[] = {
      {"robot.urdf", "robot.prepared.urdf"},       {"robot.urdf.xacro", "robot.prepared.urdf"},
      {"robot.xacro", "robot.prepared.urdf"},      {"robot", "robot.prepared.urdf"},
      {"arm.mk2.urdf", "arm.mk2.prepared.urdf"},   {"ROBOT.URDF", "ROBOT.prepared.urdf"},
      {"robot.URDF.xacro", "robot.URDF.prepared.urdf"}, {"a.urdf.b.urdf", "a.b.prepared.urdf"},
      {"robot.prepared.urdf", "robot.prepared.prepared.urdf"}};
  for (const auto& [in, out] : table) EXPECT_EQ(prepared_file_name(fs::path("/x/y") / in), out) << in;
}

// Mixes what must vanish (the comments, the stylesheet instruction, the single-quoted declaration)
// with what must survive (the escaped line break in note, the double space in the gazebo text).
// The joint origin is offset and tilted, so a lost or altered origin would show in the poses.
constexpr const char* kFixture = R"(<?xml version='1.0' encoding='utf-8'?>
<!-- generated -->
<?stylesheet x?>
<robot name="two">
<link name="base"><visual><geometry><box size="0.1 0.1 0.1"/></geometry></visual>
<inertial><mass value="1"/><inertia ixx="0.01" ixy="0" ixz="0" iyy="0.01" iyz="0" izz="0.01"/></inertial></link>
<link name="arm"><inertial><origin xyz="0 0 0.1"/><mass value="1"/><inertia ixx="0.01" ixy="0" ixz="0" iyy="0.01" iyz="0" izz="0.01"/></inertial></link>
  <!-- the joint -->
<joint name="shoulder" type="revolute"><parent link="base"/><child link="arm"/><origin xyz="0 0 0.2" rpy="0 0.3 0"/>
<axis xyz="0 1 0"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint>
<gazebo note="a&#10;b">keep  this </gazebo>
</robot>
)";

TEST(PrepareUrdfForDoctor, WritesTheFlatRenamedFile) {
  TempDir dir;
  const fs::path in = dir.write("in/two.urdf", kFixture);
  // Neither out nor deeper exists yet, so the call has to create the whole chain of folders.
  const fs::path out = prepare_urdf_for_doctor(in, dir.path() / "out/deeper");
  EXPECT_EQ(out, dir.path() / "out/deeper/two.prepared.urdf");
  const std::string text = util::read_text_file(out);
  const std::string expected_start =
      "<?xml version=\"1.0\"?>\n<robot name=\"two\">\n  <link name=\"base\">\n    <visual>\n      <geometry>\n"
      "        <box size=\"0.1 0.1 0.1\" />\n      </geometry>\n    </visual>\n";
  EXPECT_EQ(text.substr(0, expected_start.size()), expected_start);
  EXPECT_NE(text.find("  <joint name=\"j_arm\" type=\"revolute\">\n    <parent link=\"base\" />"), std::string::npos);
  EXPECT_NE(text.find("<gazebo note=\"a&#10;b\">keep  this </gazebo>\n</robot>"), std::string::npos);
  EXPECT_EQ(text.find("<!--"), std::string::npos);
  EXPECT_EQ(text.find("stylesheet"), std::string::npos);
  // The text ends at the closing tag, with no final line break.
  EXPECT_TRUE(text.ends_with("</robot>"));
  const xml::Element back = xml::parse(text);
  // An XML parser turns a raw line break inside an attribute into a space, so the value survives
  // only because it is written as a character reference.
  EXPECT_EQ(attr(*back.find("gazebo"), "note"), "a\nb");

  EXPECT_EQ(test_support::urdfdom_error(text), "");
  EXPECT_EQ(test_support::mujoco_run_error(out), "");
  // Poses are keyed by link name, which the renaming leaves alone, so the two maps can be compared
  // directly although shoulder is now j_arm.
  const auto before = test_support::urdf_link_world_poses(in.string());
  const auto after = test_support::urdf_link_world_poses(out.string());
  // Equal sizes together with at(), which throws on a missing key, show that both files hold the
  // same set of links.
  ASSERT_EQ(before.size(), after.size());
  for (const auto& [link, pose] : before) EXPECT_TRUE(pose.isApprox(after.at(link), 1e-12)) << link;

  // Preparing again changes nothing but the name.
  const fs::path again = prepare_urdf_for_doctor(out, dir.path() / "out/deeper");
  EXPECT_EQ(again.filename(), "two.prepared.prepared.urdf");
  // j_arm already matches its child link, and the indentation must not pile up when it is read
  // back as text.
  EXPECT_EQ(util::read_text_file(again), text);
}

TEST(PrepareUrdfForDoctor, AnyRootIsPreparedAndXacroContentIsExpanded) {
  TempDir dir;
  // The root's tag is not checked. Input and output share a folder here, and only the ".prepared"
  // part keeps them apart.
  EXPECT_EQ(util::read_text_file(prepare_urdf_for_doctor(dir.write("n.urdf", "<notrobot><a/></notrobot>"), dir.path())),
            "<?xml version=\"1.0\"?>\n<notrobot>\n  <a />\n</notrobot>");
  // The file is called .urdf, so expansion has to be chosen by the content and not by the
  // extension.
  const fs::path xacro = dir.write("x.urdf", R"(<robot name="x" xmlns:xacro="http://www.ros.org/wiki/xacro">
<xacro:property name="len" value="0.5"/>
<link name="base"/><link name="tip"/>
<joint name="fixed_tip" type="fixed"><parent link="base"/><child link="tip"/><origin xyz="${len} 0 0"/></joint>
</robot>)");
  const std::string text = util::read_text_file(prepare_urdf_for_doctor(xacro, dir.path() / "o"));
  // Renaming also reaches a joint that has been through expansion: fixed_tip has the child tip and
  // becomes j_tip.
  EXPECT_NE(text.find("name=\"j_tip\""), std::string::npos);
  EXPECT_NE(text.find("xyz=\"0.5 0 0\""), std::string::npos);
  EXPECT_EQ(text.find("xacro:"), std::string::npos);
}

TEST(PrepareUrdfForDoctor, RefusalsNameTheFileAndWriteNothing) {
  TempDir dir;
  const fs::path out = dir.path() / "out";
  // The first callable answers that xacro is not available, which stages a machine without it
  // whatever is installed here.
  const dataset::XacroEngine absent{[] { return false; }, {}};
  // Only ModelFromUrdfError is turned into text. Another exception type escapes and fails the
  // test, and a call that succeeds yields a marker that matches none of the expected messages.
  const auto refusal = [&](const fs::path& in, const dataset::XacroEngine& engine) {
    try {
      prepare_urdf_for_doctor(in, out, engine);
    } catch (const errors::ModelFromUrdfError& e) {
      return std::string(e.what());
    }
    return std::string("<no refusal>");
  };
  const fs::path missing = dir.path() / "missing.urdf";
  // Comparing rfind(prefix, 0) with 0 pins the start of the message and leaves the reason after
  // the last colon open.
  EXPECT_EQ(refusal(missing, dataset::default_xacro_engine())
                .rfind("could not prepare " + missing.string() + ": could not read " + missing.string() + ": ", 0),
            0u);
  const fs::path empty = dir.write("empty.urdf", "");
  EXPECT_EQ(refusal(empty, dataset::default_xacro_engine()),
            empty.string() + " does not parse as URDF: no element found: line 1, column 0");
  const fs::path broken = dir.write("broken.urdf", "<robot><link></robot>");
  EXPECT_EQ(refusal(broken, dataset::default_xacro_engine()).rfind(broken.string() + " does not parse as URDF: ", 0), 0u);
  const fs::path macro = dir.write("m.xacro", "<robot xmlns:xacro=\"x\"><xacro:foo/></robot>");
  EXPECT_EQ(refusal(macro, absent), "could not prepare " + macro.string() + ": " + std::string(dataset::kXacroMissing));
  // With the default engine the same file gets as far as the expansion, which fails on the
  // undefined macro foo, so the two messages tell a missing tool from a bad document.
  EXPECT_EQ(refusal(macro, dataset::default_xacro_engine()).rfind("could not prepare " + macro.string() + ": xacro expansion failed: ", 0), 0u);
  // The folder is there after the refusals but holds nothing, not even a partial file.
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_TRUE(fs::is_empty(out));
}

}  // namespace
}  // namespace vantorel::ros2::model
