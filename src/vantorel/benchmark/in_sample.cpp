/*
 * Builds the predicate that tells whether a robot's folder was in the learned models' training
 * data. The folder names are read from the provenance records once, when the predicate is made,
 * and the closure owns the resulting set, so later changes on disk do not reach it.
 */
#include "vantorel/benchmark/in_sample.h"

#include <exception>
#include <system_error>

#include "vantorel/joints/inference.h"
#include "vantorel/ml/model_dir.h"
#include "vantorel/util/files.h"
#include "vantorel/util/json.h"
#include "vantorel/util/pytext.h"

namespace vantorel::benchmark {

namespace fs = std::filesystem;

std::set<std::string> training_folders(const fs::path& model_dir) {
  std::set<std::string> folders;
  std::error_code ec;
  // With the error_code overloads a missing directory does not throw: ec is set, the loop ends,
  // and the folders found so far are returned.
  for (fs::directory_iterator it(model_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".provenance.json")) continue;
    try {
      const Json doc = util::json_loads(util::read_text_file(it->path()));
      const auto listed = doc.find("corpus_folders");
      if (listed == doc.end() || !listed->is_array()) continue;
      for (const Json& folder : *listed) {
        if (folder.is_string()) folders.insert(folder.get<std::string>());
      }
    } catch (const std::exception&) {
      // An unreadable record names no folder.
    }
  }
  return folders;
}

InSampleTest in_sample_of(std::set<std::string> folders) {
  return [folders = std::move(folders)](const std::string& robot_name) {
    // Only the text before the first slash is looked up. Without a slash, find gives npos and
    // substr keeps the whole name.
    return folders.count(robot_name.substr(0, robot_name.find('/'))) != 0;
  };
}

InSampleTest default_in_sample() {
  if (joints::learned_model_files().empty()) return in_sample_of({});
  return in_sample_of(training_folders(ml::default_model_dir()));
}

std::string in_sample_note(std::size_t in_sample, std::size_t scored) {
  if (in_sample == 0) return {};
  return "in sample: " + std::to_string(in_sample) + " of " + std::to_string(scored) +
         " robot(s) are in the learned models' training set; their figures are no out-of-sample quality";
}

}  // namespace vantorel::benchmark
