// Descriptions whose inertials plain MuJoCo refuses, or whose meshes sit in
// another package of the repository: the doctor flags each, repairs it, and
// MuJoCo's own URDF import (from disk, no bounds softened) loads the fixed
// file. The screen, run as MuJoCo loads the file, passes it too.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support/meshes.h"
#include "test_support/mujoco_check.h"
#include "test_support/test_support.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/ros2/doctor/doctor.h"
#include "vantorel/util/files.h"
#include "vantorel/ros2/doctor/number.h"
#include "vantorel/validate/simulate.h"

namespace vantorel::ros2::doctor {
namespace {

namespace fs = std::filesystem;

std::string inertial(const std::string& mass, const std::string& tensor) {
  return "<inertial><mass value='" + mass + "'/><inertia " + tensor + "/></inertial>";
}
const std::string kZero = "ixx='0' ixy='0' ixz='0' iyy='0' iyz='0' izz='0'";
const std::string kGood = "ixx='0.01' ixy='0' ixz='0' iyy='0.01' iyz='0' izz='0.01'";

std::string link(const std::string& name, const std::string& body) { return "<link name='" + name + "'>" + body + "</link>"; }
std::string geometry(const std::string& shape) {
  return "<visual><geometry>" + shape + "</geometry></visual><collision><geometry>" + shape + "</geometry></collision>";
}
std::string joint(const std::string& name, const std::string& type, const std::string& parent, const std::string& child) {
  return "<joint name='" + name + "' type='" + type + "'><parent link='" + parent + "'/><child link='" + child +
         "'/><origin xyz='0 0 0.1'/><axis xyz='0 0 1'/><limit lower='-1' upper='1' effort='5' velocity='1'/>"
         "<dynamics damping='0.1'/></joint>";
}

struct Case {
  std::string what;
  std::string urdf_path;  // below the case's folder
  std::string body;       // inside <robot>
  std::vector<std::string> flagged;  // link names with an error finding of an inertial code
  std::vector<std::pair<std::string, std::string>> meshes = {};  // STL files (path, "box" or "decoy")
};

std::vector<Case> cases() {
  const std::string base = link("base", geometry("<box size='0.3 0.3 0.1'/>") + inertial("5", kGood));
  return {
      // A corpus cart-pole: massive moving links with all-zero tensors.
      {"zero tensors on massive moving links", "cartpole.urdf",
       base + link("cart", geometry("<box size='0.4 0.2 0.1'/>") + inertial("5", kZero)) +
           link("pole", geometry("<cylinder radius='0.02' length='0.6'/>") + inertial("0.5", kZero)) +
           joint("slide", "prismatic", "base", "cart") + joint("hinge", "continuous", "cart", "pole"),
       {"cart", "pole"}},
      // Box, cylinder and sphere links whose tensors MuJoCo refuses: the
      // closed forms replace them.
      {"primitive links with bad tensors", "prims.urdf",
       base + link("box", geometry("<box size='0.2 0.1 0.1'/>") + inertial("2", "ixx='1' ixy='0' ixz='0' iyy='1' iyz='0' izz='3'")) +
           link("ball", geometry("<sphere radius='0.05'/>") + inertial("1", "ixx='0.001' iyy='0.001' izz='0.001'")) +
           link("can", "<collision><origin rpy='1.5707963 0 0'/><geometry><cylinder radius='0.03' length='0.2'/>"
                       "</geometry></collision>" + inertial("1", "ixx='1' ixy='0' ixz='0' iyy='1' iyz='0' izz='2.0000001'")) +
           joint("j1", "revolute", "base", "box") + joint("j2", "revolute", "box", "ball") +
           joint("j3", "revolute", "ball", "can"),
       {"box", "ball", "can"}},
      // A mesh of a sibling package of the repository, named through the
      // repository's own package; a file of the same name nearer the
      // description is a decoy a search by name would take.
      {"a sibling-package mesh", "example-robot-data/robots/bravo7_description/urdf/bravo.urdf",
       base +
           link("arm", "<visual><geometry><mesh filename='package://example-robot-data/robots/bravo7_description/"
                       "meshes/arm.stl'/></geometry></visual>" +
                           inertial("1", kZero)) +
           joint("j", "revolute", "base", "arm"),
       {"arm"},
       {{"example-robot-data/package.xml", ""},
        {"example-robot-data/robots/bravo7_description/meshes/arm.stl", "box"},
        {"example-robot-data/robots/bravo7_description/urdf/old/arm.stl", "decoy"}}},
  };
}

TEST(DoctorMujocoRefusals, FlaggedRepairedAndLoadedByPlainMujoco) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    test_support::TempDir tmp;
    for (const auto& [path, kind] : c.meshes) {
      if (kind.empty()) {
        tmp.write(path, "<package><name>example-robot-data</name></package>");
        continue;
      }
      fs::create_directories((tmp.path() / path).parent_path());
      // The decoy is ten times larger: a hull or an inertia from it shows.
      const double size = kind == "box" ? 0.1 : 1.0;
      mesh::export_stl(test_support::box_mesh({size, size, 4 * size}, {0, 0, 2 * size}), tmp.path() / path);
    }
    const fs::path urdf = tmp.write(c.urdf_path, "<robot name='r'>" + c.body + "</robot>");
    const DoctorReport report = run_doctor(urdf, tmp.path() / "out", {.run_sim_check = validate::simulate_available()});
    ASSERT_FALSE(report.xacro_error) << *report.xacro_error;
    std::vector<std::string> flagged;
    for (const Finding& f : report.findings) {
      if (f.severity == "error" && is_inertial_code(f.code)) flagged.push_back(f.target.value_or("None"));
    }
    EXPECT_EQ(flagged, c.flagged);
    for (const std::string& name : c.flagged) {
      const bool recomputed = std::any_of(report.repairs.begin(), report.repairs.end(), [&](const RepairAction& r) {
        return r.applied && r.action == "recompute_inertia" && r.target == name;
      });
      EXPECT_TRUE(recomputed) << name;
    }
    for (const RepairAction& r : report.repairs) EXPECT_NE(r.action, "copy_mesh") << r.detail;
    EXPECT_TRUE(report.ok()) << report.summary();
    const std::vector<std::string> loaded = test_support::mujoco_scene_summary(*report.fixed_urdf_path);
    ASSERT_FALSE(loaded.empty());
    EXPECT_FALSE(loaded.front().starts_with("error: ")) << loaded.front() << "\n"
                                                        << util::read_text_file(*report.fixed_urdf_path);
    if (report.sim_check && validate::simulate_available()) {
      EXPECT_EQ(report.sim_check->value("engine", ""), "mujoco");
      EXPECT_TRUE(report.sim_check->value("available", false)) << report.sim_check->dump();
    }
    if (c.what == "a sibling-package mesh") {
      // The repository's file, not the decoy, is what the fixed file holds.
      const mesh::TriMesh copied = mesh::load_mesh(tmp.path() / "out" / "r_doctor_meshes" / "arm.stl");
      EXPECT_LT(copied.vertices.col(2).maxCoeff(), 0.5);
    }
  }
  // The input as it came: plain MuJoCo refuses each of these (what the
  // doctor flagged is no false alarm).
  for (const Case& c : cases()) {
    if (!c.meshes.empty()) continue;
    SCOPED_TRACE(c.what);
    test_support::TempDir tmp;
    const fs::path urdf = tmp.write("in.urdf", "<robot name='r'>" + c.body + "</robot>");
    const std::vector<std::string> loaded = test_support::mujoco_scene_summary(urdf);
    ASSERT_FALSE(loaded.empty());
    EXPECT_TRUE(loaded.front().starts_with("error: ")) << loaded.front();
  }
}

