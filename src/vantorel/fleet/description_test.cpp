// The comparable content of a URDF: number lists, links (mass, trace,
// meshes), joints (limits, defaults), duplicate names, what is not read, and
// the reads that fail as a whole.
#include "vantorel/fleet/description.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_support/test_support.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::fleet {
namespace {

using test_support::TempDir;

// Three numbers are asked for in each case. Short lists are padded with zeros and long ones cut,
// but items past the cut must still parse: "1 2 3 4" gives 1, 2, 3, while "1 2 3 x" throws. A
// comma separates as a blank does, so "1,5" is two numbers, not a decimal.
TEST(ReadFloats, PadsCutsAndReadsEveryItem) {
  const struct {
    std::optional<std::string> text;
    std::vector<double> expected;  // empty: a bad number
  } cases[] = {
      {std::nullopt, {0, 0, 0}}, {"", {0, 0, 0}},       {"0 0 1", {0, 0, 1}}, {"0,0,1", {0, 0, 1}},
      {"0, 0, 1", {0, 0, 1}},    {"1 2", {1, 2, 0}},   {"1 2 3 4", {1, 2, 3}}, {"   ", {0, 0, 0}},
      {"1,5", {1, 5, 0}},        {" -1e-3\t2 ", {-0.001, 2, 0}}, {"1 2 3 x", {}}, {"1 ; 2", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<missing>"));
    // A null pointer means a missing attribute; it reads as the same zeros as an empty text.
    const std::string* text = c.text ? &*c.text : nullptr;
    if (c.expected.empty()) {
      EXPECT_THROW(read_floats(text, 3), std::invalid_argument);
    } else {
      EXPECT_EQ(read_floats(text, 3), c.expected);
    }
  }
  // NaN is unequal to itself, so these values cannot join the table, whose vectors are compared
  // with ==.
  const std::string special = "nan -Infinity inf";
  const std::vector<double> values = read_floats(&special, 3);
  EXPECT_TRUE(std::isnan(values[0]));
  EXPECT_EQ(values[1], -INFINITY);
  EXPECT_EQ(values[2], INFINITY);
}

TEST(BareFileName, DropsSchemesFoldersAndDots) {
  // Empty and "." parts at the end are passed over until a name is found, so "meshes/a.stl/."
  // gives "a.stl". Slashes alone leave no name, and a backslash is part of the name, not a
  // separator.
  const std::pair<const char*, const char*> cases[] = {
      {"package://arm/meshes/Base.STL", "Base.STL"}, {"file:///x/y.dae", "y.dae"}, {"a.stl", "a.stl"},
      {"meshes/./", "meshes"},                       {"///", ""},                 {"m\\n.stl", "m\\n.stl"},
      {"meshes/a.stl/.", "a.stl"},
  };
  for (const auto& [reference, name] : cases) EXPECT_EQ(bare_file_name(reference), name) << reference;
}

TEST(Description, ReadsLinksAndJointsAsWritten) {
  const Description d = Description::from_text(R"(<robot name="arm">
  <link name="base">
    <inertial><mass value="2.5"/><inertia ixx="0.1" iyy="0.2" izz="0.3" ixy="9"/></inertial>
    <visual><geometry><mesh filename="package://r/meshes/b.stl" scale="2 2 2"/></geometry></visual>
    <collision><geometry><mesh filename="meshes/a.stl"/></geometry></collision>
    <collision><geometry><mesh filename=""/></geometry></collision>
  </link>
  <link name="twice">
    <visual><geometry><mesh filename="Z.stl"/></geometry></visual>
    <collision><geometry><mesh filename="Z.stl"/></geometry></collision>
    <visual><geometry><mesh filename="a.stl"/></geometry></visual>
  </link>
  <link name="bare"><inertial><mass value=""/><inertia ixx="1" izz="2"/></inertial></link>
  <link/>
  <group><link name="nested"/></group>
  <joint name="j1" type="revolute">
    <parent link="base"/><child link="twice"/>
    <origin xyz="0 0 0.1" rpy="0,0,1.57"/>
    <axis xyz="0 0 2"/>
    <limit lower="-1" upper="2" effort="5"/>
  </joint>
  <joint name="continuous" type="continuous"><limit effort="1" velocity="2"/></joint>
  <joint name="lower_only" type=""><limit lower="-1"/></joint>
  <joint name="upper_only"><limit upper="1"/><limit lower="-3" upper="3"/></joint>
  <transmission><joint name="j1"/></transmission>
</robot>)");
  EXPECT_EQ(d.robot_name, "arm");
  // base, twice, bare and the link with no name. The one inside group is not a direct child of the
  // root, so it is not counted.
  ASSERT_EQ(d.links.size(), 4u);
  const LinkInfo& base = d.links.items()[0];
  EXPECT_EQ(base.name, "base");
  EXPECT_EQ(base.mass, 2.5);
  // Only the diagonal is summed, 0.1 + 0.2 + 0.3; the ixy of 9 must not show. The sum is not
  // exactly 0.6 in binary, hence the tolerant comparison.
  EXPECT_DOUBLE_EQ(base.inertia_trace, 0.6);
  // Visual and collision meshes share one sorted list of bare names; the empty filename adds no
  // entry.
  EXPECT_EQ(base.meshes, (std::vector<std::string>{"a.stl", "b.stl"}));
  // Upper case first, duplicates kept.
  EXPECT_EQ(d.links.find("twice")->meshes, (std::vector<std::string>{"Z.stl", "Z.stl", "a.stl"}));
  // An empty mass reads as 0, and the absent iyy counts as 0 in the trace: 1 + 0 + 2 = 3.
  EXPECT_EQ(*d.links.find("bare"), (LinkInfo{"bare", 0.0, 3.0, {}}));
  EXPECT_NE(d.links.find(""), nullptr);
  EXPECT_EQ(d.links.find("nested"), nullptr);

  // The joint inside transmission must stay out: a later j1 would replace the first one and wipe
  // the fields checked below.
  ASSERT_EQ(d.joints.size(), 4u);
  const JointInfo& j1 = *d.joints.find("j1");
  EXPECT_EQ(j1.type, "revolute");
  EXPECT_EQ(j1.parent, "base");
  EXPECT_EQ(j1.child, "twice");
  EXPECT_EQ(j1.axis, (Vec3{0, 0, 2}));  // as written, not normalised
  EXPECT_EQ(j1.xyz, (Vec3{0, 0, 0.1}));
  EXPECT_EQ(j1.rpy, (Vec3{0, 0, 1.57}));
  EXPECT_EQ(j1.limits, (std::pair{-1.0, 2.0}));
  const JointInfo& cont = *d.joints.find("continuous");
  EXPECT_EQ(cont.limits, std::nullopt);
  EXPECT_EQ(cont.axis, (Vec3{0, 0, 0}));  // no axis: zeros, not URDF's (1, 0, 0)
  EXPECT_EQ(cont.parent, "");
  // One given bound is enough when it is the lower: the absent upper becomes 0. An absent lower
  // means no limits at all, as upper_only shows.
  EXPECT_EQ(d.joints.find("lower_only")->limits, (std::pair{-1.0, 0.0}));
  EXPECT_EQ(d.joints.find("lower_only")->type, "");  // an empty type stays empty
  // Only the first limit element counts; it has no lower.
  EXPECT_EQ(d.joints.find("upper_only")->limits, std::nullopt);
  // Only an absent type attribute defaults to "fixed".
  EXPECT_EQ(d.joints.find("upper_only")->type, "fixed");
}

TEST(Description, ALaterNameReplacesTheEarlierInPlace) {
  const Description d = Description::from_text(R"(<robot>
  <link name="a"><inertial><mass value="1"/></inertial></link>
  <link name="b"/>
  <link name="a"><inertial><mass value="3"/></inertial></link>
  <link/><link name=""><inertial><mass value="7"/></inertial></link>
  <joint name="j" type="revolute"/><joint name="k"/><joint name="j" type="prismatic"/>
</robot>)");
  EXPECT_EQ(d.robot_name, "");
  // Five link elements fold into three entries: a, b and the empty name. The second a keeps the
  // first one's place but brings its own mass.
  ASSERT_EQ(d.links.size(), 3u);
  EXPECT_EQ(d.links.items()[0].name, "a");
  EXPECT_EQ(d.links.items()[0].mass, 3.0);
  EXPECT_EQ(d.links.items()[1].name, "b");
  // A link without a name and one with an empty name share a key, so the later mass of 7 wins.
  EXPECT_EQ(d.links.items()[2].mass, 7.0);
  ASSERT_EQ(d.joints.size(), 2u);
  EXPECT_EQ(d.joints.items()[0].type, "prismatic");
  EXPECT_EQ(d.joints.items()[1].name, "k");
}

TEST(Description, ANamespacedOrEmptyRobotHasNoLinksOrJoints) {
  // A default namespace applies to the child elements but not to attributes, so the plain tags no
  // longer match while the robot's name is still read. The second text shows that the root's own
  // tag is not checked.
  for (const char* text : {R"(<robot xmlns="http://example.org/urdf" name="n"><link name="a"/><joint name="j"/></robot>)",
                           R"(<anything name="n"><material name="m"/></anything>)"}) {
    const Description d = Description::from_text(text);
    EXPECT_EQ(d.robot_name, "n");
    EXPECT_TRUE(d.links.empty());
    EXPECT_TRUE(d.joints.empty());
  }
}

TEST(Description, ABadNumberFailsTheWholeRead) {
  // Blanks are not the same as empty here: a mass of two spaces throws, while an empty one reads
  // as 0. A single number also takes no comma, unlike a list. A limit bound may be absent, but one
  // that is present and empty throws.
  const char* cases[] = {
      R"(<robot><link name="a"><inertial><mass value="  "/></inertial></link></robot>)",
      R"(<robot><link name="a"><inertial><mass value="1,5"/></inertial></link></robot>)",
      R"(<robot><link name="a"><inertial><inertia ixx="x"/></inertial></link></robot>)",
      R"(<robot><joint name="j"><axis xyz="0 0 1 z"/></joint></robot>)",
      R"(<robot><joint name="j"><origin rpy="0 a 0"/></joint></robot>)",
      R"(<robot><joint name="j"><limit lower="" upper="1"/></joint></robot>)",
      R"(<robot><joint name="j"><limit lower="0" upper=""/></joint></robot>)",
  };
  for (const char* text : cases) EXPECT_THROW(Description::from_text(text), std::invalid_argument) << text;
}

TEST(Description, FromUrdfReadsTheFileAfreshAndReportsMissingOrBrokenFiles) {
  const TempDir tmp;
  const auto urdf = tmp.write("r.urdf", R"(<robot name="one"/>)");
  EXPECT_EQ(Description::from_urdf(urdf).robot_name, "one");
  // Same path, new content: a result cached by path would still say "one".
  tmp.write("r.urdf", R"(<robot name="two"/>)");
  EXPECT_EQ(Description::from_urdf(urdf).robot_name, "two");
  EXPECT_THROW(Description::from_urdf(tmp.path() / "missing.urdf"), std::filesystem::filesystem_error);
  tmp.write("bad.urdf", "<robot><link></robot>");
  EXPECT_THROW(Description::from_urdf(tmp.path() / "bad.urdf"), xml::ParseError);
}

}  // namespace
}  // namespace vantorel::fleet
