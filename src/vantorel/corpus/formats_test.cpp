#include "vantorel/corpus/formats.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/util/pytext.h"

namespace vantorel::corpus {
namespace {

using test_support::TempDir;

struct Expect {
  std::string joint;
  std::string type;
  std::string parent;
  std::string child;
  std::optional<Triple> axis;
  std::optional<JointLimit> limit;
};

void expect_rows(const std::vector<JointRow>& rows, const std::vector<Expect>& expected) {
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].joint);
    EXPECT_EQ(rows[i].joint, expected[i].joint);
    EXPECT_EQ(rows[i].type, expected[i].type);
    EXPECT_EQ(rows[i].parent, expected[i].parent);
    EXPECT_EQ(rows[i].child, expected[i].child);
    EXPECT_EQ(rows[i].axis, expected[i].axis);
    EXPECT_EQ(rows[i].axis_canonical.has_value(), rows[i].axis.has_value());
    EXPECT_EQ(rows[i].limit, expected[i].limit);
    EXPECT_EQ(rows[i].mimic, std::nullopt);
    EXPECT_EQ(rows[i].dynamics, std::nullopt);
  }
}

const std::nullopt_t none = std::nullopt;

TEST(SdfJoints, TypeAndLimitTable) {
  TempDir dir;
  const auto path = dir.write("w.world", R"(<sdf xmlns="urn:sdf"><world><model>
  <joint name="hinge" type="REVOLUTE"><parent>
     base </parent><child>arm</child><axis><xyz>0,0,1</xyz></axis></joint>
  <joint name="lim" type="revolute"><axis><xyz>1 0</xyz><limit><lower>-1.57</lower><upper> 1.57 </upper></limit></axis></joint>
  <joint name="eff" type="revolute"><axis><xyz></xyz><limit><effort>5</effort><velocity>2</velocity></limit></axis></joint>
  <joint name="outside" type="revolute"><limit><lower>-1</lower><upper>1</upper></limit></joint>
  <model><joint name="u" type="universal"><axis><xyz> </xyz></axis></joint></model>
  <joint type="ball"/>
  <joint name="p" type=" prismatic"><axis><xyz>0 0 1 9</xyz><limit><lower>0</lower><upper>x</upper><effort>-1</effort></limit></axis></joint>
</model><state><joint/></state></world></sdf>)");
  expect_rows(parse_sdf_joints(path),
              {{"hinge", "continuous", "base", "arm", Triple{0, 0, 1}, none},
               {"lim", "revolute", "", "", Triple{1, 0, 0}, JointLimit{-1.57, 1.57, none, none}},
               {"eff", "continuous", "", "", none, none},
               {"outside", "continuous", "", "", none, none},
               {"u", "revolute", "", "", Triple{0, 0, 0}, none},
               {"joint", "spherical", "", "", none, none},
               {"p", " prismatic", "", "", Triple{0, 0, 1}, JointLimit{0.0, none, -1.0, none}},
               {"joint", "fixed", "", "", none, none}});
  EXPECT_TRUE(parse_sdf_joints(dir.path() / "missing.sdf").empty());
  EXPECT_TRUE(parse_sdf_joints(dir.write("bad.sdf", "<sdf><joint></sdf>")).empty());
  EXPECT_TRUE(parse_sdf_joints(dir.path()).empty());
}

