#pragma once
// Grounding: one translation that rests the lowest part vertex on z = 0
// and centres on X and Y the part the robot hangs from (the root of its
// joint tree: an arm's base plate, a legged robot's trunk), so the root
// link's frame, which sits on that part, stands at the world's origin; the
// bounding box of every vertex when no joint names a root.

#include <optional>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::orient {

// Subtracts delta = (centre x, centre y, lowest z), taken over the parts'
// own vertices only (the centre of the root part's box when the joints hang
// the parts from one, else of all), from every part vertex, every visual-component
// vertex, every joint origin and every port position (`ports` may be null).
// Returns delta, or nullopt when no part has a vertex or no component of
// delta exceeds 1e-9 in magnitude, or when a non-finite vertex makes delta
// non-finite; nothing moves then. Axes and rpy stay.
std::optional<models::Vec3> ground_assembly(std::vector<models::AssemblyPart>& parts,
                                            std::vector<models::JointPrediction>& joints,
                                            std::vector<models::PortFrame>* ports = nullptr);

// Subtracts `delta` from every part vertex, every visual-component vertex,
// every joint origin and every port position (`ports` may be null), as
// ground_assembly moves them: for a caller that took the offset from
// another reading of the same robot.
void shift_assembly(std::vector<models::AssemblyPart>& parts, std::vector<models::JointPrediction>& joints,
                    std::vector<models::PortFrame>* ports, const models::Vec3& delta);

}  // namespace vantorel::orient
