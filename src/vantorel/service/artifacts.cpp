// The store's artefact lookups. A job's files are reached from the store
// root one component at a time without following a symbolic link, and only
// regular files count: a link planted in a job's folder leads nowhere.

#include "vantorel/service/artifacts.h"

#include <unistd.h>

#include <algorithm>

#include "vantorel/pipeline/shared/options.h"
#include "vantorel/pipeline/shared_tail.h"
#include "vantorel/service/export_source.h"
#include "vantorel/service/job_files.h"
#include "vantorel/service/job_store.h"
#include "vantorel/util/pytext.h"

namespace vantorel::service {
namespace fs = std::filesystem;

ArtifactFile::~ArtifactFile() {
  if (fd_ >= 0) ::close(fd_);
}

ArtifactFile::ArtifactFile(ArtifactFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), path_(std::move(other.path_)) {}

const std::vector<std::pair<std::string, std::string>>& artifact_kinds() {
  static const std::vector<std::pair<std::string, std::string>> kinds = {
      {"package", ".zip"}, {"urdf", ".urdf"},     {"review", ".review.json"}, {"sdf", ".sdf"},
      {"usd", ".usd"},     {"mjcf", ".mjcf.xml"}, {"drake", ".dmd.yaml"},     {"world", ".world.sdf"}};
  return kinds;
}

const std::vector<std::string>& description_formats() {
  static const std::vector<std::string> formats = {"urdf", "sdf", "mjcf", "usd", "drake", "world"};
  return formats;
}

// The job's folder name and the artefact's file name in its "out", for a finished job
// and a known kind.
std::optional<std::pair<fs::path, std::string>> JobStore::artifact_file(std::string_view job_id,
                                                                        std::string_view kind) {
  const JobPtr job = get(job_id);
  if (!job) return std::nullopt;
  const JobState state = job->snapshot();
  if (state.status != DONE || !state.robot_name) return std::nullopt;
  const auto& kinds = artifact_kinds();
  const auto found = std::find_if(kinds.begin(), kinds.end(), [&](const auto& entry) { return entry.first == kind; });
  if (found == kinds.end()) return std::nullopt;
  // The review document sits where every conversion puts it.
  const std::string name = kind == "review"
                               ? pipeline::review_path_for(fs::path("out"), *state.robot_name).filename().string()
                               : *state.robot_name + found->second;
  return std::make_pair(job->workdir().filename(), name);
}

std::optional<ArtifactFile> JobStore::open_artifact(std::string_view job_id, std::string_view kind) {
  const auto file = artifact_file(job_id, kind);
  if (!file) return std::nullopt;
  std::uint64_t size = 0;
  const int fd = open_beneath(root_, {file->first.native(), "out", file->second}, size);
  if (fd < 0) return std::nullopt;
  return ArtifactFile(fd, size, root_ / file->first / "out" / file->second);
}

std::optional<fs::path> JobStore::artifact_path(std::string_view job_id, std::string_view kind) {
  std::optional<ArtifactFile> file = open_artifact(job_id, kind);
  if (!file) return std::nullopt;
  return file->path();
}

std::vector<std::string> JobStore::available_formats(std::string_view job_id) {
  std::vector<std::string> found;
  for (const std::string& format : description_formats()) {
    if (artifact_path(job_id, format)) found.push_back(format);
  }
  return found;
}

std::optional<fs::path> JobStore::input_path(std::string_view job_id) {
  const std::vector<fs::path> files = input_files(job_id);
  if (files.empty()) return std::nullopt;
  // By name, so a two-pose job gives its pose A.
  return files.front();
}

std::vector<fs::path> JobStore::input_files(std::string_view job_id) {
  const JobPtr job = get(job_id);
  if (!job) return {};
  return regular_files_in(job->workdir() / "input");
}

fs::path JobStore::spool_dir() const {
  const fs::path dir = root_ / ".incoming";
  fs::create_directories(dir);
  return dir;
}

std::optional<PipelineOptions> JobStore::stored_options(std::string_view job_id) {
  const JobPtr job = get(job_id);
  if (!job) return std::nullopt;
  return submitted_options(job->workdir());
}

std::optional<StoredCut> JobStore::recorded_cut(std::string_view job_id) {
  const JobPtr job = get(job_id);
  if (!job) return std::nullopt;
  if (job->snapshot().cut_unrecorded) throw UnrepeatableCutError(unrecorded_cut_message());
  return stored_cut(job->workdir());
}

}  // namespace vantorel::service
