#pragma once
// Joint-state logs recorded on a real robot, read as one lazy stream of
// samples and folded into one trace per joint, and the twin check that
// judges those traces against a unit's URDF.
//
// The reader is chosen by the log's path when the first sample is asked for:
// a folder or a ".mcap", ".db3" or ".bag" file is a recorded bag, ".csv"
// (any case) is CSV with a header of joint names, anything else JSON: one
// array of records, one document with "records" or itself the record, or
// JSON lines, one record per line. JSON lines and CSV are read a line (a
// row) at a time, so memory stays flat however long the log; a JSON
// document is read whole. A leading byte-order mark is dropped. Bags (rosbag2
// SQLite and MCAP files, ROS 1 bags, folders of the first two) are read by
// our own readers (telemetry_bags.h), a message at a time in timestamp
// order: the sensor_msgs/JointState connections, those on `topic` alone
// when one is given.
//
// The twin check only reports; its one proposal is a suggested unit
// calibration for joints whose logged travel left the twin's limits. A log
// that gives no joint position at all is an error finding ("empty_log"), so
// an unreadable log never passes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/fleet/calibration.h"
#include "vantorel/util/json.h"

namespace vantorel::fleet {

inline constexpr double LIMIT_TOL = 0.001;
inline constexpr double MOTION_EPS = 0.0001;
inline constexpr double NARROW_TRAVEL_FRAC = 0.2;
inline constexpr const char* TWIN_CHECK_SCHEMA = "vantorel.fleet.twin_check/1";

// One reading: names and positions parallel by index (they may differ in
// length; the fold pairs them up to the shorter).
struct JointSample {
  std::vector<std::string> names;
  std::vector<double> positions;
};

class SampleReader {
 public:
  virtual ~SampleReader() = default;
  // The next sample into `out`; false at the end.
  virtual bool next(JointSample& out) = 0;
};

// A lazy, single-pass stream: nothing is looked at until the first next().
// A missing log then fails with NotFoundError "joint-state log not found:
// <path>". What it opened is closed when it ends, fails or is destroyed.
class JointStateStream {
 public:
  JointStateStream(std::filesystem::path log_path, std::optional<std::string> topic);
  JointStateStream(JointStateStream&&) noexcept;
  JointStateStream& operator=(JointStateStream&&) noexcept;
  ~JointStateStream();
  bool next(JointSample& out);

 private:
  std::filesystem::path path_;
  std::optional<std::string> topic_;
  std::unique_ptr<SampleReader> reader_;
  bool done_ = false;
};

JointStateStream read_joint_states(const std::filesystem::path& log_path,
                                   const std::optional<std::string>& topic = std::nullopt);

struct JointTrace {
  std::string name;
  std::int64_t samples = 0;
  double minimum = 0.0;
  double maximum = 0.0;

  double span() const { return maximum - minimum; }
  // {"name", "samples", "min", "max", "span"}, the numbers rounded to 6 places.
  Json to_dict() const;
  bool operator==(const JointTrace&) const = default;
};

// Every sample folded: one trace per joint name, in the order each name
// first appeared. A NaN first position keeps both extremes NaN.
std::vector<JointTrace> summarize_log(const std::filesystem::path& log_path,
                                      const std::optional<std::string>& topic = std::nullopt);

struct TwinFinding {
  std::string severity;  // "error", "warning" or "info"
  std::string code;
  std::string joint;
  std::string message;
  // {"severity", "code", "joint", "message"}.
  Json to_dict() const;
  bool operator==(const TwinFinding&) const = default;
};

struct TwinCheckReport {
  std::string urdf;
  std::string log;
  std::vector<JointTrace> traces{};  // ascending by name
  std::vector<TwinFinding> findings{};
  std::optional<UnitCalibration> suggested = std::nullopt;

  // The findings whose severity is exactly "error", in order.
  std::vector<TwinFinding> errors() const;
  bool ok() const;
  // "<T> joint(s) observed; <E> error, <W> warning, <I> info".
  std::string summary() const;
  // "schema", "urdf", "log", "ok", "summary", "traces", "findings",
  // "suggested_calibration" (null without one).
  Json to_dict() const;
  bool operator==(const TwinCheckReport&) const = default;
};

// The log at `log_path` against the twin at `urdf_path`. The URDF is read
// first, then the log; their errors reach the caller. `unit_id` absent or
// empty gives the URDF file's stem.
TwinCheckReport check_twin(const std::filesystem::path& urdf_path, const std::filesystem::path& log_path,
                           const std::optional<std::string>& topic = std::nullopt,
                           const std::optional<std::string>& unit_id = std::nullopt);

}  // namespace vantorel::fleet
