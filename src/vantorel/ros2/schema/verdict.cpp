/*
 * Derives a verdict's outcome from its checks and converts checks and verdicts to and from JSON.
 * The outcome and the blocker line are not stored: first_failure scans the checks in order,
 * blocker words what it finds, and to_json calls passed and blocker anew at each write. Reading a
 * verdict reads each check through the stricter GateCheck reader.
 */
#include "vantorel/ros2/schema/verdict.h"

#include <array>

#include "vantorel/ros2/schema/reading.h"

namespace vantorel::ros2::schema {
namespace {

// The keys a check may have; from_json refuses others, so a new GateCheck field must be listed
// here too.
constexpr std::array<std::string_view, 6> kCheckFields = {"stage",          "passed",         "evidence",
                                                          "taxonomy_class", "repair_applied", "message"};

}  // namespace

bool VerdictReport::passed() const {
  // Without this line an empty list would fall through the loop and count as passed.
  if (checks.empty()) return false;
  for (const GateCheck& check : checks) {
    if (!check.passed) return false;
  }
  return true;
}

const GateCheck* VerdictReport::first_failure() const {
  for (const GateCheck& check : checks) {
    // Points into this report's own checks, so it is valid only while the report lives and that
    // vector is not changed.
    if (!check.passed) return &check;
  }
  return nullptr;
}

std::optional<std::string> VerdictReport::blocker() const {
  const GateCheck* failure = first_failure();
  if (failure == nullptr) return std::nullopt;
  // An empty class is treated like an absent one: stage "mission" with class "" gives "blocked at
  // 'mission' (unclassified): " and then the message.
  const std::string cls =
      failure->taxonomy_class && !failure->taxonomy_class->empty() ? *failure->taxonomy_class : "unclassified";
  return "blocked at '" + failure->stage + "' (" + cls + "): " + failure->message;
}

void to_json(Json& j, const GateCheck& check) {
  j = Json{{"stage", check.stage},
           {"passed", check.passed},
           {"evidence", check.evidence},
           {"taxonomy_class", reading::nullable(check.taxonomy_class)},
           {"repair_applied", reading::nullable(check.repair_applied)},
           {"message", check.message}};
}

void from_json(const Json& j, GateCheck& check) {
  const Json& d = reading::object(j, "GateCheck");
  reading::only_keys(d, kCheckFields, "GateCheck");
  GateCheck read;
  read.stage = reading::text(reading::required(d, "stage", "GateCheck"), "stage");
  const Json& passed = reading::required(d, "passed", "GateCheck");
  // Only a JSON boolean is accepted, so "yes" is refused instead of being read as true.
  if (!passed.is_boolean()) throw ContractReadError("passed must be a boolean, got " + reading::shape_of(passed));
  read.passed = passed.get<bool>();
  using reading::member;
  if (const Json* v = member(d, "evidence")) read.evidence = reading::object(*v, "evidence");
  if (const Json* v = member(d, "taxonomy_class")) read.taxonomy_class = reading::text_or_null(*v, "taxonomy_class");
  if (const Json* v = member(d, "repair_applied")) read.repair_applied = reading::text_or_null(*v, "repair_applied");
  if (const Json* v = member(d, "message")) read.message = reading::text(*v, "message");
  check = std::move(read);
}

void to_json(Json& j, const VerdictReport& verdict) {
  const std::optional<std::string> blocker = verdict.blocker();
  j = Json{{"robot_name", verdict.robot_name},
           {"passed", verdict.passed()},
           {"checks", verdict.checks},
           {"recording_paths", verdict.recording_paths},
           {"blocker", reading::nullable(blocker)}};
}

void from_json(const Json& j, VerdictReport& verdict) {
  const Json& d = reading::object(j, "VerdictReport");
  // Unlike a check, the report has no closed key set. to_json writes "passed" and "blocker", which
  // have no field to read into, and refusing them would reject the report's own output.
  VerdictReport read;
  read.robot_name = reading::text(reading::required(d, "robot_name", "VerdictReport"), "robot_name");
  if (const Json* checks = reading::member(d, "checks")) {
    // A ContractReadError from one entry leaves the loop before the final move, so the caller's
    // verdict keeps its earlier contents.
    for (const Json& entry : reading::object_list(*checks, "checks")) read.checks.push_back(entry.get<GateCheck>());
  }
  if (const Json* paths = reading::member(d, "recording_paths")) {
    read.recording_paths = reading::object(*paths, "recording_paths");
  }
  verdict = std::move(read);
}

}  // namespace vantorel::ros2::schema
