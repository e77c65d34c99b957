#pragma once
// The names under which a job stores its uploads: only the last component of
// what the client sent, and never a name that is no file.

#include <string>
#include <string_view>

#include "vantorel/errors.h"

namespace vantorel::service {

// An upload whose name cannot be stored as a file: empty, ".", ".." or
// holding a NUL byte once reduced to its last component.
VANTOREL_DECLARE_ERROR(UploadNameRefused, "invalid_filename", 422);

// The name a job stores an upload under: the last "/"-separated component
// of `filename`, "." components and trailing separators ignored. Throws
// UploadNameRefused for a name that is empty, "." or "..", or holds NUL.
std::string stored_upload_name(std::string_view filename);
// "poseA" or "poseB" (`stem`) and the suffix of the stored name of
// `filename`, its letters unchanged ("base.STL" gives "poseA.STL", "scan"
// gives "poseA"). Throws UploadNameRefused for a suffix holding NUL.
std::string pose_file_name(std::string_view stem, std::string_view filename);

}  // namespace vantorel::service
