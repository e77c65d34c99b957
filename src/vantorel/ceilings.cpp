#include "vantorel/ceilings.h"

#include <charconv>
#include <cmath>
#include <string>

#include "vantorel/errors.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ceilings {

void check_part_count(std::size_t count, std::int64_t max_parts, const std::string& setting) {
  if (static_cast<std::int64_t>(count) <= max_parts) return;
  throw errors::InputTooLargeError(
      "Assembly has " + std::to_string(count) + " parts, over the " + std::to_string(max_parts) +
      "-part ceiling (per-part collision/inertia would not finish in reasonable time). Simplify the assembly "
      "or raise " + setting + ".");
}

namespace {

// A real with no decimal places, rounded to nearest with ties to even on its
// exact value, as Python's "{:.0f}" prints it.
std::string no_decimals(double value) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
  return std::string(buffer, result.ptr);
}

}  // namespace

void check_file_size(const std::string& file_name, std::uintmax_t size_bytes, double max_file_mb,
                     const std::string& setting) {
  const double size_mb = static_cast<double>(size_bytes) / 1048576.0;
  if (!(size_mb > max_file_mb)) return;
  throw errors::InputTooLargeError("'" + file_name + "' is " + no_decimals(size_mb) + " MB, over the " +
                                   no_decimals(max_file_mb) +
                                   " MB ceiling. Decimate/simplify the mesh or split the assembly, or raise " +
                                   setting + ".");
}

std::optional<std::string> value_refusal(double value, double ceiling, std::string_view unit) {
  if (!std::isfinite(value)) return util::float_repr(value) + " is not a finite number";
  if (std::abs(value) <= ceiling) return std::nullopt;
  return util::float_repr(value) + " is past the " + no_decimals(ceiling) + " " + std::string(unit) + " ceiling";
}

std::optional<std::string> values_refusal(std::string_view name, std::span<const double> values, double ceiling,
                                          std::string_view unit) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto why = value_refusal(values[i], ceiling, unit)) {
      return std::string(name) + "[" + std::to_string(i) + "] " + *why;
    }
  }
  return std::nullopt;
}

}  // namespace vantorel::ceilings
