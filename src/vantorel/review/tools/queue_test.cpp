/*
 * Builds documents with rows and gate decisions, then checks the score terms, the order of the
 * queue, the accept-all set and the rounded map form. Scores are compared within 1e-12 because
 * sums such as 0.1 + 0.2 are not exact in binary. Reasons are compared as whole lists, so their
 * order counts: gate reasons first, then the needs.
 */
#include "vantorel/review/tools/queue.h"
#include "vantorel/review/tools/test_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel::review::tools {
namespace {

using test_rows::decision;
using test_rows::doc_of;
using test_rows::row;

TEST(ReviewQueue, PriorityAddsEveryTermWithItsReasonsInOrder) {
  // 0.4 + 1.0 (review) + 0.6 (two needs) + 1.0 (sim) + 0.2 (articulated).
  const auto doc = doc_of({row("base", "arm", "revolute", 0.6)},
                          {decision("base", "arm", "review", {"uncertain type/axis", "sim: no-motion: x"},
                                    {"limits", "intent"})});
  const auto ranked = rank_queue(doc);
  ASSERT_EQ(ranked.size(), 1u);
  EXPECT_NEAR(ranked[0].priority, 3.2, 1e-12);
  EXPECT_EQ(ranked[0].reasons,
            (std::vector<std::string>{"uncertain type/axis", "sim: no-motion: x", "needs limits", "needs intent"}));
  // The dump fixes the key order as well as the values, and the raw score prints as 3.2 only after
  // rounding.
  EXPECT_EQ(ranked[0].to_dict().dump(),
            R"({"parent":"base","child":"arm","kind":"revolute","confidence":0.6,"priority":3.2,)"
            R"("reasons":["uncertain type/axis","sim: no-motion: x","needs limits","needs intent"]})");
}

TEST(ReviewQueue, TermsWithoutReviewStatusOrDecision) {
  struct Case {
    const char* name;
    JointReview r;
    Json gate;  // null: no decision
    double score;
    std::vector<std::string> reasons;
  };
  // A confidence of 1.0 zeroes the base term, so most scores here show a single addition. The
  // prismatic row combines two: 0.1 for confidence and 0.2 for its kind.
  const std::vector<Case> cases = {
      {"no decision, fixed", row("a", "b", "fixed", 1.0), nullptr, 0.0, {}},
      {"no decision, continuous", row("a", "b", "continuous", 1.0), nullptr, 0.2, {}},
      {"no decision, prismatic", row("a", "b", "prismatic", 0.9), nullptr, 0.3, {}},
      {"auto with sim reasons: +1 once, not listed", row("a", "b", "fixed", 1.0),
       decision("a", "b", "auto", {"sim: a", "sim: b"}), 1.0, {}},
      {"auto needing limits", row("a", "b", "fixed", 1.0), decision("a", "b", "auto", {}, {"limits"}), 0.3,
       {"needs limits"}},
      {"confidence above 1 is not clamped", row("a", "b", "fixed", 1.5), nullptr, -0.5, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null gate becomes a null pointer, the same value find_decision gives for a joint without a
    // decision.
    const auto [score, reasons] = priority(c.r, c.gate.is_null() ? nullptr : &c.gate);
    EXPECT_NEAR(score, c.score, 1e-12);
    EXPECT_EQ(reasons, c.reasons);
  }
}

TEST(ReviewQueue, SortsByPriorityThenConfidenceThenChild) {
  // Four rows tie at priority 0.5, so confidence and then the child decide.
  auto doc = doc_of({row("p", "zeta", "fixed", 0.5), row("p", "alpha", "fixed", 0.5), row("p", "mid", "revolute", 0.7),
                     row("p", "top", "fixed", 0.0), row("p", "Zed", "fixed", 0.5)},
                    {});
  std::vector<std::string> order;
  for (const auto& r : rank_queue(doc)) order.push_back(r.child);
  // top scores 1.0; the rest 0.5; mid (0.7) is the most confident of them;
  // the three at 0.5 in code-point order ("Z" < "a" < "z").
  EXPECT_EQ(order, (std::vector<std::string>{"top", "Zed", "alpha", "zeta", "mid"}));
}

TEST(ReviewQueue, AcceptAllTakesAutoRowsWithNothingMissing) {
  auto doc = doc_of({row("p", "a", "fixed", 0.9), row("p", "b", "revolute", 0.9), row("p", "c", "revolute", 0.4),
                     row("p", "d", "fixed", 0.9)},
                    {decision("p", "a", "auto"), decision("p", "b", "auto", {}, {"limits"}),
                     decision("p", "c", "review")});
  // Only a qualifies: b still needs limits, c has status "review", and d has no decision despite
  // its 0.9 confidence.
  EXPECT_EQ(auto_accept_children(doc), std::vector<std::string>{"a"});
  doc.gate_summary = nullptr;  // a document loaded without a summary
  EXPECT_TRUE(auto_accept_children(doc).empty());
  // Ranking still works without a summary: c scores 0.6 + 0.2 = 0.8, ahead of b at 0.3 and of a
  // and d at 0.1.
  EXPECT_EQ(rank_queue(doc)[0].child, "c");
}

TEST(ReviewQueue, RepeatedDecisionFirstOneWins) {
  const auto doc = doc_of({row("p", "a", "revolute", 0.9)},
                          {decision("p", "a", "auto"), decision("p", "a", "review", {"uncertain type/axis"})});
  EXPECT_EQ(auto_accept_children(doc), std::vector<std::string>{"a"});
  EXPECT_TRUE(rank_queue(doc)[0].reasons.empty());
  // 0.1 for confidence plus 0.2 for the revolute kind; had the second decision counted, the score
  // would be 1.3 and its reason would be listed.
  EXPECT_NEAR(rank_queue(doc)[0].priority, 0.3, 1e-12);
}

TEST(ReviewQueue, DictRoundsToFourPlaces) {
  // Both values need more than 4 decimals, so each one shows whether its own field is rounded.
  const RankedJoint r{"p", "c", "fixed", 0.123456, 1.23456, {}};
  EXPECT_EQ(r.to_dict()["priority"], 1.2346);
  EXPECT_EQ(r.to_dict()["confidence"], 0.1235);
}

}  // namespace
}  // namespace vantorel::review::tools
