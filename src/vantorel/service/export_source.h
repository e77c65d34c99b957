#pragma once
// What an edit of a finished job re-exports from. A conversion that built
// the job's export from a scene it produced itself (a cut or a confirmed
// split of the upload) leaves a record in the job's folder naming that scene
// in out/ and the options it was converted with; any other job re-exports
// from its stored upload under the options it was submitted with. Neither
// ever comes from a review document, whose source a client may have written.

#include <filesystem>
#include <optional>
#include <string>

#include "vantorel/service/entry_points.h"

namespace vantorel::service {

// The record's name in the job's folder.
inline constexpr const char* SCENE_RECORD_NAME = "scene.json";

// Records `scene` for the job in `workdir` (written whole or not at all), or
// removes an earlier record when the conversion produced none; false when
// it could not. Best effort: a failure is logged, never the conversion's,
// and removes the earlier record, which would name a scene the new export
// was not built from; the caller marks the job (JobState::scene_unrecorded)
// so that no edit re-exports the upload in the scene's place.
[[nodiscard]] bool record_produced_scene(const std::filesystem::path& workdir,
                                         const std::optional<ProducedScene>& scene);

// Why an edit of a job marked scene_unrecorded is refused, for people.
std::string unrecorded_scene_message();

// The options the job in `workdir` was submitted with (options.json), none
// when absent, a link or unreadable.
std::optional<PipelineOptions> submitted_options(const std::filesystem::path& workdir);

struct ExportSource {
  std::string input;  // a file path, or an Onshape job's address
  PipelineOptions options;
};

// The source of the job in `workdir` whose client-given name is `filename`:
// the recorded scene with its options when the job has a record (the scene
// a single file of the doors' scene suffixes inside out/, checked with
// util::contained_path and reached through no link; a record that cannot be
// followed throws EditFailedError, since the upload would rebuild the uncut
// robot); else the stored upload (the first regular file of input/ by name)
// with the submitted options (else the defaults); else for an Onshape job
// its address. None when the job has none of these.
std::optional<ExportSource> export_source(const std::filesystem::path& workdir, const std::string& filename);

}  // namespace vantorel::service
