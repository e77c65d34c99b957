#pragma once
// The release gate's verdict on one generated workspace: one check per
// stage that ran, in the order the stages ran, and the recordings made
// while verifying. A verdict passes only when checks exist and all passed;
// a failing one carries a one-line blocker for people. Neither record has
// a validation of its own.

#include <optional>
#include <string>
#include <vector>

#include "vantorel/ros2/schema/rules.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::schema {

struct GateCheck {
  std::string stage;  // by convention one of GATE_STAGES; not checked
  bool passed = false;
  Json evidence = Json::object();                            // what the stage observed, its own shape
  std::optional<std::string> taxonomy_class = std::nullopt;  // the failure class, e.g. "missing dep/plugin"
  std::optional<std::string> repair_applied = std::nullopt;
  std::string message = "";  // one line for people
  bool operator==(const GateCheck&) const = default;
};

struct VerdictReport {
  std::string robot_name;
  std::vector<GateCheck> checks = {};
  Json recording_paths = Json::object();  // recording name -> path ("bag")

  // True when there are checks and every one passed.
  bool passed() const;
  // The first check that did not pass, or nullptr.
  const GateCheck* first_failure() const;
  // "blocked at '<stage>' (<class, or unclassified>): <message>" for the
  // first failure, or nullopt.
  std::optional<std::string> blocker() const;
  bool operator==(const VerdictReport&) const = default;
};

// The six keys in field order, absent values null.
void to_json(Json& j, const GateCheck& check);
// Keys among the six only, "stage" and "passed" required; ContractReadError
// otherwise.
void from_json(const Json& j, GateCheck& check);

// "robot_name", "passed" (derived now), "checks", "recording_paths",
// "blocker" (derived now, null when none).
void to_json(Json& j, const VerdictReport& verdict);
// "robot_name" required; other keys, "passed" and "blocker" among them, are
// ignored; a bad check entry fails the whole read.
void from_json(const Json& j, VerdictReport& verdict);

}  // namespace vantorel::ros2::schema
