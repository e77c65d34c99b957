#pragma once

#include <string_view>

namespace robotmodel {

// The library's name, written into the banner comment of every URDF it makes.
inline constexpr std::string_view kLibraryName = "robotmodel";

}  // namespace robotmodel

// The module at large (its place in the map, its rules and what it leans on):
//
// The robot-model library (namespace `robotmodel`, static target `robotmodel`, Eigen and pugixml
// only, knows nothing of vantorel): value types, builder, validation (rules listed in
// `validate.h`), URDF writer (layout in `urdf_writer.h`, numbers as shortest round-trip text in
// `text.h`), exact mesh inertia.
