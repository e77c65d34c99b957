// The file-backed retrieval index over the shared robots, stage by stage on
// one thread (catalogue read and selection, expansion, parsing, the joint
// reader, signature and drive type, dimensions, then the whole build), and
// the world bounds of one arm with its meshes. A temporary checkout links
// datasets/robots and datasets/corpus to the shared folders; without them
// nothing is registered.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/dataset/catalog.h"
#include "vantorel/dataset/xacro_if_needed.h"
#include "vantorel/retrieval/build_file_index.h"
#include "vantorel/retrieval/drive_type.h"
#include "vantorel/retrieval/signature.h"
#include "vantorel/ros2/model_from_urdf/joint_reader.h"
#include "vantorel/ros2/model_from_urdf/world_bounds.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
namespace mfu = ros2::model_from_urdf;

// One candidate, carried from stage to stage.
struct Candidate {
  // The catalogue row itself, kept because the signature and the mesh search read its optional
  // "repo" again later.
  Json record;
  fs::path file;
  // URDF text after expansion, which is the input the parse stage works on.
  std::string text;
  // Null until parsing succeeds. A candidate reaches the list after that point, so the stage
  // benchmarks dereference it unchecked.
  std::shared_ptr<xml::Element> root;
  mfu::Joints joints;
  // Worked out during setup so that the dimensions stage can take it as input without timing the
  // classification.
  std::string drive_type;
};

// State shared by the staged benchmarks: the temporary directory, the catalogue written below it
// and the prepared candidates. It has to outlive the benchmarks, because they reopen files by path
// while running.
struct Checkout {
  test_support::TempDir tmp;
  fs::path catalog;
  std::vector<Candidate> candidates;
};

// The checkout, its catalogue and every candidate carried through the
// stages once, so each stage's benchmark starts from the previous stage's
// output.
std::shared_ptr<Checkout> make_checkout(const fs::path& shared) {
  auto c = std::make_shared<Checkout>();
  const fs::path root = c->tmp.path();
  // The parent folder must exist first, since creating a symlink does not create missing parents.
  fs::create_directories(root / "datasets");
  fs::create_directory_symlink(shared / "robots", root / "datasets" / "robots");
  fs::create_directory_symlink(shared / "corpus", root / "datasets" / "corpus");
  dataset::build_catalog({root / "datasets" / "robots", root / "datasets" / "corpus"}, root / "out" / "dataset_catalog");
  c->catalog = root / "out" / "dataset_catalog" / "catalog.json";
  for (const Json& record : util::json_loads(util::read_text_file(c->catalog))) {
    // The same test that the first benchmark times, so the later stages work on rows that passed
    // selection.
    if (!retrieval::is_candidate(record)) continue;
    Candidate cand{record, record.at("path").get<std::string>(), "", nullptr, {}, ""};
    try {
      const auto expanded = dataset::expand_xacro_if_needed(cand.file);
      // Expansion reports failure through a field, while parsing and joint reading may throw. Both
      // routes drop the row, so a stored candidate has its text, tree and joints together.
      if (expanded.error) continue;
      cand.text = expanded.urdf_text;
      cand.root = std::make_shared<xml::Element>(xml::parse(cand.text));
      cand.joints = mfu::joints_from_urdf(*cand.root);
    } catch (const std::exception&) {
      continue;
    }
    // Outside the try block: an exception from here on ends the setup instead of skipping the row.
    // A row with no "repo" passes an empty string.
    const auto sig = retrieval::signature(*cand.root, cand.joints, record.value("repo", ""));
    cand.drive_type = retrieval::classify_drive_type(*cand.root, cand.joints, sig.robot_class);
    c->candidates.push_back(std::move(cand));
  }
  return c;
}

