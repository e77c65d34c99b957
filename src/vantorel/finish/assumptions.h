#pragma once
// What a conversion assumed where the input said nothing: where each part's
// density came from and where the written joint limits, velocities and
// efforts came from, as report lines. Placeholders (the default material,
// ranges borrowed from other robots, the default velocity, efforts sized from
// assumed masses) are "[WARNING] " lines that say they need review; sources
// that carry real information are "[INFO] " lines.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::finish {

// Where a loaded part's density came from, by part name: "input" (the file
// carried it), "catalogue" (the density catalogue by name), "material" (the
// `material` option), "mass" (the file gave its mass and no density); a
// part missing here had none. Keyed by the names the parts have when the
// assumptions are written (a renamed part under its new name).
using DensitySources = std::map<std::string, std::string>;

// Records, by part name, what each part carries now and was not yet in
// `sources`: a density set since the last call is put down as `source`.
void note_density_sources(const std::vector<models::AssemblyPart>& parts, const std::string& source,
                          DensitySources& sources);

// The report lines of the assumptions behind the written robot, in the order
// masses, limits, velocities, efforts. `parts` are the final parts (a merged
// part counts by the names it was merged from), `joints` the joints of the
// description at `urdf_path`, whose <limit> elements are read for the
// velocities and efforts written. `material` is the `material` option.
std::vector<std::string> assumption_lines(const std::vector<models::AssemblyPart>& parts,
                                          const std::vector<models::JointPrediction>& joints,
                                          const DensitySources& sources, const std::string& material,
                                          const std::filesystem::path& urdf_path);

// Whether `line` is one of assumption_lines' ("[WARNING] masses: ...",
// "[INFO] limits: ..."): a note of what was assumed, not a finding of the
// validation.
bool is_assumption_line(std::string_view line);

}  // namespace vantorel::finish
