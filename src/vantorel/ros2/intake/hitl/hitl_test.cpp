// The review bundle over a scripted intake and retrieval query: the preview
// name, the blockers and their order, the retrieval provenance, the review
// flag, the JSON forms and the review-required error.

#include "vantorel/ros2/intake/hitl/hitl.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::intake::hitl {
namespace {

// Stands in for both services and records what the builder asked of the index. The scripted
// mission still passes through the real validate_mission_spec, so a test cannot feed the builder a
// draft that the schema refuses.
struct Scripted {
  Json mission;
  std::vector<FieldNote> notes = {};
  std::vector<Json> candidates = {};
  int queries = 0;
  std::vector<std::string> tokens = {};

  // Both lambdas capture `this`, so the Scripted object must outlive the returned services and
  // must not be moved while they are in use.
  ReviewServices services() {
    return {[this](const std::string& prose, const std::optional<std::string>&) {
              return IntakeResult{schema::validate_mission_spec(mission), notes, prose};
            },
            [this](const std::string&, const std::string&, const std::optional<Json>&,
                   const std::vector<std::string>& t) {
              // Counting calls lets a test tell "not queried" from "queried and found nothing",
              // which an empty candidate list alone would not show.
              ++queries;
              tokens = t;
              return candidates;
            }};
  }
};

// Leaves out sensors and targets and relies on validation to accept a mission without them. The
// `manipulation` argument is the lever for making the planner fail.
Json mission(const char* cls, const char* source, const char* drive, const char* manipulation = "none") {
  Json m = {{"robot", {{"class", cls}, {"source", source}, {"drive", drive}}},
            {"stacks", {{"manipulation", manipulation}}},
            {"task", {{"success", "reach the dock"}}}};
  return m;
}

// Keys come back in stored order, so comparing them with a fixed list also pins the order in which
// to_dict() inserts its members.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

TEST(HitlReview, PreviewIsNamedByTheCallerTheClassOrRobot) {
  struct Case {
    const char* cls;
    std::optional<std::string> robot_name;
    std::string expected;
  };
  // An empty robot_name has to behave like an absent one, and a given name wins even when the
  // class is known, as in the last row.
  const Case cases[] = {{"diff_drive", std::nullopt, "diff_drive"},
                        {"unknown", std::nullopt, "robot"},
                        {"unknown", "", "robot"},
                        {"ackermann", "my_car", "my_car"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Source "template" keeps the describe check and the retrieval step out of the way, so any
    // blocker here would have to come from the preview.
    Scripted s{mission(c.cls, "template", "none")};
    const HitlReview r = build_hitl_review("p", c.robot_name, std::nullopt, s.services());
    ASSERT_TRUE(r.plan_preview);
    EXPECT_EQ(r.plan_preview->robot_name, c.expected);
    EXPECT_TRUE(r.blockers.empty());
    EXPECT_EQ(s.queries, 0);  // only a retrieved mission touches the index
  }
}

TEST(HitlReview, BlockersInTheirOrder) {
  // moveit2 needs a joint and this draft has none, which makes the planner throw a validation
  // error; a known class with source "template" leaves that as the single blocker.
  Scripted moveit{mission("arm", "template", "none", "moveit2")};
  HitlReview r = build_hitl_review("p", std::nullopt, std::nullopt, moveit.services());
  EXPECT_FALSE(r.plan_preview);
  ASSERT_EQ(r.blockers.size(), 1u);
  // Compares the whole sentence, so the join between the planner's own message and the suffix is
  // covered too.
  EXPECT_EQ(r.blockers[0],
            "StackPlan preview unavailable: stacks.manipulation=moveit2 requires at least one joint in the model -- "
            "this mission needs a real geometric model (CAD file, uploaded URDF, or template) before planning can "
            "finish.");
  EXPECT_TRUE(r.needs_review());

  // Trips two checks at once: blocker 0 is the preview's and blocker 1 the model check's, which
  // shows that a failed preview does not stop the later steps.
  Scripted describe_unknown{mission("unknown", "describe", "none", "moveit2")};
  r = build_hitl_review("p", std::nullopt, std::nullopt, describe_unknown.services());
  ASSERT_EQ(r.blockers.size(), 2u);
  EXPECT_EQ(r.blockers[1],
            "robot.source is 'describe' with no CAD/URDF supplied and no recognized robot class -- generation cannot "
            "proceed past this review without a model (upload a URDF to route through the Doctor, or supply a CAD "
            "file).");
  // The same source with a known class and no manipulation stack passes both checks.
  Scripted describe_arm{mission("arm", "describe", "none")};
  EXPECT_TRUE(build_hitl_review("p", std::nullopt, std::nullopt, describe_arm.services()).blockers.empty());

  // The script holds no candidates, so the query runs once and returns an empty list. The preview
  // succeeds for this draft, leaving the retrieval blocker alone in the list.
  Scripted nothing{mission("ackermann", "retrieved", "ackermann")};
  r = build_hitl_review("p", std::nullopt, std::nullopt, nothing.services());
  EXPECT_EQ(nothing.queries, 1);
  ASSERT_EQ(r.blockers.size(), 1u);
  // The quotes around the class and drive values come from schema::literal, not from the message
  // text.
  EXPECT_EQ(r.blockers[0],
            "robot.source is 'retrieved' but no permissively-licensed corpus robot matched robot.cls='ackermann' "
            "drive='ackermann' -- generation would fail at the model stage; upload a URDF instead.");
  EXPECT_FALSE(r.retrieval_provenance);
  EXPECT_TRUE(r.to_dict()["retrieval_provenance"].is_null());
}

TEST(HitlReview, RetrievalProvenanceOfTheBestCandidate) {
  const Json full = {{"repo", "r"}, {"rel_path", "a/b.urdf"}, {"license", "MIT"}, {"score", 0.8125},
                     {"drive_type", "ackermann"}, {"dims", {{"wheelbase_m", 0.6}}}};
  struct Case {
    std::string name;
    const char* drive;
    Json dims;  // the mission's, null for none
    Json candidate;
    Json expected;  // to_dict()
  };
  // A missing drive type and a different one are separate rows because the code reaches "not
  // ackermann" by two routes: the failed lookup and the failed comparison.
  Json no_drive = full;
  no_drive.erase("drive_type");
  Json diff = full;
  diff["drive_type"] = "diff_drive";
  // In the doubled case 1.2 asked over 0.6 measured gives 2.0 for the first factor, and the other
  // two stay 1.0. Without mission dimensions the factors are all 1.0 and appear as null. The bare
  // row exercises each default: empty repo and path, licence "unknown", score 0.0.
  const Case cases[] = {
      {"no dimensions", "ackermann", nullptr, full,
       {{"repo", "r"}, {"rel_path", "a/b.urdf"}, {"license", "MIT"}, {"score", 0.8125}, {"scale_factors", nullptr},
        {"steering_will_be_synthesized", false}}},
      {"wheelbase doubled", "ackermann", {{"wheelbase_m", 1.2}}, full,
       {{"repo", "r"}, {"rel_path", "a/b.urdf"}, {"license", "MIT"}, {"score", 0.8125},
        {"scale_factors", {2.0, 1.0, 1.0}}, {"steering_will_be_synthesized", false}}},
      {"no drive type", "ackermann", nullptr, no_drive,
       {{"repo", "r"}, {"rel_path", "a/b.urdf"}, {"license", "MIT"}, {"score", 0.8125}, {"scale_factors", nullptr},
        {"steering_will_be_synthesized", true}}},
      {"diff-drive row", "ackermann", nullptr, diff,
       {{"repo", "r"}, {"rel_path", "a/b.urdf"}, {"license", "MIT"}, {"score", 0.8125}, {"scale_factors", nullptr},
        {"steering_will_be_synthesized", true}}},
      {"diff-drive mission", "diff_drive", nullptr, diff,
       {{"repo", "r"}, {"rel_path", "a/b.urdf"}, {"license", "MIT"}, {"score", 0.8125}, {"scale_factors", nullptr},
        {"steering_will_be_synthesized", false}}},
      {"bare row", "diff_drive", nullptr, Json::object(),
       {{"repo", ""}, {"rel_path", ""}, {"license", "unknown"}, {"score", 0.0}, {"scale_factors", nullptr},
        {"steering_will_be_synthesized", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The drive string doubles as the class, which works because both values used in the table are
    // valid for either field.
    Json m = mission(c.drive, "retrieved", c.drive);
    m["robot"]["reference"] = "Clearpath husky";
    m["notes"] = "outdoor rover";
    if (!c.dims.is_null()) m["robot"]["dimensions"] = c.dims;
    // The extra row named "second" would show up in the repo member if the builder took anything
    // but the front of the list.
    Scripted s{m, {}, {c.candidate, Json{{"repo", "second"}}}};
    const HitlReview r = build_hitl_review("p", std::nullopt, std::nullopt, s.services());
    ASSERT_TRUE(r.retrieval_provenance);
    // Comparing dumped text checks member order and number format as well as the values.
    EXPECT_EQ(util::json_dumps(r.retrieval_provenance->to_dict()), util::json_dumps(c.expected));
    // Lower-cased words of the reference come first and those of the notes after them, as handed
    // to the query.
    EXPECT_EQ(s.tokens, (std::vector<std::string>{"clearpath", "husky", "outdoor", "rover"}));
  }
}

TEST(HitlReview, ReviewFlagApprovalAndJson) {
  // An "inferred" note alone does not ask for review; the "conflict" note further down does,
  // though neither draft has a blocker.
  Scripted plain{mission("diff_drive", "template", "diff_drive"), {{"robot.drive", "inferred", "said rover"}}};
  HitlReview r = build_hitl_review("p", std::nullopt, std::nullopt, plain.services());
  EXPECT_FALSE(r.needs_review());
  EXPECT_EQ(keys_of(r.to_dict()), (std::vector<std::string>{"intake", "plan_preview", "blockers", "approved",
                                                            "needs_review", "retrieval_provenance"}));
  EXPECT_EQ(r.to_dict()["approved"], false);
  Scripted conflict{mission("diff_drive", "template", "diff_drive"), {{"stacks", "conflict", "SLAM, no lidar"}}};
  EXPECT_TRUE(build_hitl_review("p", std::nullopt, std::nullopt, conflict.services()).needs_review());

  // Added by hand after the build to show that approval neither clears blockers nor switches off
  // needs_review().
  r.blockers.push_back("b");
  r.approve();
  EXPECT_TRUE(r.approved);
  EXPECT_TRUE(r.needs_review());
  EXPECT_EQ(r.blockers, std::vector<std::string>{"b"});

  // The error carries its own copy of the bundle: its JSON form holds just the code and message,
  // and the blockers are reached through review().
  const ReviewRequiredError error(r);
  EXPECT_EQ(util::json_dumps(error.to_dict()),
            "{\"error\": \"review_required\", \"message\": \"Human review required before generation.\"}");
  EXPECT_EQ(error.http_status(), 202);
  EXPECT_EQ(error.review().blockers, r.blockers);
}

TEST(HitlReview, IntakeFailurePassesAndNoBundleIsBuilt) {
  // The retrieval service is an empty std::function, which would throw std::bad_function_call if
  // called. The intake throws first, so the expected error type also shows that the build stopped
  // there.
  ReviewServices failing{[](const std::string&, const std::optional<std::string>&) -> IntakeResult {
                           throw IntakeUnavailableError(CALL_FAILED_MESSAGE);
                         },
                         nullptr};
  EXPECT_THROW(build_hitl_review("p", std::nullopt, std::nullopt, failing), IntakeUnavailableError);
}

TEST(HitlReview, TokensOfReferenceThenNotes) {
  schema::MissionSpec m;
  // A fresh spec has neither text set, and the empty string used for the absent notes yields no
  // tokens.
  EXPECT_TRUE(tokens_from_mission(m).empty());
  m.robot.reference = "TurtleBot3 burger";
  m.notes = "a small turtlebot";
  // The digit of "TurtleBot3" and the lone "a" drop out, while "turtlebot" appears twice because
  // repeats from the two texts are not merged.
  EXPECT_EQ(tokens_from_mission(m), (std::vector<std::string>{"turtlebot", "burger", "small", "turtlebot"}));
}

}  // namespace
}  // namespace vantorel::ros2::intake::hitl
