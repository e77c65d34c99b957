// A retrieved URDF adapted to a mission, on the shared panda arm and the
// Booster T1 humanoid, as is (measured only) and rescaled (measured, rescaled
// and given new mass properties). Beside each, the mesh loads that call makes
// on its own, so the adapter's own work reads as the difference. Without the
// shared data nothing is registered.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/ros2/adapt/adapt.h"
#include "vantorel/ros2/model_from_urdf/geometry.h"
#include "vantorel/util/files.h"
#include "vantorel/xml/element_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
namespace mfu = ros2::model_from_urdf;

struct Robot {
  const char* name;
  fs::path urdf;
  Json target;  // the mission's dimensions for the rescaled run
};

bool is_primitive(const xml::Element& geometry) {
  return geometry.find("box") != nullptr || geometry.find("cylinder") != nullptr || geometry.find("sphere") != nullptr;
}

// Loads `geometry`'s mesh when it resolves; whether it gave points.
bool load_geometry(const xml::Element& geometry, const mfu::MeshSearch& search, long& loads) {
  if (is_primitive(geometry)) return true;
  const xml::Element* mesh = geometry.find("mesh");
  const std::string* ref = mesh != nullptr ? mesh->get("filename") : nullptr;
  if (ref == nullptr) return false;
  const auto file = mfu::resolve_mesh_path(*ref, search);
  if (!file) return false;
  ++loads;
  return mesh::load_mesh(*file).vertices.rows() > 0;
}

std::vector<const xml::Element*> geometries(const xml::Element& link, const char* kind) {
  std::vector<const xml::Element*> out;
  for (const auto& element : link.children) {
    if (element.tag != kind) continue;
    if (const xml::Element* geometry = element.find("geometry")) out.push_back(geometry);
  }
  return out;
}

// The loads the adapter makes for `root`: the box takes each link's
// collision meshes (its visual ones when no collision gives points); the
// rescaled mass properties take each link's first visual mesh, else its
// first collision mesh, each file once per call.
long load_like_adapter(const xml::Element& root, const mfu::MeshSearch& search, bool rescaled) {
  long loads = 0;
  for (const auto& link : root.children) {
    if (link.tag != "link") continue;
    bool gave = false;
    for (const auto* geometry : geometries(link, "collision")) gave = load_geometry(*geometry, search, loads) || gave;
    if (!gave) {
      for (const auto* geometry : geometries(link, "visual")) load_geometry(*geometry, search, loads);
    }
  }
  if (!rescaled) return loads;
  std::set<fs::path> seen;
  for (const auto& link : root.children) {
    if (link.tag != "link") continue;
    for (const char* kind : {"visual", "collision"}) {
      std::optional<fs::path> file;
      for (const auto* geometry : geometries(link, kind)) {
        const xml::Element* mesh = geometry->find("mesh");
        const std::string* ref = mesh != nullptr ? mesh->get("filename") : nullptr;
        if (ref == nullptr) continue;
        file = mfu::resolve_mesh_path(*ref, search);
        break;
      }
      if (!file) continue;
      if (seen.insert(*file).second) {
        ++loads;
        ::benchmark::DoNotOptimize(mesh::load_mesh(*file).vertices.size());
      }
      break;
    }
  }
  return loads;
}

void register_adapt_benchmarks() {
  const auto shared = test_support::shared_data_dir();
  if (!shared) return;
  const std::vector<Robot> robots = {
      {"panda", *shared / "robots" / "panda_description" / "urdf" / "panda.urdf", Json{{"height_m", 1.2}}},
      {"booster_t1", *shared / "corpus" / "booster_t1" / "T1_serial.urdf", Json{{"height_m", 1.5}}},
  };
  using State = ::benchmark::State;
  for (const auto& robot : robots) {
    if (!fs::is_regular_file(robot.urdf)) continue;
    for (const bool rescaled : {false, true}) {
      const std::string name = std::string("Adapt/") + robot.name + (rescaled ? "/Rescaled" : "/AsIs");
      ros2::schema::RobotSpec spec;
      if (rescaled) spec.dimensions = robot.target;
      const Json row{{"resolved_path", robot.urdf.string()}, {"repo", robot.name}};
      ::benchmark::RegisterBenchmark(name.c_str(), [row, spec](State& state) {
        const test_support::TempDir out;
        for (auto _ : state) ::benchmark::DoNotOptimize(ros2::adapt::adapt_retrieved_urdf(row, spec, out.path()));
      })->Unit(::benchmark::kMillisecond);
      const fs::path source = robot.urdf;
      ::benchmark::RegisterBenchmark((name + "/MeshLoading").c_str(), [source, rescaled](State& state) {
        const xml::Element root = xml::parse(util::read_text_file(source));
        const mfu::MeshSearch search{{source.parent_path(), source.parent_path().parent_path()}, true};
        long loads = 0;
        for (auto _ : state) loads = load_like_adapter(root, search, rescaled);
        state.counters["meshes"] = static_cast<double>(loads);
      })->Unit(::benchmark::kMillisecond);
    }
  }
}

const int registered = (register_adapt_benchmarks(), 0);

}  // namespace
