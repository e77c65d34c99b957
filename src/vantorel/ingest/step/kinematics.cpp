// The structured kinematic-pair reader needs a CAD kernel that carries a
// kinematics tool. The reader worker's kernel (OpenCASCADE 7.6, Debian 12's)
// has none, so no structured pairs are read and declared pairs come from the
// text scan (mates.h).

#include "vantorel/ingest/step/kinematics.h"

#include "vantorel/util/pytext.h"

namespace vantorel::ingest::step {

namespace detail {

std::vector<NativeMate> mates_from_mechanism_types(const std::vector<std::optional<std::string>>& type_names) {
  std::vector<NativeMate> mates;
  for (const std::optional<std::string>& raw : type_names) {
    if (!raw) continue;
    const std::string type = util::ascii_lower(*raw);
    for (const auto& [key, kind] : PAIR_KIND) {
      if (type.find(key) != std::string::npos) {
        mates.push_back(NativeMate{kind, std::nullopt, std::nullopt, type});
        break;
      }
    }
  }
  return mates;
}

}  // namespace detail

bool kinematics_available() { return false; }

std::vector<NativeMate> scan_step_kinematics(const std::filesystem::path& /*path*/) { return {}; }

}  // namespace vantorel::ingest::step
