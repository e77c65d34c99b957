/*
 * Turns a request into a list of robot names with licences, then scores the joints inferred for
 * each robot against its description's true joints. Control goes from run_request, which lists or
 * selects robots and tests the report path, to run, which loads, infers, scores and prints robot
 * by robot. A failure in loading or inference costs that one robot, while other exceptions leave
 * run. Catalogue, inference, streams and callbacks come in through RunnerServices, so the flow
 * itself holds no global state.
 */
#include "vantorel/benchmark/run.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>

#include "vantorel/joints/inference.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::benchmark {
namespace {

namespace fs = std::filesystem;

std::string list_text(const std::vector<std::string>& items) { return util::py_repr(Json(items)); }

// Fixed-point with two decimals, right-aligned in five characters.
std::string fixed2(double value) { return util::rjust(util::format_fixed(value, 2), 5); }

// The detected/true pairs come last because they are not padded: 3 of 4 rotary joints reads
// "rotary=3/4", and a longer count shifts no other column but its neighbour.
std::string robot_line(const std::string& name, const RobotScore& s) {
  return "  " + util::ljust(name, 34) + " parts=" + util::rjust(std::to_string(s.num_parts), 2) +
         " gt_joints=" + util::rjust(std::to_string(s.num_gt_joints), 2) + " struct_r=" + fixed2(s.structure_recall()) +
         " struct_p=" + fixed2(s.structure_precision()) + " type=" + fixed2(s.type_accuracy()) +
         " rotary=" + std::to_string(s.rotary_detected) + "/" + std::to_string(s.rotary_gt) +
         " pris=" + std::to_string(s.pris_detected) + "/" + std::to_string(s.pris_gt);
}

}  // namespace

void write_report(const std::string& path_text, const std::string& text) {
  const fs::path path(path_text);
  // A bare name such as "report.json" has an empty parent, which is no folder to create.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // Closing flushes the buffer, so the test below also catches a write that fails only then, such
  // as on a full disk. A failed open leaves the stream failed too and ends in the same exception.
  file.close();
  if (!file) throw std::runtime_error("cannot write '" + path_text + "'");
}

// The streams are borrowed, not owned. The designators must keep the declaration order of
// RunnerServices; the callbacks and the mode left out here take their member defaults.
RunnerServices default_runner_services() {
  return RunnerServices{
      .catalogue = local_catalogue(),
      .infer_joints = [](std::vector<models::AssemblyPart>& parts) { return joints::infer_joints(parts); },
      .out = &std::cout,
      .err = &std::cerr,
      .in_sample = default_in_sample(),
  };
}

std::string plain_text(const Json& value) {
  if (value.is_null()) return "None";
  // Must come before dump(), which would put the text in quotes.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_float()) return util::float_repr(value.get<double>());
  return value.dump();
}

std::string markdown_row(const std::vector<std::string>& cells) {
  std::string line = "|";
  for (const std::string& cell : cells) line += " " + cell + " |";
  return line;
}

// Only this record is rounded: a recall of 2/3 is stored as 0.667, while the aggregate is fed the
// unrounded score.
Json per_robot_record(const RobotScore& score, bool in_sample) {
  return Json{{"name", score.name},
              {"license", score.license_spdx},
              {"parts", score.num_parts},
              {"gt_joints", score.num_gt_joints},
              {"structure_recall", util::py_round(score.structure_recall(), 3)},
              {"structure_precision", util::py_round(score.structure_precision(), 3)},
              {"type_acc", util::py_round(score.type_accuracy(), 3)},
              {"rotary_gt", score.rotary_gt},
              {"rotary_detected", score.rotary_detected},
              {"pris_gt", score.pris_gt},
              {"pris_detected", score.pris_detected},
              {"in_sample", in_sample}};
}

