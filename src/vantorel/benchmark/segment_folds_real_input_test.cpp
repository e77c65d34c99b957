// The segmentation network on real robots, out of sample. Fragment graphs
// are built from the shared corpus and robots and from 200 synthetic
// assemblies; the corpus graphs are split into five folds by description
// folder (the cross-fitting folds), and each fold's graphs are scored by a
// network trained on the synthetic graphs and the other folds' graphs. A
// second network, trained on the synthetic and all corpus graphs, scores the
// robots' graphs. Beside each: the rule "same part when centroid_distance <
// t" with t tuned on the synthetic graphs, all fragments merged, and all
// split. Minutes of CPU; run by hand:
//   OMP_NUM_THREADS=4 SEGMENT_EPOCHS=200 build/src/vantorel_tests
//     --gtest_also_run_disabled_tests --gtest_filter='SegmentRealInput.*'

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include "test_support/test_support.h"
#include "vantorel/benchmark/crossfit.h"
#include "vantorel/corpus/training/build_segments.h"
#include "vantorel/ml/predict_segment.h"
#include "vantorel/ml/train_segment.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::benchmark {
namespace {

namespace fs = std::filesystem;
namespace npz = util::npz;
using ml::SegmentGraph;
using ml::SegmentTallies;

std::vector<SegmentGraph> read_graphs(const fs::path& out_dir, const ml::SegmentSizes* sizes = nullptr) {
  const std::vector<npz::ArrayRecord> records = npz::read_records(out_dir / "segments" / "graphs.npz");
  std::vector<SegmentGraph> graphs;
  const ml::SegmentSizes own = records.empty() ? ml::SegmentSizes{} : ml::segment_sizes(records.front());
  for (const npz::ArrayRecord& r : records) {
    graphs.push_back(ml::prepare_segment_graph(r, sizes != nullptr ? *sizes : own));
    graphs.back().robot = r.fields.value("source", std::string()) + "/" + graphs.back().robot;
  }
  return graphs;
}

// The per-edge logits of a rule: +1 where it calls the pair one body.
using Rule = std::function<std::vector<float>(const SegmentGraph&)>;

Rule centroid_rule(double threshold) {
  return [threshold](const SegmentGraph& g) {
    std::vector<float> out(static_cast<std::size_t>(g.inputs.n_edges));
    for (std::size_t k = 0; k < out.size(); ++k) {
      out[k] = (*g.inputs.edge_feats)[3 * k] < threshold ? 1.0F : -1.0F;
    }
    return out;
  };
}

Rule constant_rule(float logit) {
  return [logit](const SegmentGraph& g) { return std::vector<float>(static_cast<std::size_t>(g.inputs.n_edges), logit); };
}

double mean(const std::vector<double>& v) {
  double s = 0.0;
  for (const double x : v) s += x;
  return v.empty() ? 0.0 : s / static_cast<double>(v.size());
}

void add(const std::vector<const SegmentGraph*>& graphs, const Rule& rule, SegmentTallies& t) {
  for (const SegmentGraph* g : graphs) ml::tally_segment_graph(*g, rule(*g), t);
}

std::string line(const std::string& name, const SegmentTallies& t) {
  const double acc = static_cast<double>(t.correct) / static_cast<double>(std::max<std::int64_t>(t.total, 1));
  return name + ": graphs " + std::to_string(t.ari.size()) + ", edge acc " + util::format_fixed(acc, 3) +
         ", merge ARI " + util::format_fixed(mean(t.ari), 3) + ", part-count MAE " +
         util::format_fixed(mean(t.count_error), 3);
}

TEST(SegmentRealInput, DISABLED_CorpusFoldsAndRobots) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const vt_torch_api* api = ml::torch_plugin();
  if (api == nullptr) GTEST_SKIP() << "no tensor plugin beside libvantorel";
  const char* epochs_text = std::getenv("SEGMENT_EPOCHS");
  const std::int64_t epochs = epochs_text != nullptr ? std::atoll(epochs_text) : 200;
  const auto start = std::chrono::steady_clock::now();
  test_support::TempDir tmp;
  corpus::training::segments::build_segments(shared / "corpus", tmp.path() / "corpus");
  corpus::training::segments::build_segments(shared / "robots", tmp.path() / "robots");
  corpus::training::segments::build_segments_synthetic(200, tmp.path() / "synthetic");
  const std::vector<SegmentGraph> synthetic = read_graphs(tmp.path() / "synthetic");
  ASSERT_FALSE(synthetic.empty());
  const ml::SegmentSizes sizes{7, 3};
  const std::vector<SegmentGraph> corpus = read_graphs(tmp.path() / "corpus", &sizes);
  const std::vector<SegmentGraph> robots = read_graphs(tmp.path() / "robots", &sizes);
  std::printf("graphs: %zu synthetic, %zu corpus, %zu robots (%.0f s)\n", synthetic.size(), corpus.size(),
              robots.size(), std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

  // Folds by description folder, as the cross-fitting assigns them.
  const FoldPlan plan = assign_folds(description_folders({shared / "corpus", shared / "robots"}), 5, 0);
  std::map<std::string, int> fold_of;
  for (std::size_t i = 0; i < plan.folders.size(); ++i) fold_of[plan.folders[i].key] = plan.fold_of[i];

  // The baseline's threshold, tuned on the synthetic graphs.
  std::vector<const SegmentGraph*> synth_ptrs;
  for (const SegmentGraph& g : synthetic) synth_ptrs.push_back(&g);
  double best_t = 0.0, best_ari = -2.0;
  for (int step = 1; step <= 40; ++step) {
    SegmentTallies t;
    add(synth_ptrs, centroid_rule(0.05 * step), t);
    if (mean(t.ari) > best_ari) {
      best_ari = mean(t.ari);
      best_t = 0.05 * step;
    }
  }
  std::printf("centroid_distance threshold tuned on synthetic: %.2f (ARI %.3f there)\n", best_t, best_ari);

  SegmentTallies pooled, base, merged, split;
  for (int fold = 0; fold < plan.k; ++fold) {
    std::vector<const SegmentGraph*> train = synth_ptrs, test;
    for (const SegmentGraph& g : corpus) {
      const std::string source = g.robot.substr(0, g.robot.find('/'));
      (fold_of.at("corpus/" + source) == fold ? test : train).push_back(&g);
    }
    if (test.empty()) continue;
    util::Rng rng(0);
    const ml::SegmentGnnPtr net = ml::train_segment_network(*api, train, sizes, epochs, 0, 96, "cpu", rng);
    SegmentTallies t;
    add(test, [&](const SegmentGraph& g) { return ml::run_segment(*api, net.get(), g.view()); }, t);
    add(test, [&](const SegmentGraph& g) { return ml::run_segment(*api, net.get(), g.view()); }, pooled);
    add(test, centroid_rule(best_t), base);
    add(test, constant_rule(1.0F), merged);
    add(test, constant_rule(-1.0F), split);
    std::printf("%s (trained on %zu graphs; %s)\n", line("fold " + std::to_string(fold), t).c_str(), train.size(),
                test.front()->robot.c_str());
  }
  std::printf("%s\n%s\n%s\n%s\n", line("corpus pooled, network", pooled).c_str(),
              line("corpus pooled, centroid rule", base).c_str(), line("corpus pooled, all merged", merged).c_str(),
              line("corpus pooled, all split", split).c_str());

  std::vector<const SegmentGraph*> all = synth_ptrs, robot_ptrs;
  for (const SegmentGraph& g : corpus) all.push_back(&g);
  for (const SegmentGraph& g : robots) robot_ptrs.push_back(&g);
  util::Rng rng(0);
  const ml::SegmentGnnPtr net = ml::train_segment_network(*api, all, sizes, epochs, 0, 96, "cpu", rng);
  SegmentTallies r, rb, rm, rs;
  add(robot_ptrs, [&](const SegmentGraph& g) { return ml::run_segment(*api, net.get(), g.view()); }, r);
  add(robot_ptrs, centroid_rule(best_t), rb);
  add(robot_ptrs, constant_rule(1.0F), rm);
  add(robot_ptrs, constant_rule(-1.0F), rs);
  std::printf("%s\n%s\n%s\n%s\n", line("robots, network", r).c_str(), line("robots, centroid rule", rb).c_str(),
              line("robots, all merged", rm).c_str(), line("robots, all split", rs).c_str());
  std::printf("epochs %lld, total %.0f s\n", static_cast<long long>(epochs),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace
}  // namespace vantorel::benchmark
