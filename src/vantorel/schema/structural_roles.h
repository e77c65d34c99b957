#pragma once
// Structural roles: which part plays which role of an archetype (torso, left
// upper arm, ...), read from the assembly's mirror symmetry, central column
// and tree depth.

#include <map>
#include <string>

#include "vantorel/schema/archetypes.h"

namespace vantorel::schema {

struct StructuralLayout {
  std::map<std::string, std::string> roles;  // part name -> role name
};

// The roles of the parts; empty when the archetype carries no structural
// hints or the geometry shows no mirror plane.
StructuralLayout assign_roles_structural(const Parts& parts, const Joints& joints, const Archetype& archetype);

}  // namespace vantorel::schema