int run(const std::vector<std::pair<std::string, std::string>>& names, const std::optional<std::string>& json_out,
        const RunnerServices& services) {
  std::ostream& out = *services.out;
  std::ostream& err = *services.err;
  Aggregate aggregate;
  Json per_robot = Json::array();
  std::size_t in_sample_count = 0;
  for (const auto& [name, licence] : names) {
    RobotSample sample;
    try {
      sample = load_robot_sample(services.catalogue, name, licence, services.mode);
    } catch (const std::exception& e) {
      err << "  SKIP " << name << ": " << e.what() << "\n";
      if (services.on_skipped) services.on_skipped(name, e.what());
      continue;
    }
    std::vector<models::JointPrediction> predictions;
    try {
      // The parts are passed by mutable reference, so scoring and on_scored below see the sample
      // as inference left it.
      predictions = services.infer_joints(sample.parts);
    } catch (const std::exception& e) {
      err << "  SKIP " << name << ": inference failed: " << e.what() << "\n";
      if (services.on_skipped) services.on_skipped(name, std::string("inference failed: ") + e.what());
      continue;
    }
    // Ground truth is between links, so the predictions are first mapped from parts to links and
    // only those in `across` are scored. The part count stays that of the sample, bodies included
    // when the mode is per body.
    const RobotScore score = score_robot(name, licence, static_cast<int>(sample.parts.size()), sample.gt_joints,
                                         predictions_by_link(sample.link_of_part, predictions).across);
    aggregate.add(score);
    // An empty std::function throws when called, hence the test before the call.
    const bool in_sample = services.in_sample && services.in_sample(name);
    in_sample_count += in_sample ? 1 : 0;
    per_robot.push_back(per_robot_record(score, in_sample));
    // The callback gets the predictions as inferred, per part, not the ones mapped to links.
    if (services.on_scored) services.on_scored(sample, predictions, score);
    out << robot_line(name, score) << (in_sample ? "  (in sample)" : "") << "\n";
  }
  const Json report = aggregate.report();
  out << "\n=== AGGREGATE ===\n";
  for (const auto& [key, value] : report.items()) out << "  " << key << ": " << plain_text(value) << "\n";
  // The note is for the console alone; the JSON report carries the in_sample flag of each robot
  // instead. The total is the number of scored robots, so skipped ones do not count.
  if (const std::string note = in_sample_note(in_sample_count, per_robot.size()); !note.empty()) {
    out << "  " << note << "\n";
  }
  if (json_out) {
    write_report(*json_out, util::json_dumps(Json{{"aggregate", report}, {"per_robot", per_robot}}, {.indent = 2}));
    out << "\nWrote " << util::pure_path_text(*json_out) << "\n";
  }
  // Flushed before anything goes to `err`, so that the failure line follows the report when both
  // streams share a terminal.
  out.flush();
  // Robots were asked for and none could be scored: the aggregate above
  // measured nothing, which a caller must not take for a run.
  if (!names.empty() && aggregate.robots == 0) {
    err << "no robot was scored: all " << names.size() << " skipped\n" << std::flush;
    return 1;
  }
  return 0;
}

// Returns 2 when the JSON path is refused, apart from the 1 that stands for a run without a scored
// robot.
int run_request(const RunRequest& options, const RunnerServices& services) {
  std::ostream& out = *services.out;
  std::optional<std::set<std::string>> tag_set;
  if (options.tags) tag_set = std::set<std::string>(options.tags->begin(), options.tags->end());
  const std::vector<CatalogueRow> rows = list_permissive_robots(services.catalogue, tag_set);
  if (options.list) {
    out << rows.size() << " permissive robots" << (options.tags ? " with tags " + list_text(*options.tags) : "")
        << ":\n";
    for (const CatalogueRow& row : rows) {
      out << "  " << util::ljust(row.name, 34) << " " << util::ljust(row.license_spdx, 14) << " " << row.robot << "  "
          << list_text(row.tags) << "\n";
    }
    return 0;
  }
  std::vector<std::pair<std::string, std::string>> names;
  if (options.robots) {
    std::map<std::string, std::string> lic_map;
    // emplace keeps the first row when a name occurs twice.
    for (const CatalogueRow& row : rows) lic_map.emplace(row.name, row.license_spdx);
    for (const std::string& name : *options.robots) {
      const auto found = lic_map.find(name);
      // A name not among the rows is kept with an empty licence, so loading decides whether it
      // runs or is skipped with a reason. Order and repeats stay as given, and neither limit nor
      // all applies to named robots.
      names.emplace_back(name, found != lic_map.end() ? found->second : "");
    }
  } else {
    // With 10 rows, a limit of 8 takes the first 8 and a limit of -3 the first 7; nullopt sets no
    // bound.
    const std::size_t take = slice_count(rows.size(), options.all ? std::nullopt : std::optional(options.limit));
    for (std::size_t i = 0; i < take; ++i) names.emplace_back(rows[i].name, rows[i].license_spdx);
  }
  // Only --limit 0 asks for no robot: a catalogue or a tag filter that gives
  // none would print an aggregate of zeros that measured nothing.
  if (names.empty() && (options.all || options.limit != 0)) {
    *services.err << "vantorel-benchmark: no robot to score: the robot catalogue (VANTOREL_ROBOT_CATALOGUE) lists "
                  << (rows.empty() ? "no permissive robot" : "permissive robots")
                  << (options.tags ? " with tags " + list_text(*options.tags) : "")
                  << (rows.empty() ? "" : ", --limit took none") << "\n"
                  << std::flush;
    return 1;
  }
  // The report is written after every robot scored: a path it cannot take
  // is refused now, its folder made as the write would make it.
  if (options.json) {
    // Only filesystem errors become an argument error here. A folder made by this check remains
    // even if the run later fails.
    try {
      const fs::path path(*options.json);
      if (path.has_parent_path()) fs::create_directories(path.parent_path());
      util::check_writable(path);
    } catch (const fs::filesystem_error& e) {
      *services.err << "vantorel-benchmark: error: argument --json: " << e.what() << "\n" << std::flush;
      return 2;
    }
  }
  out << "Running benchmark on " << names.size() << " robot(s)...\n";
  return run(names, options.json, services);
}

}  // namespace vantorel::benchmark
