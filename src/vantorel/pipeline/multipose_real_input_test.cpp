// The two-pose door on real robots: each description posed at q = 0 (pose
// A), with every rotary joint at +20 degrees and every slider at 30 % of its
// range (pose B, inside the limits) and further on (pose C: 40 degrees, 60 %),
// each pose saved as a GLB scene whose links correspond vertex by vertex,
// loaded, scaled and repaired as the door does, and measured; every true
// movable joint is held against the measurement in pose A's frame: kind,
// angle between the axis lines, distance of the hinge from the true line,
// travel; with three poses through solve_trajectory on the fitted link
// motions. A joint is left out of the aims only with its reason: the contact
// tree pairs its links otherwise, it travels under 1.5 degrees, or its parts
// lost their correspondence. The door's own output is read by urdfdom and
// compiled by MuJoCo. The test holds the aims on two robots; the table of
// every shared robot and the corpus arms, their links placed by node
// transforms and again baked into world coordinates:
//   build/src/vantorel_tests --gtest_also_run_disabled_tests
//     --gtest_filter='MultiposeRealInput.DISABLED_EveryRobotAndCorpusArm'

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>

#include "test_support/robot_scene.h"
#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/ingest/multipose.h"
#include "vantorel/ingest/multipose_trajectory.h"
#include "vantorel/pipeline/multipose_door.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
using benchmark::PosableRobot;
using Eigen::Matrix4d;
using Eigen::Vector3d;
using models::JointKind;
using models::JointPrediction;

constexpr double kDeg = std::numbers::pi / 180.0;
constexpr double kAxisAimDeg = 2.0, kHingeAimM = 0.002, kTrajectoryAxisAimDeg = 1.0;

bool is_rotary(const std::string& type) { return type == "revolute" || type == "continuous"; }

// One joint's position `angle` (rotary) or `fraction` of the range
// (slider), kept inside its limits: a rotary joint that cannot reach
// +angle turns the other way, or as far as its wider side allows. Equal
// limits are an exporter's placeholder, not a range: such a joint turns
// (slides 0.1 m) as if it had none.
double inside_limits(const corpus::Joint& joint, double angle, double fraction) {
  const std::optional<double> lower = joint.limit ? joint.limit->lower : std::nullopt;
  std::optional<double> upper = joint.limit ? joint.limit->upper : std::nullopt;
  if (lower && upper && *lower == *upper) upper.reset();
  if (joint.type == "prismatic") {
    if (!lower || !upper) return fraction * 0.1;
    return *lower + fraction * (*upper - *lower);
  }
  if (joint.type == "continuous" || !lower || !upper || *upper >= angle) return angle;
  if (*lower <= -angle) return -angle;
  return 0.9 * (std::abs(*upper) >= std::abs(*lower) ? *upper : *lower);
}

corpus::JointPositions configuration(const corpus::UrdfModel& model, double angle, double fraction) {
  corpus::JointPositions q;
  for (const corpus::Joint& joint : model.joints) {
    if (joint.mimic || !(is_rotary(joint.type) || joint.type == "prismatic")) continue;
    q[joint.name] = inside_limits(joint, angle, fraction);
  }
  return model.resolved_positions(q);
}

double line_angle_deg(const Vector3d& a, const Vector3d& b) {
  const double c = std::abs(a.normalized().dot(b.normalized()));
  return std::acos(std::min(1.0, c)) / kDeg;
}

double distance_to_line(const Vector3d& point, const Vector3d& on_line, const Vector3d& direction) {
  return (point - on_line).cross(direction.normalized()).norm();
}

// One true movable joint against its measurement.
struct Row {
  std::string robot, joint, truth_kind, measured_kind = "-", reason;
  double travel_true = 0.0, travel_measured = 0.0;          // rad or m
  double axis_deg = NAN, hinge_m = NAN;                      // two poses
  double axis3_deg = NAN, hinge3_m = NAN;                    // three poses
  double world_axis_share = 0.0;  // share of the world axes within the axis aim: the baseline
  double centre_m = NAN;          // the child's centre from the true line: the hinge baseline

  bool rotary() const { return is_rotary(truth_kind); }
  bool kind_right() const { return rotary() ? measured_kind == "revolute" : measured_kind == truth_kind; }
  bool two_pose_aim() const {
    return kind_right() && axis_deg <= kAxisAimDeg && (!rotary() || hinge_m <= kHingeAimM);
  }
  bool three_pose_aim() const {
    return kind_right() && axis3_deg <= kTrajectoryAxisAimDeg && (!rotary() || hinge3_m <= kHingeAimM);
  }
};

struct RobotFigures {
  std::vector<Row> rows;
  int edges = 0;           // joints the solver measured
  int extra_edges = 0;     // ... between links the description does not join
  std::string urdfdom;     // urdfdom's word on the door's URDF; empty: parsed
  std::string mujoco;      // MuJoCo's; empty: compiled
  double solve_s = 0.0;
};

