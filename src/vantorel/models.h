#pragma once
// The records every stage passes on: parts with their meshes and B-Rep
// features, joint predictions and the result of a conversion. Plain data with
// public fields, declared in a fixed order with their defaults; nothing is
// validated. Positions are metres in the assembly's single world frame, angles
// radians, areas m^2, densities kg/m^3, masses kg.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "vantorel/util/json.h"

namespace vantorel::models {

using Vec3 = Eigen::Vector3d;
// Red, green, blue, alpha, each from 0 to 1.
using Rgba = std::array<double, 4>;
// N x 3 vertex positions and M x 3 triangle indices, row-major like the
// arrays the readers produce.
using Vertices = Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::RowMajor>;
using Faces = Eigen::Matrix<std::int64_t, Eigen::Dynamic, 3, Eigen::RowMajor>;
using Path = std::filesystem::path;

// Shape first, then values: two arrays of different row counts are unequal.
template <typename A, typename B>
bool same_array(const A& a, const B& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() && (a.size() == 0 || (a.array() == b.array()).all());
}
template <typename A>
bool same_array(const std::optional<A>& a, const std::optional<A>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same_array(*a, *b);
}

// ---------------------------------------------------------------------------
enum class JointKind { FIXED, REVOLUTE, CONTINUOUS, PRISMATIC, SPHERICAL, PLANAR, SCREW };

// Every kind, in member order.
inline constexpr std::array<JointKind, 7> kAllJointKinds = {
    JointKind::FIXED,     JointKind::REVOLUTE, JointKind::CONTINUOUS, JointKind::PRISMATIC,
    JointKind::SPHERICAL, JointKind::PLANAR,   JointKind::SCREW};

// "fixed", "revolute", ...
std::string_view to_string(JointKind kind);
// The kind whose value is `text`; throws std::invalid_argument for any other
// text ("'ball' is not a valid JointKind").
JointKind joint_kind_from_string(std::string_view text);
// A kind compares equal to its value.
inline bool operator==(JointKind kind, std::string_view text) { return to_string(kind) == text; }

// ---------------------------------------------------------------------------
// One cylindrical B-Rep face (shaft, bore or boss). The sign of `axis_dir`
// carries no meaning.
struct CylinderFeature {
  Vec3 axis_origin;
  Vec3 axis_dir;
  double radius;
  double area;
  bool operator==(const CylinderFeature&) const = default;
};

// One planar face: its centre of area and the plane's own normal.
struct PlaneFeature {
  Vec3 point;
  Vec3 normal;
  double area;
  bool operator==(const PlaneFeature&) const = default;
};

// One spherical face (ball or socket).
struct SphereFeature {
  Vec3 center;
  double radius;
  double area;
  bool operator==(const SphereFeature&) const = default;
};

// The exact features of one STEP/IGES solid.
struct BRepFeatures {
  std::vector<CylinderFeature> cylinders = {};
  std::vector<PlaneFeature> planes = {};
  std::vector<SphereFeature> spheres = {};
  bool operator==(const BRepFeatures&) const = default;
};

// Display geometry of one solid fused into a link, kept apart for viewers.
struct VisualComponent {
  std::string name;
  Vertices vertices;
  Faces faces;
  std::optional<Rgba> color = std::nullopt;
  bool operator==(const VisualComponent& o) const;
};

// A fitted box ("box": three full edge lengths), cylinder ("cylinder":
// radius, length along its own Z) or sphere ("sphere": radius), posed in the
// world frame.
struct PrimitiveCollision {
  std::string shape;
  std::vector<double> dims;
  Vec3 xyz = Vec3::Zero();
  Vec3 rpy = Vec3::Zero();
  bool operator==(const PrimitiveCollision&) const = default;
};

// The triangle mesh of one rigid part and what later stages attach to it.
struct PartMesh {
  std::string name;
  Vertices vertices;
  // Absent (nullopt) counts as no triangles.
  std::optional<Faces> faces;
  std::optional<Path> visual_path = std::nullopt;
  std::optional<Vertices> visual_vertices = std::nullopt;
  std::optional<Faces> visual_faces = std::nullopt;
  std::vector<VisualComponent> visual_components = {};
  std::vector<Path> collision_paths = {};
  std::vector<PrimitiveCollision> collision_primitives = {};
  std::optional<Rgba> color = std::nullopt;
  std::optional<double> density = std::nullopt;
  std::optional<double> mass = std::nullopt;
  std::optional<bool> is_watertight = std::nullopt;
  std::optional<BRepFeatures> brep = std::nullopt;
  std::vector<std::string> merged_from = {};
  std::vector<std::string> assembly_path = {};
  // The `mesh::faces_fingerprint` of the arrays `is_watertight` was answered
  // for, so a later stage can reuse the answer while they are unchanged. A
  // cache: neither compared nor saved.
  std::optional<std::uint64_t> watertight_stamp = std::nullopt;
  // The `mesh::mesh_fingerprint` of the arrays when they were left exactly as
  // a vertex weld (`mesh::merge_vertices`) leaves them, so that a weld of the
  // same arrays can be skipped: it would change nothing. A cache like the one
  // above.
  std::optional<std::uint64_t> weld_stamp = std::nullopt;

