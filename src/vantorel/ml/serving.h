#pragma once
// Which learned model serves each output of joint inference. The cross-fitted
// evaluation writes, beside the models, how each configuration did on robots
// none of its models saw ("crossfit_figures.json"): the kind, the axis and the
// tree. Per output, the model with the best figure serves it, and only when
// it beats the rules alone; without figures the fixed order stands: the graph
// network, then the point-cloud network, then the tier-1 classifier, the
// first present serving every output.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/ml/model_dir.h"
#include "vantorel/util/json.h"

namespace vantorel::ml {

inline constexpr const char* kCrossfitFigures = "crossfit_figures.json";
inline constexpr const char* kCrossfitFiguresSchema = "vantorel.crossfit_figures/1";

// The models in their fixed order, by their configuration ids.
inline constexpr const char* kServingModels[] = {"gnn", "pointnet", "tier1"};
// The configuration of the rules alone.
inline constexpr const char* kRulesConfig = "before";

// The outputs and the figure that judges each (a share, higher is better).
struct ServingOutput {
  const char* name;
  const char* figure;
};
inline constexpr ServingOutput kServingOutputs[] = {
    {"kind", "type_accuracy_on_matched"},
    {"axis", "axis_within_15deg_all_true"},
    {"structure", "structure_recall"},
};

// Per configuration id, per figure name, the pooled value.
using ServingFigures = std::map<std::string, std::map<std::string, double>>;

// The figures of `model_dir`'s "crossfit_figures.json" ({"schema", "source",
// "figures": {config: {figure: value}}}); nullopt when the file is missing,
// unreadable or of another schema, or holds no figures. Values that are not
// numbers are left out.
std::optional<ServingFigures> read_serving_figures(const std::filesystem::path& model_dir = default_model_dir());

// The document of `figures`, with `source` (where they came from) as given.
Json serving_figures_json(const ServingFigures& figures, const Json& source);

// Who serves each output: a model id, or nullopt for the rules alone.
struct ServingPlan {
  std::optional<std::string> kind;
  std::optional<std::string> axis;
  std::optional<std::string> structure;
  bool from_figures = false;  // chosen by recorded figures, not the fixed order
};

// The plan for the `available` model ids. With `figures`: per output the
// available model whose figure is highest (the fixed order breaks ties),
// serving only when its figure is above the rules' (when the rules' figure is
// recorded) and recorded itself; only the graph network has a structure
// output. Without: the first available model in the fixed order serves the
// kind and the axis, and the graph network, when available, the structure.
ServingPlan plan_serving(const std::optional<ServingFigures>& figures, const std::vector<std::string>& available);

}  // namespace vantorel::ml