// How the posed links reach the GLB: each link's own mesh placed by its
// node's transform (as a CAD export of the posed assembly), or baked into
// world coordinates under identity nodes.
enum class Export { kNodeTransforms, kBaked };

Parts load_pose(const PosableRobot& robot, const corpus::JointPositions& q, const fs::path& glb, Export how) {
  if (how == Export::kBaked) {
    benchmark::save_scene_glb(robot.at(q), glb);
  } else {
    benchmark::save_posed_glb(robot, q, glb);
  }
  return ingest::load_assembly(glb);
}

std::optional<std::size_t> part_named(const Parts& parts, const std::string& name) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].mesh.name == name) return i;
  }
  return std::nullopt;
}

Row measure_joint(const benchmark::TrueJoint& truth, const corpus::JointPositions& q_b, const Parts& a,
                  const std::vector<JointPrediction>& joints, const std::vector<JointPrediction>& trajectories,
                  double scale) {
  Row row{.robot = "", .joint = truth.joint, .truth_kind = truth.type, .reason = ""};
  row.travel_true = std::abs(q_b.contains(truth.joint) ? q_b.at(truth.joint) : 0.0);
  const Vector3d true_axis = truth.axis_world.normalized();
  for (int k = 0; k < 3; ++k) {
    const Vector3d world = Vector3d::Unit(k);
    row.world_axis_share += (line_angle_deg(world, true_axis) <= kAxisAimDeg) / 3.0;
  }
  if (const auto child = part_named(a, truth.child)) {
    const Vector3d centre = a[*child].mesh.vertices.colwise().mean().transpose() / scale;
    row.centre_m = distance_to_line(centre, truth.origin_world, true_axis);
  }
  if (truth.movable_joints > 1) {
    row.reason = "several joints between the links";
    return row;
  }
  const auto pairs = [&](const JointPrediction& j) {
    return (j.parent == truth.parent && j.child == truth.child) || (j.parent == truth.child && j.child == truth.parent);
  };
  const auto found = std::find_if(joints.begin(), joints.end(), pairs);
  if (found == joints.end()) {
    row.reason = "tree mismatch";
    return row;
  }
  const JointPrediction& two = *found;
  const JointPrediction& three = trajectories[static_cast<std::size_t>(found - joints.begin())];
  row.measured_kind = std::string(models::to_string(two.kind));
  if (two.source == ingest::NO_CORRESPONDENCE_SOURCE) {
    row.reason = "lost correspondence";
    return row;
  }
  if (row.travel_true < (row.rotary() ? ingest::ANGLE_EPS : ingest::TRANS_EPS)) {
    row.reason = row.rotary() ? "travel under 1.5 deg" : "travel under 0.1 mm";
    return row;
  }
  const auto score = [&](const JointPrediction& j, double& axis_deg, double& hinge_m) {
    if (!j.axis) return;
    axis_deg = line_angle_deg(*j.axis, true_axis);
    // A slide has no line of its own: its origin is only where the parts meet.
    if (row.rotary()) hinge_m = distance_to_line(j.origin_xyz / scale, truth.origin_world, true_axis);
  };
  score(two, row.axis_deg, row.hinge_m);
  score(three, row.axis3_deg, row.hinge3_m);
  if (two.limits) row.travel_measured = two.limits->second / (two.kind == JointKind::PRISMATIC ? scale : 1.0);
  return row;
}

