#pragma once
// What a conversion command hands back that it must not call a success, and
// what it must: the validation lines and round trip of a written
// description, each with the end of the headline, the status and the line
// on standard error that the command gives it.

#include <optional>
#include <string>
#include <vector>

#include "vantorel/cli/convert_command.h"
#include "vantorel/util/json.h"

namespace vantorel::cli::testing_cli {

inline const std::string kMimicOfAFixedJoint =
    "[ERROR] Mimic of a fixed joint: joint 'j_upper' mimics 'j_tool', which is fixed";

struct WrittenFault {
  const char* name;
  std::vector<std::string> validation;
  std::optional<Json> roundtrip;
  std::string headline_end;  // after the written file's path: "" for a success
  int status;
  std::string err;
};

// Warnings keep "[OK]"; the description's fault names the failure before
// the round trip's. A failed round trip's notes hold "usd: 1 joint".
inline std::vector<WrittenFault> written_faults() {
  const Json failing = Json{{"ok", false}, {"notes", {"usd: 1 joint"}}};
  const std::string invalid = std::string(DESCRIPTION_INVALID) + "\n";
  return {
      {"warnings and a passed round trip", {"[WARNING] one"}, Json{{"ok", true}}, "", 0, ""},
      // An error word inside a line is no level.
      {"an error word inside a warning", {"[WARNING] the [ERROR] of a part"}, std::nullopt, "", 0, ""},
      {"a mimic of a fixed joint", {"[WARNING] one", kMimicOfAFixedJoint}, std::nullopt, " (invalid description)", 1,
       invalid},
      {"a mimic of a fixed joint and a failed round trip", {kMimicOfAFixedJoint}, failing, " (invalid description)", 1,
       invalid},
      {"a failed round trip", {"[WARNING] one"}, failing, " (verification failed)", 1,
       std::string(VERIFICATION_FAILED) + "\n"},
  };
}

// Whether the round trip of `fault` failed, so its checks are shown.
inline bool unverified(const WrittenFault& fault) { return fault.roundtrip && !fault.roundtrip->value("ok", true); }

}  // namespace vantorel::cli::testing_cli
