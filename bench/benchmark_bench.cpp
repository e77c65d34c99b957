// The joint-inference benchmark's own costs on the local robot catalogue:
// reading one description into its rest-pose sample (per robot), and scoring
// and pooling every robot of the catalogue. Without the catalogue folders
// (VANTOREL_ROBOT_CATALOGUE or the shared data beside the checkout) nothing
// is registered.

#include <benchmark/benchmark.h>

#include "vantorel/benchmark/catalogue.h"
#include "vantorel/benchmark/metrics.h"
#include "vantorel/corpus/urdf_parse.h"

namespace {

using namespace vantorel;
namespace vb = vantorel::benchmark;

// Ground truth scored against itself: every joint matches, so every error
// measure is taken.
std::vector<models::JointPrediction> perfect_predictions(const vb::RobotSample& sample) {
  std::vector<models::JointPrediction> out;
  for (const vb::GroundTruthJoint& j : sample.gt_joints) {
    models::JointPrediction p;
    p.parent = j.parent;
    p.child = j.child;
    p.kind = j.joint_type == "prismatic"  ? models::JointKind::PRISMATIC
             : j.joint_type == "fixed"    ? models::JointKind::FIXED
                                          : models::JointKind::REVOLUTE;
    p.axis = j.world_axis;
    p.origin_xyz = j.world_origin.value_or(models::Vec3::Zero());
    p.limits = j.limits;
    out.push_back(p);
  }
  return out;
}

void register_catalogue_benchmarks() {
  const vb::Catalogue catalogue = vb::local_catalogue();
  std::vector<vb::CatalogueEntry> entries;
  try {
    entries = catalogue.descriptions();
  } catch (const std::exception&) {
    return;
  }
  auto samples = std::make_shared<std::vector<std::pair<vb::RobotSample, std::vector<models::JointPrediction>>>>();
  for (const vb::CatalogueEntry& entry : entries) {
    ::benchmark::RegisterBenchmark(("LoadRobotSample/" + entry.name).c_str(), [catalogue, entry](::benchmark::State& state) {
      for (auto _ : state) {
        try {
          ::benchmark::DoNotOptimize(vb::load_robot_sample(catalogue, entry.name, entry.license_spdx));
        } catch (const std::exception& e) {
          state.SkipWithError(e.what());
          break;
        }
      }
    })->Unit(::benchmark::kMillisecond);
    ::benchmark::RegisterBenchmark(("ParseUrdfFile/" + entry.name).c_str(), [entry](::benchmark::State& state) {
      for (auto _ : state) ::benchmark::DoNotOptimize(corpus::parse_urdf_file(entry.urdf_path));
    })->Unit(::benchmark::kMicrosecond);
    try {
      vb::RobotSample sample = vb::load_robot_sample(catalogue, entry.name, entry.license_spdx);
      auto predictions = perfect_predictions(sample);
      samples->emplace_back(std::move(sample), std::move(predictions));
    } catch (const std::exception&) {
      // Robots that yield no sample are not scored.
    }
  }
  if (samples->empty()) return;
  ::benchmark::RegisterBenchmark("ScoreCatalogue", [samples](::benchmark::State& state) {
    for (auto _ : state) {
      vb::Aggregate aggregate;
      for (const auto& [sample, predictions] : *samples) {
        aggregate.add(vb::score_robot(sample.name, sample.license_spdx, static_cast<int>(sample.parts.size()),
                                             sample.gt_joints, predictions));
      }
      ::benchmark::DoNotOptimize(aggregate.report());
    }
    state.counters["robots"] = static_cast<double>(samples->size());
  })->Unit(::benchmark::kMicrosecond);
}

const bool registered = (register_catalogue_benchmarks(), true);

}  // namespace