  // Rows of `faces`; 0 when absent. The display copy is not counted.
  std::int64_t num_triangles() const { return faces ? static_cast<std::int64_t>(faces->rows()) : 0; }
  bool operator==(const PartMesh& o) const;
};

// A named massless frame hanging from a part (end effector, sensor, mount).
struct PortFrame {
  std::string name;
  std::string parent;
  Vec3 xyz = Vec3::Zero();
  Vec3 rpy = Vec3::Zero();
  bool operator==(const PortFrame&) const = default;
};

// A part of the assembly; `parent_index` is its parent's position in the same
// list, -1 for a root or a part not yet placed in a tree.
struct AssemblyPart {
  PartMesh mesh;
  int parent_index = -1;
  bool operator==(const AssemblyPart&) const = default;
};

// The joint from a parent part to a child part, in the world frame.
struct JointPrediction {
  std::string parent;
  std::string child;
  JointKind kind = JointKind::FIXED;
  std::optional<Vec3> axis = std::nullopt;
  Vec3 origin_xyz = Vec3::Zero();
  Vec3 origin_rpy = Vec3::Zero();
  std::optional<std::pair<double, double>> limits = std::nullopt;
  std::optional<std::string> limits_source = std::nullopt;
  std::optional<bool> actuated = std::nullopt;
  double confidence = 1.0;
  std::string source = "default";
  // (leader child name, multiplier)
  std::optional<std::pair<std::string, double>> mimic = std::nullopt;
  std::optional<double> screw_lead = std::nullopt;
  bool is_loop = false;
  // The learned models ("ml:gnn", "ml:pointnet", "ml:tier1") whose answer
  // changed this joint though `source` does not name them: an answer that
  // lost to a rule's yet, by taking part, changed which rule won. Reports
  // and the provenance name them beside the source's own models.
  std::vector<std::string> swayed_by = {};
  bool operator==(const JointPrediction&) const = default;
};

// The summary of one conversion.
struct ConversionResult {
  std::string robot_name;
  Path urdf_path;
  Path mesh_dir;
  int num_links;
  int num_joints;
  std::vector<std::string> validation_warnings = {};
  std::vector<Json> inertia_quality = {};
  std::vector<JointPrediction> joints = {};
  std::optional<Json> sim_report = std::nullopt;
  std::optional<Json> sim_repair = std::nullopt;
  std::vector<JointPrediction> loop_joints = {};
  std::optional<Path> sdf_path = std::nullopt;
  std::optional<Path> usd_path = std::nullopt;
  std::optional<Path> mjcf_path = std::nullopt;
  std::optional<Path> drake_path = std::nullopt;
  std::optional<Path> ros2_package_path = std::nullopt;
  std::optional<Path> world_path = std::nullopt;
  std::optional<Path> moveit_config_path = std::nullopt;
  std::vector<Json> sensors = {};
  std::optional<Json> roundtrip = std::nullopt;
  std::optional<Json> template_report = std::nullopt;
  std::optional<Json> simspec = std::nullopt;
  std::vector<Json> drive_pairs = {};
  std::optional<Json> vlm_report = std::nullopt;
  std::optional<Json> schema_report = std::nullopt;
  std::optional<Json> role_report = std::nullopt;
  std::optional<Json> warm_start = std::nullopt;
  std::vector<Json> cut_planes = {};
  std::optional<Json> mobility_report = std::nullopt;
  std::vector<Json> ports = {};
  std::vector<Json> dropped_parts = {};
  // How the conversion placed the input: the turn that put it Z-up and the
  // offset that set it on the ground, with the evidence and a sentence
  // ("turned 90° about X to put +Z up"); absent when neither step ran.
  std::optional<Json> orientation = std::nullopt;
  // {"from": input name, "to": link name} for every renamed part, in part order.
  std::vector<Json> renamed = {};
  // The confidence gate over `joints` as the conversion judged them (the
  // review gate's dictionary: its cutoffs, with what the joints alone do not
  // say, such as which children are fixed accessories), so that every report
  // of the conversion states the one decision; absent where no conversion
  // judged them.
  std::optional<Json> gate = std::nullopt;
  // The pairs of parts the finish cut apart along the motion of a joint that
  // locked or was thrown about in its check in MuJoCo (each {"guess",
  // "moving", "held", "via"}, by part names), so that a re-export of the
  // same joints cuts them again without the check that found them.
  std::vector<Json> cut_apart = {};

