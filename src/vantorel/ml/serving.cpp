/*
 * Turns recorded evaluation figures into a choice of model for each output, and reads and writes
 * the JSON document that holds them. A caller reads the figures from the model directory and
 * passes the result, present or not, to plan_serving with the ids of the models it has. With
 * figures, each output goes through best_model, which compares the candidates with one another and
 * then the winner with the rules. Without them, the plan follows the fixed order alone.
 */
#include "vantorel/ml/serving.h"

#include <algorithm>

#include "vantorel/util/files.h"

namespace vantorel::ml {
namespace {

bool has(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Uses find at both levels, so a lookup never adds an entry and a figure that was not recorded
// stays distinct from a recorded 0.
std::optional<double> figure_of(const ServingFigures& figures, const std::string& config, const char* figure) {
  const auto c = figures.find(config);
  if (c == figures.end()) return std::nullopt;
  const auto f = c->second.find(figure);
  if (f == c->second.end()) return std::nullopt;
  return f->second;
}

// The best available model for one figure, if it beats the rules.
std::optional<std::string> best_model(const ServingFigures& figures, const std::vector<std::string>& candidates,
                                      const char* figure) {
  std::optional<std::string> best;
  double best_value = 0.0;
  for (const std::string& id : candidates) {
    const std::optional<double> value = figure_of(figures, id, figure);
    if (!value) continue;
    // The first recorded value is taken whatever its size, so the 0.0 above is no threshold. After
    // that only a strictly greater value replaces it, which leaves a tie with the earlier
    // candidate; callers must therefore pass candidates in order of preference.
    if (!best || *value > best_value) {
      best = id;
      best_value = *value;
    }
  }
  const std::optional<double> rules = figure_of(figures, kRulesConfig, figure);
  // Equality is not enough: a best of 0.80 against rules of 0.80 leaves the output to the rules.
  // Without a recorded rules figure the best model stands.
  if (best && rules && !(best_value > *rules)) return std::nullopt;
  return best;
}

}  // namespace

std::optional<ServingFigures> read_serving_figures(const std::filesystem::path& model_dir) {
  const std::optional<Json> document = util::read_json_file(model_dir / kCrossfitFigures);
  if (!document || !document->is_object() || document->value("schema", "") != kCrossfitFiguresSchema) {
    return std::nullopt;
  }
  const auto all = document->find("figures");
  if (all == document->end() || !all->is_object()) return std::nullopt;
  ServingFigures figures;
  for (const auto& [config, values] : all->items()) {
    if (!values.is_object()) continue;
    for (const auto& [name, value] : values.items()) {
      // The configuration's entry is created here, with its first number, so one holding no
      // numbers leaves no empty row and the emptiness check below means that no figure was found.
      if (value.is_number()) figures[config][name] = value.get<double>();
    }
  }
  if (figures.empty()) return std::nullopt;
  return figures;
}

Json serving_figures_json(const ServingFigures& figures, const Json& source) {
  Json all = Json::object();
  for (const auto& [config, values] : figures) {
    Json row = Json::object();
    for (const auto& [name, value] : values) row[name] = value;
    all[config] = std::move(row);
  }
  return Json{{"schema", kCrossfitFiguresSchema}, {"source", source}, {"figures", std::move(all)}};
}

ServingPlan plan_serving(const std::optional<ServingFigures>& figures, const std::vector<std::string>& available) {
  // Rebuilt in the fixed order because the order of `available` carries no meaning, while front()
  // and the tie rule below depend on order. Ids outside the fixed list drop out here.
  std::vector<std::string> in_order;
  for (const char* id : kServingModels) {
    if (has(available, id)) in_order.emplace_back(id);
  }
  ServingPlan plan;
  if (!figures) {
    if (!in_order.empty()) plan.kind = plan.axis = in_order.front();
    if (has(in_order, "gnn")) plan.structure = "gnn";
    return plan;
  }
  plan.from_figures = true;
  plan.kind = best_model(*figures, in_order, kServingOutputs[0].figure);
  plan.axis = best_model(*figures, in_order, kServingOutputs[1].figure);
  // The graph network is the sole candidate, so a structure figure recorded for another model
  // cannot win; it still has to beat the rules.
  if (has(in_order, "gnn")) plan.structure = best_model(*figures, {"gnn"}, kServingOutputs[2].figure);
  return plan;
}

}  // namespace vantorel::ml
