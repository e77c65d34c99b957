#pragma once
// The tests' view of a joint-state stream: every sample as
// "names|positions" (comma-separated, positions in Python's repr), samples
// joined by " ; ", or "ERR: <what>" for the error that ended it.

#include <filesystem>
#include <optional>
#include <string>

#include "vantorel/fleet/telemetry.h"
#include "vantorel/util/pytext.h"

namespace vantorel::fleet {

inline std::string read_all(const std::filesystem::path& path, const std::optional<std::string>& topic = std::nullopt) {
  std::string out;
  try {
    JointStateStream stream = read_joint_states(path, topic);
    JointSample s;
    while (stream.next(s)) {
      if (!out.empty()) out += " ; ";
      std::string names, positions;
      for (const std::string& n : s.names) names += (names.empty() ? "" : ",") + n;
      for (double p : s.positions) positions += (positions.empty() ? "" : ",") + util::float_repr(p);
      out += names + "|" + positions;
    }
  } catch (const std::exception& e) {
    return std::string("ERR: ") + e.what();
  }
  return out;
}

}  // namespace vantorel::fleet
