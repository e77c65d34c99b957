#include "test_support/sdformat_check.h"

#include <sdf/sdf.hh>

namespace vantorel::test_support {
namespace {

Eigen::Isometry3d to_eigen(const ignition::math::Pose3d& pose) {
  Eigen::Isometry3d out = Eigen::Isometry3d::Identity();
  out.translation() = Eigen::Vector3d(pose.Pos().X(), pose.Pos().Y(), pose.Pos().Z());
  const auto& q = pose.Rot();
  out.linear() = Eigen::Quaterniond(q.W(), q.X(), q.Y(), q.Z()).toRotationMatrix();
  return out;
}

sdf::ParserConfig parser_config(const SdfCheckOptions& options) {
  sdf::ParserConfig config;
  for (const auto& [scheme, path] : options.uri_paths) config.AddURIPath(scheme, path.string());
  if (options.strict) {
    config.SetWarningsPolicy(sdf::EnforcementPolicy::ERR);
    config.SetUnrecognizedElementsPolicy(sdf::EnforcementPolicy::ERR);
  }
  return config;
}

void add_errors(const sdf::Errors& errors, SdfCheck& check) {
  for (const auto& e : errors) {
    check.errors.push_back("[code " + std::to_string(static_cast<int>(e.Code())) + "] " + e.Message());
  }
}

// A model of a world is placed in the world; a model file's model is at the
// origin.
SdfModelInfo model_info(const sdf::Model& model, bool in_world, SdfCheck& check) {
  SdfModelInfo info;
  info.name = model.Name();
  if (in_world) {
    ignition::math::Pose3d pose;
    add_errors(model.SemanticPose().Resolve(pose), check);
    info.pose_world = to_eigen(pose);
  }
  for (std::uint64_t i = 0; i < model.LinkCount(); ++i) {
    const sdf::Link* link = model.LinkByIndex(i);
    ignition::math::Pose3d link_pose;
    add_errors(link->SemanticPose().Resolve(link_pose, "__model__"), check);
    info.links.push_back({link->Name(), to_eigen(link_pose)});
  }
  for (std::uint64_t i = 0; i < model.JointCount(); ++i) {
    const sdf::Joint* joint = model.JointByIndex(i);
    const sdf::ElementPtr element = joint->Element();
    info.joints.push_back({joint->Name(), element ? element->Get<std::string>("type") : std::string(),
                           joint->ParentLinkName(), joint->ChildLinkName()});
  }
  return info;
}

SdfCheck read_root(const sdf::Root& root, const sdf::Errors& load_errors) {
  SdfCheck check;
  add_errors(load_errors, check);
  if (!check.ok()) return check;
  if (root.WorldCount() > 0) {
    const sdf::World* world = root.WorldByIndex(0);
    check.world_name = world->Name();
    for (std::uint64_t i = 0; i < world->ModelCount(); ++i) {
      check.models.push_back(model_info(*world->ModelByIndex(i), true, check));
    }
  } else if (root.Model() != nullptr) {
    check.models.push_back(model_info(*root.Model(), false, check));
  }
  return check;
}

}  // namespace

const SdfLinkInfo* SdfModelInfo::link(const std::string& wanted) const {
  for (const auto& l : links) {
    if (l.name == wanted) return &l;
  }
  return nullptr;
}

const SdfJointInfo* SdfModelInfo::joint(const std::string& wanted) const {
  for (const auto& j : joints) {
    if (j.name == wanted) return &j;
  }
  return nullptr;
}

const SdfModelInfo* SdfCheck::model(const std::string& wanted) const {
  for (const auto& m : models) {
    if (m.name == wanted) return &m;
  }
  return nullptr;
}

SdfCheck check_sdf_file(const std::filesystem::path& path, const SdfCheckOptions& options) {
  sdf::Root root;
  const sdf::Errors errors = root.Load(path.string(), parser_config(options));
  return read_root(root, errors);
}

SdfCheck check_sdf_string(const std::string& text, const SdfCheckOptions& options) {
  sdf::Root root;
  const sdf::Errors errors = root.LoadSdfString(text, parser_config(options));
  return read_root(root, errors);
}

std::string joined_errors(const SdfCheck& check) {
  std::string out;
  for (const auto& e : check.errors) out += e + "\n";
  return out;
}

}  // namespace vantorel::test_support
