#pragma once
// The result summary a finished job carries: what the conversion produced,
// the review gate's verdict on every joint, which optional reports and
// exports exist, and, after an applied review, what was corrected. It holds
// no path, so it can be shown to clients and stored in the manifest as is.

#include <filesystem>
#include <string_view>

#include "vantorel/models.h"
#include "vantorel/pipeline/apply_review.h"
#include "vantorel/util/json.h"

namespace vantorel::service {

// Keys in this order, each "only if" key absent when its condition fails:
// "robot_name", "num_links", "num_joints", "validation_warnings", "gate" (the
// review gate over the joints with the result's screening report, default
// threshold, no calibration); "result_status" ("ok", or "failed" where
// `orvanel-urdf convert` heads its report "[FAIL]" and exits 1) and, when
// failed, "result_failure" (why, as that headline says it in brackets:
// pipeline::result_failure); "sim" (the screening report, when set);
// "loops" ([{"parent", "child", "kind"}] of the loop-closing joints, when
// any); "cut_planes" (when any); "has_sdf", "has_usd", "has_world" (true,
// when the result names the file); "sensors" (when any); "provenance" (the
// provenance manifest of the name and joints; left out when building it
// fails); "vlm", "roundtrip", "template_report", "schema_report",
// "role_report", "warm_start", "sim_repair" (when set); "has_original" (true
// when "<robot>.original.glb" is a regular file beside the URDF);
// "has_simspec" (when set); with `applied`: "corrections_applied" (the
// changed rows applied and the rows removed), "corrections" (the
// corrections of the rows applied), "corrections_logged" (those of them
// this edit appended to the job's correction log, the rest being there
// from an earlier edit), "not_applied" ([{"parent", "child",
// "changes" (when the row was corrected), "reason"}] of every row the
// finish could not place, in row order) and
// "welded_to_root" (the parts whose rows were removed, welded to the root),
// "apply_status" ("ok", or "failed" where `orvanel-urdf apply` heads its
// report "[FAIL]") and, when failed, "apply_failure" (why, as its headline
// says it in brackets: pipeline::apply_failure). Throws what the gate throws.
Json summarize(const models::ConversionResult& result, const pipeline::ApplyResult* applied = nullptr);

// A stored summary written before summaries carried "result_status" given
// it (and "result_failure"), as summarize would have, from the summary's own
// "validation_warnings" (its text lines) and "roundtrip"; appended at the
// end. Anything else (a summary that has it, one without
// "validation_warnings", not an object) is left as it is.
void add_missing_result_status(Json& summary);

// What a failed edit's summary says of the package its fields describe.
inline constexpr std::string_view EARLIER_EXPORT = "earlier_export";

// An apply whose re-export threw after the job's document was replaced: the
// summary of the package still in out/ loses what an earlier edit corrected
// ("corrections_applied", "corrections", "corrections_logged", "not_applied",
// "welded_to_root": this edit corrected nothing) and says "apply_status"
// "failed", "apply_failure" `failure` (every path below `job_folder` in it
// cut to its file name) and "package_from" EARLIER_EXPORT: the package, its
// files and counts are the ones an earlier export left there. A summary
// that is not an object is left as it is.
void record_failed_apply(Json& summary, std::string_view failure, const std::filesystem::path& job_folder);

}  // namespace vantorel::service
