#pragma once
// SDF files and texts read by the real consumer, libsdformat (Gazebo's
// parser): whether they load without error, and what they hold once every
// pose is resolved. A model file yields its one model; a world its top-level
// models, each placed in the world. Link, visual, collision and joint poses
// and joint axes are resolved in the model frame ("__model__"), so a test
// compares them with the assembly's world positions directly. Nested models
// are not descended into.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

namespace vantorel::test_support {

struct SdfGeometryInfo {
  std::string name;
  std::string type;       // "mesh", "box", "cylinder", "sphere", "plane", ... ("other" for the rest)
  std::string mesh_uri;   // the <uri> as written (mesh only)
  std::filesystem::path mesh_file;  // that URI resolved (see SdfCheckOptions); empty when it cannot be
  Eigen::Isometry3d pose_model = Eigen::Isometry3d::Identity();
};

struct SdfLinkInfo {
  std::string name;
  Eigen::Isometry3d pose_model = Eigen::Isometry3d::Identity();
  double mass = 0.0;
  Eigen::Vector3d com_model = Eigen::Vector3d::Zero();
  std::vector<SdfGeometryInfo> visuals;
  std::vector<SdfGeometryInfo> collisions;
};

struct SdfJointInfo {
  std::string name;
  std::string type;  // the <joint type> text: "revolute", "ball", "screw", ...
  std::string parent;
  std::string child;
  Eigen::Isometry3d pose_model = Eigen::Isometry3d::Identity();
  // One unit axis per <axis>/<axis2>, in the model frame, with its limits.
  std::vector<Eigen::Vector3d> axes_model;
  std::vector<std::pair<double, double>> limits;
  // Per axis, the effort and velocity bounds as libsdformat reads them
  // (infinite or -1 where the file states none).
  std::vector<std::pair<double, double>> rates;
  // Per axis, its damping and friction (0 where the file states none).
  std::vector<std::pair<double, double>> dynamics;
  double thread_pitch = 0.0;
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
  // libsdformat's errors, "[code N] message (file:line)"; empty when it loads.
  std::vector<std::string> errors;
  std::optional<std::string> world_name;  // set for a world
  std::vector<SdfModelInfo> models;
  bool ok() const { return errors.empty(); }
  const SdfModelInfo* model(const std::string& name) const;
};

struct SdfCheckOptions {
  // Where a URI scheme's models live, e.g. {"model://", dir}: passed to the
  // parser for <include> and used to resolve mesh URIs.
  std::vector<std::pair<std::string, std::filesystem::path>> uri_paths = {};
  // Relative mesh URIs resolve against this folder (default: the file's).
  std::optional<std::filesystem::path> base_dir = std::nullopt;
  // Warnings and unrecognised elements fail the load too.
  bool strict = true;
};

SdfCheck check_sdf_file(const std::filesystem::path& path, const SdfCheckOptions& options = {});
SdfCheck check_sdf_string(const std::string& text, const SdfCheckOptions& options = {});

// One line per error, for test messages.
std::string joined_errors(const SdfCheck& check);

}  // namespace vantorel::test_support
