#pragma once
// What a corrected review re-exports: every output the conversion wrote,
// read from its run record (run_record.h), so that no simulator file, package
// or archive the user already has is lost by a correction; and, after the
// re-export, the outputs it could not write again, each with why.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/pipeline/run_record.h"
#include "vantorel/pipeline/shared/options.h"

namespace vantorel::pipeline {

// The outputs an earlier run left in `folder` for `robot_name`: its run
// record's options and outputs; without a record (a package written before
// there was one), no options and the outputs found there by their file
// names ("sdf", "world", "mjcf", "scene", "usd", "drake", "ros2", "moveit",
// "package"). A record that cannot be read counts as none, with a
// "[WARNING] " line in `notes` saying so.
struct EarlierOutputs {
  std::optional<PipelineOptions> options = std::nullopt;
  std::vector<WrittenOutput> written = {};
  std::vector<std::string> notes = {};
  // What the conversion's check cut apart, from its record.
  std::vector<finish::SparedPair> cut_apart = {};
};
EarlierOutputs earlier_outputs(const std::filesystem::path& folder, const std::string& robot_name);

// The conversion's files an apply reads and keeps, found in `folder` by the
// names their writers give them (as found_by_name finds the outputs), each
// when it is there: "review" (<robot>.review.json), "names" (the rename map)
// and "original" (the input scene). Without a digest: no record says what
// was written, so a later conversion judges the review by its edits.
std::vector<WrittenOutput> conversion_files_found(const std::filesystem::path& folder, const std::string& robot_name);

// `options` with the switch set that asks for each output of `written` a
// finish writes: "sdf" export_sdf, "world" export_world, "mjcf" and "scene"
// export_mjcf, "usd" export_usd, "drake" export_drake, "ros2" export_ros2,
// "moveit" export_moveit, "package" write_zip. Other outputs ask for nothing.
PipelineOptions asking_for(PipelineOptions options, const std::vector<WrittenOutput>& written);

// One "[WARNING] " line per output of `earlier` that asking_for() asks for
// and `now` lacks: "[WARNING] <path> (<what>) was not written again: <why>;
// <what became of the earlier copy>", the why taken from the export's own
// failure line in `warnings` when there is one, else what this build lacks.
// `in_place`: the re-export went into the folder of the earlier outputs,
// where the descriptions it did not write again are removed (a stale file
// must not pass for the corrected robot) and the rest stay as they were.
std::vector<std::string> lost_output_lines(const std::vector<WrittenOutput>& earlier,
                                           const std::vector<WrittenOutput>& now,
                                           const std::vector<std::string>& warnings, bool in_place);

}  // namespace vantorel::pipeline
