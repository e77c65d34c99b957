#pragma once
// Comparing XML documents as trees, for tests whose outputs may differ in
// layout but not in content.

#include <string>
#include <string_view>

namespace vantorel::test_support {

// The first difference between two XML documents read as element trees, or
// "" when they agree: tags, attributes in any order, text and tails with runs
// of white space folded to one blank and the ends trimmed, children in
// order. Texts that read as numbers (one, or several separated by white
// space) agree within `tolerance`. A document that does not parse is a
// difference.
std::string xml_difference(std::string_view a, std::string_view b, double tolerance = 1e-9);

}  // namespace vantorel::test_support
