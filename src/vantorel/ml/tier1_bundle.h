#pragma once
// The tier-1 model files: one JSON object per classifier,
//   {"clf": <the tree library's own JSON model>,
//    "features": [the ten FEATURE_NAMES, in column order],
//    "classes": [the class labels, in the model's probability order]}.
// The file names end in ".joblib", the names the model directory's other
// users (the retraining chain's promotion among them) know; the content is
// plain JSON.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/ml/boosted_trees.h"

namespace vantorel::ml {

inline constexpr std::string_view TYPE_BUNDLE_FILE = "joint_type.joblib";
inline constexpr std::string_view AXIS_BUNDLE_FILE = "joint_axis.joblib";
inline constexpr std::string_view TIER1_METRICS_FILE = "metrics.json";

// One trained classifier with what it was trained on. Class i of `clf` is
// `classes[i]`; the labels are sorted by their UTF-8 bytes.
struct Tier1Bundle {
  BoostedTrees clf;
  std::vector<std::string> features;
  std::vector<std::string> classes;
};

// The file's text: {"clf": ..., "features": [...], "classes": [...]}, the
// model exactly as the tree library writes it.
std::string bundle_text(const Tier1Bundle& bundle);

// Reads a bundle's text. The model is handed to the tree library as it stands
// in the file, never rebuilt through a JSON tree of ours (a model is megabytes
// of numbers). Throws std::runtime_error when the text is not one JSON object,
// an entry is missing or of the wrong type, the features are not
// FEATURE_NAMES in order, or the model gives a different number of
// probabilities than there are classes.
Tier1Bundle parse_bundle(std::string_view text);

// Writes the bundle as one line of JSON, atomically (a reader never sees half
// a file). Throws std::filesystem::filesystem_error.
void write_bundle(const std::filesystem::path& path, const Tier1Bundle& bundle);

// Reads a bundle file. Throws std::runtime_error "cannot read tier-1 model
// '<path>': <why>" for a file that cannot be read, is no JSON or no bundle.
Tier1Bundle read_bundle(const std::filesystem::path& path);

}  // namespace vantorel::ml
