#pragma once
// Where the learned models' checkpoints live.

#include <filesystem>
#include <optional>
#include <string>

namespace vantorel::ml {

// The trainers' default output, relative to the working directory.
inline constexpr const char* kLocalModelDir = "out/corpus/models";

// The model directory, read once on first use and fixed afterwards:
// VANTOREL_MODEL_DIR when set (the empty text names the working directory);
// else "out/corpus/models" when that directory exists (a local training run
// wins); else the models shipped in the package data folder ("models").
const std::filesystem::path& default_model_dir();

// The rule above, given the variable's value, whether the local directory
// exists and the shipped folder.
std::filesystem::path resolve_model_dir(const std::optional<std::string>& variable, bool local_dir_exists,
                                        const std::filesystem::path& shipped);

}  // namespace vantorel::ml
