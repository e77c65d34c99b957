#include "vantorel/finish/written_urdf.h"

#include <mutex>
#include <string>
#include <utility>

#include "vantorel/corpus/text_file.h"
#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/util/utf8.h"

namespace vantorel::finish {

namespace {

// The last parse with the path and bytes it was made from. One entry: the
// readers of one conversion follow each other on the one file, and a parse
// held for another file would only cost memory.
struct LastParse {
  std::filesystem::path::string_type path;
  std::string bytes;
  std::shared_ptr<const corpus::ParsedRobot> robot;
};

std::mutex last_mutex;
LastParse last;  // guarded by last_mutex

std::shared_ptr<const corpus::ParsedRobot> parse_bytes(const std::filesystem::path& path, const std::string& bytes) {
  return std::make_shared<const corpus::ParsedRobot>(corpus::parse_urdf_text(path, util::drop_invalid_utf8(bytes)));
}

}  // namespace

UrdfParseAhead::UrdfParseAhead(std::filesystem::path path) : path_(std::move(path)) {
  thread_ = std::thread([this] {
    try {
      bytes_ = corpus::read_file_bytes(path_);
      robot_ = parse_bytes(path_, bytes_);
    } catch (...) {
      robot_.reset();  // read_written_urdf reads the file itself
    }
  });
}

UrdfParseAhead::~UrdfParseAhead() {
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<const corpus::ParsedRobot> UrdfParseAhead::take(const std::filesystem::path& path,
                                                                const std::string& bytes) {
  if (path.native() != path_.native()) return nullptr;
  if (thread_.joinable()) thread_.join();
  return robot_ && bytes_ == bytes ? robot_ : nullptr;
}

std::shared_ptr<const corpus::ParsedRobot> read_written_urdf(const std::filesystem::path& path,
                                                             UrdfParseAhead* ahead) {
  std::string bytes;
  try {
    bytes = corpus::read_file_bytes(path);
  } catch (const corpus::ReadError&) {
    // The reader words the failure; nothing is kept for a file not read.
    return std::make_shared<const corpus::ParsedRobot>(corpus::parse_urdf_file(path));
  }
  {
    const std::lock_guard lock(last_mutex);
    if (last.robot && last.path == path.native() && last.bytes == bytes) return last.robot;
  }
  // Parsed outside the lock: a reader of another file need not wait on it.
  std::shared_ptr<const corpus::ParsedRobot> robot = ahead ? ahead->take(path, bytes) : nullptr;
  if (!robot) robot = parse_bytes(path, bytes);
  const std::lock_guard lock(last_mutex);
  last = LastParse{.path = path.native(), .bytes = std::move(bytes), .robot = robot};
  return robot;
}

}  // namespace vantorel::finish
