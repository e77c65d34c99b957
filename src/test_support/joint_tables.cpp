#include "test_support/joint_tables.h"

namespace vantorel::test_support {

std::vector<models::AssemblyPart> named_parts(const std::vector<std::string>& names) {
  std::vector<models::AssemblyPart> parts(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) parts[i].mesh.name = names[i];
  return parts;
}

models::JointPrediction make_joint(std::string parent, std::string child, models::JointKind kind, double confidence) {
  models::JointPrediction j;
  j.parent = std::move(parent);
  j.child = std::move(child);
  j.kind = kind;
  j.confidence = confidence;
  return j;
}

std::vector<std::string> joint_edges(const std::vector<models::JointPrediction>& joints) {
  std::vector<std::string> out;
  out.reserve(joints.size());
  for (const auto& j : joints) out.push_back(j.parent + ">" + j.child);
  return out;
}

}  // namespace vantorel::test_support
