#include "vantorel/schema/structural_roles.h"

// placeholder until schema/structural_roles lands: no archetype carries structural hints.

namespace vantorel::schema {

StructuralLayout assign_roles_structural(const Parts& /*parts*/, const Joints& /*joints*/,
                                         const Archetype& /*archetype*/) {
  return {};
}

}  // namespace vantorel::schema
