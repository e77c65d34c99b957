/*
 * Finds the length unit of an IGES file from its raw text. global_section joins the 'G' lines,
 * parameters splits the result into strings, and iges_length_unit_metres reads the units flag
 * among them, turning to the units name only for flag 3. Text that cannot be read gives nullopt at
 * the end, since a broken section simply yields fewer parameters.
 */
#include "vantorel/ingest/step/iges_units.h"

#include <cctype>
#include <charconv>
#include <string>
#include <vector>

namespace vantorel::ingest::step::detail {
namespace {

// The global section's text: columns 1-72 of every 'G' line, in order.
std::string global_section(std::string_view text) {
  std::string section;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Index 72 is column 73. The 72 columns are joined with their blanks, because a Hollerith
    // string may run on into the next line and its count includes them.
    if (line.size() >= 73 && line[72] == 'G') section.append(line.substr(0, 72));
    start = end + 1;
  }
  return section;
}

std::optional<long> leading_count(std::string_view digits) {
  long n = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // A count too large for long is an error in from_chars, and parameters then stops.
  if (error != std::errc() || end != digits.data() + digits.size() || n < 0) return std::nullopt;
  return n;
}

// The parameters up to the record delimiter, a Hollerith string given as its
// characters; blanks around a parameter dropped.
std::vector<std::string> parameters(std::string_view section) {
  std::vector<std::string> out;
  char param = ',';
  char record = ';';
  std::size_t i = 0;
  // The bound is inclusive so that a delimiter at the very end still yields an empty last
  // parameter: "1," gives "1" and "".
  while (i <= section.size()) {
    while (i < section.size() && section[i] == ' ') ++i;
    std::string value;
    std::size_t j = i;
    while (j < section.size() && std::isdigit(static_cast<unsigned char>(section[j]))) ++j;
    if (j > i && j < section.size() && (section[j] == 'H' || section[j] == 'h')) {
      const std::optional<long> n = leading_count(section.substr(i, j - i));
      // A string said to run past the end stops the parse, keeping the parameters read so far.
      if (!n || j + 1 + static_cast<std::size_t>(*n) > section.size()) return out;
      value = std::string(section.substr(j + 1, static_cast<std::size_t>(*n)));
      i = j + 1 + static_cast<std::size_t>(*n);
      while (i < section.size() && section[i] == ' ') ++i;
    } else {
      // The digits were not a string's count but perhaps the start of a number such as 0.001, so
      // reading restarts at the first of them.
      j = i;
      while (j < section.size() && section[j] != param && section[j] != record) ++j;
      value = std::string(section.substr(i, j - i));
      while (!value.empty() && value.back() == ' ') value.pop_back();
      i = j;
    }
    out.push_back(value);
    // The first two parameters name the delimiters the rest are read with.
    if (out.size() == 1 && value.size() == 1) param = value[0];
    // Delimiters change before the tests below because the next character already uses them: in
    // "1H//" the string "/" is followed by the new delimiter "/".
    if (out.size() == 2 && value.size() == 1) record = value[0];
    if (i >= section.size() || section[i] == record) return out;
    if (section[i] != param) return out;
    ++i;
  }
  return out;
}

std::optional<double> flag_metres(int flag) {
  switch (flag) {
    case 1: return 0.0254;
    case 2: return 0.001;
    case 4: return 0.3048;
    case 5: return 1609.344;
    case 6: return 1.0;
    case 7: return 1000.0;
    case 8: return 0.0000254;
    case 9: return 1e-6;
    case 10: return 0.01;
    case 11: return 0.0000000254;
    default: return std::nullopt;
  }
}

std::optional<double> name_metres(std::string name) {
  // The cast matters: toupper is undefined for a negative char.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name == "IN" || name == "INCH") return 0.0254;
  if (name == "MM") return 0.001;
  if (name == "FT") return 0.3048;
  if (name == "MI") return 1609.344;
  if (name == "M") return 1.0;
  if (name == "KM") return 1000.0;
  if (name == "MIL") return 0.0000254;
  if (name == "UM") return 1e-6;
  if (name == "CM") return 0.01;
  if (name == "UIN") return 0.0000000254;
  return std::nullopt;
}

}  // namespace

std::optional<double> iges_length_unit_metres(std::string_view text) {
  const std::vector<std::string> params = parameters(global_section(text));
  if (params.size() < 14) return std::nullopt;
  int flag = 0;
  const std::string& text_flag = params[13];
  const auto [end, error] = std::from_chars(text_flag.data(), text_flag.data() + text_flag.size(), flag);
  // The whole parameter must be an integer, so an empty one or "2.0" gives no unit.
  if (error != std::errc() || end != text_flag.data() + text_flag.size()) return std::nullopt;
  // Only flag 3 needs the fifteenth parameter; a section that ends after the fourteenth is enough
  // for the others.
  if (flag == 3) return params.size() >= 15 ? name_metres(params[14]) : std::nullopt;
  return flag_metres(flag);
}

}  // namespace vantorel::ingest::step::detail
