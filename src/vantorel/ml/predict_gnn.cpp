#include "vantorel/ml/predict_gnn.h"

namespace vantorel::ml {

bool gnn_available(const std::filesystem::path& /*model_dir*/) { return false; }

std::map<IndexPair, models::JointPrediction> predict_graph(const std::vector<models::AssemblyPart>& /*parts*/,
                                                           const std::vector<GraphEdge>& /*edges*/,
                                                           const std::filesystem::path& /*model_dir*/) {
  // No network can be loaded in this build (see gnn_available).
  return {};
}

std::map<IndexPair, double> predict_structure(const std::vector<models::AssemblyPart>& /*parts*/,
                                              const std::vector<IndexPair>& /*candidate_edges*/,
                                              const std::optional<std::vector<IndexPair>>& /*query_edges*/,
                                              const std::filesystem::path& /*model_dir*/) {
  return {};
}

}  // namespace vantorel::ml
