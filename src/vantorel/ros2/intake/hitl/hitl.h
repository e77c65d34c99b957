#pragma once
// The human-in-the-loop review bundle: what a person sees before a mission
// told in prose is allowed to generate anything. The draft mission from the
// prose intake with its field notes, a best-effort stack-plan preview, the
// blockers found now rather than after a failed run, and for a retrieved
// robot which corpus description would be picked, under which licence, how
// it would be rescaled and whether steering would be added. The workflow
// never resumes from a bundle: it is run again from the approved mission or
// stack plan. Nothing here writes a file or keeps state.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/errors.h"
#include "vantorel/ros2/intake/intake.h"
#include "vantorel/ros2/schema/mission.h"
#include "vantorel/ros2/schema/stack_plan.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::intake::hitl {

// What the retrieval query would pick for a retrieved mission.
struct RetrievalProvenance {
  std::string repo;
  std::string rel_path;
  std::string license;
  double score = 0.0;
  // Absent when all three factors are exactly 1.0.
  std::optional<std::array<double, 3>> scale_factors = std::nullopt;
  // The mission asks for "ackermann" and the picked description is not one.
  bool steering_will_be_synthesized = false;

  // {"repo", "rel_path", "license", "score", "scale_factors" (array or null),
  // "steering_will_be_synthesized"}.
  Json to_dict() const;
};

// Everything a person needs to see before approving generation.
struct HitlReview {
  IntakeResult intake;
  std::optional<schema::StackPlan> plan_preview = std::nullopt;
  std::vector<std::string> blockers = {};  // in the order found: preview, model check, retrieval
  bool approved = false;
  std::optional<RetrievalProvenance> retrieval_provenance = std::nullopt;

  // The intake's own flag, or any blocker; `approved` plays no part.
  bool needs_review() const;
  // Sets `approved`; nothing else.
  void approve();
  // {"intake", "plan_preview", "blockers", "approved", "needs_review",
  // "retrieval_provenance"}.
  Json to_dict() const;
};

inline constexpr const char* REVIEW_REQUIRED_MESSAGE = "Human review required before generation.";

// The workflow's normal stop for every prose mission (202). Its message is
// always REVIEW_REQUIRED_MESSAGE; to_dict() does not carry the bundle.
class ReviewRequiredError : public errors::VantorelError {
 public:
  static constexpr const char* kCode = "review_required";
  static constexpr int kHttpStatus = 202;
  explicit ReviewRequiredError(HitlReview review)
      : VantorelError(REVIEW_REQUIRED_MESSAGE), review_(std::move(review)) {}
  const char* code() const noexcept override { return kCode; }
  int http_status() const noexcept override { return kHttpStatus; }
  const HitlReview& review() const noexcept { return review_; }

 private:
  HitlReview review_;
};

// The mission's free text as retrieval tokens: tokenize(robot.reference)
// when it is non-empty, then tokenize(notes); order and repeats kept.
std::vector<std::string> tokens_from_mission(const schema::MissionSpec& mission);

// The neighbours the builder calls; the defaults are the prose intake and
// the file-index query (at most 5 candidates, no filters).
struct ReviewServices {
  std::function<IntakeResult(const std::string& prose, const std::optional<std::string>& model)> parse_mission;
  std::function<std::vector<Json>(const std::string& cls, const std::string& drive, const std::optional<Json>& dims,
                                  const std::vector<std::string>& tokens)>
      retrieve_candidates;
};
const ReviewServices& default_review_services();

// Runs the intake (its failures pass unchanged, no bundle), previews the
// plan named `robot_name` (when given and not empty), else the draft's
// class unless "unknown", else "robot"; a SchemaValidationError of the
// planner becomes the preview blocker; a "describe" draft of class
// "unknown" gets the model-check blocker; a "retrieved" draft queries the
// index (no candidate: the retrieval blocker; else the provenance of the
// first). Never throws ReviewRequiredError itself.
HitlReview build_hitl_review(const std::string& prose, const std::optional<std::string>& robot_name = std::nullopt,
                             const std::optional<std::string>& model = std::nullopt,
                             const ReviewServices& services = default_review_services());

}  // namespace vantorel::ros2::intake::hitl

// The module at large (its place in the map, its rules and what it leans on):
//
// The human-in-the-loop review bundle (`vantorel::ros2::intake::hitl`): `build_hitl_review`,
// `HitlReview`, `RetrievalProvenance`, `ReviewRequiredError` and the mission's retrieval tokens
// (`hitl`); over the prose intake, the stack planner of `ros2`, the file-index query of
// `retrieval`, the scale factors of `ros2/adapt` and the name tokenizer of `joints`.
//
// Its place in the module order: the review bundle; `ros2/intake`, `ros2`, `retrieval`,
// `ros2/adapt`, `joints`.
