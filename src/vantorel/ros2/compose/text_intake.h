#pragma once
// Free text to a mission spec for the describe path, in two tiers. A keyword
// heuristic first: free, deterministic and right on the common phrasings
// ("a quadcopter with a lidar", "a 6-dof arm", "an arm mounted on a
// rover"), so describing a robot needs no key. The language-model intake
// (the ROS 2 workflow's parse_mission) is asked only when the heuristic
// names no robot class, the caller allows it and ANTHROPIC_API_KEY is set
// (read from the process environment at the call; no .env here); any
// ordinary failure of that call falls back to the heuristic's mission, and
// the returned source says which tier answered and why. The mission's robot
// source is always "describe".
//
// Matching is on the Unicode lower-cased text, by plain substring (so "car"
// is found in "carry": the keyword lists are short on purpose), positions in
// code points. The two count patterns, "<digits> [-]dof" and "<digits>
// rotor|motor|prop", are scanned by hand over Unicode digits and blanks; a
// count past 64 bits saturates.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "vantorel/errors.h"
#include "vantorel/ros2/schema/mission.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::compose {

// What an error says of itself, enough to tell a rejected key: its type's
// name (unqualified), the HTTP status it carries, its message.
struct ErrorDetail {
  std::string type_name;
  std::optional<int> http_status = std::nullopt;
  std::string message;
  bool operator==(const ErrorDetail&) const = default;
};

// The detail of any error: the dynamic type's unqualified name; for the
// service's refusal (util::HttpStatusError) also its status, and its message
// followed by the answer's body, where the service names the error's kind
// ("authentication_error").
ErrorDetail error_detail(const std::exception& error);

// The language-model intake is off, unconfigured or failed. It keeps the
// error it was raised from (`cause`) and the one being handled when it was
// raised (`context`).
class IntakeUnavailableError : public errors::VantorelError {
 public:
  static constexpr const char* kCode = "intake_unavailable";
  static constexpr int kHttpStatus = 503;
  explicit IntakeUnavailableError(std::string message, std::optional<ErrorDetail> cause = std::nullopt,
                                  std::optional<ErrorDetail> context = std::nullopt)
      : VantorelError(std::move(message)), cause_(std::move(cause)), context_(std::move(context)) {}
  const char* code() const noexcept override { return kCode; }
  int http_status() const noexcept override { return kHttpStatus; }
  const std::optional<ErrorDetail>& cause() const noexcept { return cause_; }
  const std::optional<ErrorDetail>& context() const noexcept { return context_; }

 private:
  std::optional<ErrorDetail> cause_;
  std::optional<ErrorDetail> context_;
};

// The prose intake: prose in, a validated mission out.
using ParseMission = std::function<schema::MissionSpec(const std::string& prose)>;

// The intake this build reaches: until the workflow's intake is built in,
// it raises IntakeUnavailableError, so the heuristic answers.
schema::MissionSpec parse_mission_unavailable(const std::string& prose);
ParseMission default_parse_mission();

// Whether the error, its cause or its context (no further) is an
// authentication failure: type AuthenticationError or
// PermissionDeniedError, HTTP status 401 or 403, or a message containing
// "authentication_error" or "API key is invalid".
bool is_auth_error(const std::exception& error);
bool is_auth_error(const ErrorDetail& detail);

// One robot class mentioned in the lower-cased text: its position (code
// points), class and drive.
struct ClassHit {
  std::size_t position;
  std::string cls;
  std::string drive;
  bool operator==(const ClassHit&) const = default;
};

// Every class mentioned in `t` (already lower-cased), leftmost first; a
// degrees-of-freedom count alone makes an arm.
std::vector<ClassHit> class_hits(std::string_view t);
// {"dof": n} for an arm, {"n_rotors": n} for a drone, when `t` says; else {}.
Json dims_for_class(std::string_view t, std::string_view cls);
// The keyword reading: the mission dictionary it builds, and whether the
// text really named a robot class (false: the class is a fallback guess).
std::pair<Json, bool> heuristic_spec(std::string_view text);

// spec_from_text's answer: the mission dictionary and its source
// ("heuristic", "llm", "heuristic (API key invalid)", "heuristic (LLM
// unavailable)").
struct TextSpec {
  Json spec;
  std::string source;
};

// Throws std::invalid_argument "empty description" for absent or blank
// text. `parse_mission` empty: default_parse_mission().
TextSpec spec_from_text(const std::optional<std::string>& text, bool prefer_llm = true,
                        const ParseMission& parse_mission = {});

}  // namespace vantorel::ros2::compose
