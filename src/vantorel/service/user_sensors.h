#pragma once
// Sensors a person mounts on a finished job. They are not review rows, so a
// re-export written from the review document drops them; the job keeps them
// in a sidecar beside its outputs ("user_sensors.json" in out/) and splices
// them into its URDF files again whenever it needs to.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "vantorel/library/sensors.h"
#include "vantorel/util/json.h"

namespace vantorel::service {

inline constexpr const char* USER_SENSORS_NAME = "user_sensors.json";

// The URDF text with a block for each sensor it does not already name.
using SensorSplicer = std::function<std::string(const std::string& urdf, const std::vector<library::SensorHit>&)>;

// <out_dir>/user_sensors.json; nothing is tested or created.
std::filesystem::path user_sensors_path(const std::filesystem::path& out_dir);

// The sidecar as parsed, whatever its shape; an empty array when it is
// missing, not a regular file, unreadable, not UTF-8 or not JSON (a damaged
// sidecar must not stop the job's other edits).
Json load_user_sensors(const std::filesystem::path& out_dir);

// The sidecar replaced by `entries` (two-space indent, ASCII escapes, no
// trailing newline). The folder is not created: a job whose out/ is gone
// fails here, before any URDF is touched.
void save_user_sensors(const std::filesystem::path& out_dir, const Json& entries);

// `entries` without the entry named `hit.name` (entries without a name
// stay), then the hit's entry appended: a same-name sensor is replaced and
// moves to the end. std::runtime_error when the stored list is not a list of
// objects.
Json with_sensor(const Json& entries, const library::SensorHit& hit);

// The sensors a re-export mounts: `given` (the job's own options), then each
// stored sensor, a stored one replacing a given one of the same name; a
// sidecar that cannot be read adds none.
std::vector<Json> with_stored_sensors(const std::vector<Json>& given, const std::filesystem::path& out_dir);

// Every stored sensor spliced into each URDF directly in `out_dir` (by
// name, not following links) that lacks it and has its link; a file is
// rewritten only when its text changes, so running it again writes
// nothing. All entries are read before any URDF: std::runtime_error for a list that is not of
// objects or an entry without "link", "type" or "name".
void reinject_user_sensors(const std::filesystem::path& out_dir, const SensorSplicer& splice);

}  // namespace vantorel::service
