#include "vantorel/ceilings.h"

#include <string>

#include "vantorel/errors.h"

namespace vantorel::ceilings {

void check_part_count(std::size_t count, std::int64_t max_parts, const std::string& setting) {
  if (static_cast<std::int64_t>(count) <= max_parts) return;
  throw errors::InputTooLargeError(
      "Assembly has " + std::to_string(count) + " parts, over the " + std::to_string(max_parts) +
      "-part ceiling (per-part collision/inertia would not finish in reasonable time). Simplify the assembly "
      "or raise " + setting + ".");
}

}  // namespace vantorel::ceilings
