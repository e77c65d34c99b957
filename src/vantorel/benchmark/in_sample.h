#pragma once
// Whether a scored robot is in sample: one the learned models serving joint
// inference were trained on. Its figures say how well the models remember,
// not how well they do on robots they have not seen, so the benchmark and
// the scorecard mark such robots.

#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace vantorel::benchmark {

// Whether the catalogue robot of this name ("<description folder>/<URDF
// stem>") is in sample.
using InSampleTest = std::function<bool(const std::string& robot_name)>;

// The description folders the models in `model_dir` were trained on: the
// "corpus_folders" of every "*.provenance.json" there (files that cannot be
// read add nothing).
std::set<std::string> training_folders(const std::filesystem::path& model_dir);

// The robots whose description folder is among `folders`.
InSampleTest in_sample_of(std::set<std::string> folders);

// The test for the models that serve now: with the learned signals off
// (VANTOREL_USE_ML) the rules alone score and no robot is in sample;
// otherwise in_sample_of the training folders of the default model
// directory.
InSampleTest default_in_sample();

// The line that says how many of the scored robots are in sample; empty
// when none is.
std::string in_sample_note(std::size_t in_sample, std::size_t scored);

}  // namespace vantorel::benchmark
