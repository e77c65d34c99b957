#pragma once
// The frame both graph trainers (the assembly graph network, train_gnn.h, and
// the segmentation network, train_segment.h) run in: read a graph file into
// prepared graphs, split them by robot into training and held-out graphs,
// and save the trained network beside its metrics in <out>/models. The
// scorers of the staged retrain read a graph file the same way. What a
// graph is, how it is tallied and which plugin entry trains or saves it is
// each trainer's own.

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/ml/torch_plugin.h"
#include "vantorel/ml/train_gnn.h"
#include "vantorel/util/files.h"
#include "vantorel/util/json.h"
#include "vantorel/util/npz_records.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ml {

template <class Graph, class Sizes>
struct GraphFile {
  Sizes sizes;
  std::vector<Graph> graphs;
};

// The graphs of `path`, each prepared with the sizes of the file's first
// record. An empty file is refused ("graph file '<name>' holds no graphs").
template <class Graph, class Sizes, class SizesOf, class Prepare>
GraphFile<Graph, Sizes> read_graph_file(const std::filesystem::path& path, SizesOf sizes_of, Prepare prepare) {
  const std::vector<util::npz::ArrayRecord> records = util::npz::read_records(path);
  if (records.empty()) throw std::runtime_error("graph file '" + path.filename().string() + "' holds no graphs");
  GraphFile<Graph, Sizes> file{sizes_of(records.front()), {}};
  file.graphs.reserve(records.size());
  for (const util::npz::ArrayRecord& record : records) file.graphs.push_back(prepare(record, file.sizes));
  return file;
}

// The split of `n` graphs (split_graphs); refused when nothing is left to
// train on, `needed` saying what would be ("at least two are needed").
inline GraphSplit training_split(std::size_t n, util::Rng& rng, std::string_view needed) {
  GraphSplit split = split_graphs(n, rng);
  if (split.train.empty()) {
    throw std::runtime_error("no training graphs: the file's only graph is held out (" + std::string(needed) + ")");
  }
  return split;
}

// <out_dir>/models, made if missing: `save` writes the checkpoint at the
// path it is given (<models>/<checkpoint>), then `metrics` goes to
// <models>/<metrics_file> as indented JSON.
inline void save_trained(const std::filesystem::path& out_dir, std::string_view checkpoint,
                         const std::function<void(const std::filesystem::path&)>& save, const Json& metrics,
                         std::string_view metrics_file) {
  const std::filesystem::path models_dir = out_dir / "models";
  std::filesystem::create_directories(models_dir);
  save(models_dir / checkpoint);
  util::write_file_atomic(models_dir / metrics_file, util::json_dumps(metrics, {.indent = 2}));
}

// Scores the saved network at `checkpoint` on the graphs of `graphs_path`:
// loads it with the plugin entry `load` (&vt_torch_api::gnn_load,
// ::segment_load) into the owning pointer `Ptr`, then hands each graph,
// prepared one at a time with the sizes of the first record, to
// `tally(api, graph, net)`. False, with nothing tallied, when the checkpoint
// or the file is missing, the plugin is not there, or the file holds no
// graphs.
template <class Ptr, class Net, class SizesOf, class Prepare, class Tally>
bool score_graph_file(int (*vt_torch_api::*load)(const char*, Net**, vt_error*),
                      const std::filesystem::path& checkpoint, const std::filesystem::path& graphs_path,
                      SizesOf sizes_of, Prepare prepare, Tally tally) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(checkpoint, ec) || !std::filesystem::is_regular_file(graphs_path, ec)) {
    return false;
  }
  const vt_torch_api* api = torch_plugin();
  if (api == nullptr) return false;
  const std::vector<util::npz::ArrayRecord> records = util::npz::read_records(graphs_path);
  if (records.empty()) return false;
  const auto sizes = sizes_of(records.front());
  vt_error err{};
  Net* raw = nullptr;
  check_plugin_call((api->*load)(checkpoint.c_str(), &raw, &err), err);
  const Ptr net(raw, typename Ptr::deleter_type{api});
  for (const util::npz::ArrayRecord& record : records) {
    const auto graph = prepare(record, sizes);
    tally(*api, graph, net.get());
  }
  return true;
}

}  // namespace vantorel::ml
