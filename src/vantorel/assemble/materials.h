#pragma once
// Visual materials named after their colour: "mat_" followed by eight
// lower-case hex digits RRGGBBAA, so every visual of one colour shares one
// material definition and colours one byte apart get different names.

#include <optional>
#include <string>

#include "vantorel/engine/engine.h"
#include "vantorel/models.h"

namespace vantorel::assemble {

// The material of one visual, or none for an untagged (colourless) visual.
// Each component is clamped min(1, x) then max(0, .) (so NaN becomes 1 and
// -inf 0); the name holds round-half-even(component * 255) per component and
// the colour the clamped components. `label` (the visual's or the part's
// name) does not change the result.
std::optional<engine::Material> material_for(const std::string& label, const std::optional<models::Rgba>& color);

}  // namespace vantorel::assemble
