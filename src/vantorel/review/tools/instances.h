#pragma once
// Replicated instances (Servo_Horn_1, Servo_Horn_2; finger_L, finger_R)
// recognised by the base name left when instance suffixes are peeled off, so
// that one edited review row can be carried to its siblings.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/review/document.h"

namespace vantorel::review::tools {

// The name with trailing instance suffixes removed one after another: digits
// (with optional separators and parentheses) or one separator and a side
// token (l, r, left, right, lh, rh; any case). A name that would be emptied is
// returned unchanged.
std::string instance_base(std::string_view name);

// Base name -> child links sharing it (document order), only bases with more
// than one child, in the order the bases first appear.
using InstanceGroups = std::vector<std::pair<std::string, std::vector<std::string>>>;
InstanceGroups instance_groups(const ReviewDocument& doc);

// The group's map form: base name -> list of child names.
Json to_json(const InstanceGroups& groups);

// Copies kind, axis, limits and actuated of the row of `source_child` (the
// last such row) onto every other row whose child has the same base name;
// the axis is copied as it stands, never mirrored. Returns the number of
// sibling rows, changed or not; 0 when no row has that child.
int propagate_to_instances(ReviewDocument& doc, std::string_view source_child);

}  // namespace vantorel::review::tools
