// The second opinion's pictures on real input: the bundled arm, the CAD
// kernel's linkrods sample and three public robots posed side by side as one
// assembly, each derived (the opinion off) and rendered into the two views
// and the contact sheet. Prints sizes and times; every picture must decode
// as an 8-bit RGB PNG within its bound.

#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>

#include "test_support/png_check.h"
#include "test_support/robot_scene.h"
#include "test_support/test_support.h"
#include "test_support/true_joints.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/pipeline/derive.h"
#include "vantorel/vlm/prompt.h"
#include "vantorel/vlm/render.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;

// Times the two rendering calls and the candidate selection between them as one span, then decodes
// every picture outside that span. A failed ASSERT returns from this helper only, so the calling
// test goes on to its next statement or input.
void render_and_check(const std::string& name, const Parts& parts, const Joints& joints) {
  const auto start = std::chrono::steady_clock::now();
  const auto views = vlm::render_assembly_views(parts, joints, 2);
  const auto cands = vlm::candidate_joints(joints);
  const auto sheet = vlm::render_candidate_sheet(parts, joints, cands);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(views.size(), 2u) << name;
  // A sheet must exist exactly when there is a candidate joint: with none, the renderer has to
  // return nullopt, not a blank picture.
  ASSERT_EQ(sheet.has_value(), !cands.empty()) << name;
  std::string sizes;
  for (const auto& png : views) {
    const auto decoded = test_support::decode_png(png);
    EXPECT_EQ(decoded.bit_depth, 8);
    // In PNG, colour type 2 is truecolour without alpha, so a picture with an alpha channel (type
    // 6) or a palette (type 3) fails here.
    EXPECT_EQ(decoded.colour_type, 2);
    EXPECT_LE(std::max(decoded.width, decoded.height), vlm::kOutPx);
    sizes += std::to_string(decoded.width) + "x" + std::to_string(decoded.height) + " " +
             std::to_string(png.size() / 1024) + " KiB; ";
  }
  if (sheet) {
    const auto decoded = test_support::decode_png(*sheet);
    EXPECT_EQ(decoded.colour_type, 2);
    EXPECT_LE(std::max(decoded.width, decoded.height), vlm::kOutPx + 200);
    sizes += "sheet " + std::to_string(decoded.width) + "x" + std::to_string(decoded.height) + " " +
             std::to_string(sheet->size() / 1024) + " KiB";
  }
  std::printf("   %s: %zu parts, %zu joints, %zu candidates; views %s; %.0f ms\n", name.c_str(), parts.size(),
              joints.size(), cands.size(), sizes.c_str(), ms);
}

TEST(VlmRenderRealInput, StepSamplesDerivedAndRendered) {
  PipelineOptions options;
  options.vlm_assist = false;
  std::vector<fs::path> inputs{test_support::source_dir() / "examples/arm/arm.step"};
  // This sample is present only where the CAD kernel's data files are installed; elsewhere the
  // test runs on the bundled arm alone.
  if (fs::exists("/usr/share/opencascade/data/step/linkrods.step")) {
    inputs.emplace_back("/usr/share/opencascade/data/step/linkrods.step");
  }
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.string());
    test_support::TempDir tmp;
    // The joint stage looks in output_dir for a stored calibration, so a fresh directory for each
    // input keeps one left by another run from changing the derived joints.
    auto [parts, joints] =
        prepare_parts_and_joints(input, ingest::load_assembly(input), options, {.output_dir = tmp.path()});
    render_and_check(input.filename().string(), parts, joints);
  }
}

TEST(VlmRenderRealInput, ThreeRobotsPosedAsOneAssembly) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const fs::path robots = shared / "robots";
  Parts parts;
  Joints joints;
  int placed = 0;
  const auto urdfs = test_support::find_robot_urdfs(robots);
  for (const char* folder : {"panda_description", "ur_description", "kinova_description"}) {
    // The slashes on both sides make the folder match as a whole path component, and the first
    // URDF under it is taken.
    const auto urdf = std::find_if(urdfs.begin(), urdfs.end(), [&](const fs::path& p) {
      return p.string().find(std::string("/") + folder + "/") != std::string::npos;
    });
    // A robot that is not found takes no slot, so the next one moves up beside the last; the count
    // after the loop then fails the test.
    if (urdf == urdfs.end()) continue;
    const auto scene = test_support::build_robot_scene(*urdf, robots);
    // Side by side along x, one metre apart, names kept apart by a prefix.
    const Eigen::RowVector3d shift(1.0 * placed, 0.0, 0.0);
    // Keeps the text before the first underscore: "panda_description" gives "panda/", so a link
    // named "base" would become "panda/base".
    const std::string prefix = std::string(folder).substr(0, std::string(folder).find('_')) + "/";
    for (const auto& [link, mesh] : scene.links) {
      models::AssemblyPart p;
      p.mesh.name = prefix + link;
      p.mesh.vertices = mesh.vertices.rowwise() + shift;
      p.mesh.faces = mesh.faces;
      parts.push_back(std::move(p));
    }
    // Each joint is a copy, changed to fit the shared assembly: both link names get the prefix of
    // the parts above, or the joint would name parts that do not exist.
    for (auto j : test_support::true_joint_predictions(scene)) {
      j.parent = prefix + j.parent;
      j.child = prefix + j.child;
      // The origin moves by the same shift as the meshes; the axis is a direction, which a pure
      // translation leaves as it is.
      j.origin_xyz += shift.transpose();
      joints.push_back(std::move(j));
    }
    ++placed;
  }
  ASSERT_EQ(placed, 3);
  render_and_check("panda + ur + kinova", parts, joints);
}

}  // namespace
}  // namespace vantorel::pipeline
