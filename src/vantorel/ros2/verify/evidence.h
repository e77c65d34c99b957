#pragma once
// Judges of gathered evidence: each check is a pure function over one plain
// piece of evidence (log lines, TF edges, joint values, node states, per-node
// parameters, a costmap summary) and returns one Observation. None of them
// talks to a running graph, reads a file or the environment, or keeps state,
// so the same checks judge a live bring-up, a replayed recording or a console
// log a user pastes in. Missing or empty evidence has a defined verdict in
// every check; evidence of the wrong shape (a joint value that is not a
// number, a costmap that is not a map) is the caller's fault and surfaces as
// the JSON library's exception, never as a verdict.
//
// Name lists inside details are the names sorted by character code and
// written as Python writes a list of strings (['a', 'b']), so a name holding
// a quote or a control character is escaped the way Python's repr escapes it.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::ros2::verify {

// One check's verdict.
struct Observation {
  std::string check;  // the check's identifier, e.g. "tf_tree"
  bool ok = false;
  std::string detail;              // one line for people
  Json evidence = Json::object();  // machine-readable, keys per check

  // {"check", "ok", "detail", "evidence"} in that order.
  Json to_dict() const;
  bool operator==(const Observation&) const = default;
};

// At most this many hit lines are kept as evidence; the detail counts all.
inline constexpr std::size_t kRosoutHitsKept = 20;

// "rosout_errors": a line tagged "[error]" or "[fatal]" (any letter case) is
// a hit; the first of "[debug]", "[info]", "[warn]", "[error]", "[fatal]"
// found in the line decides its tag, whatever its position. An untagged line
// is a hit when it holds "error:" or "fatal:". Evidence "hits": the first
// kRosoutHitsKept hit lines, unchanged.
Observation check_rosout_errors(const std::vector<std::string>& lines);

// "tf_tree": more than one root, more than one parent of the frame "odom",
// and each required frame that never appears are problems, in that order.
// Evidence "roots" (sorted) and "frame_count".
Observation check_tf_tree(const std::vector<std::pair<std::string, std::string>>& edges,
                          const std::optional<std::vector<std::string>>& required_frames = std::nullopt);

// "joint_states_finite": `values` is a JSON object from joint name to a
// number (NaN and infinities included); evidence "bad_joints" (sorted).
Observation check_joint_states_finite(const Json& values);

// "node_liveness": `node_states` is a JSON object from node name to state;
// every state other than the strings "active" and "running" is dead.
// Evidence "dead": name -> state, in input order.
Observation check_node_liveness(const Json& node_states);

// "use_sim_time_consistent": `node_params` is a JSON object from node name to
// that node's parameter object. A node without "use_sim_time" is missing;
// one whose value equals none of true, "true", "True" (so 1 counts as true)
// is mismatched. Evidence "missing" and "mismatched", in input order.
Observation check_use_sim_time_consistent(const Json& node_params);

// "costmap_sane": the observer's costmap summary, or none when no costmap
// was seen (a pass). Judges only "total", "unknown" and "lethal" (0 when
// absent); evidence is the summary itself.
Observation check_costmap_sane(const std::optional<Json>& costmap);

}  // namespace vantorel::ros2::verify
