#include "vantorel/ml/predict.h"

namespace vantorel::ml {

bool models_available(const std::filesystem::path& /*model_dir*/) { return false; }

std::optional<models::JointPrediction> predict_joint(const models::AssemblyPart& /*parent_part*/,
                                                     const models::AssemblyPart& /*child_part*/,
                                                     const models::Vec3& /*interface_xyz*/,
                                                     const std::filesystem::path& /*model_dir*/) {
  // No type model can be loaded in this build (see models_available).
  return std::nullopt;
}

}  // namespace vantorel::ml
