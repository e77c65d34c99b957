#pragma once
// The learned joint models' fixed feature vectors. Training tables, the
// corpus builders and every predictor compute them here and nowhere else, so
// training and inference always see the same numbers. The order of the name
// lists and every floor and fallback are part of the stored models' format.

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/mesh/trimesh.h"
#include "vantorel/models.h"

namespace vantorel::ml {

// The seven per-part shape descriptors, in model order.
inline constexpr std::array<std::string_view, 7> PART_FEATURE_NAMES = {
    "log_volume", "compactness", "extent_ratio_mid", "extent_ratio_min", "inertia_gap_min", "num_cylinders", "num_planes"};

// The ten joint-candidate values: the child's shape descriptors, then the
// contact's three.
inline constexpr std::array<std::string_view, 10> FEATURE_NAMES = {
    "log_volume",    "compactness", "extent_ratio_mid",  "extent_ratio_min",    "inertia_gap_min",
    "num_cylinders", "num_planes",  "max_cyl_area_frac", "coaxial_with_parent", "interface_offset"};

inline constexpr std::array<std::string_view, 3> EDGE_FEATURE_NAMES = {"centroid_distance", "size_ratio",
                                                                       "is_fastener_pair"};

inline constexpr int CAND_AXIS_DIM = 3;

// Values keyed by name, in the order of their name list.
using FeatureMap = std::vector<std::pair<std::string_view, double>>;

// `x` when finite, otherwise `fallback`.
double safe(double x, double fallback = 0.0);

// The part's mesh arrays exactly as stored, as a TriMesh (a copy: TriMesh
// owns its arrays; it is small next to what is computed on it).
mesh::TriMesh part_mesh(const models::AssemblyPart& part);

// The part's seven shape descriptors (PART_FEATURE_NAMES order). Throws
// mesh::MeshError for a mesh without triangles or with a face index outside
// its vertices.
FeatureMap part_features(const models::AssemblyPart& part);

// The ten joint-candidate values (FEATURE_NAMES order) of a child meeting its
// parent at `interface_xyz` (world frame, metres). Throws like part_features
// for the child's mesh; the parent's geometry is not read, only its B-Rep
// cylinders.
FeatureMap joint_features(const models::AssemblyPart& parent_part, const models::AssemblyPart& child_part,
                          const models::Vec3& interface_xyz);

// The value stored under `name`, or nullopt when the map has none.
std::optional<double> feature_value(const FeatureMap& features, std::string_view name);

// The values of a feature map alone, in order.
std::vector<double> feature_values(const FeatureMap& features);

// Unit axis x confidence of a surface-of-revolution-like part, from its face
// normals alone; all zero where no axis can be computed.
std::array<float, CAND_AXIS_DIM> candidate_axis(const models::AssemblyPart& part);

// Centroid distance over the summed bounding radii, the smaller over the
// larger volume, and whether either part is named like a fastener.
// Symmetric in the two parts.
std::array<double, 3> edge_features(const models::AssemblyPart& part_a, const models::AssemblyPart& part_b);

// What edge_features reads of one part, so that a part meeting several
// others is measured once: its area centroid (the mean of its triangle
// centres when it has no area), half its box diagonal, its volume, and
// whether it is named like a fastener. Throws mesh::MeshError for a part
// without triangles.
struct EdgeGeometry {
  models::Vec3 centroid;
  double radius;
  double volume;
  bool fastener;
};
EdgeGeometry edge_geometry(const models::AssemblyPart& part);
std::array<double, 3> edge_features(const EdgeGeometry& a, const EdgeGeometry& b);

}  // namespace vantorel::ml
