#include "test_support/sdformat_check.h"

#include <sdf/Collision.hh>
#include <sdf/Geometry.hh>
#include <sdf/Joint.hh>
#include <sdf/JointAxis.hh>
#include <sdf/Link.hh>
#include <sdf/Mesh.hh>
#include <sdf/Model.hh>
#include <sdf/ParserConfig.hh>
#include <sdf/Root.hh>
#include <sdf/Visual.hh>
#include <sdf/World.hh>

namespace vantorel::test_support {

namespace fs = std::filesystem;

namespace {

constexpr const char* kModelFrame = "__model__";

Eigen::Isometry3d to_iso(const ignition::math::Pose3d& p) {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.translation() = Eigen::Vector3d(p.Pos().X(), p.Pos().Y(), p.Pos().Z());
  t.linear() = Eigen::Quaterniond(p.Rot().W(), p.Rot().X(), p.Rot().Y(), p.Rot().Z()).toRotationMatrix();
  return t;
}

std::string error_text(const sdf::Error& e) {
  std::string out = "[code " + std::to_string(static_cast<int>(e.Code())) + "] " + e.Message();
  if (e.FilePath()) out += " (" + *e.FilePath() + (e.LineNumber() ? ":" + std::to_string(*e.LineNumber()) : "") + ")";
  return out;
}

class Reader {
 public:
  Reader(SdfCheck& check, const SdfCheckOptions& options, fs::path base) : check_(check), options_(options) {
    base_ = options.base_dir.value_or(std::move(base));
  }

  // Resolves `pose` to `frame`, recording a failure as an error.
  template <typename T>
  Eigen::Isometry3d resolve(const T& object, const std::string& what, const std::string& frame = kModelFrame) {
    ignition::math::Pose3d pose;
    for (const auto& e : object.SemanticPose().Resolve(pose, frame)) check_.errors.push_back(what + ": " + error_text(e));
    return to_iso(pose);
  }

  fs::path mesh_file(const std::string& uri) const {
    for (const auto& [scheme, dir] : options_.uri_paths) {
      if (uri.rfind(scheme, 0) == 0) return dir / uri.substr(scheme.size());
    }
    if (uri.rfind("file://", 0) == 0) return uri.substr(7);
    if (uri.find("://") != std::string::npos) return {};
    const fs::path p(uri);
    return p.is_absolute() ? p : base_ / p;
  }

  template <typename T>
  SdfGeometryInfo geometry(const T& g, const std::string& link) {
    SdfGeometryInfo info;
    info.name = g.Name();
    info.pose_model = resolve(g, "link " + link + " geometry " + info.name);
    const sdf::Geometry* geom = g.Geom();
    switch (geom ? geom->Type() : sdf::GeometryType::EMPTY) {
      case sdf::GeometryType::MESH:
        info.type = "mesh";
        info.mesh_uri = geom->MeshShape()->Uri();
        info.mesh_file = mesh_file(info.mesh_uri);
        break;
      case sdf::GeometryType::BOX: info.type = "box"; break;
      case sdf::GeometryType::CYLINDER: info.type = "cylinder"; break;
      case sdf::GeometryType::SPHERE: info.type = "sphere"; break;
      case sdf::GeometryType::PLANE: info.type = "plane"; break;
      case sdf::GeometryType::EMPTY: info.type = "empty"; break;
      default: info.type = "other";
    }
    return info;
  }

  SdfLinkInfo link(const sdf::Link& l) {
    SdfLinkInfo info;
    info.name = l.Name();
    info.pose_model = resolve(l, "link " + info.name);
    info.mass = l.Inertial().MassMatrix().Mass();
    const auto& com = l.Inertial().Pose().Pos();
    info.com_model = info.pose_model * Eigen::Vector3d(com.X(), com.Y(), com.Z());
    for (uint64_t i = 0; i < l.VisualCount(); ++i) info.visuals.push_back(geometry(*l.VisualByIndex(i), info.name));
    for (uint64_t i = 0; i < l.CollisionCount(); ++i) {
      info.collisions.push_back(geometry(*l.CollisionByIndex(i), info.name));
    }
    return info;
  }

