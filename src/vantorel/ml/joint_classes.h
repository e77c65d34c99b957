#pragma once
// The joint-type classes every learned model and stored table shares.

#include <array>
#include <string_view>

namespace vantorel::ml {

// The class order of the networks' type heads, of the stored tables and of
// the tier-1 report; a class id is the position of its name.
inline constexpr std::array<std::string_view, 4> TYPE_CLASSES = {"fixed", "revolute", "continuous", "prismatic"};

}  // namespace vantorel::ml
