// What the import command does with a brought-in URDF, at 1,000 to 100,000
// links: the doctor's run (expansion check, audit, repairs, the fixed file
// and its report; no physics screen) and the Drake directives beside it,
// then, where MuJoCo is there, the MJCF export (up to the size import hands
// MuJoCo). The description is a tree
// of box links (every link a child of link (i - 1) / 2), each with an
// inertial and a revolute joint of zero effort, so every stage that looks a
// link or a joint up by name meets every name.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "vantorel/export/sim/drake.h"
#include "vantorel/export/sim/mjcf.h"
#include "vantorel/ros2/doctor/doctor.h"
#include "vantorel/util/files.h"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;

std::string tree_urdf(int links) {
  std::string text = "<robot name='tree'>";
  text.reserve(static_cast<std::size_t>(links) * 520);
  const std::string box = "<geometry><box size='0.1 0.1 0.2'/></geometry>";
  for (int i = 0; i < links; ++i) {
    const std::string name = "link_" + std::to_string(i);
    text += "<link name='" + name + "'><visual>" + box + "</visual><collision>" + box +
            "</collision><inertial><mass value='1'/><inertia ixx='0.004' ixy='0' ixz='0' iyy='0.004' iyz='0' "
            "izz='0.002'/></inertial></link>";
    if (i == 0) continue;
    text += "<joint name='j_" + std::to_string(i) + "' type='revolute'><parent link='link_" +
            std::to_string((i - 1) / 2) + "'/><child link='" + name +
            "'/><origin xyz='0 0 0.2'/><axis xyz='0 1 0'/><limit lower='-1' upper='1' effort='0' velocity='1'/>"
            "<dynamics damping='0.1'/></joint>";
  }
  return text + "</robot>";
}

void ImportDoctorAndDrake(benchmark::State& state) {
  const fs::path dir = util::make_temp_folder("vantorel-import-bench-");
  const fs::path urdf = dir / "tree.urdf";
  util::write_text_file(urdf, tree_urdf(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    const ros2::doctor::DoctorReport report = ros2::doctor::run_doctor(urdf, dir / "out", {.run_sim_check = false});
    benchmark::DoNotOptimize(exporters::export_drake(*report.fixed_urdf_path, dir / "out/tree.dmd.yaml",
                                                     {.robot_name = report.robot_name}));
  }
  state.counters["links"] = static_cast<double>(state.range(0));
  fs::remove_all(dir);
}
BENCHMARK(ImportDoctorAndDrake)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

void ImportMjcf(benchmark::State& state) {
  if (!exporters::mjcf_available()) {
    state.SkipWithError("MuJoCo is not there");
    return;
  }
  const fs::path dir = util::make_temp_folder("vantorel-import-bench-");
  const fs::path urdf = dir / "tree.urdf";
  util::write_text_file(urdf, tree_urdf(static_cast<int>(state.range(0))));
  const ros2::doctor::DoctorReport report = ros2::doctor::run_doctor(urdf, dir / "out", {.run_sim_check = false});
  for (auto _ : state) {
    benchmark::DoNotOptimize(exporters::export_mjcf(*report.fixed_urdf_path, dir / "out/tree.mjcf.xml"));
  }
  state.counters["links"] = static_cast<double>(state.range(0));
  fs::remove_all(dir);
}
// MuJoCo's own compile grows faster than the links (10,000: about a minute),
// so import hands it no more than MUJOCO_MAX_LINKS; measured up to there.
BENCHMARK(ImportMjcf)->Arg(100)->Arg(ros2::doctor::MUJOCO_MAX_LINKS)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
