// The prior passes of joint derivation on a generated assembly of N parts
// (thin discs with one cylinder face each) against generated tables of 4000
// name tokens: apply_semantic_priors (one name lookup per joint, the shape
// features of every child part, the axis of each promoted part) and
// apply_motion_priors (at most 2T + 2 bucket probes per joint). The names
// use the tokens listed last, so every table probe walks the whole section.
// Reports the time per joint. The tables are synthetic, not statistics.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "test_support/vehicles.h"
#include "vantorel/joints/motion_prior.h"
#include "vantorel/joints/semantic_prior_apply.h"

namespace {

using vantorel::Json;
using vantorel::models::AssemblyPart;
using vantorel::models::JointKind;
using vantorel::models::JointPrediction;
using vantorel::models::Vec3;
namespace ts = vantorel::test_support;

constexpr int kTokens = 4000;

// "baa", "bab", ...: three-letter runs that no stop word matches.
std::string word(int i) {
  std::string w = "b";
  w += static_cast<char>('a' + (i / 26) % 26);
  w += static_cast<char>('a' + i % 26);
  return w + static_cast<char>('a' + (i / 676) % 26);
}

Json semantic_table() {
  Json tokens = Json::object();
  for (int i = 0; i < kTokens; ++i) {
    tokens[word(i)] = {{"n", 30},
                       {"types", {{"revolute", 25}, {"fixed", 5}}},
                       {"limits", {{"revolute", {{"n", 10}, {"lower", -1.0}, {"upper", 1.0}}}}}};
  }
  return {{"tokens", tokens}, {"shapes", {{"disc|sym", {{"n", 40}, {"types", {{"continuous", 40}}}}}}}};
}

Json motion_table() {
  Json class_token = Json::object();
  Json token = Json::object();
  for (int i = 0; i < kTokens; ++i) {
    const Json bucket = {{"n", 10 + i % 7},
                         {"limits", {{"revolute", {{"lower", -1.5}, {"upper", 1.5}}}}},
                         {"actuated_frac", 0.9}};
    class_token["arm\t" + word(i) + "\trevolute"] = bucket;
    token[word(i) + "\trevolute"] = bucket;
  }
  return {{"class_token", class_token}, {"token", token}, {"kind", Json::object()}};
}

struct Assembly {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
};

Assembly assembly(int n) {
  Assembly a;
  a.parts.push_back(ts::box_part("frame", {1.0, 1.0, 0.1}, {0, 0, 0}));
  for (int i = 0; i < n; ++i) {
    const std::string name = word(kTokens - 1 - i % 50) + "_" + word(kTokens - 51 - i % 50) + std::to_string(i);
    AssemblyPart part = ts::wheel_part(name, {0.3 * i, 0, 0.2}, 0.1, 0.02);
    part.mesh.brep = vantorel::models::BRepFeatures{{{Vec3::Zero(), Vec3::UnitY(), 0.1, 0.01}}, {}, {}};
    a.parts.push_back(std::move(part));
    JointPrediction j;
    j.parent = "frame";
    j.child = name;
    j.confidence = 0.4;
    j.source = "geometric:fixed-default";
    a.joints.push_back(std::move(j));
  }
  return a;
}

void BM_ApplySemanticPriors(benchmark::State& state) {
  const Json table = semantic_table();
  const Assembly a = assembly(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto result = vantorel::joints::apply_semantic_priors(a.parts, a.joints, true, &table);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ApplySemanticPriors)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond);

void BM_ApplyMotionPriors(benchmark::State& state) {
  const Json table = motion_table();
  Assembly a = assembly(static_cast<int>(state.range(0)));
  for (auto& j : a.joints) j.kind = JointKind::REVOLUTE;
  for (auto _ : state) {
    auto result = vantorel::joints::apply_motion_priors(a.parts, a.joints, "arm", true, &table);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ApplyMotionPriors)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond);

}  // namespace
