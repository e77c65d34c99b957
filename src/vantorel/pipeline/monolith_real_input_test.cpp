// Monolith segmentation on real robots: each robot of the shared data at
// rest, its links fused into one shell (voxelised into one grid, closed by
// marching cubes), split without a model, proposed cut planes and converted
// by the automatic door (its URDF read by urdfdom); each link fused alone
// must stay whole, and every body the split returns should lie within one
// link. Also all links as one STL through the loader. The test runs two
// robots on which both hold; the figures of all ten (and where they do not):
//   build/src/vantorel_tests --gtest_also_run_disabled_tests
//     --gtest_filter='MonolithRealInput.DISABLED_EveryPublicRobot'

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>

#include "test_support/fused_robot.h"
#include "test_support/robot_scene.h"
#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/ingest/segment/cut_proposals.h"
#include "vantorel/ingest/segment/segment.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/pipeline/segmentation_doors.h"
#include "vantorel/util/files.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
namespace segment = ingest::segment;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Figures {
  std::string robot;
  int links = 0;
  mesh::Index pieces = 0;       // pieces of the remesh
  int links_in_shell = 0;       // links the largest piece touches
  mesh::Index shell_faces = 0;
  std::size_t bodies = 0;       // the model-free split's bodies (0: kept whole)
  std::size_t pure_bodies = 0;  // of them, at least 90 % one link
  double min_purity = 1.0;
  double split_s = 0.0;
  int links_split = 0;  // links that, fused alone, the split cut
  std::size_t cuts = 0;
  std::size_t cuts_near_joint = 0;  // proposals within 5 % of the span of a true joint origin
  double baseline_near_joint = 0.0;  // the same share for evenly spread planes on the same axis
  int auto_links = 0;
  std::size_t auto_planes = 0;
  bool urdf_ok = false;
  std::size_t loader_parts = 0;  // all links as one STL through the loader
  double loader_min_purity = 1.0;
};

// Share of planes across `axis` at `offsets` lying within `reach` of a true
// joint origin's offset.
double share_near(const std::vector<double>& offsets, const std::vector<benchmark::TrueJoint>& joints,
                  const mesh::Vec3& axis, double reach) {
  if (offsets.empty()) return 0.0;
  std::size_t near = 0;
  for (double t : offsets) {
    for (const auto& j : joints) {
      if (std::abs(j.origin_world.dot(axis) - t) <= reach) {
        ++near;
        break;
      }
    }
  }
  return static_cast<double>(near) / static_cast<double>(offsets.size());
}

Figures evaluate(const fs::path& urdf, const fs::path& robots, const fs::path& tmp, bool each_link) {
  Figures f;
  const auto scene = test_support::build_robot_scene(urdf, robots);
  f.robot = urdf.stem().string();
  f.links = static_cast<int>(scene.links.size());
  const test_support::FusedRobot fused = test_support::fuse_robot(scene);
  const test_support::LinkLabeller labeller(fused.links);
  const mesh::TriMesh& shell = fused.shell.mesh;
  f.pieces = fused.shell.pieces;
  f.shell_faces = shell.num_faces();
  f.links_in_shell = labeller.links_in(shell);

  const auto start = Clock::now();
  const segment::ShellSplit split = segment::segment_monolith_deterministic(shell);
  f.split_s = seconds_since(start);
  f.bodies = split.bodies.size();
  for (const auto& body : split.bodies) {
    const double purity = labeller.purity(body);
    f.min_purity = std::min(f.min_purity, purity);
    if (purity >= 0.9) ++f.pure_bodies;
  }

  if (each_link) {
    for (const auto& link : fused.links) {
      if (link.empty()) continue;
      const auto alone = test_support::largest_piece(test_support::voxel_remesh({link}, fused.pitch));
      if (segment::segment_monolith_deterministic(alone.mesh).bodies.size() >= 2) ++f.links_split;
    }
  }

  // Proposals against the true joints, beside planes spread evenly.
  const auto cuts = segment::propose_cuts(shell);
  f.cuts = cuts.size();
  if (!cuts.empty()) {
    const mesh::Vec3 axis = cuts.front().normal;
    const Eigen::VectorXd h = shell.vertices * axis;
    const double span = h.maxCoeff() - h.minCoeff();
    std::vector<double> at, spread;
    for (const auto& c : cuts) at.push_back(c.point.dot(axis));
    for (int k = 1; k <= 99; ++k) spread.push_back(h.minCoeff() + span * k / 100.0);
    f.cuts_near_joint = static_cast<std::size_t>(share_near(at, scene.joints, axis, 0.05 * span) * at.size() + 0.5);
    f.baseline_near_joint = share_near(spread, scene.joints, axis, 0.05 * span);
  }

  // The shell as an upload, through the automatic door.
  const fs::path upload = tmp / (f.robot + "_fused.stl");
  mesh::export_stl(shell, upload);
  PipelineOptions options;
  options.collision = false;
  options.write_zip = false;
  options.collect_uploads = false;
  options.log_dataset = false;
  const auto result = convert_monolith_auto(upload, tmp / (f.robot + "_out"), options);
  f.auto_links = result.num_links;
  f.auto_planes = result.cut_planes.size();
  f.urdf_ok = test_support::urdfdom_error(util::read_text_file(result.urdf_path)).empty();

  // Every link in one STL, unfused: the loader's own road.
  const fs::path all = tmp / (f.robot + "_links.stl");
  mesh::export_stl(mesh::concatenate(fused.links), all);
  const auto parts = ingest::load_assembly(all);
  f.loader_parts = parts.size();
  for (const auto& part : parts) f.loader_min_purity = std::min(f.loader_min_purity, labeller.purity(mesh::part_trimesh(part.mesh)));
  return f;
}

