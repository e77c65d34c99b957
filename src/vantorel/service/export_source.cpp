#include "vantorel/service/export_source.h"

#include <unistd.h>

#include <string_view>
#include <vector>

#include "vantorel/pipeline/apply_review.h"
#include "vantorel/pipeline/segmentation_doors.h"
#include "vantorel/service/job.h"
#include "vantorel/service/job_files.h"
#include "vantorel/service/job_log.h"
#include "vantorel/service/job_store.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::service {
namespace fs = std::filesystem;
namespace {

// The job's own small files (options, the scene record) are a few hundred
// bytes; one far larger was not written by the store.
constexpr std::uint64_t kMaxJobFileBytes = 1 << 20;

Json job_file_json(const fs::path& workdir, const char* name) {
  return read_json_beneath(workdir.parent_path(), {workdir.filename().native(), name}, kMaxJobFileBytes);
}

// Whether `name` can be a scene a conversion produced: one file name (no
// folder, so nothing but out/ itself to contain it) of the doors' scene
// suffixes. Anything else in out/ (a mesh of a part, a description) is no
// source to re-export from.
bool is_scene_name(std::string_view name) {
  return name.find('/') == std::string_view::npos &&
         (name.ends_with(pipeline::CONFIRMED_SCENE_SUFFIX) || name.ends_with(pipeline::PAINTED_SCENE_SUFFIX));
}

// The recorded scene's path, when the record names a regular scene file
// straight inside out/ reached through no link.
std::optional<fs::path> recorded_scene_path(const fs::path& workdir, const std::string& name) {
  if (!is_scene_name(name)) return std::nullopt;
  std::uint64_t size = 0;
  const int fd = open_beneath(workdir.parent_path(), {workdir.filename().native(), "out", name}, size);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  return workdir / "out" / name;
}

// The recorded scene and its options; none when the record cannot be
// followed (damaged, no options, a name that is no scene of out/).
std::optional<ExportSource> recorded_source(const fs::path& workdir, const Json& record) {
  if (!record.is_object()) return std::nullopt;
  const auto name = record.find("scene");
  const auto stored = record.find("options");
  if (name == record.end() || !name->is_string() || stored == record.end() || !stored->is_object()) return std::nullopt;
  const std::optional<fs::path> scene = recorded_scene_path(workdir, name->get<std::string>());
  if (!scene) return std::nullopt;
  try {
    PipelineOptions options;
    from_json(*stored, options);
    return ExportSource{scene->string(), std::move(options)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

bool record_produced_scene(const fs::path& workdir, const std::optional<ProducedScene>& scene) {
  const fs::path record = workdir / SCENE_RECORD_NAME;
  try {
    if (scene) {
      util::write_file_atomic(record,
                              util::json_dumps(Json{{"scene", scene->file_name}, {"options", Json(scene->options)}}));
    } else {
      fs::remove(record);
    }
    return true;
  } catch (const std::exception& error) {
    // An earlier record left standing would name the previous cut's scene,
    // which no longer matches the review document; without one, an edit
    // would re-export the upload and lose the cut, which the caller's mark
    // prevents.
    std::error_code ignored;
    fs::remove(record, ignored);
    log_jobs(LogLevel::Warning, "could not record the produced scene of " + workdir.filename().string(),
             error.what());
    return false;
  }
}

std::string unrecorded_scene_message() {
  return "the scene this job's robot was made from could not be recorded when it was made (" +
         std::string(SCENE_RECORD_NAME) +
         " could not be written), and without it an edit would re-export the upload uncut";
}

std::optional<PipelineOptions> submitted_options(const fs::path& workdir) {
  const Json stored = job_file_json(workdir, OPTIONS_NAME);
  if (stored.is_discarded()) return std::nullopt;
  try {
    PipelineOptions options;
    from_json(stored, options);
    return options;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<ExportSource> export_source(const fs::path& workdir, const std::string& filename) {
  std::error_code ignored;
  if (fs::symlink_status(workdir / SCENE_RECORD_NAME, ignored).type() != fs::file_type::not_found) {
    // The export was built from a produced scene. Re-exporting the upload
    // instead would replace the cut robot with the uncut one, so a record
    // that cannot be followed stops the edit and leaves the export standing.
    if (std::optional<ExportSource> source = recorded_source(workdir, job_file_json(workdir, SCENE_RECORD_NAME))) {
      return source;
    }
    throw EditFailedError(std::string("the scene this job's export was built from cannot be read (") +
                          SCENE_RECORD_NAME + " or the scene it names in out/ is missing or damaged)");
  }
  PipelineOptions options = submitted_options(workdir).value_or(PipelineOptions{});
  const std::vector<fs::path> inputs = regular_files_in(workdir / "input");
  if (!inputs.empty()) return ExportSource{inputs.front().string(), std::move(options)};
  // An Onshape job has no stored file: its document's address is its input.
  // Any other job without its stored upload is not re-exported from its
  // file name, which the client chose and which names no file here.
  if (pipeline::is_onshape_source(filename)) return ExportSource{filename, std::move(options)};
  return std::nullopt;
}

}  // namespace vantorel::service
