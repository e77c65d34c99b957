#include "vantorel/pipeline/shared_tail.h"

#include <exception>
#include <fstream>
#include <sstream>

#include "vantorel/util/paths.h"

namespace vantorel::pipeline {
namespace {

using Table = std::vector<std::pair<std::string, double>>;

Table read_table(const Json& j) {
  Table table;
  if (!j.is_object()) return table;
  for (const auto& [key, value] : j.items()) {
    if (value.is_number()) table.emplace_back(key, value.get<double>());
  }
  return table;
}

void update_table(Table& base, const Table& override) {
  for (const auto& [key, value] : override) {
    const auto it = std::find_if(base.begin(), base.end(), [&](const auto& entry) { return entry.first == key; });
    if (it == base.end()) {
      base.emplace_back(key, value);
    } else {
      it->second = value;
    }
  }
}

}  // namespace

std::filesystem::path review_path_for(const std::filesystem::path& out_dir, const std::string& robot_name) {
  return util::contained_path(out_dir, robot_name + ".review.json");
}

std::optional<Calibration> load_calibration(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const Json j = Json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  Calibration calibration;
  if (j.contains("reliability")) calibration.reliability = read_table(j["reliability"]);
  if (j.contains("totals")) calibration.totals = read_table(j["totals"]);
  if (j.contains("corrected")) calibration.corrected = read_table(j["corrected"]);
  return calibration;
}

Calibration merge_calibration(const Calibration& base, const std::optional<Calibration>& override) {
  Calibration merged = base;
  if (!override) return merged;
  update_table(merged.reliability, override->reliability);
  update_table(merged.totals, override->totals);
  update_table(merged.corrected, override->corrected);
  return merged;
}

std::optional<Calibration> review_calibration(const PipelineOptions& options, const Stages& stages) {
  if (!options.calibrate_confidence) return std::nullopt;
  const Calibration prior = require_stage(stages.prior_calibration, "the calibration prior")();
  const bool own_path = options.calibration_path && !options.calibration_path->empty();
  return merge_calibration(prior, load_calibration(own_path ? *options.calibration_path : DEFAULT_CALIBRATION));
}

void collect_uploads(const std::filesystem::path& source_input, const std::string& robot_name, const Parts& parts,
                     const Joints& joints, const std::filesystem::path& out_dir, const Stages& stages) {
  try {
    require_stage(stages.record_upload, "the upload corpus")(source_input.string(), robot_name, parts, joints,
                                                             out_dir / UPLOAD_CORPUS);
  } catch (const std::exception&) {
    // The corpus is a by-product: losing one conversion's rows must never
    // cost the user the conversion.
  }
}

}  // namespace vantorel::pipeline
