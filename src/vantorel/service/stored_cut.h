#pragma once
// The cut a job's robot was made by (planes or labels painted on a fused
// shell, or a split a person confirmed), kept in the job's folder so that a
// redo repeats the cut, also after a restart, instead of converting the
// uncut upload.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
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

// The cut the job's robot was made by cannot be repeated: its record is
// damaged, is not a regular file reached without following a link, or was
// never written (the store could not write it when the job was cut).
// what() says which for people.
class UnrepeatableCutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The job's recorded cut; none when the job has no record (it was never cut,
// or it was filed before cuts were kept). Throws UnrepeatableCutError for a
// record that cannot be read.
std::optional<StoredCut> stored_cut(const fs::path& workdir);

// What UnrepeatableCutError says of a job whose record could not be written.
std::string unrecorded_cut_message();

}  // namespace vantorel::service
