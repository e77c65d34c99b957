#pragma once
// The gate's deterministic repairs: fixes safe and generic enough to apply
// to a generated workspace without judgement after a failed build. A
// missing package becomes an exec_depend of every manifest; bad inertia or
// collision is handed to the URDF doctor, which repairs only what keeps the
// robot's kinematics, and its fixed URDF replaces the description's. Every
// other failure class has no handler here. Each handler reports what it did
// or why it did nothing in a RepairAction; errors of the file system (and
// text that is not UTF-8) reach the caller.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::ros2::verify {

// One repair attempted in the gate's repair loop.
struct RepairAction {
  std::string target;  // the missing package, the repaired URDF's file name, or "<workspace>"
  std::string action;  // the handler's name
  bool applied = false;  // the workspace was changed, so a rebuild is worth trying
  std::string detail = "";
  // {"target", "action", "applied", "detail"}.
  Json to_dict() const;
  bool operator==(const RepairAction&) const = default;
};

// handler(workspace root, robot name, failed build's combined output).
using RepairHandler =
    std::function<RepairAction(const std::filesystem::path&, const std::string&, const std::string&)>;

// Failure class -> handler: "missing dep/plugin", then "bad inertia/collision".
const std::vector<std::pair<std::string, RepairHandler>>& deterministic_repairs();
// The handler for `taxonomy_class`, or nullptr.
const RepairHandler* repair_for(const std::string& taxonomy_class);

// The missing package's name as the log spells it: a package-not-found
// message first, then a missing Python module, then CMake's missing package
// configuration file, its sentence wrapped or not (pattern order, not text
// order); nullopt when none.
std::optional<std::string> extract_missing_package(const std::string& log_text);

// Adds <exec_depend>name</exec_depend> as the last child of every
// src/*/package.xml that does not hold that exact text, rewritten as
// ElementTree writes a re-indented manifest (declaration
// <?xml version='1.0' encoding='utf-8'?>, no final line feed; comments are
// not kept). Manifests that do not parse are left alone.
RepairAction repair_missing_dependency(const std::filesystem::path& ws_dir, const std::string& robot_name,
                                       const std::string& log_text);

// Runs the URDF doctor (no simulation check) on the first
// src/*_description/urdf/*.urdf in path order, into
// <ws>/<robot>_gate_doctor_repair, and writes its fixed URDF over the
// workspace's. Throws std::invalid_argument when that folder's name would
// leave the workspace.
RepairAction repair_bad_inertia(const std::filesystem::path& ws_dir, const std::string& robot_name,
                                const std::string& log_text);

}  // namespace vantorel::ros2::verify
