#pragma once
// Serial chain templates: an archetype's expected order of roles along a
// limb, used to repair a joint chain that inference parented out of order.

#include "vantorel/schema/archetypes.h"

namespace vantorel::schema {

// Re-parents role-matched movable joints into the archetype's serial order;
// returns the joints and a report ("archetype", "applied", "relinked",
// "reason", and "chain" when applied). A re-link that would close a cycle is
// rolled back.
std::pair<Joints, Json> repair_serial_topology(const Parts& parts, Joints joints, const Archetype& archetype,
                                               bool enabled = true);

}  // namespace vantorel::schema
