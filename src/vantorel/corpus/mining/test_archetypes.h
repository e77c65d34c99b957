#pragma once
// Archetype records built in code for the mining tests.

#include <string>
#include <utility>
#include <vector>

#include "vantorel/schema/archetypes.h"

namespace vantorel::corpus::mining::testing {

inline schema::Archetype archetype(std::string id, std::vector<std::string> names, Json dof) {
  schema::Archetype a;
  a.id = std::move(id);
  a.names = std::move(names);
  a.dof = std::move(dof);
  return a;
}

}  // namespace vantorel::corpus::mining::testing
