/*
 * Decides which outputs a re-export asks for again and words a warning for each one that did not
 * come back. The earlier package is read first, from its run record or, failing that, by looking
 * for files under the names their writers use. The kinds found there then switch on the matching
 * options, and after the finish the earlier list is compared with the new one. One table of kinds
 * drives both the asking and the warnings, so a kind absent from it is neither requested nor
 * reported lost.
 */
#include "vantorel/pipeline/apply_review_outputs.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "vantorel/export/moveit/moveit.h"
#include "vantorel/export/ros2/package.h"
#include "vantorel/export/sim/drake.h"
#include "vantorel/export/sim/mjcf.h"
#include "vantorel/util/paths.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;

// An output a finish writes on request: what it is, the switch that asks
// for it, whether the output folder's owner removes an earlier copy the run
// did not write again (the descriptions beside the URDF do), and the
// failure line its export leaves among the warnings, if any.
struct Reexported {
  std::string_view what;
  // Only turns a switch on. The table's lambdas capture nothing, so they convert to this plain
  // pointer and the table can be constexpr.
  void (*ask)(PipelineOptions&);
  bool removed_when_lost;
  std::string_view failure;
};

// "mjcf" and "scene" share one switch, so finding either asks for both. Keep the size equal to the
// number of rows: a larger one compiles but leaves entries with a null `ask`.
constexpr std::array<Reexported, 9> kReexported = {{
    {"sdf", [](PipelineOptions& o) { o.export_sdf = true; }, true, ""},
    {"world", [](PipelineOptions& o) { o.export_world = true; }, true, ""},
    {"mjcf", [](PipelineOptions& o) { o.export_mjcf = true; }, true, exporters::MJCF_EXPORT_FAILED},
    {"scene", [](PipelineOptions& o) { o.export_mjcf = true; }, true, exporters::MJCF_EXPORT_FAILED},
    {"usd", [](PipelineOptions& o) { o.export_usd = true; }, true, ""},
    {"drake", [](PipelineOptions& o) { o.export_drake = true; }, true, exporters::DRAKE_EXPORT_FAILED},
    {"ros2", [](PipelineOptions& o) { o.export_ros2 = true; }, false, ""},
    {"moveit", [](PipelineOptions& o) { o.export_moveit = true; }, false, ""},
    {"package", [](PipelineOptions& o) { o.write_zip = true; }, false, ""},
}};

// Points into the static table, so the result never dangles; null for a kind the table lacks,
// which callers must check.
const Reexported* reexported(std::string_view what) {
  const auto it = std::find_if(kReexported.begin(), kReexported.end(), [&](const auto& r) { return r.what == what; });
  return it == kReexported.end() ? nullptr : &*it;
}

// Compares the kind alone, not the path, so an output written again under a new robot name still
// counts as written.
bool has(const std::vector<WrittenOutput>& written, std::string_view what) {
  return std::any_of(written.begin(), written.end(), [&](const WrittenOutput& w) { return w.what == what; });
}

// The entries of `names` (what, file or folder name ending in "/") that
// `folder` holds.
std::vector<WrittenOutput> present(const fs::path& folder,
                                   const std::vector<std::pair<const char*, std::string>>& names) {
  std::vector<WrittenOutput> found;
  for (const auto& [what, name] : names) {
    std::error_code ec;
    // A folder is named with its final "/", which the containment check
    // reads as naming nothing.
    const std::string_view bare = std::string_view(name).substr(0, name.find_last_not_of('/') + 1);
    // For "arm/" the last character that is no slash is at index 2, so `bare` is "arm". An empty
    // folder stands for the working folder.
    const fs::path path = util::contained_path(folder.empty() ? fs::path(".") : folder, bare);
    // The link itself is examined, not its target, so a dangling symbolic link counts as present.
    // The entry keeps the name with its final "/".
    if (fs::exists(fs::symlink_status(path, ec))) found.push_back({what, name});
  }
  return found;
}

