/*
 * Checks the merge notes from recording to wording. Small builders make parts and joints with just
 * the fields note_merges reads, and hand-written notes feed merge_lines directly. The cases cover
 * two chained passes, grouping and ordering in the printed lines, and the wording of the group
 * sources.
 */
#include "vantorel/joints/merged_bodies.h"

#include <gtest/gtest.h>

namespace vantorel::joints {
namespace {

models::AssemblyPart link(const std::string& name, std::vector<std::string> merged_from = {}) {
  models::AssemblyPart part;
  part.mesh.name = name;
  part.mesh.merged_from = std::move(merged_from);
  return part;
}

// The kind plays no part in the notes, which use the parent, child, source and confidence.
models::JointPrediction fixed(const std::string& parent, const std::string& child, const std::string& source,
                              double confidence) {
  models::JointPrediction j{parent, child, models::JointKind::FIXED};
  j.source = source;
  j.confidence = confidence;
  return j;
}

// Two passes: the second merges a link the first made; every body keeps the
// joint it was first merged by and moves to the link that holds it at the
// end.
TEST(MergedBodies, NotesFollowEveryPassOntoTheFinalLink) {
  MergedBodies notes;
  const Joints first = {fixed("bracket", "servo", "group:seam", 0.97), fixed("bracket", "screw", "fastener:name", 0.9)};
  note_merges(first, {link("bracket", {"bracket", "servo", "screw"}), link("horn")}, notes);
  // The bracket lists itself and is skipped, and the horn has merged nothing, which leaves the
  // servo and the screw.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], (MergedBody{"servo", "bracket", "bracket", "group:seam", 0.97}));
  const Joints second = {fixed("horn", "bracket", "collapse:series-coaxial", 0.9)};
  note_merges(second, {link("horn", {"horn", "bracket", "servo", "screw"})}, notes);
  // The servo and screw are already noted and just move to the horn; the bracket is the one new
  // body, so two notes become three.
  ASSERT_EQ(notes.size(), 3u);
  for (const MergedBody& n : notes) EXPECT_EQ(n.link, "horn") << n.body;
  EXPECT_EQ(notes[2], (MergedBody{"bracket", "horn", "horn", "collapse:series-coaxial", 0.9}));
  EXPECT_EQ(notes[1].source, "fastener:name");
}

TEST(MergedBodies, OneLinePerLinkWithItsReasons) {
  // The notes for base are split by the one for arm, so grouping must go by link and not by runs
  // of neighbours. Four of them carry three reasons, counted 2, 1 and 1.
  const MergedBodies notes = {{"a", "base", "base", "group:seam", 0.9},
                              {"b", "arm", "arm", "fastener:name", 0.9},
                              {"c", "base", "a", "fastener:volume", 0.9},
                              {"d", "base", "base", "group:seam", 0.9},
                              {"e", "base", "base", "custom:thing", 0.9},
                              {"f", "hand", "hand", "fastener:name", 0.9},
                              {"g", "hand", "f", "fastener:volume", 0.9}};
  const std::vector<std::string> lines = merge_lines(notes);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "merged 4 bodies into link base: a seam shared with its neighbour (one mesh split in parts) (2), "
            "a fastener (1), custom:thing (1)");
  EXPECT_EQ(lines[1], "merged 1 body into link arm: a fastener");
  // "fastener:name" and "fastener:volume" share one wording, so both bodies fall under a single
  // reason and its count is dropped.
  EXPECT_EQ(lines[2], "merged 2 bodies into link hand: a fastener");
  EXPECT_TRUE(merge_lines({}).empty());
}

// Each evidence of a rigid group says in words why its bodies were merged.
TEST(MergedBodies, EveryGroupEvidenceHasItsOwnReason) {
  // The bare "group:" must reach the general wording, while the longer sources would fail here if
  // the table listed "group:" ahead of them.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"group:seam", "a seam shared with its neighbour (one mesh split in parts)"},
      {"group:near-seam", "a seam shared with its neighbour to within a hair (one mesh split in parts)"},
      {"group:shell", "a shell lying along its neighbour's surface"},
      {"group:contact-balls", "balls at the ends of the part, its contact points"},
      {"group:", "one rigid group with its neighbour"},
      {std::string(SUBASSEMBLY_MERGE_SOURCE), "one assembly of the input file"},
  };
  for (const auto& [source, words] : cases) {
    SCOPED_TRACE(source);
    EXPECT_EQ(merge_reason(source), words);
  }
}

}  // namespace
}  // namespace vantorel::joints
