#pragma once
// SDF files and texts read by the real consumer, libsdformat (Gazebo's
// parser): whether they load without error, which world and models they
// hold, and each model's links and joints. `<include>` URIs resolve through
// the given scheme paths, so a world that includes a package as
// model://<pkg> loads that package's model.config and the model it names
// (a URDF too: libsdformat converts it).

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

namespace vantorel::test_support {

struct SdfLinkInfo {
  std::string name;
  Eigen::Isometry3d pose_model = Eigen::Isometry3d::Identity();  // in the model frame
};

struct SdfJointInfo {
  std::string name;
  std::string type;  // the <joint type> text
  std::string parent;
  std::string child;
};

struct SdfModelInfo {
  std::string name;
  Eigen::Isometry3d pose_world = Eigen::Isometry3d::Identity();  // identity for a model file
  std::vector<SdfLinkInfo> links;
  std::vector<SdfJointInfo> joints;
  const SdfLinkInfo* link(const std::string& name) const;
  const SdfJointInfo* joint(const std::string& name) const;
};

struct SdfCheck {
  // libsdformat's errors, "[code N] message"; empty when it loads.
  std::vector<std::string> errors;
  std::optional<std::string> world_name;  // set for a world
  std::vector<SdfModelInfo> models;       // a world's top-level models, or the file's model
  bool ok() const { return errors.empty(); }
  const SdfModelInfo* model(const std::string& name) const;
};

struct SdfCheckOptions {
  // Where a URI scheme's models live, e.g. {"model://", dir}.
  std::vector<std::pair<std::string, std::filesystem::path>> uri_paths = {};
  // Warnings and unrecognised elements fail the load too.
  bool strict = true;
};

SdfCheck check_sdf_file(const std::filesystem::path& path, const SdfCheckOptions& options = {});
SdfCheck check_sdf_string(const std::string& text, const SdfCheckOptions& options = {});

// One line per error, for test messages.
std::string joined_errors(const SdfCheck& check);

}  // namespace vantorel::test_support
