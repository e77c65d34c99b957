/*
 * Builds a four-wheel car as URDF text, runs synthesize_ackermann_steering on it and checks the
 * elements added and the joints changed. The first test compares exact XML, repeats the call, and
 * passes the result to a URDF parser and to MuJoCo before comparing link poses from before and
 * after. The second goes through different parents of the front wheels and checks only which names
 * were appended.
 */
#include "vantorel/ros2/adapt/steering.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support/test_support.h"
#include "test_support/urdf_fk.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/ros2/model/prepare.h"
#include "vantorel/util/files.h"
#include "vantorel/xml/writer.h"

namespace vantorel::ros2::adapt {
namespace {

// The synthesis reads just the two front link names; the rear names and the numbers only fill the
// struct.
const schema::AckermannAxles kAxles{"fl", "fr", "rl", "rr", 0.5, 0.4, 0.1};

// The collision origin's quarter turn about x lays the cylinder's axis along y, the axis the wheel
// joints turn about. The inertia agrees with that: for 1 kg and radius 0.1, half of m r^2 is
// 0.005, which stands at iyy.
std::string wheel_link(const std::string& name) {
  return "<link name=\"" + name +
         "\"><collision><origin rpy=\"1.5707963 0 0\"/><geometry><cylinder radius=\"0.1\" length=\"0.05\"/></geometry>"
         "</collision><inertial><mass value=\"1\"/><inertia ixx=\"0.003\" ixy=\"0\" ixz=\"0\" iyy=\"0.005\" iyz=\"0\" "
         "izz=\"0.003\"/></inertial></link>";
}

// A four-wheel base; `above` is put before the chassis (a footprint joint,
// say) and `front_parent` names the links the front wheels hang from.
std::string base(const std::string& above, const std::string& front_left_parent = "chassis",
                 const std::string& front_right_parent = "chassis", const std::string& hinges = "") {
  // `hinges` goes in after the chassis and has to define any link named as a front parent other
  // than "chassis", or that wheel hangs from a link that does not exist.
  std::string s = "<robot name=\"car\">" + above +
                  "<link name=\"chassis\"><collision><geometry><box size=\"0.7 0.4 0.1\"/></geometry></collision>"
                  "<inertial><mass value=\"5\"/><inertia ixx=\"0.1\" ixy=\"0\" ixz=\"0\" iyy=\"0.2\" iyz=\"0\" izz=\"0.2\"/>"
                  "</inertial></link>" + hinges;
  for (const char* w : {"fl", "fr", "rl", "rr"}) s += wheel_link(w);
  const auto wheel = [](const std::string& link, const std::string& parent, const std::string& origin) {
    return "<joint name=\"" + link + "_joint\" type=\"continuous\"><parent link=\"" + parent + "\"/><child link=\"" +
           link + "\"/>" + origin + "<axis xyz=\"0 1 0\"/></joint>";
  };
  // Only the front left origin has an rpy. It shows that a rotation is carried over, while the
  // front right shows what happens when the attribute is absent.
  s += wheel("fl", front_left_parent, R"(<origin xyz="0.25 0.2 -0.05" rpy="0 0 0.1"/>)");
  s += wheel("fr", front_right_parent, R"(<origin xyz="0.25 -0.2 -0.05"/>)");
  s += wheel("rl", "chassis", R"(<origin xyz="-0.25 0.2 -0.05"/>)");
  s += wheel("rr", "chassis", R"(<origin xyz="-0.25 -0.2 -0.05"/>)");
  return s + "</robot>";
}

TEST(SynthesizeAckermannSteering, KnucklesInFrontOfFreeWheels) {
  // The chassis is itself the child of a joint here, but a fixed one, so the front wheels must
  // still be treated as not steering.
  const std::string footprint =
      R"(<link name="base_footprint"/><joint name="foot" type="fixed"><parent link="base_footprint"/><child link="chassis"/><origin xyz="0 0 0.15"/></joint>)";
  xml::Element root = xml::parse(base(footprint));
  synthesize_ackermann_steering(root, kAxles);
  const auto& kids = root.children;
  ASSERT_GE(kids.size(), 4u);
  const std::size_t n = kids.size();
  // Two elements are appended per side, left before right, so the last four children are left
  // link, left joint, right link, right joint.
  EXPECT_EQ(xml::to_string(kids[n - 4]),
            R"(<link name="front_left_steering_knuckle"><inertial><origin xyz="0 0 0" rpy="0 0 0" /><mass value="0.1" />)"
            R"(<inertia ixx="4e-06" ixy="0" ixz="0" iyy="4e-06" iyz="0" izz="4e-06" /></inertial></link>)");
  EXPECT_EQ(xml::to_string(kids[n - 3]),
            R"(<joint name="front_left_steer_knuckle_joint" type="revolute"><parent link="chassis" />)"
            R"(<child link="front_left_steering_knuckle" /><origin xyz="0.25 0.2 -0.05" rpy="0 0 0.1" />)"
            R"(<axis xyz="0.0 0.0 1.0" /><limit lower="-0.6" upper="0.6" effort="10.0" velocity="1.0" /></joint>)");
  EXPECT_EQ(*kids[n - 2].get("name"), "front_right_steering_knuckle");
  EXPECT_EQ(*kids[n - 1].find("origin")->get("rpy"), "0 0 0");  // absent rpy becomes the default text
  const xml::Element& fr = *find_joint_by_child(root, "fr");
  // The source origin had xyz alone; resetting the pose writes both attributes.
  EXPECT_EQ(xml::to_string(*fr.find("origin")), R"(<origin xyz="0 0 0" rpy="0 0 0" />)");
  EXPECT_EQ(*fr.find("parent")->get("link"), "front_right_steering_knuckle");
  // Rear wheels keep hanging from the chassis.
  EXPECT_EQ(*find_joint_by_child(root, "rl")->find("parent")->get("link"), "chassis");

  // The second run must find both front wheels already hinged and leave the text identical,
  // character for character.
  const std::string once = xml::to_string(root);
  synthesize_ackermann_steering(root, kAxles);
  EXPECT_EQ(xml::to_string(root), once);

  // The consumers take it, and every link keeps its rest pose.
  test_support::TempDir dir;
  const auto in = dir.write("in.urdf", base(footprint));
  const auto out = dir.write("out.urdf", model::urdf_file_text(root));
  EXPECT_EQ(test_support::urdfdom_error(util::read_text_file(out)), "");
  EXPECT_EQ(test_support::mujoco_run_error(out), "");
  const auto before = test_support::urdf_link_world_poses(in.string());
  const auto after = test_support::urdf_link_world_poses(out.string());
  // The loop goes over the links of the input, so the knuckles, which exist only in the output,
  // are not compared. A link lost on the way makes at() throw. The yaw of 0.1 on the front left
  // wheel means a dropped rotation would show here, not just a dropped offset.
  for (const auto& [link, pose] : before) EXPECT_TRUE(pose.isApprox(after.at(link), 1e-9)) << link;
}

// Covers the reasons for skipping a side, and that one side being skipped does not stop the other.
TEST(SynthesizeAckermannSteering, WhichSidesAreTreated) {
  // The three snippets place a link between chassis and wheel and differ in joint type: revolute
  // and continuous count as steering, fixed does not.
  const std::string hinge_l =
      R"(<link name="kl"/><joint name="kl_j" type="revolute"><parent link="chassis"/><child link="kl"/></joint>)";
  const std::string hinge_r =
      R"(<link name="kr"/><joint name="kr_j" type="continuous"><parent link="chassis"/><child link="kr"/></joint>)";
  const std::string fixed_l =
      R"(<link name="kl"/><joint name="kl_j" type="fixed"><parent link="chassis"/><child link="kl"/></joint>)";
  struct Case {
    const char* what;
    std::string urdf;
    schema::AckermannAxles axles;
    std::vector<std::string> added;
  };
  schema::AckermannAxles no_left = kAxles;
  // No joint has "ghost" as its child, so the lookup for the left side returns null and that side
  // is skipped without an error.
  no_left.front_left = "ghost";
  // With the fixed link, the left wheel's old parent is "kl", so the new knuckle joint starts from
  // "kl" and not from the chassis; the names expected are the same as for the plain car.
  const Case cases[] = {
      {"plain chassis", base(""), kAxles, {"front_left_steering_knuckle", "front_left_steer_knuckle_joint",
                                            "front_right_steering_knuckle", "front_right_steer_knuckle_joint"}},
      {"revolute and continuous hinges", base("", "kl", "kr", hinge_l + hinge_r), kAxles, {}},
      {"left already steers", base("", "kl", "chassis", hinge_l), kAxles,
       {"front_right_steering_knuckle", "front_right_steer_knuckle_joint"}},
      {"a fixed link between does not steer", base("", "kl", "chassis", fixed_l), kAxles,
       {"front_left_steering_knuckle", "front_left_steer_knuckle_joint", "front_right_steering_knuckle",
        "front_right_steer_knuckle_joint"}},
      {"no joint holds the left wheel", base(""), no_left,
       {"front_right_steering_knuckle", "front_right_steer_knuckle_joint"}},
  };
  for (const Case& c : cases) {
    xml::Element root = xml::parse(c.urdf);
    // New elements go at the end of the root, so whatever lies past this count was added by the
    // call.
    const std::size_t before = root.children.size();
    synthesize_ackermann_steering(root, c.axles);
    std::vector<std::string> added;
    for (std::size_t i = before; i < root.children.size(); ++i) added.push_back(*root.children[i].get("name"));
    // Compares the whole list, so the order left before right and link before joint is checked
    // along with the names.
    EXPECT_EQ(added, c.added) << c.what;
  }
}

}  // namespace
}  // namespace vantorel::ros2::adapt
