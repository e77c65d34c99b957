#pragma once
// The records of the physics screen: one joint's outcome and the outcome of
// one screen of one URDF, with the dict forms stored as a conversion's
// `sim_report`; and the records of the simulation-driven repair.
//
// Fault texts are a contract: the repair and the review tools choose their
// action by the prefix ("no-motion:", "self-collision:", "instability:").

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::validate {

inline constexpr std::string_view FAULT_NO_MOTION = "no-motion: joint produces no child movement";
inline constexpr std::string_view FAULT_SELF_COLLISION =
    "self-collision: actuating drives child into a non-adjacent link";
inline constexpr std::string_view FAULT_INSTABILITY = "instability: non-finite link state";

// The engine names a report carries: the engine that ran, or that it is
// missing. Reports stored by other builds name "pybullet" and
// "pybullet-missing"; is_missing_engine accepts both spellings.
inline constexpr std::string_view ENGINE = "mujoco";
inline constexpr std::string_view ENGINE_MISSING = "mujoco-missing";
bool is_missing_engine(std::string_view engine);

// One joint's outcome in the physics screen.
struct SimJointResult {
  std::string joint_name = "";
  std::string child = "";
  std::string kind = "";  // "revolute", "prismatic" or "continuous"
  bool passed = true;
  std::string reason = "";  // empty, or one of the fault texts above
  // Largest child movement against the first sample: centre-of-mass travel
  // (metres) plus rotation (radians), added as plain numbers.
  double motion = 0.0;
  // Fallback limits of the outward sweep (lower, upper), when it ran.
  std::optional<std::pair<double, double>> suggested_limits = std::nullopt;
  // True only when a side of the sweep stopped at a detected collision.
  bool limits_bounded = false;

  // {"joint_name", "child", "kind", "passed", "reason", "motion",
  // "suggested_limits", "limits_bounded"}, numbers rounded to 6 places.
  Json to_dict() const;
  bool operator==(const SimJointResult&) const = default;
};

// The physics screen of one URDF: one entry per movable joint, in the
// engine's joint order; no entries unless `available`.
struct SimReport {
  bool available = false;
  std::string engine = "none";
  std::vector<SimJointResult> results = {};
  std::string error = "";

  // The entries that did not pass, in order.
  std::vector<SimJointResult> failed() const;
  // The reason of the first failed entry for `child`; absent when none failed.
  std::optional<std::string> reason_for_child(std::string_view child) const;
  // "sim validation skipped (<engine>)" when not available, else
  // "sim validation (<engine>): <ok>/<total> movable joint(s) physically
  // valid, <flagged> flagged". The error text is never part of it.
  std::string summary() const;
  // {"available", "engine", "error", "results"}.
  Json to_dict() const;
  bool operator==(const SimReport&) const = default;
};

// The records as JSON with the dict forms' keys, nothing rounded (the physics
// worker sends them so); from_json also reads a stored dict form back. The
// readers throw nlohmann's errors for a document of another shape.
Json to_json(const SimJointResult& value);
Json to_json(const SimReport& value);
void from_json(const Json& j, SimJointResult& value);
void from_json(const Json& j, SimReport& value);

// One change the simulation repair made or tried.
struct RepairAction {
  std::string child, joint_name, fault, action, detail;
};

struct RepairReport {
  bool applied = false;
  int passes = 0;
  std::vector<RepairAction> actions = {};
  int remaining_failures = 0;
  Json to_dict() const;  // {"applied", "passes", "actions", "remaining_failures"}
};

}  // namespace vantorel::validate
