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
#include "vantorel/pipeline/options.h"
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
};

// This build's table: `convert` is pipeline::convert; the automatic monolith
// cut has no cut-plane proposer yet, so it takes its path for a shell with
// nothing proposed: `convert` of the file as it is; the Onshape, two-pose and
// painted-cut front doors are not built (empty members).
EntryPoints default_entry_points();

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

// The worker's table: each entry point by its name ("convert",
// "convert_monolith_auto", "convert_onshape", "convert_multipose",
// "convert_boundary_painted"), reading the arguments of the calls above and
// returning the ConversionResult's JSON form. An empty member of `points`
// throws NotAvailableError "<entry> is not available in this build".
security::IsolatedEntries isolated_entries(const EntryPoints& points);

}  // namespace vantorel::service
