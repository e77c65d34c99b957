#pragma once
// Grounding: one translation that centres the bounding box of the part
// vertices on X and Y and rests its lowest vertex on z = 0.

#include <optional>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::pipeline {

// Subtracts delta = (box centre x, box centre y, lowest z), taken over the
// parts' own vertices only, from every part vertex, every visual-component
// vertex, every joint origin and every port position (`ports` may be null).
// Returns delta, or nullopt when no part has a vertex or no component of
// delta exceeds 1e-9 in magnitude, or when a non-finite vertex makes delta
// non-finite; nothing moves then. Axes and rpy stay.
std::optional<models::Vec3> ground_assembly(std::vector<models::AssemblyPart>& parts,
                                            std::vector<models::JointPrediction>& joints,
                                            std::vector<models::PortFrame>* ports = nullptr);

}  // namespace vantorel::pipeline
