#pragma once
// Filters that drop whole parts which must not become links: bodies without
// thickness or without triangles, and a second copy of a component placed at
// the same spot. They never change a part; kept parts stay in input order.

#include <string>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::ingest {

// The thinnest axis-aligned extent a real solid may have (0.1 mm).
inline constexpr double MIN_SOLID_THICKNESS_M = 0.0001;

// The parts a filter keeps (in input order) and the mesh names of those it
// dropped (in input order, once per dropped part).
struct FilterResult {
  std::vector<models::AssemblyPart> kept;
  std::vector<std::string> dropped;
};

// Drops parts whose smallest axis-aligned vertex extent is below
// MIN_SOLID_THICKNESS_M (sheets and sketch faces exported as solids) and parts
// without a triangle or a vertex, which later stages cannot use. When every
// part with triangles is thin, those are all kept, so a genuinely flat input
// (a single sheet) still converts; only the parts without triangles go then.
// An input without a single triangle comes back empty. A part with a NaN
// coordinate is never thin.
// `min_thickness` replaces MIN_SOLID_THICKNESS_M (see size_tolerance_scale).
FilterResult drop_degenerate_solids(std::vector<models::AssemblyPart> parts,
                                    double min_thickness = MIN_SOLID_THICKNESS_M);

// Distances in metres strictly below which two centroids, and two extent
// vectors, count as the same.
struct DuplicateTolerances {
  double centroid_tol = 0.001;
  double bbox_tol = 0.001;
};

// Drops every part that repeats an earlier kept part: equal vertex and face
// counts, vertex means closer than centroid_tol and axis-aligned extents
// differing by less than bbox_tol (Euclidean). Parts without vertices are
// always kept and never compared.
FilterResult drop_coincident_duplicates(std::vector<models::AssemblyPart> parts,
                                        const DuplicateTolerances& tolerances = {});

// What the filters' lengths are multiplied by for these parts: 1 for an
// assembly of a plausible size or larger, its diagonal over the smallest
// plausible one (mesh::PLAUSIBLE_SIZE_M) below that. A part is a sheet or a
// copy by its size beside the robot, not beside a metre, so a whole robot
// modelled a thousand times too small keeps its parts.
double size_tolerance_scale(const std::vector<models::AssemblyPart>& parts);

}  // namespace vantorel::ingest
