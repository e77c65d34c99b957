#pragma once
// One kind for twins. Same-shaped parts of one robot in the same place of
// their chains (same-shaped children hung from one parent or from
// same-shaped parents: the fingers of a hand, the feet of a legged robot)
// always share their true kind, so their joints decide it together: where
// their families disagree, every one takes the family the group's evidence
// weighs most (the summed confidences), and all of them go to review
// together with the twins' source, never split silently.

#include <optional>
#include <vector>

#include "vantorel/features/contact_tree.h"
#include "vantorel/joints/contact_screw.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/models.h"

namespace vantorel::joints {

// Relative gap within which two parts' volumes and principal moments count
// as the same shape (their vertex and face counts must be equal).
inline constexpr double kTwinShapeTol = 0.01;

// Whether two meshes are the same shape, wherever and however turned or
// mirrored they stand: equal vertex and face counts, volume and principal
// moments within kTwinShapeTol.
bool same_shape(mesh::MeshRef a, mesh::MeshRef b);

// The groups of twin joints among `edges` (index lists into them, each of at
// least two, in edge order, ordered by their first index).
std::vector<std::vector<std::size_t>> twin_groups(const mesh::MeshRefs& meshes,
                                                  const std::vector<features::ContactEdge>& edges);

// Pools each twin group of `joints` (one per edge, in edge order) whose
// families disagree: every member takes the kind of the family of turning
// and fixed that weighs more (a tie goes to rotary; slide readings alone
// never make a family of twins slide), with source
// review::TWIN_GUESS_SOURCE and its confidence unchanged. A member that
// turns or slides now keeps its own axis where it has one, else takes
// `lines[k]` (its contact's best line, when known), else the axis of the
// group's most confident member of the winning family; a member made fixed
// loses its axis and limits. Returns how many joints changed.
int pool_twin_kinds(const std::vector<std::vector<std::size_t>>& groups, std::vector<models::JointPrediction>& joints,
                    const std::vector<std::optional<ScrewLine>>& lines);

}  // namespace vantorel::joints
