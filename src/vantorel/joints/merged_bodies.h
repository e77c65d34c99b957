#pragma once
// What consolidation folded into each link, and why: every body that stopped
// being a link of its own, the body it was joined to and the source of the
// fixed joint that merged them. The console says it per link, and the
// review document lists every merged body, so a person can split one back
// out.

#include <string>
#include <string_view>
#include <vector>

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// The source of a fastener joined to its host before any joint was read.
inline constexpr std::string_view FASTENER_ABSORBED_SOURCE = "fastener:absorbed";
// The source of a body merged because the input file puts it in one leaf
// assembly with its link, whatever contact joint it was read by before.
inline constexpr std::string_view SUBASSEMBLY_MERGE_SOURCE = "assembly:leaf";

struct MergedBody {
  std::string body;       // the body's part name as the joint stage met it
  std::string link;       // the link that holds it now
  std::string joined_to;  // the parent of the fixed joint it was merged by
  std::string source;     // that joint's source: why
  double confidence = 0.0;
  bool operator==(const MergedBody&) const = default;
};
using MergedBodies = std::vector<MergedBody>;

// Records the bodies `after` (the parts a consolidation pass returned) holds
// merged that `notes` does not name yet, each with the joint of `before`
// (the joints the pass was given) it hung by, and moves every note onto the
// link that holds its body now. A body merged without a joint of its own in
// `before` is joined to its link, with the source "merged".
void note_merges(const Joints& before, const Parts& after, MergedBodies& notes);

// Why a source merges, in words: "a shared seam" for "group:seam",
// "a fastener" for "fastener:...", and so on; the source itself where no
// words are known.
std::string merge_reason(std::string_view source);

// One line per link that holds merged bodies, in the order of its first
// note: "merged N bodies into link X: <reason> (n), ..." (reasons by
// decreasing count, then in the order met); a link whose bodies share one
// reason gives it without a count.
std::vector<std::string> merge_lines(const MergedBodies& notes);

}  // namespace vantorel::joints
