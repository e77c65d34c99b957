#include "vantorel/service/export_source.h"

#include <unistd.h>

#include <vector>

#include "vantorel/pipeline/apply_review.h"
#include "vantorel/service/job.h"
#include "vantorel/service/job_files.h"
#include "vantorel/service/job_log.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"

namespace vantorel::service {
namespace fs = std::filesystem;
namespace {

// The JSON of the job file `name`, reached from the store root as every
// job file is (no link at any step); discarded when there is none or it
// does not parse.
Json job_file_json(const fs::path& workdir, const char* name) {
  std::uint64_t size = 0;
  const int fd = open_beneath(workdir.parent_path(), {workdir.filename().native(), name}, size);
  if (fd < 0) return Json(Json::value_t::discarded);
  const std::string text = read_all(fd, size);
  ::close(fd);
  return util::json_loads(text, false);
}

// The recorded scene's path, when the record names a regular file inside
// out/ reached through no link.
std::optional<fs::path> recorded_scene_path(const fs::path& workdir, const std::string& name) {
  fs::path path;
  try {
    path = util::contained_path(workdir / "out", name);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
  std::vector<std::string> steps{workdir.filename().string(), "out"};
  for (const fs::path& part : fs::path(name)) steps.push_back(part.string());
  std::uint64_t size = 0;
  const int fd = open_beneath(workdir.parent_path(), steps, size);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  return path;
}

}  // namespace

void record_produced_scene(const fs::path& workdir, const std::optional<ProducedScene>& scene) {
  const fs::path record = workdir / SCENE_RECORD_NAME;
  try {
    if (scene) {
      util::write_file_atomic(record,
                              util::json_dumps(Json{{"scene", scene->file_name}, {"options", Json(scene->options)}}));
    } else {
      fs::remove(record);
    }
  } catch (const std::exception& error) {
    log_jobs(LogLevel::Warning, "could not record the produced scene of " + workdir.filename().string(),
             error.what());
  }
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
  const Json record = job_file_json(workdir, SCENE_RECORD_NAME);
  if (record.is_object() && record.contains("scene") && record["scene"].is_string()) {
    const std::optional<fs::path> scene = recorded_scene_path(workdir, record["scene"].get<std::string>());
    if (scene) {
      try {
        PipelineOptions options;
        from_json(record.value("options", Json::object()), options);
        return ExportSource{scene->string(), std::move(options)};
      } catch (const std::exception&) {
        // Damaged options: the upload below, as if nothing were recorded.
      }
    }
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