void print(const Figures& f) {
  std::printf(
      "%-22s links %2d | remesh pieces %3lld, shell %6lld faces over %2d links | split %zu bodies (%zu >= 90%% pure, "
      "min %.2f) %.2f s | links split alone %d | cuts %zu (%zu near a joint; spread planes %.2f) | auto: %d links, "
      "%zu planes, urdfdom %s | loader: %zu parts, min purity %.2f\n",
      f.robot.c_str(), f.links, static_cast<long long>(f.pieces), static_cast<long long>(f.shell_faces),
      f.links_in_shell, f.bodies, f.pure_bodies, f.min_purity, f.split_s, f.links_split, f.cuts, f.cuts_near_joint,
      f.baseline_near_joint, f.auto_links, f.auto_planes, f.urdf_ok ? "ok" : "FAILED", f.loader_parts,
      f.loader_min_purity);
  std::fflush(stdout);
}

// The first description of each robot folder.
std::vector<fs::path> one_per_robot(const fs::path& robots) {
  std::map<std::string, fs::path> first;
  for (const auto& urdf : test_support::find_robot_urdfs(robots)) {
    first.emplace(urdf.lexically_relative(robots).begin()->string(), urdf);
  }
  std::vector<fs::path> out;
  for (const auto& [robot, urdf] : first) out.push_back(urdf);
  return out;
}

TEST(MonolithRealInput, TwoRobotsStayWholeOrSplitCleanly) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  test_support::TempDir tmp;
  for (const char* urdf : {"double_pendulum_description/urdf/double_pendulum.urdf", "iris_description/robots/iris.urdf"}) {
    SCOPED_TRACE(urdf);
    const Figures f = evaluate(shared / "robots" / urdf, shared / "robots", tmp.path(), true);
    print(f);
    EXPECT_EQ(f.links_split, 0);
    EXPECT_EQ(f.pure_bodies, f.bodies);
    EXPECT_TRUE(f.urdf_ok);
    EXPECT_GE(f.loader_parts, 1u);
  }
}

TEST(MonolithRealInput, DISABLED_EveryPublicRobot) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  test_support::TempDir tmp;
  const auto start = Clock::now();
  Figures total;
  for (const auto& urdf : one_per_robot(shared / "robots")) {
    const Figures f = evaluate(urdf, shared / "robots", tmp.path(), true);
    print(f);
    total.links += f.links;
    total.links_split += f.links_split;
    total.bodies += f.bodies;
    total.pure_bodies += f.pure_bodies;
    total.min_purity = std::min(total.min_purity, f.min_purity);
    total.cuts += f.cuts;
    total.cuts_near_joint += f.cuts_near_joint;
  }
  std::printf("== %d links, %d split when fused alone; %zu bodies, %zu >= 90%% pure (min %.2f); %zu cuts, %zu near a "
              "joint; %.1f s\n",
              total.links, total.links_split, total.bodies, total.pure_bodies, total.min_purity, total.cuts,
              total.cuts_near_joint, seconds_since(start));
}

}  // namespace
}  // namespace vantorel::pipeline
