#include "vantorel/ml/train_data.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/random.h"
#include "vantorel/util/utf8.h"

namespace vantorel::ml {

namespace {

// A feature cell as a float conversion reads it: numbers, booleans and
// numeric text; null is NaN.
double feature_value(const Json& value, std::string_view name) {
  if (value.is_null()) return std::nan("");
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    if (const auto parsed = util::parse_py_float(value.get<std::string>())) return *parsed;
  }
  throw std::runtime_error("feature \"" + std::string(name) + "\" is not a number: " + value.dump());
}

const Json& required(const Json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end()) throw std::runtime_error(std::string("missing key \"") + key + "\"");
  return *it;
}

std::string text(const Json& value, const char* key) {
  if (!value.is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not text");
  return value.get<std::string>();
}

void read_row(const Json& row, ExampleTable& table) {
  if (!row.is_object()) throw std::runtime_error("the line is not a JSON object");
  const Json& features = required(row, "features");
  if (!features.is_object()) throw std::runtime_error("\"features\" is not an object");
  for (const std::string_view name : FEATURE_NAMES) {
    const auto it = features.find(std::string(name));
    if (it == features.end()) throw std::runtime_error("missing feature \"" + std::string(name) + "\"");
    table.X.push_back(safe(feature_value(*it, name)));
  }
  table.types.push_back(text(required(row, "type"), "type"));
  const auto axis = row.find("axis_canonical");
  if (axis == row.end() || axis->is_null()) {
    table.axes.emplace_back(std::nullopt);
  } else {
    table.axes.emplace_back(text(*axis, "axis_canonical"));
  }
  table.groups.push_back(text(required(row, "robot"), "robot"));
}

}  // namespace

ExampleTable load_examples(const std::filesystem::path& examples_path) {
  std::string content;
  try {
    content = util::read_text_file(examples_path);
  } catch (const std::filesystem::filesystem_error& e) {
    throw std::runtime_error("cannot read example table '" + examples_path.string() + "': " + e.code().message());
  }
  if (!util::is_valid_utf8(content)) {
    throw std::runtime_error("example table '" + examples_path.string() + "' is not UTF-8 text");
  }
  ExampleTable table;
  std::size_t line_number = 0;
  for (const std::string_view line : util::py_splitlines(content)) {
    ++line_number;
    if (util::py_strip(line).empty()) continue;
    try {
      read_row(util::json_loads(line), table);
    } catch (const std::exception& e) {
      throw std::runtime_error("example table '" + examples_path.string() + "', line " + std::to_string(line_number) +
                               ": " + e.what());
    }
  }
  return table;
}

GroupSplit group_split(const std::vector<std::string>& groups, double test_frac, std::uint64_t seed) {
  if (!(test_frac > 0.0 && test_frac < 1.0)) throw std::invalid_argument("the held-out share must lie between 0 and 1");
  std::vector<std::string> names = groups;
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const std::size_t n_groups = names.size();
  const auto n_test = static_cast<std::size_t>(std::ceil(test_frac * static_cast<double>(n_groups)));
  if (n_groups < 2 || n_test >= n_groups) {
    throw std::invalid_argument("cannot split " + std::to_string(n_groups) +
                                " robot(s) into a training and a test side: at least two robots are needed");
  }
  // Fisher-Yates with our own generator, so the split does not depend on the
  // standard library's shuffle.
  util::Rng rng(seed);
  rng.shuffle(names);
  std::vector<std::string> held_out(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(n_test));
  std::sort(held_out.begin(), held_out.end());
  GroupSplit split;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const bool test = std::binary_search(held_out.begin(), held_out.end(), groups[i]);
    (test ? split.test : split.train).push_back(static_cast<std::int64_t>(i));
  }
  return split;
}

}  // namespace vantorel::ml
