#pragma once
// The staged retrain's fixture, shared by the library's tests and the
// `retrain` subcommand's: a ten-robot corpus, a scripted retrain that writes
// the staged model files a test names, a table builder that lists what it
// was given, and scorers that read a model file's text as its score.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/flywheel/staged_retrain.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::flywheel::testing {

namespace fs = std::filesystem;

inline constexpr double kNow = 1.7e9;

// A model file's score is its text; text that is no number cannot be scored.
inline ScoreFn file_score(const char* file) {
  return [file](const fs::path& models, const fs::path& tables) -> std::optional<double> {
    EXPECT_TRUE(fs::exists(tables / "built")) << "scored before the validation tables were built";
    std::error_code ec;
    if (!fs::is_regular_file(models / file, ec)) return std::nullopt;
    return util::parse_py_float(util::read_text_file(models / file));
  };
}

class StagedRetrain : public ::testing::Test {
 protected:
  StagedRetrain() {
    for (int i = 0; i < 10; ++i) {
      const std::string name = "robot" + std::to_string(i);
      dir_.write("corpus/" + name + "/urdf/" + name + ".urdf", "<robot name=\"" + name + "\"/>");
    }
    options_.datasets = (dir_.path() / "corpus").string();
    options_.out = dir_.path() / "out" / "corpus";
    options_.state_path = dir_.path() / "dataset" / "retrain_state.json";
    options_.corrections_path = dir_.path() / "dataset" / "corrections.jsonl";
    seams_.retrain = [this](std::span<const std::string> argv) {
      calls_.emplace_back(argv.begin(), argv.end());
      const fs::path models = fs::path(argv[3]) / "models";
      fs::create_directories(models);
      for (const auto& [name, text] : staged_) util::write_text_file(models / name, text);
      if (during_) during_();
      return status_;
    };
    seams_.build_tables = [](const fs::path& root, const fs::path& tables, bool) {
      fs::create_directories(tables);
      std::string listing;
      for (const auto& e : fs::directory_iterator(root)) listing += e.path().filename().string() + "\n";
      util::write_text_file(tables / "built", listing);
    };
    seams_.scorers[0] = file_score("joint_type.joblib");
    seams_.scorers[1] = file_score("joint_pointnet.pt");
    seams_.scorers[2] = file_score("joint_gnn.pt");
    seams_.scorers[3] = file_score("segment_gnn.pt");
    seams_.shipped_models = dir_.path() / "shipped";
    seams_.now = [] { return kNow; };
  }

  void corrections(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "{}\n";
    dir_.write("dataset/corrections.jsonl", text);
  }
  void live(const std::string& name, const std::string& text) { dir_.write("out/corpus/models/" + name, text); }
  std::string live_text(const std::string& name) { return util::read_text_file(options_.out / "models" / name); }

  test_support::TempDir dir_;
  RetrainOptions options_;
  RetrainSeams seams_;
  std::vector<std::vector<std::string>> calls_;
  std::map<std::string, std::string> staged_;
  int status_ = 0;
  std::function<void()> during_;
};

}  // namespace vantorel::flywheel::testing
