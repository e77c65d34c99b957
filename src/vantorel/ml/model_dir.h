#pragma once
// Where the learned models' checkpoints live.

#include <filesystem>
#include <optional>
#include <string>

namespace vantorel::ml {

// The model directory, read once on first use and fixed afterwards:
// VANTOREL_MODEL_DIR when set (the empty text names the working directory);
// else the models shipped in the package data folder ("models"). A local
// training run's output serves only when the variable names it: a folder
// under whatever directory a process starts in never chooses the models.
const std::filesystem::path& default_model_dir();

// The rule above, given the variable's value and the shipped folder.
std::filesystem::path resolve_model_dir(const std::optional<std::string>& variable,
                                        const std::filesystem::path& shipped);

}  // namespace vantorel::ml
