#pragma once
// Unit normalisation and mesh repair of freshly loaded mesh parts: one unit
// factor for the whole assembly, inferred from the size of its combined
// bounding box when the file declares no unit (a declared one is applied by
// the caller: mesh/declared_unit.h), then a best-effort repair of each part
// towards a closed solid so that mass properties can integrate it.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/mesh/declared_unit.h"
#include "vantorel/mesh/units.h"
#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::ingest {

// The unit table and size window of unit inference live in the mesh core,
// where the segmentation review reads them too.
using mesh::KEEP_AS_IS;
using mesh::PLAUSIBLE_SIZE_M;
using mesh::UNIT_FACTORS;
using mesh::combined_diagonal;
using mesh::infer_scale_factor;

// What normalize_assembly did.
struct NormalizationReport {
  double scale_factor = 1.0;        // vertices were multiplied by this
  std::string scale_unit = "m";     // the unit declared, else the one assumed (a key of UNIT_FACTORS)
  double original_diagonal = 0.0;   // combined diagonal before scaling, file units
  double normalized_diagonal = 0.0; // combined diagonal after scaling, before repair
  std::vector<std::string> repaired_parts = {};  // parts repair made watertight, in part order
  int watertight_after = 0;         // parts flagged watertight at the end
  int num_parts = 0;

  // True when the factor differs from 1 by more than 1e-9.
  bool scaled() const;
  // One line, e.g. "12 part(s); scaled x0.001 (assumed mm): 1.23e+03 -> 1.23 m;
  // repaired 3 mesh(es); 10/12 watertight".
  std::string summary() const;
  bool operator==(const NormalizationReport&) const = default;
};

void to_json(Json& j, const NormalizationReport& v);
void from_json(const Json& j, NormalizationReport& v);

// Scales every part's vertices to metres by one factor (when `scale`): the
// unit the file `declared`, else one inferred from the size; then repairs each part's mesh towards a closed solid (when
// `repair`), in place. A factor of 1 leaves the vertex arrays untouched.
// Repair merges coincident vertices, drops degenerate, duplicate and
// non-finite faces, fills holes of an open mesh and makes the winding
// consistent; the arrays are replaced only when their sizes or the
// watertightness changed, and every repaired part's is_watertight is
// recomputed. Errors of the repair itself leave that part as it was.
NormalizationReport normalize_assembly(std::vector<models::AssemblyPart>& parts, bool scale = true,
                                       bool repair = true,
                                       const std::optional<mesh::DeclaredUnit>& declared = std::nullopt);

// Multiplies every part's vertices by `factor` (in parallel); a factor of 1
// leaves the arrays untouched.
void scale_parts(std::vector<models::AssemblyPart>& parts, double factor);

// Outside this window of combined diagonals (metres) a loaded robot is
// implausibly small or large, and the conversion says so.
inline constexpr std::pair<double, double> ROBOT_SIZE_WARN_M = {0.01, 20.0};

// What a user is told about the size of a loaded assembly, from its combined
// diagonal in file units before normalisation and in metres after it: with
// the unit the file `declared`, an "[INFO] " line naming it and where the
// file declares it, scaled or not; without one, an "[INFO] " line when the
// two differ (the unit was taken from the size); and a "[WARNING] " line
// when the robot ends outside ROBOT_SIZE_WARN_M, naming the unit its file is
// most likely in (the one that makes it about 0.5 m across, from kilometres
// down to micrometres). Nothing when none holds or a diagonal is not a
// positive number.
std::vector<std::string> size_notes(double file_diagonal, double metre_diagonal,
                                    const std::optional<mesh::DeclaredUnit>& declared = std::nullopt);

// The "[WARNING] " line of size_notes alone: for a robot `metre_diagonal` m
// across outside ROBOT_SIZE_WARN_M, the unit the file's own numbers,
// `file_diagonal` across, are most likely in; nullopt inside the window or
// when a diagonal is not a positive number.
std::optional<std::string> size_warning(double file_diagonal, double metre_diagonal);

// Best-effort watertight repair of one part, in place; true exactly when the
// mesh was open and is now closed. A part without vertices or faces is left
// untouched, its flag included.
bool repair_part(models::AssemblyPart& part);

}  // namespace vantorel::ingest
