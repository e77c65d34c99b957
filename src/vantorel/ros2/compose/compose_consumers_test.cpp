// Composed robots checked by their real consumers: urdfdom and MuJoCo read
// every class, drive and payload; the wheeled and legged ones are dropped on
// a floor in MuJoCo (the MJCF the project exports, with its floor scene) and
// must come to rest, the differential drive level; the arm's driven fingers
// close on each other.

#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "test_support/mujoco_check.h"
#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/export/sim/mjcf.h"
#include "vantorel/ros2/compose/composer.h"
#include "vantorel/util/files.h"
#include "vantorel/validate/mujoco_model.h"
#include "vantorel/validate/physics_worker.h"

namespace vantorel::ros2::compose {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

const std::vector<std::string> kClasses = {"arm",      "diff_drive", "ackermann", "omni",
                                           "legged",   "humanoid",   "drone",     "unknown"};
const std::vector<std::string> kDrives = {"diff_drive", "ackermann", "omni", "legged", "none"};


schema::MissionSpec mission(const std::string& cls, const std::string& drive, const std::optional<std::string>& payload,
                            const Json& sensors = Json::array()) {
  Json robot{{"class", cls}, {"drive", drive}};
  if (payload) robot["payload"] = Json{{"class", *payload}};
  return schema::validate_mission_spec(
      Json{{"robot", robot}, {"sensors", sensors}, {"task", {{"success", "it composes"}}}});
}

TEST(ComposeConsumers, EveryClassDriveAndPayloadReadsAndRuns) {
  test_support::quiet_mujoco();
  TempDir dir;
  const Json sensors = Json::array({Json{{"type", "lidar_2d"}}, Json{{"type", "camera"}, {"rate_hz", 30.0}}});
  std::vector<std::optional<std::string>> payloads = {std::nullopt};
  for (const std::string& c : kClasses) payloads.emplace_back(c);
  int checked = 0;
  for (const std::string& cls : kClasses) {
    for (const std::string& drive : kDrives) {
      for (const auto& payload : payloads) {
        const std::string label = cls + "/" + drive + "/" + payload.value_or("-");
        const fs::path out = dir.path() / std::to_string(checked++);
        const ComposeResult r = compose_from_mission(mission(cls, drive, payload, sensors), out);
        EXPECT_EQ(test_support::urdfdom_error(util::read_text_file(r.urdf_path)), "") << label;
        EXPECT_EQ(test_support::mujoco_run_error(r.urdf_path, 200), "") << label;
      }
    }
  }
  EXPECT_EQ(checked, 8 * 5 * 9);
}

// One robot dropped on the floor scene for `seconds`, its finger joints (if
// any) driven towards their closed limit.
struct Drop {
  double tilt_deg = 0.0;   // of the root body from level at the end
  double base_speed = 0.0;  // m/s at the end
  double lowest = 0.0;      // lowest geom's lowest point at the end, m
  bool finite = true;
};

// The lowest point of every geom but the floor, exact for boxes and
// cylinders (the only shapes composed robots have).
double lowest_point(const mjModel* m, const mjData* d) {
  double lowest = 1e9;
  for (int g = 0; g < m->ngeom; ++g) {
    const double* size = m->geom_size + 3 * g;
    const double* r = d->geom_xmat + 9 * g;  // row-major: r[6..8] is the world z row
    double reach = m->geom_rbound[g];
    if (m->geom_type[g] == mjGEOM_PLANE) continue;
    if (m->geom_type[g] == mjGEOM_BOX) {
      reach = std::fabs(r[6]) * size[0] + std::fabs(r[7]) * size[1] + std::fabs(r[8]) * size[2];
    } else if (m->geom_type[g] == mjGEOM_CYLINDER) {
      reach = std::fabs(r[8]) * size[1] + std::sqrt(std::max(0.0, 1.0 - r[8] * r[8])) * size[0];
    }
    lowest = std::min(lowest, d->geom_xpos[3 * g + 2] - reach);
  }
  return lowest;
}

Drop drop(const fs::path& urdf, double seconds) {
  const fs::path mjcf = exporters::export_mjcf(urdf, std::nullopt, {}, nullptr, exporters::RobotSetup{.fixed_base = false});
  const fs::path scene = exporters::write_mjcf_scene(mjcf);
  char error[1000] = "";
  mjModel* m = mj_loadXML(scene.c_str(), nullptr, error, sizeof error);
  if (m == nullptr) {
    ADD_FAILURE() << scene << ": " << error;
    return {.finite = false};
  }
  mjData* d = mj_makeData(m);
  const int free = [&] {
    for (int j = 0; j < m->njnt; ++j) {
      if (m->jnt_type[j] == mjJNT_FREE) return j;
    }
    return -1;
  }();
  EXPECT_GE(free, 0) << "no free joint in " << mjcf;
  const int q = m->jnt_qposadr[free];
  mj_forward(m, d);
  // Lift the robot so its bounding spheres clear the floor by a centimetre.
  d->qpos[q + 2] += 0.01 - lowest_point(m, d);
  const int steps = static_cast<int>(seconds / m->opt.timestep);
  Drop out;
  for (int i = 0; i < steps && out.finite; ++i) {
    mj_step(m, d);
    for (int k = 0; k < m->nq; ++k) out.finite = out.finite && std::isfinite(d->qpos[k]);
  }
  const int body = m->jnt_bodyid[free];
  // The body's z axis in the world: the last column of its rotation.
  const double up = d->xmat[9 * body + 8];
  out.tilt_deg = std::acos(std::clamp(up, -1.0, 1.0)) * 180.0 / M_PI;
  const int v = m->jnt_dofadr[free];
  out.base_speed = std::sqrt(d->qvel[v] * d->qvel[v] + d->qvel[v + 1] * d->qvel[v + 1] + d->qvel[v + 2] * d->qvel[v + 2]);
  out.lowest = lowest_point(m, d);
  mj_deleteData(d);
  mj_deleteModel(m);
  return out;
}

TEST(ComposeConsumers, WheeledAndLeggedRobotsComeToRestOnTheFloor) {
  ASSERT_TRUE(exporters::mjcf_available()) << validate::physics_worker_path();
  test_support::quiet_mujoco();
  TempDir dir;
  struct Case {
    const char* cls;
    const char* drive;
    double max_tilt_deg;
    bool at_rest;
  };
  const std::vector<Case> cases = {
      {"diff_drive", "diff_drive", 2.0, true}, {"ackermann", "ackermann", 2.0, true}, {"legged", "none", 2.0, true},
      {"omni", "omni", 2.0, true},             {"unknown", "diff_drive", 2.0, true},
      // The humanoid has no feet and topples: it must only stay whole and on
      // the floor.
      {"humanoid", "none", 180.0, false},
  };
  for (const Case& c : cases) {
    const ComposeResult r = compose_from_mission(mission(c.cls, c.drive, std::nullopt), dir.path() / c.cls);
    const Drop rest = drop(r.urdf_path, 3.0);
    EXPECT_TRUE(rest.finite) << c.cls;
    EXPECT_LE(rest.tilt_deg, c.max_tilt_deg) << c.cls;
    if (c.at_rest) {
      EXPECT_LT(rest.base_speed, 0.05) << c.cls;
    }
    // On the floor: neither through it nor held above it.
    EXPECT_NEAR(rest.lowest, 0.0, 0.01) << c.cls;
    std::printf("[ rest     ] %s/%s: tilt %.3f deg, speed %.4f m/s\n", c.cls, c.drive, rest.tilt_deg, rest.base_speed);
  }
}

// The castor at the rear port's own height, as the plain geometry would put
// it, leaves the rover resting tail-down on its castor's top: the check above
// tells the two apart.
TEST(ComposeConsumers, ACastorAboveTheGroundLineTipsTheRover) {
  ASSERT_TRUE(exporters::mjcf_available()) << validate::physics_worker_path();
  test_support::quiet_mujoco();
  TempDir dir;
  const ComposeResult r = compose_from_mission(mission("diff_drive", "diff_drive", std::nullopt), dir.path());
  std::string text = util::read_text_file(r.urdf_path);
  const std::string level = "<origin xyz=\"-0.2500 0.0000 -0.1350\"";
  ASSERT_NE(text.find(level), std::string::npos);
  text.replace(text.find(level), level.size(), "<origin xyz=\"-0.2500 0.0000 -0.0600\"");
  const fs::path raised = dir.write("raised/composed.urdf", text);
  const Drop rest = drop(raised, 3.0);
  EXPECT_GT(rest.tilt_deg, 10.0);
  std::printf("[ rest     ] castor at the port height: tilt %.2f deg\n", rest.tilt_deg);
}

TEST(ComposeConsumers, DrivenFingersCloseOnEachOther) {
  ASSERT_TRUE(exporters::mjcf_available()) << validate::physics_worker_path();
  test_support::quiet_mujoco();
  TempDir dir;
  const ComposeResult r = compose_from_mission(mission("arm", "none", std::nullopt), dir.path());
  const fs::path mjcf = exporters::export_mjcf(r.urdf_path, std::nullopt, {}, nullptr, exporters::RobotSetup{.fixed_base = true});
  char error[1000] = "";
  mjModel* m = mj_loadXML(mjcf.c_str(), nullptr, error, sizeof error);
  ASSERT_NE(m, nullptr) << error;
  mjData* d = mj_makeData(m);
  const int left = mj_name2id(m, mjOBJ_BODY, "left_finger");
  const int right = mj_name2id(m, mjOBJ_BODY, "right_finger");
  ASSERT_GE(left, 0);
  ASSERT_GE(right, 0);
  auto gap = [&] {
    double s = 0;
    for (int k = 0; k < 3; ++k) s += std::pow(d->xpos[3 * left + k] - d->xpos[3 * right + k], 2);
    return std::sqrt(s);
  };
  mj_forward(m, d);
  const double open = gap();
  // Every finger motor pushes towards its closed limit (-0.02).
  for (int a = 0; a < m->nu; ++a) {
    const int joint = m->actuator_trnid[2 * a];
    const std::string name = mj_id2name(m, mjOBJ_JOINT, joint);
    if (name.find("finger") != std::string::npos) d->ctrl[a] = -5.0;
  }
  for (int i = 0; i < 500; ++i) mj_step(m, d);
  const double closed = gap();
  const double q_left = d->qpos[m->jnt_qposadr[mj_name2id(m, mjOBJ_JOINT, "left_finger_joint")]];
  const double q_right = d->qpos[m->jnt_qposadr[mj_name2id(m, mjOBJ_JOINT, "right_finger_joint")]];
  bool touching = false;
  for (int c = 0; c < d->ncon; ++c) {
    const int a = m->geom_bodyid[d->contact[c].geom1];
    const int b = m->geom_bodyid[d->contact[c].geom2];
    touching = touching || (a == left && b == right) || (a == right && b == left);
  }
  mj_deleteData(d);
  mj_deleteModel(m);
  EXPECT_NEAR(open, 0.06, 1e-6);
  // Both slide inwards by the same travel until the pads meet (fingers
  // moving the same way would keep their 0.06 apart).
  EXPECT_LT(q_left, -0.015);
  EXPECT_NEAR(q_left, q_right, 1e-4);
  EXPECT_LT(closed, 0.02);
  EXPECT_TRUE(touching) << "closed to " << closed;
}

// The largest mission the library builds: eight-joint arm on an eight-rotor
// drone with every sensor kind four times over.
TEST(ComposeConsumers, TheLargestMissionComposesQuickly) {
  Json sensors = Json::array();
  for (int i = 0; i < 4; ++i) {
    for (const char* t : {"lidar_2d", "lidar_3d", "camera", "depth_camera"}) {
      sensors.push_back(Json{{"type", t}, {"mount_offset", {0.01 * i, 0, 0}}});
    }
  }
  const schema::MissionSpec big = schema::validate_mission_spec(
      Json{{"robot",
            {{"class", "humanoid"},
             {"dimensions", {{"height_m", 1.8}}},
             {"payload", {{"class", "arm"}, {"dimensions", {{"dof", 8}}}}}}},
           {"sensors", sensors},
           {"task", {{"success", "it composes"}}}});
  TempDir dir;
  const auto start = std::chrono::steady_clock::now();
  const ComposeResult r = compose_from_mission(big, dir.path());
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ timing   ] largest mission: %.3f ms, %zu movable joints, %zu bytes\n", ms, r.joints.size(),
              static_cast<std::size_t>(fs::file_size(r.urdf_path)));
  EXPECT_EQ(r.joints.size(), 11u + 10u);
  EXPECT_EQ(test_support::urdfdom_error(util::read_text_file(r.urdf_path)), "");
  EXPECT_EQ(test_support::mujoco_run_error(r.urdf_path, 100), "");
}

}  // namespace
}  // namespace vantorel::ros2::compose
