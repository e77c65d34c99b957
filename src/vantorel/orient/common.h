#pragma once
// Constants and small vector helpers shared by the orientation and grounding
// stage. Everything here reads its arguments only.

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/parts/axis_fit.h"
#include "vantorel/pipeline/shared/derive_tree.h"
#include "vantorel/pipeline/shared/options.h"

namespace vantorel::orient {

// The run's options, the shared constants and the rooted joint tree are the
// pipeline's, below this stage.
using pipeline::ELONGATED_RATIO;
using pipeline::is_movable;
using pipeline::PipelineOptions;
using pipeline::reroot_tree;
using pipeline::ROTOR_SOURCE;
using pipeline::UPRIGHT_SPREAD_FRACTION;

namespace detail {

using parts::unit_if_usable;

inline bool has_vertices(const models::AssemblyPart& part) { return part.mesh.vertices.rows() > 0; }

// The mean of the part's vertices (every vertex weighs the same); the part
// must have vertices.
inline models::Vec3 vertex_mean(const models::AssemblyPart& part) {
  return part.mesh.vertices.colwise().mean().transpose();
}

// The vertices of every part that has any, stacked in part order; no rows
// when none has.
models::Vertices stack_vertices(const std::vector<models::AssemblyPart>& parts);

struct Box {
  Eigen::RowVector3d min;
  Eigen::RowVector3d max;
};
// The axis-aligned box of every part's own vertices; nullopt when no part
// has a vertex.
std::optional<Box> vertex_box(const std::vector<models::AssemblyPart>& parts);

// The 3x3 sample covariance of the rows (normalised by rows - 1); the array
// must have at least two rows.
Eigen::Matrix3d covariance(const models::Vertices& v);

}  // namespace detail
}  // namespace vantorel::orient
