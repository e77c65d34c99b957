#pragma once
// Whether an assembly is a wheeled vehicle, from part names and geometry
// alone: no joint is read, since wheel typing is what the answer gates.

#include <vector>

#include "vantorel/models.h"

namespace vantorel::orient {

// True when two or more part names are wheel names, or (unless the body is
// elongated beyond ELONGATED_RATIO) when three or more similar thin discs of
// revolution have roughly coplanar centres. A part whose disc measures throw
// is skipped. Reads the parts only.
bool looks_like_vehicle(const std::vector<models::AssemblyPart>& parts);

}  // namespace vantorel::orient
