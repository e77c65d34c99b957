#include "vantorel/ml/predict_pointnet.h"

namespace vantorel::ml {

bool pointnet_available(const std::filesystem::path& /*model_dir*/) { return false; }

std::optional<models::JointPrediction> predict_joint_pointnet(const models::AssemblyPart& /*parent_part*/,
                                                              const models::AssemblyPart& /*child_part*/,
                                                              const models::Vec3& /*interface_xyz*/,
                                                              const std::filesystem::path& /*model_dir*/) {
  return std::nullopt;
}

}  // namespace vantorel::ml
