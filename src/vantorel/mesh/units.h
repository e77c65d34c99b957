#pragma once
// The units a mesh file's coordinates may be in, and the inference of one
// from the size of an assembly: mesh formats carry no unit, so the file unit
// that brings the assembly to a plausible robot size is assumed.

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::mesh {

// Unit name -> metres per file unit, in tie-breaking order.
inline constexpr std::array<std::pair<std::string_view, double>, 4> UNIT_FACTORS = {{
    {"m", 1.0},
    {"cm", 0.01},
    {"inch", 0.0254},
    {"mm", 0.001},
}};

// Plausible overall assembly size (bounding-box diagonal) in metres; a
// diagonal inside it, bounds included, is left unscaled. Its geometric mean
// (0.5 m) is the size unit inference aims for.
inline constexpr std::pair<double, double> PLAUSIBLE_SIZE_M = {0.05, 5.0};
inline constexpr std::pair<double, double> KEEP_AS_IS = PLAUSIBLE_SIZE_M;

// The factor that turns file units into metres and the unit assumed, for a
// combined diagonal in file units. A non-finite or non-positive diagonal, or
// one inside KEEP_AS_IS, gives (1.0, "m"); larger ones get the unit that
// brings them closest to 0.5 m on a log scale. Nothing is ever enlarged.
std::pair<double, std::string> infer_scale_factor(double diagonal);

// Diagonal of the axis-aligned box around every part's vertices; parts
// without vertices are skipped, 0.0 when none has any, NaN when any
// coordinate is NaN.
double combined_diagonal(const std::vector<models::AssemblyPart>& parts);

}  // namespace vantorel::mesh
