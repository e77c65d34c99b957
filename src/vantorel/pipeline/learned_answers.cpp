#include "vantorel/pipeline/learned_answers.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <system_error>

#include "vantorel/ml/model_dir.h"
#include "vantorel/ml/predict_gnn.h"
#include "vantorel/ml/predict_pointnet.h"
#include "vantorel/ml/tier1_bundle.h"

namespace vantorel::pipeline {
namespace {

bool movable(models::JointKind kind) { return kind != models::JointKind::FIXED; }

// A model's id in sources, with the file of its kind answer.
struct Model {
  std::string_view id;
  std::string_view file;
};
constexpr Model kModels[] = {{"gnn", ml::kGnnCheckpoint},
                             {"pointnet", ml::kPointNetCheckpoint},
                             {"tier1", ml::TYPE_BUNDLE_FILE}};

// The files behind `joint`, its kind's before its axis's; the axis
// classifier's only when `axis_model` (the classifiers' axis comes from it
// only when it is there).
std::vector<std::string> files_behind(const models::JointPrediction& joint, bool axis_model) {
  const std::string& source = joint.source;
  std::vector<std::string> files;
  const auto add = [&](std::string_view file) {
    if (std::find(files.begin(), files.end(), file) == files.end()) files.emplace_back(file);
  };
  // A model that swayed the joint without deciding it gave it no axis: its
  // kind's file alone.
  for (const Model& model : kModels) {
    const std::string id = "ml:" + std::string(model.id);
    const auto names = [&](const std::string& text) { return text.find(id) != std::string::npos; };
    if (names(source) || std::any_of(joint.swayed_by.begin(), joint.swayed_by.end(), names)) add(model.file);
  }
  // "ml:<kind model>+<axis model>": the second model gave the axis; the
  // classifiers' own answer carries their axis too.
  const bool learned = source.starts_with("ml:");
  for (const Model& model : kModels) {
    const bool lent = learned && source.find("+" + std::string(model.id)) != std::string::npos;
    if (model.id != "tier1") {
      if (lent) add(model.file);
    } else if ((lent || (source == "ml:tier1" && movable(joint.kind))) && axis_model) {
      add(ml::AXIS_BUNDLE_FILE);
    }
  }
  return files;
}

}  // namespace

std::vector<std::string> answering_model_files(const models::JointPrediction& joint,
                                               const std::filesystem::path& model_dir) {
  std::error_code ec;
  return files_behind(joint, std::filesystem::exists(model_dir / ml::AXIS_BUNDLE_FILE, ec));
}

std::vector<std::string> answering_model_files(const models::JointPrediction& joint) {
  return answering_model_files(joint, ml::default_model_dir());
}

std::vector<std::filesystem::path> answering_files(const std::vector<std::filesystem::path>& served,
                                                   const std::vector<models::JointPrediction>& joints) {
  const bool axis_model = std::any_of(served.begin(), served.end(), [](const std::filesystem::path& file) {
    return file.filename() == ml::AXIS_BUNDLE_FILE;
  });
  std::set<std::string> answered;
  for (const auto& joint : joints) {
    for (std::string& file : files_behind(joint, axis_model)) answered.insert(std::move(file));
  }
  std::vector<std::filesystem::path> kept;
  for (const auto& file : served) {
    if (answered.contains(file.filename().string())) kept.push_back(file);
  }
  return kept;
}

}  // namespace vantorel::pipeline
