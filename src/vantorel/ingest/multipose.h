#pragma once
// The two-pose joint solver: the joints of an assembly measured from two
// captures of it, pose A at rest and pose B with some joints moved. Pose A's
// contact tree gives the parent-to-child edges; every pose-A part is paired
// with its pose-B counterpart (by name when the names line up, else by a
// signature that rigid motion does not change); each paired part's motion
// from A to B is fitted from its vertices, row by row; and each edge's child
// motion relative to its parent becomes a fixed, revolute or prismatic joint
// (multipose_motion.h). Everything is in pose A's world frame, in metres.

#include <array>
#include <optional>
#include <vector>

#include "vantorel/features/contact_tree.h"
#include "vantorel/ingest/multipose_motion.h"
#include "vantorel/models.h"

namespace vantorel::ingest {

// The largest signature distance (inclusive) at which a pose-B part counts
// as a pose-A part's counterpart.
inline constexpr double SIG_MATCH_TOL = 0.25;
// A fit whose root-mean-square residual exceeds this fraction of the part's
// box diagonal is no correspondence: the part deformed, or the same number
// of vertices came in another order.
inline constexpr double FIT_RMS_FRACTION = 1e-3;
// The confidence and source of an edge whose parts could not be registered.
inline constexpr double NO_CORRESPONDENCE_CONFIDENCE = 0.5;
inline constexpr const char* NO_CORRESPONDENCE_SOURCE = "multipose:no-correspondence";

// Seven numbers that rigid motion does not change: |enclosed volume|,
// surface area, the three principal moments of inertia at unit density about
// the centre of mass, largest first (zeros when they cannot be had), and the
// vertex and face counts. The triangles are read as stored, measured in the
// part's own frame (origin at the vertex mean, axes the vertices' principal
// axes), so that an open mesh, whose volume integrals depend on where it
// lies, keeps its signature too.
std::array<double, 7> part_signature(const models::AssemblyPart& part);

// The distance of two signatures: the Euclidean norm of the terms
// (a_k - b_k) / (|a_k| + |b_k| + 1e-9), between 0 and sqrt(7).
double signature_distance(const std::array<double, 7>& a, const std::array<double, 7>& b);

// For every pose-A index, the index of its pose-B counterpart, or nullopt.
// When every pose-B name is distinct and every pose-A name is among them,
// parts pair by name (two pose-A parts of one name get the same part).
// Otherwise names play no part: in pose-A order each part takes the nearest
// pose-B part not yet taken by signature distance (each term
// (a - b) / (|a| + |b| + 1e-9), the earlier part on equal distances), when
// that distance is at most `tolerance`.
std::vector<std::optional<std::size_t>> match_parts(const std::vector<models::AssemblyPart>& parts_a,
                                                     const std::vector<models::AssemblyPart>& parts_b,
                                                     double tolerance = SIG_MATCH_TOL);

// For every pose-A index, the motion that carries the part's pose-A
// vertices onto its counterpart's, or nullopt: no counterpart, another
// vertex count, fewer than three vertices, or a fit whose residual exceeds
// FIT_RMS_FRACTION of the part's box diagonal. Parts are fitted in parallel.
std::vector<std::optional<RigidMotion>> part_displacements(const std::vector<models::AssemblyPart>& parts_a,
                                                       const std::vector<models::AssemblyPart>& parts_b,
                                                       const std::vector<std::optional<std::size_t>>& matches);

// One joint per edge, in edge order: the child's motion with the parent's
// taken out, classified by solve_edge at the edge's interface point; a
// fixed placeholder at the interface point (NO_CORRESPONDENCE_CONFIDENCE,
// NO_CORRESPONDENCE_SOURCE) where either part has no displacement. Writes
// each edge's parent index into its child part.
std::vector<models::JointPrediction> joints_from_edges(std::vector<models::AssemblyPart>& parts_a,
                                                        const std::vector<features::ContactEdge>& edges,
                                                        const std::vector<std::optional<RigidMotion>>& displacements);

// For every pose-A index, the part's motion from pose A to pose B
// (match_parts, then part_displacements), or nullopt. Only the vertex arrays
// are read, so a caller may register the arrays as loaded and go on to
// repair pose A: the motions stay true whatever the repair merges.
std::vector<std::optional<RigidMotion>> register_parts(const std::vector<models::AssemblyPart>& parts_a,
                                                       const std::vector<models::AssemblyPart>& parts_b);

// One joint per edge of pose A's contact tree (default tolerance), in edge
// order, from the parts' registered motions (joints_from_edges); writes the
// parent indices as solve_multipose does. Errors of the contact tree pass
// through.
std::vector<models::JointPrediction> solve_registered(std::vector<models::AssemblyPart>& parts_a,
                                                      const std::vector<std::optional<RigidMotion>>& displacements);

// The measured joints of the assembly, one per edge of pose A's contact tree
// (default tolerance) in the tree's edge order, named after pose A's parts;
// each child part of `parts_a` gets its parent index from the tree. Fewer
// than two pose-A parts give no joints and pose B is not looked at. Pose B is
// only read. Errors of the contact tree pass through.
std::vector<models::JointPrediction> solve_multipose(std::vector<models::AssemblyPart>& parts_a,
                                                     const std::vector<models::AssemblyPart>& parts_b);

}  // namespace vantorel::ingest