RobotFigures evaluate(const fs::path& urdf, const fs::path& root, const fs::path& work,
                      Export how = Export::kNodeTransforms) {
  RobotFigures figures;
  const PosableRobot robot(urdf, root);
  const std::string name = urdf.stem().string();
  const fs::path dir = work / name;
  fs::create_directories(dir);
  const corpus::JointPositions q_a, q_b = configuration(robot.description(), 20 * kDeg, 0.3),
                                    q_c = configuration(robot.description(), 40 * kDeg, 0.6);
  Parts a = load_pose(robot, q_a, dir / "a.glb", how);
  Parts b = load_pose(robot, q_b, dir / "b.glb", how);
  Parts c = load_pose(robot, q_c, dir / "c.glb", how);
  // As the door does: pose A's unit factor for every pose, the parts
  // registered as loaded, then pose A repaired and its contact tree solved.
  const auto start = std::chrono::steady_clock::now();
  const double scale = scale_poses_as_first(a, b);
  for (auto& part : c) part.mesh.vertices *= scale;
  const auto at_b = ingest::register_parts(a, b), at_c = ingest::register_parts(a, c);
  default_stages().repair_assembly(a);
  const std::vector<JointPrediction> joints = ingest::solve_registered(a, at_b);
  figures.solve_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Three poses: each edge's child motion relative to its parent at A, B, C.
  const auto motion = [](const std::optional<ingest::RigidMotion>& m) {
    return m ? m->matrix() : Matrix4d::Identity();  // no motion: the edge is a placeholder anyway
  };
  std::vector<JointPrediction> trajectories;
  for (const JointPrediction& j : joints) {
    const std::size_t p = *part_named(a, j.parent), ch = *part_named(a, j.child);
    const std::vector<Matrix4d> parent_world = {Matrix4d::Identity(), motion(at_b[p]), motion(at_c[p])};
    const std::vector<Matrix4d> child_world = {Matrix4d::Identity(), motion(at_b[ch]), motion(at_c[ch])};
    trajectories.push_back(ingest::solve_trajectory(ingest::relative_poses_from_world(parent_world, child_world),
                                                    j.parent, j.child, j.origin_xyz));
  }

  const benchmark::RobotScene truth = robot.at(q_a);
  for (const auto& t : truth.joints) {
    if (t.type == "fixed" || t.type == "floating" || t.type == "planar") continue;
    Row row = measure_joint(t, q_b, a, joints, trajectories, scale);
    row.robot = name;
    figures.rows.push_back(std::move(row));
  }
  for (const JointPrediction& j : joints) {
    figures.edges += 1;
    const bool known = std::any_of(truth.joints.begin(), truth.joints.end(), [&](const auto& t) {
      return (t.parent == j.parent && t.child == j.child) || (t.parent == j.child && t.child == j.parent);
    });
    figures.extra_edges += known ? 0 : 1;
  }

  // The door itself, its output read by urdfdom and MuJoCo.
  PipelineOptions options;
  options.write_zip = options.log_dataset = options.write_review = options.collect_uploads = false;
  const auto result = convert_multipose(dir / "a.glb", dir / "b.glb", dir / "out", options);
  std::ifstream in(result.urdf_path);
  std::stringstream text;
  text << in.rdbuf();
  figures.urdfdom = test_support::urdfdom_error(text.str());
  figures.mujoco = test_support::mujoco_error(result.urdf_path, result.mesh_dir);
  fs::remove_all(dir);
  return figures;
}

std::string cell(double value, double factor, int decimals) {
  if (std::isnan(value)) return "-";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value * factor);
  return buffer;
}

void print(const RobotFigures& f) {
  for (const Row& r : f.rows) {
    const double unit = r.rotary() ? 1.0 / kDeg : 1000.0;  // degrees or millimetres
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", r.robot.c_str(), r.joint.c_str(),
                r.truth_kind.c_str(), r.measured_kind.c_str(), cell(r.axis_deg, 1, 3).c_str(),
                cell(r.hinge_m, 1000, 3).c_str(), cell(r.axis3_deg, 1, 3).c_str(), cell(r.hinge3_m, 1000, 3).c_str(),
                (cell(r.travel_true, unit, 2) + " / " + cell(r.travel_measured, unit, 2)).c_str(),
                r.reason.empty() ? (r.two_pose_aim() ? "aim holds" : "AIM MISSED") : r.reason.c_str());
  }
  std::printf("  %d measured joints, %d between links the description does not join; urdfdom %s, MuJoCo %s; "
              "solve %.2f s\n",
              f.edges, f.extra_edges, f.urdfdom.empty() ? "ok" : f.urdfdom.c_str(),
              f.mujoco.empty() ? "ok" : f.mujoco.c_str(), f.solve_s);
}

struct Pool {
  int joints = 0, eligible = 0, two_pose = 0, three_pose = 0, revolute_true = 0;
  double world_axis = 0.0, centre_within = 0.0;
  double worst_axis_deg = 0.0, worst_hinge_m = 0.0, worst_axis3_deg = 0.0, worst_hinge3_m = 0.0;
  std::map<std::string, int> reasons;

  void add(const RobotFigures& f) {
    for (const Row& r : f.rows) {
      joints += 1;
      revolute_true += r.rotary();
      if (!r.reason.empty()) {
        reasons[r.reason] += 1;
        continue;
      }
      eligible += 1;
      two_pose += r.two_pose_aim();
      three_pose += r.three_pose_aim();
      world_axis += r.world_axis_share;
      centre_within += r.rotary() && r.centre_m <= kHingeAimM;
      worst_axis_deg = std::max(worst_axis_deg, std::isnan(r.axis_deg) ? 180.0 : r.axis_deg);
      worst_axis3_deg = std::max(worst_axis3_deg, std::isnan(r.axis3_deg) ? 180.0 : r.axis3_deg);
      if (r.rotary()) {
        worst_hinge_m = std::max(worst_hinge_m, std::isnan(r.hinge_m) ? INFINITY : r.hinge_m);
        worst_hinge3_m = std::max(worst_hinge3_m, std::isnan(r.hinge3_m) ? INFINITY : r.hinge3_m);
      }
    }
  }
  void print() const {
    std::printf("== %d true movable joints, %d within reach of the aims: two poses %d within 2 deg and 2 mm, "
                "three poses %d within 1 deg and 2 mm; baselines: every joint revolute %d/%d, a random world axis "
                "within 2 deg %.1f/%d, the child's centre within 2 mm of the line %.0f/%d\n",
                joints, eligible, two_pose, three_pose, revolute_true, joints, world_axis, eligible, centre_within,
                eligible);
    std::printf("   worst: two poses %.2g deg, %.2g mm; three poses %.2g deg, %.2g mm\n", worst_axis_deg,
                worst_hinge_m * 1000, worst_axis3_deg, worst_hinge3_m * 1000);
    for (const auto& [reason, count] : reasons) std::printf("   left out: %s %d\n", reason.c_str(), count);
  }
};

