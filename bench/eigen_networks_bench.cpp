// The shipped networks' forward passes on Eigen, as a conversion runs them,
// and the reading of their checkpoints: the assembly graph network over an
// assembly of N parts (256 points each, about 2N candidate edges) and the
// point-cloud network over one joint's 512-point cloud. Single-threaded by
// construction; run pinned to one core for the figures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "vantorel/ml/networks.h"
#include "vantorel/ml/predict_gnn.h"
#include "vantorel/ml/predict_pointnet.h"
#include "vantorel/util/package_data.h"

namespace {

namespace ml = vantorel::ml;

std::filesystem::path shipped(const char* file) { return vantorel::util::package_data_path("models") / file; }

// A chain of joints plus as many skip-one proximity candidates, as the graph
// builder gives for a typical robot, with the shipped network's edge and
// candidate-axis inputs.
ml::GraphInputs assembly(std::int64_t parts, const ml::GraphModel& net) {
  std::mt19937 rng(7);
  std::normal_distribution<float> normal;
  ml::GraphInputs g;
  g.n_nodes = parts;
  g.n_points = 256;
  g.n_feats = net.n_feats;
  g.node_points.resize(static_cast<std::size_t>(parts * 256 * 3));
  for (float& v : g.node_points) v = normal(rng);
  g.node_feats.resize(static_cast<std::size_t>(parts * net.n_feats));
  for (float& v : g.node_feats) v = normal(rng);
  for (std::int64_t i = 0; i + 1 < parts; ++i) g.edges.insert(g.edges.end(), {i, i + 1});
  for (std::int64_t i = 0; i + 2 < parts; ++i) g.edges.insert(g.edges.end(), {i, i + 2});
  g.n_edges = static_cast<std::int64_t>(g.edges.size() / 2);
  g.n_edge_feats = net.n_edge_feats;
  if (net.n_edge_feats > 0) g.edge_feats.emplace(static_cast<std::size_t>(g.n_edges * net.n_edge_feats), 0.5F);
  g.n_axis_extra = net.n_axis_extra;
  if (net.n_axis_extra > 0) g.axis_extra.emplace(static_cast<std::size_t>(g.n_edges * net.n_axis_extra), 0.3F);
  return g;
}

void BM_EigenGraphNetwork(benchmark::State& state) {
  const ml::GraphModel net = ml::GraphModel::load(shipped(ml::kGnnCheckpoint));
  const ml::GraphInputs g = assembly(state.range(0), net);
  for (auto _ : state) benchmark::DoNotOptimize(net.forward(g));
  state.counters["edges"] = static_cast<double>(g.n_edges);
}
BENCHMARK(BM_EigenGraphNetwork)->Arg(20)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_EigenPointNetJoint(benchmark::State& state) {
  const ml::PointNetModel net = ml::PointNetModel::load(shipped(ml::kPointNetCheckpoint));
  std::mt19937 rng(3);
  std::normal_distribution<float> normal;
  std::vector<float> cloud(512 * 4), feats(static_cast<std::size_t>(net.n_feats));
  for (float& v : cloud) v = normal(rng);
  for (float& v : feats) v = normal(rng);
  float type[4], axis[3], reg[3];
  for (auto _ : state) {
    net.forward(cloud.data(), 512, feats.data(), type, axis, reg);
    benchmark::DoNotOptimize(type);
  }
}
BENCHMARK(BM_EigenPointNetJoint)->Unit(benchmark::kMicrosecond);

// What a process pays once per network before its first answer.
void BM_EigenLoadShippedNetworks(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(ml::GraphModel::load(shipped(ml::kGnnCheckpoint)));
    benchmark::DoNotOptimize(ml::PointNetModel::load(shipped(ml::kPointNetCheckpoint)));
  }
}
BENCHMARK(BM_EigenLoadShippedNetworks)->Unit(benchmark::kMillisecond);

}  // namespace
