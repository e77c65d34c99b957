#include "vantorel/service/stored_cut.h"

#include "vantorel/service/job_files.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::service {
namespace {

// The record's members, each present only when the cut has it.
Json record_json(const StoredCut& cut) {
  Json options;
  to_json(options, cut.options);
  Json record = {{"options", options}};
  if (cut.planes) record["planes"] = *cut.planes;
  if (cut.labels) record["labels"] = *cut.labels;
  if (cut.plan) record["plan"] = *cut.plan;
  return record;
}

// The cut of a record the store wrote; none for any other shape.
std::optional<StoredCut> cut_from(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  try {
    StoredCut cut;
    from_json(record.at("options"), cut.options);
    if (const auto planes = record.find("planes"); planes != record.end()) {
      if (!planes->is_array()) return std::nullopt;
      cut.planes = planes->get<std::vector<Json>>();
    }
    if (const auto labels = record.find("labels"); labels != record.end()) {
      cut.labels = labels->get<std::vector<std::int64_t>>();
    }
    if (const auto plan = record.find("plan"); plan != record.end()) {
      if (!plan->is_object()) return std::nullopt;
      cut.plan = *plan;
    }
    // A record that names no cut would repeat as a plain conversion.
    if (!cut.planes && !cut.labels && !cut.plan) return std::nullopt;
    return cut;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

ConversionCall cut_call(const fs::path& input, const fs::path& out_dir, const StoredCut& cut) {
  if (cut.plan) return confirmed_segmentation_call(input, *cut.plan, out_dir, cut.options);
  return paint_call(input, out_dir, cut.options, cut.labels, cut.planes);
}

void record_cut(const fs::path& workdir, const StoredCut& cut) {
  util::write_file_atomic(workdir / CUT_RECORD_NAME, util::json_dumps(record_json(cut)));
}

std::optional<StoredCut> stored_cut(const fs::path& workdir) {
  std::error_code ignored;
  if (fs::symlink_status(workdir / CUT_RECORD_NAME, ignored).type() == fs::file_type::not_found) return std::nullopt;
  // No size cap: the store wrote the record from one request it accepted.
  std::optional<StoredCut> cut =
      cut_from(read_json_beneath(workdir.parent_path(), {workdir.filename().native(), CUT_RECORD_NAME}));
  if (!cut) throw UnrepeatableCutError("the cut this job was made by cannot be read (" + std::string(CUT_RECORD_NAME) +
                                     " is damaged or not a regular file)");
  return cut;
}

std::string unrecorded_cut_message() {
  return "the cut this job was made by could not be recorded when it was made (" + std::string(CUT_RECORD_NAME) +
         " could not be written), and without it a redo would convert the upload uncut";
}

}  // namespace vantorel::service
