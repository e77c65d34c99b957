#pragma once
// The tier-1 trainer's input: the example table read into a feature matrix
// and three label columns, and the split of its rows by robot, so that the
// held-out figures measure robots the models never saw.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/ml/features.h"

namespace vantorel::ml {

// One column per FEATURE_NAMES entry.
inline constexpr std::size_t N_FEATURES = FEATURE_NAMES.size();

// The example table, row i of every column from the i-th non-blank line.
struct ExampleTable {
  std::vector<double> X;  // rows x N_FEATURES, row-major; never NaN or infinite
  std::vector<std::string> types;
  std::vector<std::optional<std::string>> axes;  // "axis_canonical"; nullopt for null or missing
  std::vector<std::string> groups;               // "robot"

  std::size_t rows() const { return types.size(); }
};

// Reads an "examples.jsonl" table: UTF-8 text, one JSON object per non-blank
// line (Python's line breaks; NaN and Infinity tokens accepted). Per row the
// FEATURE_NAMES values of "features" (null, NaN and infinities read as 0.0;
// other names ignored), "type", "axis_canonical" (optional) and "robot"; every
// other key is ignored. Throws std::runtime_error naming the file and line
// for a file that cannot be read or is not UTF-8, a line that is no JSON
// object, a missing key, or a value of the wrong type.
ExampleTable load_examples(const std::filesystem::path& examples_path);

// Row indices of each side, ascending.
struct GroupSplit {
  std::vector<std::int64_t> train;
  std::vector<std::int64_t> test;
};

// Splits rows by their group: the distinct groups, sorted, are shuffled by a
// generator seeded with `seed`, the first ceil(test_frac x groups) are held
// out and every row follows its group. Deterministic for a column and seed.
// Throws std::invalid_argument for fewer than two groups (the training side
// would be empty) or a test_frac outside (0, 1).
GroupSplit group_split(const std::vector<std::string>& groups, double test_frac = 0.25, std::uint64_t seed = 0);

}  // namespace vantorel::ml
