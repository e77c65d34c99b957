#pragma once
// Cut planes as the cut-plane editor and the painted-cuts door exchange them.
// A plane comes either explicit, {"point": [x, y, z], "normal": [x, y, z]}
// in the mesh's own coordinates, or as a slider, {"axis": "x" | "y" | "z",
// "t": fraction}, across that coordinate axis at the fraction t of the
// mesh's bounding box (0 its lower face, 1 its upper one; not limited to
// 0..1). Both are measured against the box of the mesh as the door loaded
// it, unprocessed, in the upload's units.

#include <vector>

#include "vantorel/mesh/measures.h"
#include "vantorel/util/json.h"

namespace vantorel::pipeline {

// Each requested cut as an explicit plane {"point", "normal"} (other keys
// dropped), in order. A mapping with both "point" and "normal" is copied as
// it is; any other is a slider: "axis" (default "x", any case) and "t"
// (default 0.5, a number or text that reads as one), the point at the box's
// centre but for the axis, the normal the axis's positive direction. A
// slider whose axis is no coordinate letter is dropped. Throws
// std::invalid_argument for an entry that is not a mapping or a "t" that is
// no number.
std::vector<Json> resolve_planes(const std::vector<Json>& planes, const mesh::Bounds& box);

// Each explicit plane with the editor's slider values added (or replaced):
// "axis", the letter of the normal's largest component by magnitude (x on
// ties and for a zero normal), and "t", the point's fraction of the box along
// it (a flat box counting 1 as its extent), limited to 0..1 and rounded to 4
// decimals. Throws std::invalid_argument for a plane without three numbers
// under "point" and "normal".
std::vector<Json> enrich_planes(const std::vector<Json>& planes, const mesh::Bounds& box);

}  // namespace vantorel::pipeline
