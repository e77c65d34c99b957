#pragma once
// The text pieces under the kinematic-pair scan (mates.h): instance numbers
// and references of exchange-file records, and the length unit the file
// declares. Forward-only scanners, linear in the text size.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vantorel::ingest::step::detail {

// The digits as an instance number; nullopt when they are not all digits or
// do not fit 64 bits.
std::optional<std::int64_t> instance_number(std::string_view digits);

// The instance numbers "#<n>" referenced in a parameter text, in order,
// duplicates included.
std::vector<std::int64_t> references(std::string_view params);

// The file's length unit in metres, as its global unit context declares it
// (an SI length with its prefix, or a conversion-based unit such as the inch);
// millimetres when the text declares none that can be read.
double length_unit_metres(std::string_view text);

}  // namespace vantorel::ingest::step::detail
