#pragma once
// What a conversion did to its input before the finish, handed to the finish
// so that the result and the provenance manifest record it.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::finish {

struct InputRecord {
  // How the input was turned Z-up and set on the ground (orientation_record).
  std::optional<Json> orientation = std::nullopt;
  // {"from": input name, "to": link name} per renamed part, in part order.
  std::vector<Json> renamed = {};
  // Pairs of parts that touch at rest without a joint between them, each in
  // name order: contacts a simulator's collision must leave out (the joint
  // stage's excluded contacts).
  std::vector<std::pair<std::string, std::string>> excluded_contacts = {};
};

}  // namespace vantorel::finish
