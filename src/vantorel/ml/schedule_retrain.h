#pragma once
// The scheduled retrain's persistent state and its due rule: how many logged
// corrections a retrain has consumed, when it last ran, and whether enough
// has changed since to make another one worth its cost. Nothing here trains
// or touches a model file.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantorel::ml {

inline const std::filesystem::path DEFAULT_STATE = std::filesystem::path("dataset") / "retrain_state.json";
inline const std::filesystem::path DEFAULT_CORRECTIONS = std::filesystem::path("dataset") / "corrections.jsonl";

// The saved form keeps this many of the newest history entries.
inline constexpr std::size_t STATE_HISTORY_KEPT = 20;

struct RetrainState {
  double last_run = 0.0;  // seconds since the epoch; 0.0: never ran
  long long corrections_consumed = 0;
  // Of the corrections not consumed, those the last promotion read and could
  // not use (their source gone or outside the roots): a later retrain tries
  // them again, but they make none due, or a source gone for good would make
  // every check due. Written only when some are.
  long long corrections_waiting = 0;
  // Kept as read: a number, or any other JSON value a hand-edited file holds
  // (written back unchanged); null means absent.
  nlohmann::ordered_json score = nullptr;
  std::vector<nlohmann::ordered_json> history;  // oldest first

  // The state document: "last_run", "corrections_consumed",
  // "corrections_waiting" (when not 0), "score", "history" (the newest
  // STATE_HISTORY_KEPT entries).
  nlohmann::ordered_json to_json() const;
  // Throws std::invalid_argument for a value that cannot be converted (null,
  // an array or object where a number belongs, a text that does not parse).
  static RetrainState from_json(const nlohmann::ordered_json& document);
};

// The record in `path`; a fresh one when the file is absent, unreadable, not
// JSON, not an object or holds a value that cannot be converted.
RetrainState load_state(const std::filesystem::path& path = DEFAULT_STATE);

// The state file's text: two-space indentation, ASCII only (\uXXXX escapes),
// shortest float text with a point or exponent, no final line break.
std::string state_text(const RetrainState& state);

// Writes the state file through a temporary file renamed into place (a reader
// never sees half a file), creating missing parent folders; returns `path`.
// Throws std::filesystem::filesystem_error.
std::filesystem::path save_state(const RetrainState& state, const std::filesystem::path& path = DEFAULT_STATE);

// The number of lines of the log holding something besides white space; 0
// when it is not a regular file or cannot be read. Throws
// std::invalid_argument when the text is not UTF-8.
long long count_corrections(const std::filesystem::path& path = DEFAULT_CORRECTIONS);

// An age in days as the reasons print it: rounded half to even, no point,
// "-0" for a small negative age, "inf" for never.
std::string format_days(double days);

struct DueRule {
  long long min_new = 25;
  double max_age_days = 30.0;
  std::optional<double> now;  // seconds since the epoch; nullopt: the clock
};

// Whether a retrain is due, and why: enough new records; never trained with
// any record; old enough with at least one new record. The first that holds
// gives the reason, else the not-due reason.
std::pair<bool, std::string> should_retrain(const RetrainState& state, long long corrections,
                                            const DueRule& rule = {});

// The wall clock in seconds since the epoch, as a double.
double unix_now();

}  // namespace vantorel::ml
