#pragma once
// Bringing over-dense part meshes down to a face budget: in place for the
// simulation (with a guard that keeps sealed meshes sealed), or as a display
// copy for the viewer.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/collision/decimation.h"
#include "vantorel/models.h"

namespace vantorel::collision {

inline constexpr std::int64_t DEFAULT_MAX_FACES = 8000;
inline constexpr std::int64_t DEFAULT_VISUAL_MAX_FACES = 3000;
// Least target the ratio rule of simplify_part_meshes gives before the cap.
inline constexpr std::int64_t kTargetFloor = 4;

// What a simplification pass changed; skipped parts add nothing.
struct SimplifyReport {
  std::vector<std::string> simplified = {};  // mesh names of the changed parts, in part order
  std::int64_t faces_before = 0;             // summed over changed parts
  std::int64_t faces_after = 0;
  bool operator==(const SimplifyReport&) const = default;

  // "no meshes needed simplification", or
  // "simplified <n> mesh(es): <before> -> <after> faces".
  std::string summary() const;
};

using DecimatedArrays = std::pair<models::Vertices, models::Faces>;

// Decimates each part mesh with more than `max_faces` faces, in place, toward
// min(max_faces, max(4, trunc(faces * ratio))) faces; the new arrays replace
// `vertices` and `faces` and `is_watertight` is cleared. A part whose
// decimation gives nothing (see `decimate`) is left as it was. Throws
// std::invalid_argument when `ratio` is not finite or the target does not fit
// an integer; parts handled before the throw keep their changes.
SimplifyReport simplify_part_meshes(std::vector<models::AssemblyPart>& parts,
                                    std::int64_t max_faces = DEFAULT_MAX_FACES, double ratio = 0.5,
                                    const Decimator& decimator = quadric_decimation);

// Stores a decimated copy toward `max_faces` faces in `visual_vertices` and
// `visual_faces` of each part mesh above the budget; the mesh itself and its
// watertight flag are never touched, and skipped parts keep their display
// fields as they were. The parts are decimated on the shared pool, so
// `decimator` may run on several threads at once.
SimplifyReport build_display_meshes(std::vector<models::AssemblyPart>& parts,
                                    std::int64_t max_faces = DEFAULT_VISUAL_MAX_FACES,
                                    const Decimator& decimator = quadric_decimation);

// Decimation of the given arrays (taken as they stand, nothing welded) toward
// `target` faces, or nullopt when the decimator fails or gives nothing, gives
// no faces, gives no fewer faces than the input, or opens an input whose
// every edge lay in two faces (winding aside).
std::optional<DecimatedArrays> decimate(const models::Vertices& vertices, const models::Faces& faces,
                                        std::int64_t target, const Decimator& decimator = quadric_decimation);

// The same without the watertightness guard, for display copies; the robot
// assembly uses it for the display pieces of merged links.
std::optional<DecimatedArrays> decimate_display(const models::Vertices& vertices, const models::Faces& faces,
                                                std::int64_t target,
                                                const Decimator& decimator = quadric_decimation);

}  // namespace vantorel::collision
