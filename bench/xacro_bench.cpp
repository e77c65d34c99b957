// The xacro expander on a generated description of 200 links (nested macro
// calls, includes, properties and expressions), and a mesh reference that
// nothing resolves, which walks the whole corpus by file name (the corpus
// folder of the benchmark catalogue: VANTOREL_ROBOT_CATALOGUE or the shared
// data beside the checkout; without it that benchmark is not registered).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

#include "vantorel/benchmark/catalogue.h"
#include "vantorel/corpus/mesh_resolver.h"
#include "vantorel/xacro/xacro.h"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// 50 legs of four links each: the leg macro calls the segment macro, which
// calls the inertial macro; dimensions and inertias are expressions over
// properties of an included file.
fs::path write_description(const fs::path& dir) {
  write(dir / "urdf" / "common.xacro",
        "<robot xmlns:xacro='http://www.ros.org/wiki/xacro'>\n"
        "  <xacro:property name='density' value='2700'/>\n"
        "  <xacro:property name='radius' value='0.02'/>\n"
        "  <xacro:macro name='cylinder_inertial' params='mass length'>\n"
        "    <inertial><mass value='${mass}'/>\n"
        "      <inertia ixx='${mass * (3 * radius ** 2 + length ** 2) / 12}' ixy='0' ixz='0'\n"
        "               iyy='${mass * (3 * radius ** 2 + length ** 2) / 12}' iyz='0' izz='${mass * radius ** 2 / 2}'/>\n"
        "    </inertial>\n"
        "  </xacro:macro>\n"
        "</robot>\n");
  write(dir / "urdf" / "leg.xacro",
        "<robot xmlns:xacro='http://www.ros.org/wiki/xacro'>\n"
        "  <xacro:macro name='segment' params='name parent length *origin'>\n"
        "    <link name='${name}'>\n"
        "      <visual><geometry><cylinder radius='${radius}' length='${length}'/></geometry></visual>\n"
        "      <collision><geometry><cylinder radius='${radius}' length='${length}'/></geometry></collision>\n"
        "      <xacro:cylinder_inertial mass='${density * pi * radius ** 2 * length}' length='${length}'/>\n"
        "    </link>\n"
        "    <joint name='${name}_joint' type='revolute'><parent link='${parent}'/><child link='${name}'/>\n"
        "      <xacro:insert_block name='origin'/><axis xyz='0 1 0'/>\n"
        "      <limit lower='${-pi / 2}' upper='${pi / 2}' effort='${10 * length}' velocity='2.0'/></joint>\n"
        "  </xacro:macro>\n"
        "  <xacro:macro name='leg' params='index'>\n"
        "    <xacro:property name='angle' value='${2 * pi * index / 50}'/>\n"
        "    <xacro:segment name='leg${index}_0' parent='base' length='0.1'>\n"
        "      <origin xyz='${0.5 * cos(angle)} ${0.5 * sin(angle)} 0' rpy='0 0 ${angle}'/></xacro:segment>\n"
        "    <xacro:segment name='leg${index}_1' parent='leg${index}_0' length='0.2'><origin xyz='0 0 0.1'/></xacro:segment>\n"
        "    <xacro:segment name='leg${index}_2' parent='leg${index}_1' length='0.2'><origin xyz='0 0 0.2'/></xacro:segment>\n"
        "    <xacro:if value='${index % 2 == 0}'>\n"
        "      <xacro:segment name='leg${index}_3' parent='leg${index}_2' length='0.05'><origin xyz='0 0 0.2'/></xacro:segment>\n"
        "    </xacro:if>\n"
        "    <xacro:unless value='${index % 2 == 0}'>\n"
        "      <xacro:segment name='leg${index}_3' parent='leg${index}_2' length='0.07'><origin xyz='0 0 0.2'/></xacro:segment>\n"
        "    </xacro:unless>\n"
        "  </xacro:macro>\n"
        "</robot>\n");
  std::string robot =
      "<?xml version='1.0'?>\n<robot name='centipede' xmlns:xacro='http://www.ros.org/wiki/xacro'>\n"
      "  <xacro:include filename='common.xacro'/>\n  <xacro:include filename='leg.xacro'/>\n"
      "  <link name='base'/>\n";
  for (int i = 0; i < 50; ++i) robot += "  <xacro:leg index='" + std::to_string(i) + "'/>\n";
  write(dir / "urdf" / "centipede.urdf.xacro", robot + "</robot>\n");
  return dir / "urdf" / "centipede.urdf.xacro";
}

// The generated files, removed when the program ends.
struct GeneratedFolder {
  fs::path dir = fs::temp_directory_path() / ("vantorel_xacro_bench_" + std::to_string(::getpid()));
  ~GeneratedFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void register_xacro_benchmarks() {
  static const GeneratedFolder folder;
  const fs::path robot = write_description(folder.dir);
  ::benchmark::RegisterBenchmark("XacroExpand200Links", [robot](::benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
      const std::string text = xacro::process_file(robot);
      bytes = text.size();
      ::benchmark::DoNotOptimize(text.data());
    }
    state.counters["output_bytes"] = static_cast<double>(bytes);
  })->Unit(::benchmark::kMillisecond);

  for (const fs::path& folder : vantorel::benchmark::catalogue_folders()) {
    std::error_code ec;
    if (folder.filename() != "corpus" || !fs::is_directory(folder, ec)) continue;
    ::benchmark::RegisterBenchmark("MeshResolveFailedWalkOfCorpus", [folder](::benchmark::State& state) {
      const corpus::MeshResolver resolver(folder / "nowhere", {folder});
      for (auto _ : state) ::benchmark::DoNotOptimize(resolver.resolve("package://nothing/meshes/no_such_mesh.stl"));
    })->Unit(::benchmark::kMillisecond);
  }
}

const bool registered = (register_xacro_benchmarks(), true);

}  // namespace