void expect_aims(const RobotFigures& f) {
  EXPECT_EQ(f.urdfdom, "");
  EXPECT_EQ(f.mujoco, "");
  for (const Row& r : f.rows) {
    SCOPED_TRACE(r.joint);
    ASSERT_EQ(r.reason, "");
    EXPECT_TRUE(r.two_pose_aim()) << r.measured_kind << " axis " << r.axis_deg << " deg, hinge " << r.hinge_m;
    EXPECT_TRUE(r.three_pose_aim()) << "axis " << r.axis3_deg << " deg, hinge " << r.hinge3_m;
    EXPECT_NEAR(r.travel_measured, r.travel_true, r.rotary() ? 0.1 * kDeg : 1e-4);
  }
}

TEST(MultiposeRealInput, TwoRobotsWithinTheAims) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  test_support::TempDir tmp;
  for (const char* urdf : {"double_pendulum_description/urdf/double_pendulum.urdf", "ur_description/urdf/ur5_robot.urdf"}) {
    SCOPED_TRACE(urdf);
    const RobotFigures f = evaluate(shared / "robots" / urdf, shared / "robots", tmp.path());
    print(f);
    ASSERT_FALSE(f.rows.empty());
    expect_aims(f);
  }
}

TEST(MultiposeRealInput, DISABLED_EveryRobotAndCorpusArm) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  test_support::TempDir tmp;
  std::vector<std::pair<fs::path, fs::path>> urdfs;  // description, its root
  for (const auto& urdf : test_support::find_robot_urdfs(shared / "robots")) urdfs.emplace_back(urdf, shared / "robots");
  const fs::path corpus = shared / "corpus";
  for (const char* arm : {"abb_irb1200_support/urdf/irb1200_5_90.urdf", "abb_irb1600_support/urdf/irb1600_6_12.urdf",
                          "abb_irb4400_support/urdf/irb4400l_30_243.urdf",
                          "abb_irb6600_support/urdf/irb6600_225_255.urdf",
                          "abb_irb6650s_support/urdf/irb6650s_90_390.urdf",
                          "abb_irb7600_support/urdf/irb7600_150_350.urdf", "fanuc_m16ib_support/urdf/m16ib20.urdf",
                          "fanuc_m430ia_support/urdf/m430ia2f.urdf", "fanuc_m6ib_support/urdf/m6ib.urdf",
                          "fanuc_m710ic_support/urdf/m710ic50.urdf", "fanuc_r1000ia_support/urdf/r1000ia80f.urdf",
                          "fanuc_r2000ic_support/urdf/r2000ic165f.urdf", "kuka_kr5_support/urdf/kr5_arc.urdf",
                          "kuka_kr6_support/urdf/kr6r900sixx.urdf", "xarm_description/xarm6_robot.urdf",
                          "piper_description/urdf/piper_description.urdf"}) {
    urdfs.emplace_back(corpus / arm, corpus);
  }
  // The same with every link baked into world coordinates: the loader's
  // weld then runs on each pose's own coordinates.
  for (const Export how : {Export::kNodeTransforms, Export::kBaked}) {
    std::printf("\n%s\n| robot | joint | kind | measured | axis deg | hinge mm | axis deg (3) | hinge mm (3) | "
                "travel true / measured (deg or mm) | |\n|---|---|---|---|---|---|---|---|---|---|\n",
                how == Export::kBaked ? "Links baked into world coordinates" : "Links placed by node transforms");
    Pool pool;
    for (const auto& [urdf, root] : urdfs) {
      try {
        const RobotFigures f = evaluate(urdf, root, tmp.path(), how);
        print(f);
        pool.add(f);
      } catch (const std::exception& e) {
        std::printf("| %s | error: %s |\n", urdf.stem().c_str(), e.what());
      }
    }
    pool.print();
  }
}

}  // namespace
}  // namespace vantorel::pipeline