  SdfJointInfo joint(const sdf::Joint& j) {
    SdfJointInfo info;
    info.name = j.Name();
    if (j.Element() && j.Element()->HasAttribute("type")) info.type = j.Element()->Get<std::string>("type");
    info.parent = j.ParentLinkName();
    info.child = j.ChildLinkName();
    info.pose_model = resolve(j, "joint " + info.name);
    info.thread_pitch = j.ThreadPitch();
    for (unsigned k = 0; k < 2; ++k) {
      const sdf::JointAxis* axis = j.Axis(k);
      if (!axis) continue;
      ignition::math::Vector3d xyz;
      for (const auto& e : axis->ResolveXyz(xyz, kModelFrame)) {
        check_.errors.push_back("joint " + info.name + " axis: " + error_text(e));
      }
      info.axes_model.emplace_back(xyz.X(), xyz.Y(), xyz.Z());
      info.limits.emplace_back(axis->Lower(), axis->Upper());
      info.rates.emplace_back(axis->Effort(), axis->MaxVelocity());
      info.dynamics.emplace_back(axis->Damping(), axis->Friction());
    }
    return info;
  }

  SdfModelInfo model(const sdf::Model& m, bool in_world) {
    SdfModelInfo info;
    info.name = m.Name();
    if (in_world) info.pose_world = resolve(m, "model " + info.name, "");
    for (uint64_t i = 0; i < m.LinkCount(); ++i) info.links.push_back(link(*m.LinkByIndex(i)));
    for (uint64_t i = 0; i < m.JointCount(); ++i) info.joints.push_back(joint(*m.JointByIndex(i)));
    return info;
  }

 private:
  SdfCheck& check_;
  const SdfCheckOptions& options_;
  fs::path base_;
};

sdf::ParserConfig parser_config(const SdfCheckOptions& options) {
  sdf::ParserConfig config;
  for (const auto& [scheme, dir] : options.uri_paths) config.AddURIPath(scheme, dir.string());
  if (options.strict) {
    config.SetWarningsPolicy(sdf::EnforcementPolicy::ERR);
    config.SetUnrecognizedElementsPolicy(sdf::EnforcementPolicy::ERR);
  }
  return config;
}

SdfCheck inspect(sdf::Root& root, const sdf::Errors& load_errors, const SdfCheckOptions& options, fs::path base) {
  SdfCheck check;
  for (const auto& e : load_errors) check.errors.push_back(error_text(e));
  Reader reader(check, options, std::move(base));
  if (root.WorldCount() > 0) {
    const sdf::World& world = *root.WorldByIndex(0);
    check.world_name = world.Name();
    for (uint64_t i = 0; i < world.ModelCount(); ++i) check.models.push_back(reader.model(*world.ModelByIndex(i), true));
  } else if (root.Model()) {
    check.models.push_back(reader.model(*root.Model(), false));
  }
  return check;
}

}  // namespace

const SdfLinkInfo* SdfModelInfo::link(const std::string& name) const {
  for (const auto& l : links) {
    if (l.name == name) return &l;
  }
  return nullptr;
}

const SdfJointInfo* SdfModelInfo::joint(const std::string& name) const {
  for (const auto& j : joints) {
    if (j.name == name) return &j;
  }
  return nullptr;
}

const SdfModelInfo* SdfCheck::model(const std::string& name) const {
  for (const auto& m : models) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

SdfCheck check_sdf_file(const fs::path& path, const SdfCheckOptions& options) {
  sdf::Root root;
  const sdf::Errors errors = root.Load(path.string(), parser_config(options));
  return inspect(root, errors, options, path.parent_path());
}

SdfCheck check_sdf_string(const std::string& text, const SdfCheckOptions& options) {
  sdf::Root root;
  const sdf::Errors errors = root.LoadSdfString(text, parser_config(options));
  return inspect(root, errors, options, fs::current_path());
}

std::string joined_errors(const SdfCheck& check) {
  std::string out;
  for (const auto& e : check.errors) out += e + "\n";
  return out;
}

}  // namespace vantorel::test_support
