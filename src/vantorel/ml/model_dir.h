#pragma once
// Where the learned models' checkpoints live.

#include <filesystem>

namespace vantorel::ml {

// VANTOREL_MODEL_DIR when set (the empty text names the working directory),
// else "out/corpus/models"; read once, on first use, and fixed afterwards.
const std::filesystem::path& default_model_dir();

}  // namespace vantorel::ml
