#pragma once
// The cut a job's robot was made by (planes or labels painted on a fused
// shell, or a split a person confirmed), kept in the job's folder so that a
// redo repeats the cut, also after a restart, instead of converting the
// uncut upload.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "vantorel/service/entry_points.h"

namespace vantorel::service {

// The record's name in the job's folder.
inline constexpr const char* CUT_RECORD_NAME = "cut.json";

struct StoredCut {
  std::optional<std::vector<Json>> planes = std::nullopt;
  std::optional<std::vector<std::int64_t>> labels = std::nullopt;
  // A confirmed split's plan (the planes and labels are then none).
  std::optional<Json> plan = std::nullopt;
  // What the cut was converted with.
  PipelineOptions options = {};
};

// The conversion that makes the cut of `input` into `out_dir`: the confirmed
// door for a plan, else the painted door.
ConversionCall cut_call(const fs::path& input, const fs::path& out_dir, const StoredCut& cut);

// The record written for the job in `workdir` (whole or not at all); throws
// when it cannot be written.
void record_cut(const fs::path& workdir, const StoredCut& cut);

// A record is there but cannot be read: damaged, or not a regular file
// reached without following a link. what() says so for people.
class UnreadableCutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The job's recorded cut; none when the job has no record (it was never cut,
// or it was filed before cuts were kept). Throws UnreadableCutError.
std::optional<StoredCut> stored_cut(const fs::path& workdir);

}  // namespace vantorel::service
