// The MoveIt package's tree searches and writer on large joint lists: a
// tree of 4,000 joints (40 branches of 100 revolute joints, each branch
// ending in two prismatic fingers, a fixed flange between), and one serial
// chain of 100,000 revolute joints, which a recursive walk would need a
// stack frame per joint for. "groups": build_planning_groups; "package": the
// whole package without URDF text or box.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/export/moveit/moveit.h"

namespace {

using vantorel::models::JointKind;
using vantorel::models::JointPrediction;
namespace exporters = vantorel::exporters;

std::vector<JointPrediction> branched_tree(int branches, int depth) {
  std::vector<JointPrediction> joints;
  for (int b = 0; b < branches; ++b) {
    std::string parent = "base";
    for (int d = 0; d < depth; ++d) {
      const std::string link = "b" + std::to_string(b) + "_l" + std::to_string(d);
      joints.push_back({.parent = parent, .child = link, .kind = JointKind::REVOLUTE});
      parent = link;
    }
    const std::string flange = "b" + std::to_string(b) + "_flange";
    joints.push_back({.parent = parent, .child = flange, .kind = JointKind::FIXED});
    for (const char* side : {"_finger_a", "_finger_b"}) {
      joints.push_back({.parent = flange, .child = "b" + std::to_string(b) + side, .kind = JointKind::PRISMATIC});
    }
  }
  return joints;
}

std::vector<JointPrediction> serial_chain(int length) {
  std::vector<JointPrediction> joints;
  for (int i = 0; i < length; ++i) {
    joints.push_back({.parent = i == 0 ? "base" : "l" + std::to_string(i - 1),
                      .child = "l" + std::to_string(i),
                      .kind = JointKind::REVOLUTE});
  }
  return joints;
}

void BM_MoveItGroupsTree(benchmark::State& state) {
  const auto joints = branched_tree(40, 100);
  for (auto _ : state) benchmark::DoNotOptimize(exporters::build_planning_groups(joints));
  state.counters["joints"] = static_cast<double>(joints.size());
}
BENCHMARK(BM_MoveItGroupsTree)->Unit(benchmark::kMillisecond);

void BM_MoveItGroupsLongChain(benchmark::State& state) {
  const auto joints = serial_chain(100000);
  for (auto _ : state) benchmark::DoNotOptimize(exporters::build_planning_groups(joints));
  state.counters["joints"] = static_cast<double>(joints.size());
}
BENCHMARK(BM_MoveItGroupsLongChain)->Unit(benchmark::kMillisecond);

void BM_MoveItPackageTree(benchmark::State& state) {
  const auto joints = branched_tree(40, 100);
  vantorel::test_support::TempDir tmp;
  const exporters::MoveItServices no_box{.robot_box = exporters::no_robot_box};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        exporters::export_moveit_config("bot", joints, tmp.path(), std::nullopt, std::nullopt, no_box));
  }
}
BENCHMARK(BM_MoveItPackageTree)->Unit(benchmark::kMillisecond);

}  // namespace
