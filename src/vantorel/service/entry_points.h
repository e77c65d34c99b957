#pragma once
// The conversion entry points a job runs, and how they are called in the
// conversion worker ("vantorel-convert-worker"): every job converts there,
// never on the service's own threads, so a wedged or crashing reader costs a
// process of ours and a budget can stop it.
//
// One seam table holds the entry points. Those this build lacks keep the
// path their front door takes when it is missing: the job fails with
// NotAvailableError "<entry> is not available in this build".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/pipeline/apply_review.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/pipeline/stages.h"
#include "vantorel/security/sandbox_worker.h"
#include "vantorel/util/json.h"

namespace vantorel::service {

using models::ConversionResult;
using pipeline::PipelineOptions;
namespace fs = std::filesystem;

// The most cut planes the automatic monolith cut proposes.
inline constexpr int DEFAULT_MAX_CUTS = 6;

struct EntryPoints {
  // One CAD or mesh file.
  std::function<ConversionResult(const fs::path& input, const fs::path& out_dir, const PipelineOptions&)> convert;
  // One fused shell, cut into parts along at most `max_cuts` proposed planes.
  std::function<ConversionResult(const fs::path& input, const fs::path& out_dir, const PipelineOptions&, int max_cuts)>
      convert_monolith_auto;
  // An Onshape document named by its URL.
  std::function<ConversionResult(const std::string& source, const fs::path& out_dir, const PipelineOptions&)>
      convert_onshape;
  // Two captures of one mechanism: rest pose A, articulated pose B.
  std::function<ConversionResult(const fs::path& pose_a, const fs::path& pose_b, const fs::path& out_dir,
                                 const PipelineOptions&)>
      convert_multipose;
  // One fused shell split by per-triangle labels or by cut planes.
  std::function<ConversionResult(const fs::path& input, const fs::path& out_dir, const PipelineOptions&,
                                 const std::optional<std::vector<std::int64_t>>& labels,
                                 const std::optional<std::vector<Json>>& planes)>
      convert_boundary_painted;
  // A mesh upload split into parts after a person confirmed the split (`plan`
  // is the segmentation plan's JSON object).
  std::function<ConversionResult(const fs::path& input, const Json& plan, const fs::path& out_dir,
                                 const PipelineOptions&)>
      convert_confirmed_segmentation;
  // The split a person reviews before a mesh upload converts: the proposal
  // object with "is_monolith" from the upload's triage and
  // "suggested_cut_planes" proposed on the stored mesh (empty unless
  // monolith); preview meshes written under <out_dir>/segmentation.
  std::function<Json(const fs::path& input, const fs::path& out_dir)> propose_segmentation;
  // An edited review document re-exported into `out_dir`, from the given
  // source input and under the given robot name (never the document's).
  std::function<pipeline::ApplyResult(const fs::path& review, const fs::path& out_dir, const PipelineOptions&,
                                      const std::string& source_input, const std::string& robot_name)>
      apply_review;
  // The physics screen of one URDF, its report's JSON form.
  std::function<Json(const fs::path& urdf)> simulate_urdf;
};

// This build's table: the pipeline's front doors (convert, the automatic
// monolith cut, the Onshape door, two poses, painted and confirmed
// segmentations), the segmentation proposal and the review apply, every
// door over `stages` (a copy is kept; a test hands in an Onshape loader that
// trusts its loopback server).
EntryPoints default_entry_points(const pipeline::Stages& stages = pipeline::default_stages());

// One call of an entry point, as it travels to the worker: its name, its
// positional arguments (paths as text, options as their JSON form) and its
// keyword arguments.
struct ConversionCall {
  std::string entry;
  Json args = Json::array();
  Json kwargs = Json::object();
};

ConversionCall convert_call(const fs::path& input, const fs::path& out_dir, const PipelineOptions& options);
ConversionCall onshape_call(const std::string& url, const fs::path& out_dir, const PipelineOptions& options);
ConversionCall multipose_call(const fs::path& pose_a, const fs::path& pose_b, const fs::path& out_dir,
                              const PipelineOptions& options);
ConversionCall paint_call(const fs::path& input, const fs::path& out_dir, const PipelineOptions& options,
                          const std::optional<std::vector<std::int64_t>>& labels,
                          const std::optional<std::vector<Json>>& planes);

ConversionCall confirmed_segmentation_call(const fs::path& input, const Json& plan, const fs::path& out_dir,
                                           const PipelineOptions& options);
ConversionCall simulate_call(const fs::path& urdf);
ConversionCall proposal_call(const fs::path& input, const fs::path& out_dir);
ConversionCall apply_review_call(const fs::path& review, const fs::path& out_dir, const PipelineOptions& options,
                                 const std::string& source_input, const std::string& robot_name);

// The scene a finished call converted in place of its upload, when its door
// made one: the painted door's, the automatic cut's when it cut (its result
// then holds the planes), the confirmed door's. Its file name in the call's
// output folder and the options it was converted with: the robot's export
// was built from it, so an edit re-exports from it, read the same way.
struct ProducedScene {
  std::string file_name;
  PipelineOptions options;
};
std::optional<ProducedScene> produced_scene(const ConversionCall& call, const ConversionResult& result);

// An applied review as it travels back from the worker: {"result": the
// ConversionResult's JSON form, "num_joints_changed", "corrections",
// "removed", "unapplied": [{"parent", "child", "link"}], "logged"}; a reply
// without "removed" and "unapplied" reads as none removed and every row
// applied, one without "logged" as having logged the corrections of every
// row applied.
Json apply_result_json(const pipeline::ApplyResult& applied);
pipeline::ApplyResult apply_result_from(const Json& j);

// The worker's table: each entry point by its name ("convert",
// "convert_monolith_auto", "convert_onshape", "convert_multipose",
// "convert_boundary_painted", "convert_confirmed_segmentation",
// "propose_segmentation", "apply_review", "simulate_urdf"), reading the arguments of the calls above and
// returning the ConversionResult's JSON form. An empty member of `points`
// throws NotAvailableError "<entry> is not available in this build".
security::IsolatedEntries isolated_entries(const EntryPoints& points);

}  // namespace vantorel::service
