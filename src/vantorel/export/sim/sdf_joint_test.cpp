#include "vantorel/export/sim/sdf_joint.h"

#include <gtest/gtest.h>

#include "vantorel/export/fixtures_test.h"
#include "vantorel/xml/writer.h"

namespace vantorel::exporters::sdf_detail {
namespace {

using namespace testing;

// The elements one call appends, as compact XML.
std::string emitted(const JointPrediction& joint, const assemble::FrameTable& frame = {},
                    std::string_view suffix = {}, const JointRates& rates = {}) {
  xml::Element model("model");
  emit_joint(model, joint, frame, suffix, rates);
  std::string out;
  for (const auto& e : model.children) out += xml::to_string(e) + "\n";
  return out;
}

std::string axis_text(const char* xyz, const char* lower, const char* upper) {
  return std::string("<axis><xyz expressed_in=\"__model__\">") + xyz + "</xyz><limit><lower>" + lower +
         "</lower><upper>" + upper + "</upper></limit></axis>";
}

TEST(SdfJoints, KindLimitsAndLoopTable) {
  const assemble::FrameTable frame = {{"base", Vec3::Zero()}, {"arm", Vec3(0.3, 0.2, 0.0)}};
  struct Case {
    const char* label;
    JointPrediction joint;
    std::string suffix;
    std::string expected;
  };
  const std::string head = "<parent>base</parent><child>arm</child>";
  const Case cases[] = {
      {"revolute with limits", joint("base", "arm", JointKind::REVOLUTE, {}, Vec3::UnitZ(), std::pair{-1.5, 1.5}), "",
       "<joint name=\"j_arm\" type=\"revolute\">" + head + axis_text("0 0 1", "-1.5", "1.5") + "</joint>"},
      {"revolute without limits", joint("base", "arm", JointKind::REVOLUTE, {}, Vec3::UnitX()), "",
       "<joint name=\"j_arm\" type=\"revolute\">" + head + axis_text("1 0 0", "-3.14159", "3.14159") + "</joint>"},
      {"continuous ignores its limits", joint("base", "arm", JointKind::CONTINUOUS, {}, Vec3::UnitY(), std::pair{0.0, 0.0}),
       "", "<joint name=\"j_arm\" type=\"revolute\">" + head + axis_text("0 1 0", "-1e+16", "1e+16") + "</joint>"},
      {"prismatic without limits", joint("base", "arm", JointKind::PRISMATIC, {}, Vec3(0.0, 0.0, 2.0)), "",
       "<joint name=\"j_arm\" type=\"prismatic\">" + head + axis_text("0 0 2", "0", "0.1") + "</joint>"},
      {"negative zero bound keeps its sign", joint("base", "arm", JointKind::PRISMATIC, {}, Vec3::UnitX(), std::pair{-0.0, 0.2}),
       "", "<joint name=\"j_arm\" type=\"prismatic\">" + head + axis_text("1 0 0", "-0", "0.2") + "</joint>"},
      {"no axis", joint("base", "arm", JointKind::REVOLUTE), "",
       "<joint name=\"j_arm\" type=\"revolute\">" + head + axis_text("0 0 1", "-3.14159", "3.14159") + "</joint>"},
      {"spherical", joint("base", "arm", JointKind::SPHERICAL, {}, Vec3::UnitX(), std::pair{-1.0, 1.0}), "",
       "<joint name=\"j_arm\" type=\"ball\">" + head + "</joint>"},
      {"fixed", joint("base", "arm"), "", "<joint name=\"j_arm\" type=\"fixed\">" + head + "</joint>"},
      {"revolute loop", joint("base", "arm", JointKind::REVOLUTE, {0.5, 0.2, 0.1}, Vec3::UnitZ()), "_loop",
       "<joint name=\"j_arm_loop\" type=\"revolute\">" + head + "<pose>0.2 0 0.1 0 0 0</pose>" +
           axis_text("0 0 1", "-3.14159", "3.14159") + "</joint>"},
      {"second loop on the child", joint("base", "arm", JointKind::FIXED, {0.3, 0.2, 0.0}), "_loop_2",
       "<joint name=\"j_arm_loop_2\" type=\"fixed\">" + head + "<pose>0 0 0 0 0 0</pose></joint>"},
      {"spherical loop", joint("base", "arm", JointKind::SPHERICAL, {0.3, 0.3, 0.0}), "_loop",
       "<joint name=\"j_arm_loop\" type=\"ball\">" + head + "<pose>0 0.1 0 0 0 0</pose></joint>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(emitted(c.joint, frame, c.suffix), c.expected + "\n");
  }
}

TEST(SdfJoints, ScrewIsNativeWithALeftHandedNegativePitchForRightHandedLeads) {
  JointPrediction screw = joint("motor", "nut", JointKind::SCREW, {1.0, 2.0, 3.0}, Vec3::UnitX());
  const std::string expected_tail = "<parent>motor</parent><child>nut</child><thread_pitch>-785.398163</thread_pitch>" +
                                    axis_text("1 0 0", "-1", "1") + "</joint>\n";
  EXPECT_EQ(emitted(screw), "<joint name=\"j_nut\" type=\"screw\">" + expected_tail);
  // A loop screw is named like any loop joint and still has no pose.
  EXPECT_EQ(emitted(screw, {{"nut", Vec3::Zero()}}, "_loop"), "<joint name=\"j_nut_loop\" type=\"screw\">" + expected_tail);
  screw.screw_lead = 0.002;
  screw.limits = std::pair{-0.5, 2.0};
  screw.axis.reset();
  EXPECT_EQ(emitted(screw), "<joint name=\"j_nut\" type=\"screw\"><parent>motor</parent><child>nut</child>"
                            "<thread_pitch>-3141.59265</thread_pitch>" +
                                axis_text("0 0 1", "-0.5", "2") + "</joint>\n");
  // A left-handed (negative) lead gives a positive pitch.
  EXPECT_DOUBLE_EQ(thread_pitch(-0.008), 785.39816339744830);
  for (const double bad : {0.0, std::numeric_limits<double>::infinity()}) {
    screw.screw_lead = bad;
    try {
      emitted(screw);
      ADD_FAILURE() << "no error for lead " << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("screw joint 'j_nut' has a lead of"), std::string::npos) << e.what();
    }
  }
}

TEST(SdfJoints, PlanarDecomposesThroughTwoTinyLinks) {
  const std::string tiny_inertial =
      "<inertial><mass>1e-6</mass><inertia><ixx>1e-9</ixx><iyy>1e-9</iyy><izz>1e-9</izz><ixy>0</ixy><ixz>0</ixz>"
      "<iyz>0</iyz></inertia></inertial>";
  const assemble::FrameTable frame = {{"puck", Vec3(0.1, -0.0, 0.3)}};
  // The planar joint's own limits bound both slides, as in the URDF's chain;
  // its turn about the normal keeps the revolute range.
  const JointPrediction planar =
      joint("table", "puck", JointKind::PLANAR, {9.0, 9.0, 9.0}, Vec3::UnitZ(), std::pair{-5.0, 5.0});
  const auto expected = [&](const std::string& s) {
    return "<link name=\"puck__planar_x" + s + "\"><pose>0.1 0 0.3 0 0 0</pose>" + tiny_inertial + "</link>\n" +
           "<link name=\"puck__planar_y" + s + "\"><pose>0.1 0 0.3 0 0 0</pose>" + tiny_inertial + "</link>\n" +
           "<joint name=\"j_puck_px" + s + "\" type=\"prismatic\"><parent>table</parent><child>puck__planar_x" + s +
           "</child>" + axis_text("0 -1 0", "-5", "5") + "</joint>\n" + "<joint name=\"j_puck_py" + s +
           "\" type=\"prismatic\"><parent>puck__planar_x" + s + "</parent><child>puck__planar_y" + s + "</child>" +
           axis_text("1 0 0", "-5", "5") + "</joint>\n" + "<joint name=\"j_puck" + s +
           "\" type=\"revolute\"><parent>puck__planar_y" + s + "</parent><child>puck</child>" +
           axis_text("0 0 1", "-3.14159", "3.14159") + "</joint>\n";
  };
  EXPECT_EQ(emitted(planar, frame), expected(""));
  // A loop's intermediate links take its suffix, so they differ from the tree's.
  EXPECT_EQ(emitted(planar, frame, "_loop_2"), expected("_loop_2"));

  const std::string about_x = emitted(joint("table", "puck", JointKind::PLANAR, {}, Vec3::UnitX()), frame);
  for (const char* axis : {"0 0 -1", "0 1 0", "1 0 0"}) {
    EXPECT_NE(about_x.find(std::string(">") + axis + "</xyz>"), std::string::npos) << axis;
  }
  // Without a range of its own, the slides take the URDF chain's default.
  EXPECT_NE(about_x.find(axis_text("0 0 -1", "-0.1", "0.1")), std::string::npos) << about_x;
  // A child without a frame puts the tiny links at the origin.
  EXPECT_NE(emitted(joint("table", "puck", JointKind::PLANAR)).find("<pose>0 0 0 0 0 0</pose>"), std::string::npos);
}

// The URDF's effort and velocity bounds go into the <limit> of the joint
// of the same name, after its travel; a joint the URDF does not bound (a
// loop, which the URDF lacks) states none.
TEST(SdfJoints, JointsCarryTheUrdfsEffortAndVelocity) {
  const JointRates rates = {{"j_arm", {12.5, 2.0}}, {"j_puck_px", {40.0, 0.5}}, {"j_puck", {3.0, 1.5}}};
  const auto bounded = [](const char* lower, const char* upper, const char* effort, const char* velocity) {
    return std::string("<limit><lower>") + lower + "</lower><upper>" + upper + "</upper><effort>" + effort +
           "</effort><velocity>" + velocity + "</velocity></limit>";
  };
  const struct {
    const char* what;
    JointPrediction joint;
    std::string suffix;
    std::vector<std::string> limits;  // every <limit> written, in order
  } cases[] = {
      {"revolute", joint("base", "arm", JointKind::REVOLUTE, {}, Vec3::UnitZ(), std::pair{-1.5, 1.5}), "",
       {bounded("-1.5", "1.5", "12.5", "2")}},
      {"continuous", joint("base", "arm", JointKind::CONTINUOUS, {}, Vec3::UnitZ()), "",
       {bounded("-1e+16", "1e+16", "12.5", "2")}},
      {"a loop the URDF lacks", joint("base", "arm", JointKind::REVOLUTE, {}, Vec3::UnitZ()), "_loop",
       {"<limit><lower>-3.14159</lower><upper>3.14159</upper></limit>"}},
      {"a planar chain, joint by joint", joint("table", "puck", JointKind::PLANAR, {}, Vec3::UnitZ()), "",
       {bounded("-0.1", "0.1", "40", "0.5"), "<limit><lower>-0.1</lower><upper>0.1</upper></limit>",
        bounded("-3.14159", "3.14159", "3", "1.5")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = emitted(c.joint, {{"arm", Vec3::Zero()}, {"puck", Vec3::Zero()}}, c.suffix, rates);
    std::vector<std::string> limits;
    for (std::size_t at = text.find("<limit>"); at != std::string::npos; at = text.find("<limit>", at + 1)) {
      limits.push_back(text.substr(at, text.find("</limit>", at) + 8 - at));
    }
    EXPECT_EQ(limits, c.limits) << text;
  }
}

}  // namespace
}  // namespace vantorel::exporters::sdf_detail
