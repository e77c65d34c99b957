#pragma once
// Where the learned models' files live.
//
// Without VANTOREL_MODEL_DIR the models come from "out/corpus/models" under
// the working directory when that directory exists (what the trainers write
// by default, so a local training run takes precedence as a whole), else from
// the models shipped with the package: "models" in the package data folder
// (util/package_data.h), the copy of the source tree's data/models/.

#include <filesystem>
#include <optional>
#include <string>

namespace vantorel::ml {

// The trainers' default output below their --out directory.
inline constexpr const char* LOCAL_MODEL_DIR = "out/corpus/models";

// VANTOREL_MODEL_DIR when set (the empty text names the working directory),
// else LOCAL_MODEL_DIR when it is a directory, else the shipped models;
// decided once, on first use, and fixed afterwards.
const std::filesystem::path& default_model_dir();

// The choice default_model_dir() makes, given the variable's value and the
// two candidate folders.
std::filesystem::path choose_model_dir(const std::optional<std::string>& env_value,
                                       const std::filesystem::path& local_dir,
                                       const std::filesystem::path& shipped_dir);

}  // namespace vantorel::ml
