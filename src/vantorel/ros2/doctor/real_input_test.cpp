// The doctor over every description of the shared data, each with its data
// folder as mesh search path: what it finds, repairs and leaves, whether
// urdfdom and the physics screen take the fixed files, and that a second
// run over a fixed file applies nothing.

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "test_support/mujoco_check.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/corpus/discovery.h"
#include "vantorel/ros2/doctor/doctor.h"
#include "vantorel/util/files.h"
#include "vantorel/validate/simulate.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::doctor {
namespace {

namespace fs = std::filesystem;

// Counts links, not meshes: a link with a mesh in both its visual and its collision adds one.
int mesh_links(const xml::Element& root) {
  int n = 0;
  for (const xml::Element& link : root.children) {
    if (link.tag != "link") continue;
    bool mesh = false;
    for (const xml::Element& g : link.children) {
      if (g.tag != "visual" && g.tag != "collision") continue;
      for (const xml::Element& geometry : g.children) mesh = mesh || (geometry.tag == "geometry" && geometry.find("mesh"));
    }
    n += mesh ? 1 : 0;
  }
  return n;
}

// Runs the doctor on each description, adds its findings and repairs to shared tallies, and
// compares these with fixed figures after the loop. A changed total therefore does not say which
// description moved it; the sets of file names and the scoped trace do that for the checks that
// use them.
TEST(DoctorRealInput, EverySharedDescription) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  if (!validate::simulate_available()) GTEST_SKIP() << "the physics worker is not built";
  std::vector<std::pair<fs::path, fs::path>> files;  // description, its data folder
  for (const char* top : {"robots", "corpus"}) {
    for (const fs::path& f : corpus::find_urdf_files(shared / top)) files.emplace_back(f, shared / top);
  }
  // The totals further down hold for exactly this set of files, so another count stops the test
  // before any doctor run.
  ASSERT_EQ(files.size(), 58u);
  test_support::TempDir tmp;
  std::map<std::string, int> codes;
  // Keyed by file name without its folder, so the sizes of these sets count distinct names.
  std::set<std::string> not_ok, early, screen_refused, input_screened;
  std::map<std::string, std::string> mujoco_refused;  // MuJoCo on the fixed file as written
  int hulls = 0, finished = 0, links_with_mesh = 0, recomputed = 0, unresolved = 0, reruns_applying = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [file, top] = files[i];
    SCOPED_TRACE(file.string());
    const std::string name = file.filename().string();
    // The input is screened before the doctor touches it, which gives the figure to hold against
    // the fixed files.
    if (validate::simulate_urdf(file).available) input_screened.insert(name);
    // The index names the folder, so descriptions with the same file or robot name do not write
    // over each other.
    const fs::path out = tmp.path() / std::to_string(i);
    const DoctorReport report = run_doctor(file, out, {.mesh_search_paths = {top}});
    // Must come before fixed_urdf_path and sim_check are dereferenced. Such a description is left
    // out of finished and of the tallies below.
    if (report.xacro_error) {
      early.insert(name);
      continue;
    }
    ++finished;
    for (const Finding& f : report.findings) ++codes[f.code];
    for (const RepairAction& r : report.repairs) {
      // The bool adds 1 only for a repair that was applied; one that was merely reported adds 0.
      hulls += r.applied && r.action == "add_collision_hull";
      recomputed += r.applied && r.action == "recompute_inertia";
    }
    if (!report.ok()) not_ok.insert(name);
    if (!report.sim_check->at("available").get<bool>()) screen_refused.insert(name);
    const std::string text = util::read_text_file(*report.fixed_urdf_path);
    EXPECT_EQ(test_support::urdfdom_error(text), "");
    const std::string mujoco = test_support::mujoco_run_error(*report.fixed_urdf_path);
    // Only the first line of the message is kept; without a newline, find gives npos and substr
    // keeps the whole text.
    if (!mujoco.empty()) mujoco_refused[name] = mujoco.substr(0, mujoco.find('\n'));
    const xml::Element fixed = xml::parse(text);
    links_with_mesh += mesh_links(fixed);
    xml::walk(fixed, [&](const xml::Element& e) {
      const std::string* ref = e.tag == "mesh" ? e.get("filename") : nullptr;
      // Counts mesh references that still point somewhere other than the fixed file's own mesh
      // folder. A mesh element without a filename is passed over.
      if (ref != nullptr && !ref->starts_with(report.robot_name + "_doctor_meshes/")) ++unresolved;
      return true;
    });
    // The fixed file is read where it was written, so its relative references reach the meshes
    // beside it, and no search path is given. Output goes to a folder of its own, which keeps the
    // first run's files as they were.
    const DoctorReport again = run_doctor(*report.fixed_urdf_path, out / "again", {.run_sim_check = false});
    ASSERT_FALSE(again.xacro_error) << *again.xacro_error;
    for (const RepairAction& r : again.repairs) reruns_applying += r.applied;
    fs::remove_all(out / "again");
  }
  // Printed ahead of the expectations, so a failing total comes with the count for each code and
  // MuJoCo's reason for each refusal.
  std::cout << "finished " << finished << ", ok " << finished - static_cast<int>(not_ok.size()) << ", hulls " << hulls
            << ", mesh links " << links_with_mesh << " of which " << links_with_mesh - recomputed
            << " keep their inertial, screen takes " << input_screened.size() << " inputs and "
            << finished - static_cast<int>(screen_refused.size()) << " fixed files\n";
  for (const auto& [code, n] : codes) std::cout << "  " << code << " " << n << "\n";
  for (const auto& [file, why] : mujoco_refused) std::cout << "  MuJoCo as written refuses " << file << ": " << why << "\n";

  EXPECT_EQ(early, (std::set<std::string>{"NextageOpen.urdf"}));
  // The whole map is compared, so a new code or one that vanishes fails as well as a changed
  // count. The figures count findings, not files: 296 for missing_dynamics is far above the 58
  // descriptions, as one file can yield many.
  EXPECT_EQ(codes, (std::map<std::string, int>{{"bad_mass", 8},
                                               {"invalid_inertia_tensor", 32},
                                               {"inverted_limit", 15},
                                               {"missing_collision", 100},
                                               {"missing_dynamics", 296},
                                               {"missing_inertial", 95},
                                               {"missing_ros2_control", 53},
                                               {"missing_sensor_plugin", 44},
                                               {"placeholder_inertia", 31},
                                               // +-1e16 limits of three Gazebo-made descriptions.
                                               {"unbounded_limit", 20},
                                               {"zero_effort", 122},
                                               {"zero_velocity", 33}}));
  // Applied hulls only, 88 against 100 missing_collision findings; the two figures need not agree.
  EXPECT_EQ(hulls, 88);
  EXPECT_EQ(unresolved, 0);
  // Every inertial found wanting is recomputed: from the mesh, or from the
  // closed form of a box, cylinder or sphere link (hyq's tensors, the
  // cart-pole's zero tensors, zero masses).
  EXPECT_EQ(not_ok, std::set<std::string>{});
  EXPECT_EQ(links_with_mesh, 528);
  EXPECT_EQ(recomputed, 165);
  EXPECT_EQ(input_screened.size(), 39u);
  // Atlas's zero-radius spheres stay.
  EXPECT_EQ(screen_refused, (std::set<std::string>{"atlas_minimal_contact.urdf"}));
  // No repair is applied on a second run: what the doctor writes is already in the state it
  // repairs towards.
  EXPECT_EQ(reruns_applying, 0);
  // MuJoCo reads no Collada (hyq's meshes among them); atlas's zero spheres
  // again.
  std::set<std::string> refused;
  // Only the names are compared; the reasons are MuJoCo's own wording and are just printed.
  for (const auto& [file, why] : mujoco_refused) refused.insert(file);
  // Four of these five pass the screen above and are refused only when MuJoCo reads the file as
  // written; the atlas file fails both.
  EXPECT_EQ(refused, (std::set<std::string>{"atlas_minimal_contact.urdf", "hyq_no_sensors.urdf", "jvrc1.urdf", "kinova.urdf", "ultraArm_p340.urdf"}));
}

}  // namespace
}  // namespace vantorel::ros2::doctor
