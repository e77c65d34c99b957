#pragma once
// The written URDF as the readers in and after the finish take it. Several
// of them (the exports' joint bounds, the preview's masses, the assumption
// notes, the summary) read the same description unchanged, and parsing a
// robot of thousands of links costs far more than reading its bytes: a read
// is served from the last parse when the file's path and bytes are exactly
// those that parse was made from, and parsed afresh otherwise, so a
// rewritten file is never seen as it was.

#include <filesystem>
#include <memory>

#include "vantorel/corpus/records.h"

namespace vantorel::finish {

// The records of the URDF at `path`, as corpus::parse_urdf_file gives them
// for the file as it is now (an unreadable file gives its error record).
// Safe to call from several threads.
std::shared_ptr<const corpus::ParsedRobot> read_written_urdf(const std::filesystem::path& path);

}  // namespace vantorel::finish
