#pragma once
// The length unit an IGES file declares in its global section, read from its
// text: the global section's units flag, or for flag 3 its units name.

#include <optional>
#include <string_view>

namespace vantorel::ingest::step::detail {

// The unit in metres, from the lines whose column 73 is 'G' (columns 1-72
// joined): the fourteenth parameter, the units flag (1 inch, 2 mm, 4 foot,
// 5 mile, 6 m, 7 km, 8 mil, 9 micron, 10 cm, 11 microinch; 3 names it in the
// fifteenth, e.g. "IN", "MM"), with the parameter and record delimiters the
// section's first two parameters set (',' and ';' when left empty) and
// Hollerith strings ("2HMM") read whole. nullopt when the text holds no
// global section or no unit that can be read.
std::optional<double> iges_length_unit_metres(std::string_view text);

}  // namespace vantorel::ingest::step::detail
