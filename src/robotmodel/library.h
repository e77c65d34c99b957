#pragma once

#include <string_view>

namespace robotmodel {

// The library's name, written into the banner comment of every URDF it makes.
inline constexpr std::string_view kLibraryName = "robotmodel";

}  // namespace robotmodel