// A joint that carries a tonne is seeded an effort that can hold it, and
// the entry says so; a light one keeps the plain seed.
TEST(DoctorMujocoRefusals, SeededEffortsFollowTheLoadTheyCarry) {
  test_support::TempDir tmp;
  const std::string heavy = "<inertial><origin xyz='1 0 0'/><mass value='1000'/><inertia " + kGood + "/></inertial>";
  const fs::path urdf = tmp.write(
      "arm.urdf", "<robot name='arm'>" + link("base", inertial("5", kGood)) + link("boom", heavy) +
                      link("finger", inertial("0.01", kGood)) +
                      "<joint name='shoulder' type='revolute'><parent link='base'/><child link='boom'/><axis xyz='0 1 0'/>"
                      "<limit lower='-1' upper='1' effort='0' velocity='1'/></joint>"
                      "<joint name='tip' type='revolute'><parent link='boom'/><child link='finger'/><axis xyz='0 0 1'/>"
                      "<limit lower='-1' upper='1' effort='0' velocity='1'/></joint></robot>");
  const DoctorReport report = run_doctor(urdf, tmp.path() / "out", {.run_sim_check = false});
  std::vector<std::string> details;
  for (const RepairAction& r : report.repairs) {
    if (r.action == "fill_limit_defaults") details.push_back(r.target + ": " + r.detail);
  }
  // 1000 kg at 1 m about a horizontal axis: 9806.65 N m, held three times over.
  const double load = 1000.0 * 1.0 * 9.80665;
  EXPECT_EQ(details, (std::vector<std::string>{"shoulder: seeded effort=" + number_text(3.0 * load) +
                                                   " (3x the gravity load of 9807 N m it carries at zero position; "
                                                   "not measured)",
                                               "tip: seeded effort=10.0 (not measured)"}));
}

}  // namespace
}  // namespace vantorel::ros2::doctor
