#pragma once
// What a conversion did to its input before the finish, handed to the finish
// so that the result and the provenance manifest record it.

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::finish {

// Two parts a joint of the robot moved against each other in a check in
// MuJoCo (`moving` on its side, `held` on the other; the joint `via`, by its
// child), cut apart along that joint's motion and their contact excluded
// where a format can. `guess` names the guessed joint between them whose
// weld would have let the simulator spare them, empty for none.
struct SparedPair {
  std::string guess;
  std::string moving;
  std::string held;
  std::string via;
  auto operator<=>(const SparedPair&) const = default;
};

// {"guess", "moving", "held", "via"}; from_json throws on a missing or
// non-string member.
void to_json(Json& j, const SparedPair& v);
void from_json(const Json& j, SparedPair& v);

struct InputRecord {
  // How the input was turned Z-up and set on the ground (orientation_record).
  std::optional<Json> orientation = std::nullopt;
  // {"from": input name, "to": link name} per renamed part, in part order.
  std::vector<Json> renamed = {};
  // Pairs of parts that touch at rest without a joint between them, each in
  // name order: contacts a simulator's collision must leave out (the joint
  // stage's excluded contacts).
  std::vector<std::pair<std::string, std::string>> excluded_contacts = {};
  // The children of joints a conversion screened and wrote already, given
  // again as it wrote them (a review's rows nobody edited): the finish
  // writes no guess among them fixed and estimates or narrows none of their
  // ranges, for what changed around them since (a person's weld that moves
  // a link into the simulator's world body, where its overlap with a child
  // is no longer spared) is no fault of theirs.
  std::set<std::string> settled = {};
  // The pairs the conversion's check cut apart (ConversionResult::cut_apart)
  // where their joints are among `settled`: the same joints on the same
  // parts lock the same way, so they are cut apart again without a check
  // that would find it, where no guess left open asks for one.
  std::vector<SparedPair> spared = {};
};

}  // namespace vantorel::finish
