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
#include <string>
#include <thread>

#include "vantorel/corpus/records.h"

namespace vantorel::finish {

// A parse of the URDF at `path` begun on a thread of its own. The finish
// begins one as the exports start, which take seconds for a large robot,
// so the records after them find the file parsed. It parses the bytes the
// file held when its thread read them, and read_written_urdf takes it only
// for those same bytes. Its owner's thread alone may use it; destruction
// waits for the parse.
class UrdfParseAhead {
 public:
  explicit UrdfParseAhead(std::filesystem::path path);
  ~UrdfParseAhead();
  UrdfParseAhead(const UrdfParseAhead&) = delete;
  UrdfParseAhead& operator=(const UrdfParseAhead&) = delete;

 private:
  friend std::shared_ptr<const corpus::ParsedRobot> read_written_urdf(const std::filesystem::path& path,
                                                                      UrdfParseAhead* ahead);
  // The parse of `bytes`, once the thread is done; null when it is of other
  // bytes or another path, or failed.
  std::shared_ptr<const corpus::ParsedRobot> take(const std::filesystem::path& path, const std::string& bytes);

  std::filesystem::path path_;
  std::string bytes_;
  std::shared_ptr<const corpus::ParsedRobot> robot_;
  std::thread thread_;
};

// The records of the URDF at `path`, as corpus::parse_urdf_file gives them
// for the file as it is now (an unreadable file gives its error record),
// from `ahead` when it parsed these bytes. Safe to call from several
// threads, each with its own `ahead` or none.
std::shared_ptr<const corpus::ParsedRobot> read_written_urdf(const std::filesystem::path& path,
                                                             UrdfParseAhead* ahead = nullptr);

}  // namespace vantorel::finish
