#pragma once
// Display colours and material densities as a STEP file carries them.

#include <optional>

namespace vantorel::ingest::step {

// A density reading in the file's own mass and length units, scaled by powers
// of 1000 into [DENSITY_MIN_KG_M3, DENSITY_MAX_KG_M3] (raised first, then
// lowered, so a few readings end just below the band). nullopt for a reading
// that is not positive, below 1e-9, above 1e12 or not finite.
std::optional<double> normalize_density_kg_m3(double reading);

// One colour channel from the kernel's linear RGB to sRGB (IEC 61966-2-1).
double linear_to_srgb(double linear);

}  // namespace vantorel::ingest::step
