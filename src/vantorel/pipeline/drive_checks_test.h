#pragma once
// What a converted wheeled base must show, for the tests of wheeled bases:
// its drive wheels turn about one axis in the base frame (REP 103's +y, so
// a positive speed rolls it forward), its drive file names each side's
// wheels as they stand in that frame, `--verify` drove it, and the same URDF
// with one drive wheel's axis turned round does not drive.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/urdf_fk.h"
#include "vantorel/models.h"
#include "vantorel/util/files.h"
#include "vantorel/validate/base_drive.h"
#include "vantorel/xml/element_tree.h"
#include "vantorel/xml/writer.h"

namespace vantorel::pipeline::testing {

// The URDF text with the axis of the joint into `child` turned round.
inline std::string with_axis_flipped(const std::string& urdf, const std::string& child) {
  xml::Element robot = xml::parse(urdf);
  for (auto& joint : robot.children) {
    const xml::Element* c = joint.tag == "joint" ? joint.find("child") : nullptr;
    if (c == nullptr || *c->get("link") != child) continue;
    for (auto& axis : joint.children) {
      if (axis.tag != "axis") continue;
      for (auto& [name, value] : axis.attributes) {
        if (name != "xyz") continue;
        std::istringstream in(value);
        double x = 0, y = 0, z = 0;
        in >> x >> y >> z;
        value = std::to_string(-x) + " " + std::to_string(-y) + " " + std::to_string(-z);
      }
    }
  }
  return xml::to_string(robot);
}

// The figures of a drive, for the test's log: the measure of each base.
inline void print_drive(const std::string& robot, const Json& drive) {
  std::printf("   %s drive: forward %.3f m of %.3f m rolled, yaw %.1f deg; left turn %.1f deg (%s)\n", robot.c_str(),
              drive.value("forward_m", 0.0), drive.value("rolled_m", 0.0), drive.value("forward_yaw_deg", 0.0),
              drive.value("turn_yaw_deg", 0.0), drive.value("ok", false) ? "ok" : "FAIL");
}

// `wheels`: the drive wheels' links; `left`, when given, those of them that
// stand on the left (the others on the right), else whichever stand at y > 0
// in the base frame.
inline void expect_base_drives(const models::ConversionResult& result, const std::filesystem::path& out_dir,
                               const std::vector<std::string>& wheels,
                               const std::optional<std::vector<std::string>>& expected_left = std::nullopt) {
  namespace fs = std::filesystem;
  const std::string urdf = result.urdf_path.string();
  const auto poses = test_support::urdf_link_world_poses(urdf);
  const auto axes = test_support::urdf_joint_axes_in_root(urdf);
  std::vector<std::string> left, right;
  for (const std::string& wheel : wheels) {
    SCOPED_TRACE(wheel);
    ASSERT_TRUE(axes.count(wheel)) << "no joint turns " << wheel;
    EXPECT_GT(axes.at(wheel).y(), 0.99) << axes.at(wheel).transpose();
    (poses.at(wheel).translation().y() > 0.0 ? left : right).push_back("j_" + wheel);
  }
  if (expected_left) {
    std::vector<std::string> named;
    for (const std::string& wheel : *expected_left) named.push_back("j_" + wheel);
    std::sort(named.begin(), named.end());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, named);
  }
  const fs::path drive_file = out_dir / (result.robot_name + "_diff_drive.yaml");
  const auto command = validate::read_drive_command(drive_file);
  ASSERT_TRUE(command) << drive_file;
  auto listed_left = command->left, listed_right = command->right;
  for (auto* list : {&left, &right, &listed_left, &listed_right}) std::sort(list->begin(), list->end());
  EXPECT_EQ(listed_left, left);
  EXPECT_EQ(listed_right, right);
  ASSERT_FALSE(right.empty());
  const std::string turned_round = right.back().substr(2);

  ASSERT_TRUE(result.roundtrip && result.roundtrip->contains("drive"));
  const Json& drive = result.roundtrip->at("drive");
  print_drive(result.robot_name, drive);
  EXPECT_TRUE(drive.at("ok").get<bool>()) << drive.dump(1);
  EXPECT_TRUE(drive.at("available").get<bool>()) << drive.dump(1);

  // The same base with one drive wheel turned round fights itself.
  const fs::path flipped = result.urdf_path.parent_path() / (result.robot_name + ".flipped.urdf");
  util::write_text_file(flipped, with_axis_flipped(util::read_text_file(result.urdf_path), turned_round));
  const validate::BaseDriveReport fights = validate::check_base_drive(flipped, *command);
  print_drive(result.robot_name + " (" + turned_round + " flipped)", validate::to_json(fights));
  EXPECT_TRUE(fights.available);
  EXPECT_FALSE(fights.ok());
}

}  // namespace vantorel::pipeline::testing
