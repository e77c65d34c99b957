/*
 * Checks the motion library at three levels: one track sampled at a phase, a whole motion spread
 * over named joints, and the JSON text with its way back. The first two compare against angles
 * worked out by hand, partly from the library's own tracks, so editing a motion can change
 * expectations here. The last compares with a golden file and then parses the text into Motion
 * objects again. The helpers throw on an unknown name, which gtest reports as a failure of the
 * running test.
 */
#include "vantorel/export/humanoid/motion.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "test_support/test_support.h"
#include "vantorel/export/humanoid/urdf.h"
#include "vantorel/util/files.h"

namespace vantorel::exporters {
namespace {

// The reference points into the static library, so it outlives the call.
const Motion& motion(const std::string& name) {
  for (const auto& [n, m] : MOTIONS()) {
    if (n == name) return m;
  }
  throw std::out_of_range(name);
}

double angle_of(const JointAngles& angles, const std::string& joint) {
  for (const auto& [name, value] : angles) {
    if (name == joint) return value;
  }
  throw std::out_of_range(joint);
}

TEST(HumanoidMotion, SampleTrackInterpolatesWithoutWrapping) {
  using Keys = std::vector<std::pair<double, double>>;
  // Index 0 is the hip_pitch track; reordering squat's tracks would feed other keys to the cases
  // below.
  const Keys squat_hip = motion("squat").tracks.at(0).keys;
  const struct {
    const char* what;
    Keys keys;
    double phase;
    double expected;
  } cases[] = {
      {"squat hip at 0.25", squat_hip, 0.25, 0.45},
      {"squat hip at 0.75", squat_hip, 0.75, 0.45},
      {"squat hip at -0.25 (wraps to 0.75)", squat_hip, -0.25, 0.45},
      {"squat hip at 1.25", squat_hip, 1.25, 0.45},
      {"phase 1.0 is phase 0.0", {{0.0, 0.0}, {0.5, 0.9}, {1.0, 0.0}}, 1.0, 0.0},
      {"one key holds everywhere", {{0.5, 2.0}}, 0.9, 2.0},
      {"before the first key", {{0.2, 1.0}, {0.8, 3.0}}, 0.1, 1.0},
      {"after the last key: no wrap", {{0.2, 1.0}, {0.8, 3.0}}, 0.9, 3.0},
      {"keys out of order sorted", {{0.6, 3.0}, {0.2, 1.0}}, 0.4, 2.0},
      {"a repeated phase: the earlier key at it", {{0.0, 0.0}, {0.5, 1.0}, {0.5, 2.0}, {1.0, 2.0}}, 0.5, 1.0},
      {"a repeated phase: the later key after it", {{0.0, 0.0}, {0.5, 1.0}, {0.5, 2.0}, {1.0, 4.0}}, 0.75, 3.0},
  };
  // Worked cases: squat hip at 0.75 lies halfway from 0.9 down to 0.0, so 0.45. Keys 0.2 and 0.6
  // at phase 0.4 give t = 0.5 and 2.0. With the repeated 0.5, phase 0.75 runs from 2.0 to 4.0 and
  // gives 3.0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(sample_track(c.keys, c.phase), c.expected);
  }
  EXPECT_THROW(sample_track({}, 0.5), std::out_of_range);
}

TEST(HumanoidMotion, JointAnglesFollowSidesPhasesAndOrder) {
  const std::vector<std::string> names = {"j_left_hip_pitch",      "j_right_hip_pitch",     "j_left_shoulder_roll",
                                          "j_right_shoulder_roll", "j_left_shoulder_pitch", "j_right_shoulder_pitch",
                                          "j_left_elbow",          "j_right_elbow",         "j_torso"};
  // The names cover left, right and, with j_torso, a joint on neither side.
  const JointBases bases = joint_bases_of(names);

  const JointAngles march = joint_angles(motion("march"), bases, 0.25);
  EXPECT_DOUBLE_EQ(angle_of(march, "j_left_hip_pitch"), 0.7);
  EXPECT_DOUBLE_EQ(angle_of(march, "j_right_hip_pitch"), 0.0);  // sampled at 0.75
  // Halfway up the first segment, which ends at 0.25: half of 0.7.
  EXPECT_DOUBLE_EQ(angle_of(joint_angles(motion("march"), bases, 0.125), "j_left_hip_pitch"), 0.35);

  const JointAngles wave = joint_angles(motion("wave"), bases, 0.25);
  // Must hold before the loop below indexes wave by names' positions.
  ASSERT_EQ(wave.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(wave[i].first, names[i]);  // the mapping's order
  EXPECT_DOUBLE_EQ(angle_of(wave, "j_right_shoulder_roll"), -1.4);
  EXPECT_DOUBLE_EQ(angle_of(wave, "j_left_shoulder_roll"), -0.15);
  EXPECT_DOUBLE_EQ(angle_of(wave, "j_right_shoulder_pitch"), -0.3);
  // wave keys shoulder_pitch on the right only, so the left keeps the initial 0.0.
  EXPECT_DOUBLE_EQ(angle_of(wave, "j_left_shoulder_pitch"), 0.0);
  EXPECT_NEAR(angle_of(wave, "j_right_elbow"), 0.95, 1e-12);
  EXPECT_DOUBLE_EQ(angle_of(wave, "j_left_elbow"), 0.0);
  EXPECT_DOUBLE_EQ(angle_of(wave, "j_torso"), 0.0);

  // Mirror negates the right side only, each side at its own phase; a
  // centre joint is never shifted or mirrored; a later track wins.
  const Motion mirrored{.period = 1.0,
                        .tracks = {{.base = "torso", .keys = {{0.0, 9.0}}},
                                   {.base = "hip_pitch", .right_phase = 0.5, .mirror = true,
                                    .keys = {{0.0, 0.0}, {1.0, 1.0}}},
                                   {.base = "torso", .right_phase = 0.5, .mirror = true,
                                    .keys = {{0.0, 0.0}, {1.0, 1.0}}}}};
  // At phase 0.25 the left hip reads 0.25; the right reads 0.25 + 0.5 = 0.75 and is negated. The
  // torso's first track gives 9.0, which the last one replaces with a plain 0.25 despite its
  // offset and mirror.
  const JointAngles m = joint_angles(mirrored, bases, 0.25);
  EXPECT_DOUBLE_EQ(angle_of(m, "j_left_hip_pitch"), 0.25);
  EXPECT_DOUBLE_EQ(angle_of(m, "j_right_hip_pitch"), -0.75);
  EXPECT_DOUBLE_EQ(angle_of(m, "j_torso"), 0.25);
  for (const auto& [joint, angle] : joint_angles(Motion{}, bases, 0.3)) EXPECT_EQ(angle, 0.0) << joint;
  EXPECT_TRUE(joint_angles(motion("wave"), {}, 0.3).empty());
  // An empty key list fails when a joint of its base samples it.
  const Motion empty_keys{.tracks = {{.base = "torso", .keys = {}}}};
  // The throw depends on j_torso being in bases: a track that matches no joint is not sampled.
  EXPECT_THROW(joint_angles(empty_keys, bases, 0.1), std::out_of_range);
}

TEST(HumanoidMotion, LibraryJsonIsTheGoldenText) {
  EXPECT_EQ(known_motions(), (std::vector<std::string>{"arms_up_down", "wave", "squat", "march", "walk"}));
  const std::string golden =
      util::read_text_file(test_support::source_dir() / "src/vantorel/export/testdata/humanoid_motions.json");
  // Compares the whole text at the default indent of 2, so a change to a motion, the member order
  // or the number format needs a new golden file.
  EXPECT_EQ(motions_json(), golden);
  // Read back, the library is itself.
  const Json read = Json::parse(motions_json(4));
  EXPECT_EQ(read.at("default"), "wave");
  for (const auto& [name, m] : MOTIONS()) {
    SCOPED_TRACE(name);
    // Motion's defaulted equality compares doubles exactly and tells an unset optional from a set
    // one, so a value rounded in writing would show here.
    EXPECT_EQ(read.at("motions").at(name).get<Motion>(), m);
  }
}

}  // namespace
}  // namespace vantorel::exporters
