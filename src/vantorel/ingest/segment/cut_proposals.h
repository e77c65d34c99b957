#pragma once
// Cut planes proposed from the shape of one fused shell alone, for a person
// to accept, move or discard (the boundary painter, the segmentation review)
// or for the automatic cut of a monolith. The shell's cross-section area is
// swept along its largest-span principal axis; a deep local minimum (a neck,
// where one link meets the next) and a large jump between neighbouring
// samples (a step, a thin member meeting a bulky one) each propose a plane
// across the axis. Proposals close together along the axis are reduced to
// the best one. A featureless shell (a blob, a box) proposes nothing.

#include <string>
#include <utility>
#include <vector>

#include "vantorel/mesh/trimesh.h"
#include "vantorel/util/json.h"

namespace vantorel::ingest::segment {

// Cross-sections taken along the axis.
inline constexpr int kCutSamples = 80;
// Width, in samples, of the moving average over the area profile.
inline constexpr int kCutSmooth = 5;
// A neck's least prominence, as a fraction of the profile's range.
inline constexpr double kMinValleyProminence = 0.12;
// A step's least jump, as a fraction of the profile's range.
inline constexpr double kMinStepFraction = 0.35;
// Both samples beside a step must reach this fraction of the profile's maximum.
inline constexpr double kMinStepSideFraction = 0.3;
// Samples at each end of the profile where nothing is proposed: at least the
// smoothing window, whose fall-off the ends carry.
inline constexpr int kEdgeGuard = kCutSmooth > 3 ? kCutSmooth : 3;
// Profile samples this close, as a fraction of the profile's range, count as
// one flat run when minima are looked for.
inline constexpr double kFlatTolerance = 1e-9;
// Proposals whose offsets differ by at most this fraction of the span are one.
inline constexpr double kMergeFraction = 0.06;

// One proposed plane: the points p with p . normal = point . normal.
struct CutProposal {
  mesh::Vec3 point = mesh::Vec3::Zero();   // the swept axis times the plane's offset
  mesh::Vec3 normal = mesh::Vec3::UnitZ();  // the swept axis, unit length
  double score = 0.0;                      // normalised prominence or jump, at most 1
  std::string kind;                        // "neck" or "step"
  int axis_index = 0;                      // always 0: the largest-span axis

  // {"point": [x, y, z], "normal": [x, y, z]}, in that order.
  Json to_plane() const;
};

// At most `max_cuts` proposals, best first; empty for a mesh without faces,
// a zero span, `max_cuts` <= 0 or any failure (never throws).
std::vector<CutProposal> propose_cuts(const mesh::TriMesh& mesh, int max_cuts = 6);
// The proposals as cut-plane records, in the same order.
std::vector<Json> propose_cut_planes(const mesh::TriMesh& mesh, int max_cuts = 6);

// The mesh's principal axes of inertia (uniform density), largest vertex
// span first; the coordinate axes when the axes cannot be worked out.
std::vector<mesh::Vec3> principal_axes_by_span(const mesh::TriMesh& mesh);

// The moving average over `width` samples, window centred, samples beyond
// the ends counting 0; the input itself when width <= 1 or it is shorter.
std::vector<double> smooth_profile(const std::vector<double>& profile, int width);

// Local minima of the profile whose prominence reaches kMinValleyProminence
// of its range (the first and last sample and a flat run reaching an end are
// never minima; a flat run, samples within kFlatTolerance of the range,
// reports its middle, rounded down), inside the edge guard: (sample index,
// prominence / range), index ascending.
std::vector<std::pair<int, double>> profile_valleys(const std::vector<double>& profile);

// Jumps between samples i and i + 1 of at least kMinStepFraction of the
// range, inside the edge guard, both sides at least kMinStepSideFraction of
// the maximum, and no smaller than either neighbouring jump: (i, jump /
// range), index ascending.
std::vector<std::pair<int, double>> profile_steps(const std::vector<double>& profile);

// The proposals of the necks (sample, score) and steps (boundary, score)
// found at offsets `t` along `axis`: a neck at its sample's offset, a step
// midway between its two samples; best score first (at equal scores necks
// before steps, each by index); one whose offset lies within kMergeFraction
// of `span` of a better one is dropped; at most `max_cuts`.
std::vector<CutProposal> rank_proposals(const std::vector<std::pair<int, double>>& necks,
                                       const std::vector<std::pair<int, double>>& steps, const std::vector<double>& t,
                                       const mesh::Vec3& axis, double span, int max_cuts);

}  // namespace vantorel::ingest::segment