// The outputs of a package from before the run record, by the names their
// writers give them.
std::vector<WrittenOutput> found_by_name(const fs::path& folder, const std::string& robot) {
  return present(folder, {
                             {"sdf", robot + ".sdf"},
                             {"world", robot + ".world.sdf"},
                             {"mjcf", robot + ".mjcf.xml"},
                             {"scene", robot + ".scene.xml"},
                             {"usd", robot + ".usd"},
                             {"drake", robot + ".dmd.yaml"},
                             {"ros2", exporters::ros2_package_name(robot) + "/"},
                             {"moveit", exporters::moveit_package_name(robot) + "/"},
                             {"package", robot + ".zip"},
                         });
}

std::string why_lost(const Reexported& output, const std::vector<std::string>& warnings) {
  // An empty marker would be found at position 0 of any line and pass off an unrelated warning as
  // the reason, hence the check.
  if (!output.failure.empty()) {
    for (const std::string& line : warnings) {
      const std::size_t at = line.find(output.failure);
      // Cuts off whatever precedes the marker, such as a "[WARNING] " prefix, since the text lands
      // inside another warning line.
      if (at != std::string::npos) return line.substr(at);
    }
  }
  if ((output.what == "mjcf" || output.what == "scene") && !exporters::mjcf_available()) {
    return "MuJoCo is not available to this build";
  }
  return "its export wrote nothing for the corrected robot";
}

}  // namespace

EarlierOutputs earlier_outputs(const fs::path& folder, const std::string& robot_name) {
  EarlierOutputs earlier;
  try {
    if (auto record = read_run_record(run_record_path(folder, robot_name))) {
      earlier.options = std::move(record->options);
      earlier.written = std::move(record->written);
      earlier.cut_apart = std::move(record->cut_apart);
      return earlier;
    }
  } catch (const RunRecordError& e) {
    // An unreadable record does not stop the apply: it leaves this note and falls through to the
    // search by name. A record that is simply absent takes the same path without a note.
    earlier.notes.push_back(std::string("[WARNING] ") + e.what() +
                            "; the outputs found beside the review document were written again");
  }
  // On this path `options` and `cut_apart` keep their defaults, as file names alone cannot tell
  // them.
  earlier.written = found_by_name(folder, robot_name);
  return earlier;
}

// These three kinds are not in the table, so passing them to asking_for or lost_output_lines has
// no effect.
std::vector<WrittenOutput> conversion_files_found(const fs::path& folder, const std::string& robot_name) {
  return present(folder, {{"review", robot_name + ".review.json"},
                          {"names", robot_name + ".names.json"},
                          {"original", robot_name + ".original.glb"}});
}

// Works on its own copy and only adds requests: an option already on stays on even when `written`
// does not list its output.
PipelineOptions asking_for(PipelineOptions options, const std::vector<WrittenOutput>& written) {
  for (const WrittenOutput& output : written) {
    if (const Reexported* r = reexported(output.what)) r->ask(options);
  }
  return options;
}

std::vector<std::string> lost_output_lines(const std::vector<WrittenOutput>& earlier,
                                           const std::vector<WrittenOutput>& now,
                                           const std::vector<std::string>& warnings, bool in_place) {
  std::vector<std::string> lines;
  for (const WrittenOutput& output : earlier) {
    const Reexported* r = reexported(output.what);
    // With "sdf" and "ros2" earlier and only "ros2" now, one line results, for "sdf".
    if (r == nullptr || has(now, output.what)) continue;
    std::string fate = "; the conversion's copy beside the review document lacks the correction";
    if (in_place) {
      // Nothing is removed here; the line only reports it, so `removed_when_lost` must match what
      // the output folder's owner really does.
      fate = r->removed_when_lost ? "; the earlier file described the robot before the correction and was removed"
                                  : "; the earlier one was left as it was and lacks the correction";
    }
    lines.push_back("[WARNING] " + output.path + " (" + output.what + ") was not written again: " +
                    why_lost(*r, warnings) + fate);
  }
  return lines;
}

}  // namespace vantorel::pipeline