void register_retrieval_benchmarks() {
  const auto shared = test_support::shared_data_dir();
  if (!shared || !fs::is_directory(*shared / "corpus")) return;
  // Filled by the first benchmark that asks for it and reused by the rest, so registering costs no
  // catalogue build. The lambdas run after this function has returned, hence the static here and
  // the captures by value.
  static std::shared_ptr<Checkout> checkout;
  const auto get = [shared] {
    if (!checkout) checkout = make_checkout(*shared);
    return checkout;
  };
  using State = ::benchmark::State;
  ::benchmark::RegisterBenchmark("FileIndex/1_ReadCatalogueAndSelect", [get](State& state) {
    // Fetched before the timing loop, so a first call that builds the checkout is not measured.
    const auto c = get();
    for (auto _ : state) {
      long n = 0;
      for (const Json& record : util::json_loads(util::read_text_file(c->catalog))) n += retrieval::is_candidate(record);
      ::benchmark::DoNotOptimize(n);
    }
  })->Unit(::benchmark::kMillisecond);
  ::benchmark::RegisterBenchmark("FileIndex/2_Expand", [get](State& state) {
    const auto c = get();
    for (auto _ : state) {
      for (const auto& cand : c->candidates) ::benchmark::DoNotOptimize(dataset::expand_xacro_if_needed(cand.file));
    }
    // Candidates handled per iteration, not a running total; dividing the time by it gives the
    // time per file.
    state.counters["files"] = static_cast<double>(c->candidates.size());
  })->Unit(::benchmark::kMillisecond);
  ::benchmark::RegisterBenchmark("FileIndex/3_Parse", [get](State& state) {
    const auto c = get();
    for (auto _ : state) {
      // The parsed tree is a temporary that dies inside the iteration, so the time includes
      // freeing it.
      for (const auto& cand : c->candidates) ::benchmark::DoNotOptimize(xml::parse(cand.text).children.size());
    }
  })->Unit(::benchmark::kMillisecond);
  ::benchmark::RegisterBenchmark("FileIndex/4_Joints", [get](State& state) {
    const auto c = get();
    for (auto _ : state) {
      for (const auto& cand : c->candidates) ::benchmark::DoNotOptimize(mfu::joints_from_urdf(*cand.root).size());
    }
  })->Unit(::benchmark::kMillisecond);
  ::benchmark::RegisterBenchmark("FileIndex/5_SignatureAndDriveType", [get](State& state) {
    const auto c = get();
    for (auto _ : state) {
      for (const auto& cand : c->candidates) {
        // The signature is recomputed here because the classification needs its robot class.
        const auto sig = retrieval::signature(*cand.root, cand.joints, cand.record.value("repo", ""));
        ::benchmark::DoNotOptimize(retrieval::classify_drive_type(*cand.root, cand.joints, sig.robot_class));
      }
    }
  })->Unit(::benchmark::kMillisecond);
  ::benchmark::RegisterBenchmark("FileIndex/6_Dims", [get](State& state) {
    const auto c = get();
    const fs::path root = c->tmp.path();
    for (auto _ : state) {
      for (const auto& cand : c->candidates) {
        // Built per candidate inside the loop, so finding the mesh roots counts towards this
        // stage.
        const mfu::MeshSearch search{retrieval::mesh_roots(cand.file, root, cand.record.value("repo", "")), true};
        ::benchmark::DoNotOptimize(retrieval::dims(*cand.root, cand.joints, cand.drive_type, search));
      }
    }
  })->Unit(::benchmark::kMillisecond);
  ::benchmark::RegisterBenchmark("FileIndex/7_WholeBuild", [get](State& state) {
    const auto c = get();
    for (auto _ : state) {
      // Takes the build's messages, keeping them out of the benchmark's report.
      std::ostringstream out;
      ::benchmark::DoNotOptimize(retrieval::build_file_index(c->catalog, c->tmp.path(), out));
    }
  })->Unit(::benchmark::kMillisecond)->Iterations(1);

  // This benchmark reads the shared folder directly and never calls get(), so running it alone
  // builds no checkout.
  const fs::path panda = *shared / "robots" / "panda_description" / "urdf" / "panda.urdf";
  ::benchmark::RegisterBenchmark("WorldAabb/panda_with_meshes", [panda, root = *shared](State& state) {
    const xml::Element urdf = xml::parse(util::read_text_file(panda));
    for (auto _ : state) ::benchmark::DoNotOptimize(mfu::world_aabb(urdf, mfu::MeshSearch{{root}, true}));
  })->Unit(::benchmark::kMillisecond);
}

// The comma expression runs the registration during static initialisation, before main looks for
// benchmarks, and then yields true.
const bool registered = (register_retrieval_benchmarks(), true);

}  // namespace
