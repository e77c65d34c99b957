#include "vantorel/schema/chain_templates.h"

// placeholder until schema/chain_templates lands: no archetype carries a chain template.

namespace vantorel::schema {

std::pair<Joints, Json> repair_serial_topology(const Parts& /*parts*/, Joints joints, const Archetype& archetype,
                                               bool /*enabled*/) {
  Json report = {{"archetype", archetype.id},
                 {"applied", false},
                 {"relinked", Json::array()},
                 {"reason", "archetype topology is not serial"}};
  return {std::move(joints), std::move(report)};
}

}  // namespace vantorel::schema