  // "urdf" always (the file is not looked for), then each of "sdf", "mjcf",
  // "usd", "drake", "world", "ros2", "moveit" whose path is set and exists now.
  std::vector<std::pair<std::string, Path>> format_paths() const;
  bool operator==(const ConversionResult&) const = default;
};

// JSON forms: field name to value in declaration order; kinds as their text,
// pairs and vectors as arrays, absent values as null, paths as strings.
// from_json throws nlohmann::json::exception (or std::invalid_argument for an
// unknown kind) on a malformed document.
void to_json(Json& j, const CylinderFeature& v);
void from_json(const Json& j, CylinderFeature& v);
void to_json(Json& j, const PlaneFeature& v);
void from_json(const Json& j, PlaneFeature& v);
void to_json(Json& j, const SphereFeature& v);
void from_json(const Json& j, SphereFeature& v);
void to_json(Json& j, const BRepFeatures& v);
void from_json(const Json& j, BRepFeatures& v);
void to_json(Json& j, const VisualComponent& v);
void from_json(const Json& j, VisualComponent& v);
void to_json(Json& j, const PrimitiveCollision& v);
void from_json(const Json& j, PrimitiveCollision& v);
void to_json(Json& j, const PartMesh& v);
void from_json(const Json& j, PartMesh& v);
void to_json(Json& j, const PortFrame& v);
void from_json(const Json& j, PortFrame& v);
void to_json(Json& j, const AssemblyPart& v);
void from_json(const Json& j, AssemblyPart& v);
void to_json(Json& j, const JointPrediction& v);
void from_json(const Json& j, JointPrediction& v);
void to_json(Json& j, const ConversionResult& v);
void from_json(const Json& j, ConversionResult& v);
void to_json(Json& j, JointKind v);
void from_json(const Json& j, JointKind& v);

}  // namespace vantorel::models

// The module at large (its place in the map, its rules and what it leans on):
//
// The shared records: parts, meshes, B-Rep features, joints, conversion results
// (`vantorel::models`)
//
// Convention: Records are plain structs with public fields in a fixed declaration order and their
// defaults; `to_json`/`from_json` on `vantorel::Json` (`nlohmann::ordered_json`) keep keys in
// declaration order. Equality is field by field; Eigen arrays compare shapes first
// (`models::same_array`). Absent values are `std::optional`; N x 3 arrays are row-major Eigen
// matrices (`models::Vertices`, `models::Faces`, 64-bit).