TEST(MjcfJoints, TypeUnitAndEffortTable) {
  TempDir dir;
  const auto degrees = dir.write("deg.xml", R"(<mujoco><compiler/><compiler angle="radian"/>
<worldbody>
  <body name="A">
    <body name="B"><joint name="h" range="-90 90"/><joint name="single" range="30"/></body>
  </body>
  <body><joint/><joint name="s" type="SLIDE" range="0 0.2" axis="1,0,0"/>
    <joint name="ball" type="ball" range="0 1"/><joint name="free" type="free"/>
    <joint name="odd" type="twist" range="10 -10" axis="0 1"/><joint name="nohinge" range=""/></body>
</worldbody>
<worldbody><body name="late"><joint name="late"/></body></worldbody>
<actuator><motor joint="h" forcerange="-5 3"/><motor joint="h" gear="50 0 0"/>
  <motor joint="s" gear="50 0"/><motor joint="s" ctrlrange="-1 2.5"/>
  <motor joint="odd" gear="-20"/><motor joint="single" gear="word"/><motor gear="9"/></actuator>
</mujoco>)");
  const double r = 0.017453292519943295;
  expect_rows(parse_mjcf_joints(degrees),
              {{"h", "revolute", "A", "B", Triple{0, 0, 1}, JointLimit{-90 * r, 90 * r, 5.0, none}},
               {"single", "revolute", "A", "B", Triple{0, 0, 1}, JointLimit{30 * r, 0.0, 0.0, none}},
               {"body_joint", "continuous", "world", "body", Triple{0, 0, 1}, none},
               {"s", "prismatic", "world", "body", Triple{1, 0, 0}, JointLimit{0.0, 0.2, 2.5, none}},
               {"ball", "spherical", "world", "body", Triple{0, 0, 1}, none},
               {"free", "floating", "world", "body", Triple{0, 0, 1}, none},
               {"odd", "revolute", "world", "body", Triple{0, 1, 0}, JointLimit{10 * r, -10 * r, 20.0, none}},
               {"nohinge", "continuous", "world", "body", Triple{0, 0, 1}, none}});
  EXPECT_EQ(parse_mjcf_joints(degrees)[0].limit->lower, -1.5707963267948966);

  const auto radians = dir.write("rad.xml", R"(<mujoco><compiler angle="RADIAN"/><worldbody><body name="b">
    <joint name="j1" range="-1.57 1.57"/><body name="c"><joint name="j2"/></body><joint name="j3"/></body>
  </worldbody></mujoco>)");
  expect_rows(parse_mjcf_joints(radians), {{"j1", "revolute", "world", "b", Triple{0, 0, 1}, JointLimit{-1.57, 1.57, none, none}},
                                           {"j2", "continuous", "b", "c", Triple{0, 0, 1}, none},
                                           {"j3", "continuous", "world", "b", Triple{0, 0, 1}, none}});
  EXPECT_TRUE(parse_mjcf_joints(dir.write("e.xml", "")).empty());
  EXPECT_TRUE(parse_mjcf_joints(dir.write("u.urdf", "<robot><joint name='x'/></robot>")).empty());
}

// A body tree far deeper than any call stack would take.
TEST(MjcfJoints, DeepBodyTreeIsWalkedWithoutRecursion) {
  TempDir dir;
  constexpr int kDepth = 100000;
  std::string text = "<mujoco><worldbody>";
  for (int i = 0; i < kDepth; ++i) text += "<body><joint/>";
  for (int i = 0; i < kDepth; ++i) text += "</body>";
  text += "</worldbody></mujoco>";
  const auto rows = parse_mjcf_joints(dir.write("deep.xml", text));
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kDepth));
  EXPECT_EQ(rows[0].parent, "world");
  EXPECT_EQ(rows[1].parent, "body");
}

TEST(ExtractJoints, DispatchesOnFormatName) {
  TempDir dir;
  const auto urdf = dir.write("r.urdf", R"(<robot name="r">
    <joint name="a" type="revolute"><axis xyz="0 0 1"/><mimic joint="b" multiplier="2"/></joint>
    <joint name="b" type="fixed"><axis/><dynamics friction="0.1"/></joint>
    <joint name="c" type="continuous"/></robot>)");
  const auto mjcf = dir.write("m.xml", "<mujoco><worldbody><body name='b'><joint name='h'/></body></worldbody></mujoco>");
  const auto sdf = dir.write("s.sdf", "<sdf><model><joint name='j' type='fixed'/></model></sdf>");
  const auto xacro = dir.write("x.urdf", "<robot name='${n}'><joint name='a'/></robot>");
  struct Case {
    std::filesystem::path path;
    std::optional<std::string> fmt;
    std::size_t rows;
  };
  const Case cases[] = {
      {urdf, "URDF", 3},  {urdf, "Xacro", 3},  {urdf, " urdf", 0}, {urdf, "urdf\n", 0}, {urdf, std::nullopt, 0},
      {urdf, "", 0},      {mjcf, "mjcf", 1},   {mjcf, "mujoco", 0}, {sdf, "world", 1},   {sdf, "sdf", 1},
      {xacro, "urdf", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fmt.value_or("<absent>"));
    EXPECT_EQ(extract_joints(c.path, c.fmt).size(), c.rows);
  }
  const auto rows = extract_joints(urdf, "urdf");
  EXPECT_EQ(util::json_dumps(to_json(rows[0])),
            R"({"type": "revolute", "parent": "", "child": "", "joint": "a", "axis": [0.0, 0.0, 1.0], )"
            R"("axis_canonical": "+Z", "axis_deviation_deg": 0.0, "limit": null, )"
            R"("mimic": {"joint": "b", "multiplier": 2.0, "offset": null}, "dynamics": null})");
  EXPECT_EQ(rows[1].axis_canonical, "zero");
  EXPECT_EQ(rows[1].dynamics, (JointDynamics{std::nullopt, 0.1}));
  EXPECT_EQ(rows[2].axis, std::nullopt);
  EXPECT_EQ(rows[2].axis_deviation_deg, std::nullopt);
}

TEST(StripNs, Table) {
  EXPECT_EQ(strip_ns("joint"), "joint");
  EXPECT_EQ(strip_ns("{urn:x}joint"), "joint");
  EXPECT_EQ(strip_ns("{a}b}c"), "b}c");
}

}  // namespace
}  // namespace vantorel::corpus
