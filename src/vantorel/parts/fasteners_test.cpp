/*
 * Checks the verdicts of the part-name predicates against tables of names and expected answers.
 * Most tests hand one predicate and its table to a shared helper, which goes on after a failing
 * row and reports it by name. The test for robots named after hardware first turns the robot's
 * name into own words, then passes those to the fastener predicate and to the function that cuts
 * them out. The residue test compares token lists, which explain the servo case verdicts. Many
 * rows are near misses of a matching name, so a change to the vocabulary shows up as a flipped
 * row.
 */
#include "vantorel/parts/fasteners.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel::parts {
namespace {

// The string keeps bytes that are not valid UTF-8, so a row can hold a name such as "screw\xFF".
struct NameCase {
  std::string name;
  bool expected;
};

// Takes a plain function pointer, so only predicates with a single name parameter fit;
// is_fastener_name_for needs the own words too and has its own loop. EXPECT_EQ, unlike ASSERT_EQ,
// lets the remaining rows run after a mismatch.
void expect_table(bool (*predicate)(std::string_view), const std::vector<NameCase>& cases) {
  for (const auto& c : cases) {
    // All rows fail on the same source line, so the trace is what tells them apart.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(predicate(c.name), c.expected);
  }
}

TEST(HardwareNames, EmptyNameMatchesNothing) {
  // The braced list compiles only while its predicates share one signature.
  for (auto* predicate : {is_fastener_name, is_bearing_name, is_hardware_name, is_sensor_name,
                          is_body_accessory_name, is_mount_name, is_servo_part, is_servo_case_name}) {
    EXPECT_FALSE(predicate(""));
  }
  // An empty residue alone does not make a servo case: the empty name has one too, yet
  // is_servo_case_name rejects it above for want of a servo word.
  EXPECT_TRUE(identity_residue("").empty());
}

TEST(HardwareNames, Fasteners) {
  // Plurals are settled word by word: "Screws" matches but "Nuts" and "Pins" do not. A bare "M3"
  // is no fastener, while a length ("M3x8") or a head word ("M6_Head") makes it one. Standard
  // numbers must match whole, so "DIN912" passes and "DIN 9120" fails. The literal "M3\xC3\x97"
  // "8" is split because a hex escape would otherwise swallow the digit 8.
  expect_table(is_fastener_name, {
      {"SCREW", true}, {"Screw", true}, {"screw", true}, {"Leadscrew", true}, {"Screws", true},
      {"HexBolt", true}, {"pin_1", true}, {"T-nut", true}, {"Nut_M3", true}, {"nut", true},
      {"Spindle", false}, {"Pinion", false}, {"Walnut", false}, {"walnut", false}, {"Tnut", false},
      {"Nuts", false}, {"Pins", false}, {"Studs", false}, {"stud_4", true},
      {"PHMS 4-40", true}, {"SHCS_M3", true}, {"countersunk", true}, {"CSK-2", true}, {"cskx", false},
      {"Stand Off", true}, {"threaded_rod", true}, {"thread rod", false}, {"ThreadedRod", true},
      {"hex_cap", true}, {"Socket Head", true},
      // metric sizes
      {"M3x8", true}, {"m3x10", true}, {"M3\xC3\x97" "8", true}, {"M3 x 8", true}, {"M2.5", true},
      {"M10x1.25", true}, {"M3", false}, {"M6 Shaft", false}, {"M6_Head", true}, {"M3 Hex", true},
      {"M6 Box", true}, {"AM3x8", false}, {"M3\xC3\x97", false},
      // standards
      {"DIN912 M4", true}, {"ISO4762", true}, {"EN ISO 7089", true}, {"BS4183", true}, {"B18.3.1M", true},
      {"DIN 9120", false}, {"x_B18.2", false}, {"ISO 7094", true}, {"ISO 7095", false}, {"din_7991", true},
      {"iso14580", true}, {"ISO 47620", false},
      // bytes that are not UTF-8 never make a predicate throw
      {"screw\xFF", true}, {"\xC3", false},
  });
}

// A robot's own name says whose a part is: what is left of the name without
// those words decides.
TEST(HardwareNames, FastenersOfARobotNamedAfterHardware) {
  struct Case {
    std::string name, robot;
    bool expected;
  };
  // Own words are cut only as whole tokens: the robot "screw" leaves "screwbot_arm" untouched,
  // whereas "my_screwbot v2" reduces "screwbot_base" to "base". The robot "2024 42" has no own
  // words, since numbers are dropped, so nothing is cut. In the last row the cut joins "din" and
  // "912", but the whole name must read as a fastener as well, and it does not.
  const Case cases[] = {
      {"bolt_body", "bolt", false},
      {"bolt_hip_fe_left_side", "bolt", false},
      {"Bolt-Foot.001", "bolt", false},
      {"bolt", "Bolt", false},
      {"bolt_M3x10", "bolt", true},
      {"hex_bolt_2", "bolt", false},
      {"bolt_screw", "bolt", true},
      {"boltbody", "bolt", true},
      {"bolt_body", "", true},
      {"bolt_body", "2024 42", true},
      {"screwbot_arm", "screwbot", false},
      {"screwbot_base", "my_screwbot v2", false},
      {"screwbot_arm", "screw", true},
      {"screwbot_base_M3x8", "screwbot", true},
      {"shaft", "bolt", false},
      // cutting a word never makes a fastener of what was not one
      {"din_bot_912", "bot", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " in " + c.robot);
    EXPECT_EQ(is_fastener_name_for(c.name, own_name_words(c.robot)), c.expected);
  }
  // The four tokens are Screwbot, v2, 2024 and screwbot: the number is dropped and the repeat,
  // equal once lowered, is kept once.
  EXPECT_EQ(own_name_words("Screwbot_v2-2024.screwbot"), (OwnWords{"screwbot", "v2"}));
  const OwnWords bolt = own_name_words("bolt");
  // Separators after a cut word go with it and those before it stay, hence "leg_" from "leg_BOLT".
  // The bytes of a non-ASCII character are not separators and survive the cut.
  for (const auto& [name, rest] : std::vector<std::pair<std::string, std::string>>{
           {"bolt_body", "body"}, {"hex_bolt_2", "hex_2"}, {"Bolt-Foot.001", "Foot.001"}, {"leg_BOLT", "leg_"},
           {"boltbody", "boltbody"}, {"bolt\xC3\x97" "2", "\xC3\x97" "2"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(without_own_words(name, bolt), rest);
  }
}

TEST(HardwareNames, Bearings) {
  // A designation can depend on its suffix: "3200" alone is rejected but "3200-2RS" is accepted,
  // while "6202" stands on its own. A letter run into the digits, as in "a6202", prevents the
  // match.
  expect_table(is_bearing_name, {
      {"Kugellager", true}, {"Bearing", true}, {"roulement", true}, {"Bush", true}, {"bushing", true},
      {"race_2", true}, {"Bushings", false}, {"Embrace", false}, {"circlip", true}, {"Snap Ring", true},
      {"6202-2RS", true}, {"6202RS1", true}, {"3200-2RS", true}, {"2RS", true}, {"ZZ", true},
      {"608 ZZ", true}, {"608ZZ", false}, {"3200", false}, {"6202", true}, {"a6202", false},
  });
}

TEST(HardwareNames, HardwareIsFastenerOrBearing) {
  expect_table(is_hardware_name, {
      {"M3x8", true}, {"6202-2RS", true}, {"Servo", false}, {"Camera", false}, {"Bracket", false},
  });
}

TEST(HardwareNames, Sensors) {
  // Verdicts of different predicates may overlap: "Camera_Mount" counts as a sensor here, and
  // "camera_mount" as a mount in the mount table.
  expect_table(is_sensor_name, {
      {"Camera_Mount", true}, {"gyroscope", true}, {"sensors", false}, {"IRsensor", true},
      {"Imu2", true}, {"D4550", true}, {"D455", true}, {"D45", false}, {"realsense_d435", true}, {"LD06", true},
      {"oak-d", true}, {"Oakd", true}, {"Zed2", true}, {"zedx", false}, {"Radar", true}, {"Lidar", true},
      // the laser scanners and satellite receivers of mobile bases
      {"front_laser_link", true}, {"laser", true}, {"Lasers", true}, {"LaserCutter", false}, {"hokuyo_link", true},
      {"sick_lms-100", true}, {"Sickle", false}, {"base_scan", true}, {"scanner_arm", false}, {"navsat_link", true},
  });
}

TEST(HardwareNames, BodyAccessories) {
  expect_table(is_body_accessory_name, {
      {"front_bumper_link", true}, {"Bumpers", true}, {"rear_fender_link", true}, {"logo", true},
      {"top_plate_link", true}, {"Mount Plate", true}, {"mounting_plate", true}, {"user_rail_link", true},
      {"front_mount", true}, {"Servo Mount", true}, {"Mountain", false}, {"amount", false},
      // a plate or a rail alone may move: a gripper's jaw, a gantry's carriage track
      {"jaw_plate", false}, {"plate", false}, {"Rail", false}, {"x_rail", false}, {"guardrail", false},
  });
}

TEST(HardwareNames, Mounts) {
  // "flange" and "tool_holder" stand for the pieces this predicate adds to the body accessories;
  // "paramount" shows that ending in "mount" is not enough.
  expect_table(is_mount_name, {
      {"camera_mount", true}, {"Servo Mount", true}, {"mounting_plate", true}, {"gripper_mount", true}, {"abad_bracket", false},
      {"flange", true}, {"tool_holder", true}, {"Mountain", false}, {"amount", false}, {"shoulder", false},
      {"paramount", false},
  });
}

TEST(HardwareNames, ServoParts) {
  // Wider than the case test below: "Servo Horn" and "AX-12A" are servo parts but not servo cases.
  expect_table(is_servo_part, {
      {"IMG_1234", true}, {"Gearmotor", true}, {"AX-12A", true}, {"LX-16A", true}, {"Servo Horn", true},
      {"Motor", true}, {"Motorcycle", false}, {"encoder", true}, {"encoders", false}, {"SG90", true},
      {"Bracket", false},
  });
}

TEST(HardwareNames, ServoCases) {
  // "Servo_Motor_1" loses two servo words and a number, nothing is left, and so it is a case.
  // "ServoMount" is one token of 10 characters that begins with a servo word, so it goes whole,
  // while "Servo Mount" keeps "Mount". "ServoHousing123" has 15 characters, over the limit of 12,
  // and therefore stays as residue.
  expect_table(is_servo_case_name, {
      {"Servo", true}, {"MG996R", true}, {"Servo_Motor_1", true}, {"Motor", true}, {"Motor_Encoder", true},
      {"DS3218", true}, {"Stepper NEMA17", true}, {"servo_body", true}, {"Servo_Case_v3", true},
      {"Servo (1)", true}, {"Servo MG996R copy 2", true}, {"ServoMount", true}, {"ServoArm", true},
      // an output word
      {"Servo Horn", false}, {"Servo Bracket", false}, {"Servo Arm", false}, {"Encoder Disc", false},
      {"Gearmotor", false},
      // another identity left over
      {"Long U-Type Servo Mount", false}, {"Servo Mount", false}, {"Micro Servo", false},
      {"Dynamixel_XM430", false}, {"AX-12A", false}, {"LX-16A", false}, {"ServoHousing123", false},
      // no servo word
      {"Housing", false},
  });
}

TEST(HardwareNames, IdentityResidue) {
  using V = std::vector<std::string>;
  EXPECT_EQ(identity_residue("Long U-Type Servo Mount"), (V{"Long", "U", "Type", "Mount"}));
  EXPECT_EQ(identity_residue("Servo Horn"), (V{"Horn"}));
  EXPECT_EQ(identity_residue("Servo_Motor_1"), V{});
  EXPECT_EQ(identity_residue("ServoHousing123"), (V{"ServoHousing123"}));
  EXPECT_EQ(identity_residue("AX-12A"), (V{"AX", "12A"}));
  // The two bytes of the non-ASCII letter end one token and start the next, so one word yields
  // "Gel" and "nk".
  EXPECT_EQ(identity_residue("Servo Gel\xC3\xA4nk"), (V{"Gel", "nk"}));
}

}  // namespace
}  // namespace vantorel::parts
