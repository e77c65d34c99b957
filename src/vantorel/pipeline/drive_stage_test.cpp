// The build's drive stage inside `convert`: detected wheel pairs become
// "<robot>_diff_drive.yaml" beside the URDF, its base frame the URDF's root.

#include <gtest/gtest.h>

#include <algorithm>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "test_support/yaml_check.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/util/files.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;

// Loading, joint derivation and the finish as fakes; the drive stage real.
Stages stages_with_urdf(const std::string& urdf_text, std::vector<DrivePair> pairs) {
  // Stages not replaced below, the writing of the drive file among them, stay the defaults.
  Stages s = default_stages();
  // The path is ignored, so the input file's content does not matter to loading. The single part
  // is the chassis: the wheels exist only in the pairs and in the URDF text.
  s.load_assembly = [](const fs::path&, bool, std::vector<Json>*, std::vector<std::string>*) {
    models::AssemblyPart part;
    part.mesh.name = "chassis";
    const auto box = test_support::box_mesh();
    part.mesh.vertices = box.vertices;
    part.mesh.faces = box.faces;
    return Parts{part};
  };
  // The pairs are captured by value because the returned Stages runs this after the function's
  // parameters are gone. No joints are returned, so whether a wheel turns can be read only from
  // the URDF text.
  s.prepare_parts_and_joints = [pairs](const fs::path&, Parts parts, const PipelineOptions&, JointStageOutputs& out) {
    out.drive_pairs = pairs;
    return std::make_pair(std::move(parts), Joints{});
  };
  // Writes the caller's text unchanged, which lets each case choose the joint types the drive
  // stage finds. The counts of one link and no joints are fixed and do not follow that text.
  s.finalize = [urdf_text](const std::string& name, Parts&, Joints&, const fs::path& out_dir, const PipelineOptions&,
                           const Joints&, const std::vector<models::PortFrame>&, const InputRecord&) {
    const fs::path urdf = out_dir / (name + ".urdf");
    util::write_text_file(urdf, urdf_text);
    return models::ConversionResult{name, urdf, out_dir / "meshes", 1, 0};
  };
  return s;
}

PipelineOptions bare_options() {
  PipelineOptions options;
  // Fixes the output names, so the test can look for rover_diff_drive.yaml whatever the input is
  // called.
  options.robot_name = "rover";
  options.normalize = false;
  options.auto_material_density = false;
  options.write_original = false;
  options.orient_up = false;
  options.ground = false;
  options.log_dataset = false;
  options.collect_uploads = false;
  options.write_review = false;
  return options;
}

TEST(DriveStage, ConvertWritesTheFileForDetectedPairs) {
  test_support::TempDir tmp;
  const fs::path input = tmp.write("rover.stl", "solid x\nendsolid x\n");
  // wheel_l is listed before chassis on purpose for the base frame check: the root is the link
  // that is no joint's child, not the first one. wheel_r has no joint here, and the pair is still
  // expected to be written.
  const std::string urdf = R"(<robot name="rover">
  <link name="wheel_l"/>
  <link name="chassis"/>
  <joint name="j_wheel_l" type="continuous"><parent link="chassis"/><child link="wheel_l"/></joint>
</robot>
)";
  const auto result =
      convert(input, tmp.path() / "out", bare_options(), stages_with_urdf(urdf, {{"wheel_l", "wheel_r", 0.5, 0.1}}));
  ASSERT_EQ(result.drive_pairs.size(), 1u);
  const fs::path file = tmp.path() / "out" / "rover_diff_drive.yaml";
  ASSERT_TRUE(fs::is_regular_file(file));
  const YAML::Node p = test_support::load_yaml_file(file)["diff_drive_controller"]["ros__parameters"];
  EXPECT_EQ(p["base_frame_id"].as<std::string>(), "chassis");
  // The pair names the child link wheel_l, while the file must name the joint that turns it,
  // j_wheel_l.
  EXPECT_EQ(p["left_wheel_names"][0].as<std::string>(), "j_wheel_l");

  // No pair, no file.
  const auto none = convert(input, tmp.path() / "none", bare_options(), stages_with_urdf(urdf, {}));
  EXPECT_TRUE(none.drive_pairs.empty());
  // Each conversion gets its own output folder, so a file left by an earlier case cannot upset
  // this check.
  EXPECT_FALSE(fs::exists(tmp.path() / "none" / "rover_diff_drive.yaml"));

  // A wheel the written URDF holds fixed (the finish welded it) drives
  // nothing: no file names it, and the result says why there is none.
  std::string welded = urdf;
  // The 10 is the length of "continuous"; find returns the first match, which is the only joint in
  // this text.
  welded.replace(welded.find("continuous"), 10, "fixed");
  const auto held =
      convert(input, tmp.path() / "held", bare_options(), stages_with_urdf(welded, {{"wheel_l", "wheel_r", 0.5, 0.1}}));
  EXPECT_TRUE(held.drive_pairs.empty());
  EXPECT_FALSE(fs::exists(tmp.path() / "held" / "rover_diff_drive.yaml"));
  // Of two pairs, the one with a held wheel is left out, and said.
  std::string front = welded;
  // The 8 is the length of the closing tag, which the inserted text puts back at its end. The new
  // wheels stand at y 0.2 and -0.2, so 0.4 apart, as their pair below gives it. wheel_l stays
  // fixed from the welded text.
  front.replace(front.find("</robot>"), 8,
                R"(<link name="front_l"/><link name="front_r"/>
  <joint name="j_front_l" type="continuous"><parent link="chassis"/><child link="front_l"/><origin xyz="0.3 0.2 0"/></joint>
  <joint name="j_front_r" type="continuous"><parent link="chassis"/><child link="front_r"/><origin xyz="0.3 -0.2 0"/></joint>
</robot>)");
  const auto some = convert(input, tmp.path() / "some", bare_options(),
                            stages_with_urdf(front, {{"wheel_l", "wheel_r", 0.5, 0.1}, {"front_l", "front_r", 0.4, 0.1}}));
  ASSERT_EQ(some.drive_pairs.size(), 1u);
  // The kept pair was second in the input, so index 0 shows that the held pair was removed from
  // the result rather than left in place.
  EXPECT_EQ(some.drive_pairs[0]["left"], "front_l");
  // The whole line is compared, so a change of its wording or of its tag must be made here too. It
  // is only [INFO] because a pair remains to drive; with none left, the result carries the
  // [WARNING] checked last.
  EXPECT_NE(std::find(some.validation_warnings.begin(), some.validation_warnings.end(),
                      "[INFO] diff-drive configuration: 1 wheel pair(s) left out, the written URDF holding a wheel of "
                      "each still (wheel_l and wheel_r)"),
            some.validation_warnings.end());
  const auto& notes = held.validation_warnings;
  EXPECT_NE(std::find(notes.begin(), notes.end(),
                      "[WARNING] no diff-drive configuration written: the written URDF holds a wheel of every pair "
                      "detected still"),
            notes.end());
}

}  // namespace
}  // namespace vantorel::pipeline
