#pragma once
// The licence an input declares for itself, which a generated package.xml
// names when the caller gives none: the input is somebody's work, and the
// package made of it stays under the terms its author stated.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/pipeline/shared/options.h"

namespace vantorel::pipeline {

struct InputLicense {
  std::string license;            // as declared, several joined by " AND "
  std::filesystem::path declared_in;  // the file that declares it
  bool operator==(const InputLicense&) const = default;
};

// The first declaration found, in order:
//  - a package.xml input, or a folder input's package.xml: its <license>
//    elements;
//  - a URDF, SDF or xacro input: an "SPDX-License-Identifier:" line in its
//    first LICENSE_HEAD_CHARS characters, else the package.xml of its folder
//    or of the folder above (a ROS package's urdf/ holds the description);
//  - a licence file (dataset::LICENSE_FILES, in any case) beside the input
//    (in a folder input) whose text names a licence dataset::
//    detect_license_text recognises.
// A placeholder ("TODO", blank) declares nothing. None when nothing does or
// nothing can be read; never throws for an unreadable file.
std::optional<InputLicense> input_license(const std::filesystem::path& input);

// When `options` gives no licence (absent or blank) and the input declares
// one, `options` takes it and `notes` an "[INFO] " line naming where it was
// read, for a run that writes a package.xml (ROS 2 or MoveIt export).
void adopt_input_license(PipelineOptions& options, const std::filesystem::path& input, std::vector<std::string>& notes);

}  // namespace vantorel::pipeline
