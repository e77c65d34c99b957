#pragma once
// The episode packet: one file converted cold, as a user would get it, into
// a folder holding the conversion under convert/, a machine summary
// (summary.json), a report for people (episode.md) and, best effort, one
// rendered view (thumbnail.png). With ground truth ("expected_dof",
// "expected_kinds", "expected_links"; other keys ignored) the result gets a
// first-pass verdict: the right number and kinds of degrees of freedom and
// no spurious kind (the link count is informational only). The summary
// carries the conversion signature, so the file can join the golden
// regression suite as it is.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/quality/signature.h"
#include "vantorel/quality/validation_set.h"
#include "vantorel/review/gate.h"
#include "vantorel/util/json.h"

namespace vantorel::quality {

// PNG views of the parts with the joints, at most `max_images`.
using RenderViews = std::function<std::vector<std::string>(
    const std::vector<models::AssemblyPart>&, const std::vector<models::JointPrediction>&, int max_images)>;
// vlm::render_assembly_views.
RenderViews default_render_views();

// The confidence gate over a result's joints and physics report, for a
// result that recorded none of its own.
using GateJoints =
    std::function<review::GateSummary(const std::vector<models::JointPrediction>&, const std::optional<Json>&)>;
// The joints judged as a conversion's report judges a result without its
// gate (pipeline::gate_as_reported): the shipped calibration and cutoffs.
GateJoints default_gate_joints();

struct EpisodeServices {
  ConvertFn convert = default_convert();
  GateJoints gate = default_gate_joints();
  LoadParts load = default_load_parts();
  RenderViews render = default_render_views();
};

// The conversion options: defaults, with `collision` as given, the package
// ZIP on, the dataset log and the upload corpus off and a 1024 MB ceiling.
pipeline::PipelineOptions episode_options(bool collision);

// ("B-Rep (STEP/IGES)", advice) for .stp, .step, .iges and .igs in any case,
// ("Mesh", advice) for anything else; the file is not opened.
std::pair<std::string, std::string> input_quality(const std::filesystem::path& path);

// {"text", "num_auto", "num_review", "num_need_input"} of the gate the
// conversion recorded (its review document's), else of `services.gate`, or
// the text "(gate unavailable: <error>)" with null counts. Never throws.
Json gate_record(const models::ConversionResult& result, const EpisodeServices& services);

// The verdict of a signature against ground truth (an object): absent when
// the ground truth is absent or empty; else {"first_pass_success", "notes",
// "expected_dof", "got_movable"}. Throws std::invalid_argument for a count
// that is not a whole number, or "expected_kinds" that is not an object.
std::optional<Json> score_episode(const Json& sig, const std::optional<Json>& gt);

// The report's text (episode.md). Reads the input's size; throws when it is
// gone.
std::string episode_markdown(const std::filesystem::path& input, const models::ConversionResult& result,
                             const Json& sig, const std::pair<std::string, std::string>& quality, const Json& gate,
                             const std::optional<Json>& verdict, bool has_thumbnail);

// The input's parts as freshly loaded, turned and moved as the conversion's
// orientation record says ("rotation", then "ground_offset" subtracted), so
// they stand where the result's joints are; unchanged without a record.
void place_as_converted(std::vector<models::AssemblyPart>& parts, const std::optional<Json>& orientation);

// Loads the input afresh, places it as converted and writes the first
// rendered view to `png`; false (nothing written) when anything fails or no
// view comes back.
bool episode_thumbnail(const std::filesystem::path& input, const models::ConversionResult& result,
                       const std::filesystem::path& png, const EpisodeServices& services);

// Converts `input` into `out_dir`/convert and writes the packet; returns the
// summary ({"file", "format", "size_mb", "signature", "gate", "verdict",
// "urdf_path", "review_path"}). A failed conversion passes to the caller
// after what it wrote, and no summary or report is written.
Json capture_episode(const std::filesystem::path& input, const std::filesystem::path& out_dir,
                     const std::optional<Json>& gt = std::nullopt, bool collision = true,
                     const EpisodeServices& services = {});

// The ground truth of a command line: the keys of the JSON object in
// `gt_file` (when given and not empty), "expected_dof" replaced by
// `expect_dof` when given; absent when that leaves nothing. Throws when the
// file cannot be read or holds anything but an object of the known shapes,
// and when it holds keys but none of the three the verdict reads with a
// value to compare (not null, not an empty object), without `expect_dof`:
// such a file would pass any conversion.
std::optional<Json> load_ground_truth(const std::optional<std::string>& gt_file,
                                      const std::optional<std::int64_t>& expect_dof);

// The console report of a capture: the packet folder `out` as given.
std::string episode_console(const Json& summary, const std::string& out);

}  // namespace vantorel::quality
