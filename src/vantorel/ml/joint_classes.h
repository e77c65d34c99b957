#pragma once
// The joint-type and canonical-axis classes every learned model and stored
// table shares.

#include <array>
#include <string_view>

namespace vantorel::ml {

// The class order of the networks' type heads, of the stored tables and of
// the tier-1 report; a class id is the position of its name.
inline constexpr std::array<std::string_view, 4> TYPE_CLASSES = {"fixed", "revolute", "continuous", "prismatic"};

// The canonical axis labels of the tier-1 axis model, in report order: class
// 2c is +e_c and 2c+1 is -e_c.
inline constexpr std::array<std::string_view, 6> AXIS_CLASSES = {"+X", "-X", "+Y", "-Y", "+Z", "-Z"};

}  // namespace vantorel::ml
