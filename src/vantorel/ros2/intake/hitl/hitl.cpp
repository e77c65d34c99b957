/*
 * Builds the review bundle in one pass: the intake supplies the draft, then the planner preview,
 * the model check and the retrieval step each read that draft and leave a result or a blocker. A
 * blocker does not end the pass, so one draft can collect more than one. The intake and the
 * retrieval query are reached through ReviewServices, while the planner and the scale computation
 * are called directly and run for real even with scripted services. Provenance comes from the
 * first candidate row, with defaults for members that are absent or of the wrong type.
 */
#include "vantorel/ros2/intake/hitl/hitl.h"

#include "vantorel/joints/semantic_prior_table.h"
#include "vantorel/retrieval/query.h"
#include "vantorel/ros2/adapt/rescale.h"
#include "vantorel/ros2/planner.h"
#include "vantorel/ros2/schema/rules.h"

namespace vantorel::ros2::intake::hitl {
namespace {

// Joined straight onto the planner's message, so it has to start with its own space.
const char* const kPreviewSuffix =
    " -- this mission needs a real geometric model (CAD file, uploaded URDF, or template) before planning can finish.";
const char* const kDescribeBlocker =
    "robot.source is 'describe' with no CAD/URDF supplied and no recognized robot class -- generation cannot "
    "proceed past this review without a model (upload a URDF to route through the Doctor, or supply a CAD file).";

// A value of another type gives the fallback instead of throwing, but an empty string that is
// present is returned as it is.
std::string text_member(const Json& row, const char* key, const std::string& fallback) {
  const auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A map member, empty when missing, null or empty.
Json map_member(const std::optional<Json>& value) {
  return value && value->is_object() && !value->empty() ? *value : Json::object();
}

// The row's measured sizes go in first and the mission's second: a row wheelbase_m of 0.6 against
// a requested 1.2 gives a first factor of 2.0.
RetrievalProvenance provenance_of(const Json& best, const schema::MissionSpec& draft) {
  const auto dims = best.find("dims");
  const Json measured = dims != best.end() && dims->is_object() ? *dims : Json::object();
  const adapt::Scale scale = adapt::resolve_scale_factors(measured, map_member(draft.robot.dimensions));
  RetrievalProvenance p;
  p.repo = text_member(best, "repo", "");
  p.rel_path = text_member(best, "rel_path", "");
  p.license = text_member(best, "license", "unknown");
  if (const auto score = best.find("score"); score != best.end() && score->is_number()) p.score = score->get<double>();
  // An exact comparison, so a factor even slightly off 1.0 is still shown to the reviewer.
  if (scale != adapt::Scale{1.0, 1.0, 1.0}) p.scale_factors = scale;
  const auto drive_type = best.find("drive_type");
  // Comparing as Json means a null or non-text drive_type is simply unequal; get<std::string>()
  // would throw on it.
  const bool row_is_ackermann = drive_type != best.end() && *drive_type == "ackermann";
  p.steering_will_be_synthesized = draft.robot.drive == "ackermann" && !row_is_ackermann;
  return p;
}

}  // namespace

Json RetrievalProvenance::to_dict() const {
  Json j = Json::object();
  j["repo"] = repo;
  j["rel_path"] = rel_path;
  j["license"] = license;
  j["score"] = score;
  // The key stays present as null when nothing is rescaled, so readers can rely on a fixed set of
  // members.
  j["scale_factors"] = scale_factors ? Json::array({(*scale_factors)[0], (*scale_factors)[1], (*scale_factors)[2]})
                                     : Json(nullptr);
  j["steering_will_be_synthesized"] = steering_will_be_synthesized;
  return j;
}

// Worked out from the current blockers on each call, so one added after the bundle was built
// counts too.
bool HitlReview::needs_review() const { return intake.needs_review() || !blockers.empty(); }

void HitlReview::approve() { approved = true; }

Json HitlReview::to_dict() const {
  Json j = Json::object();
  j["intake"] = intake.to_dict();
  j["plan_preview"] = plan_preview ? Json(*plan_preview) : Json(nullptr);
  j["blockers"] = blockers;
  j["approved"] = approved;
  j["needs_review"] = needs_review();
  j["retrieval_provenance"] = retrieval_provenance ? retrieval_provenance->to_dict() : Json(nullptr);
  return j;
}

std::vector<std::string> tokens_from_mission(const schema::MissionSpec& mission) {
  std::vector<std::string> tokens;
  if (mission.robot.reference && !mission.robot.reference->empty()) tokens = joints::tokenize(*mission.robot.reference);
  for (std::string& t : joints::tokenize(mission.notes.value_or(""))) tokens.push_back(std::move(t));
  return tokens;
}

const ReviewServices& default_review_services() {
  static const ReviewServices services{
      [](const std::string& prose, const std::optional<std::string>& model) {
        // Passes the model alone; the retry count and the client keep the ParseOptions defaults.
        return parse_mission(prose, ParseOptions{.model = model});
      },
      [](const std::string& cls, const std::string& drive, const std::optional<Json>& dims,
         const std::vector<std::string>& tokens) { return retrieval::retrieve_candidates(cls, drive, dims, tokens); },
  };
  return services;
}

HitlReview build_hitl_review(const std::string& prose, const std::optional<std::string>& robot_name,
                             const std::optional<std::string>& model, const ReviewServices& services) {
  // Stands outside the try block below, so an intake failure reaches the caller before there is
  // any bundle to return.
  HitlReview review{services.parse_mission(prose, model)};
  // Refers into `review`, so the steps below must not replace review.intake while they still read
  // the draft.
  const schema::MissionSpec& draft = review.intake.mission;
  const std::string cls = draft.robot.cls.value_or("unknown");
  const std::string drive = draft.robot.drive.value_or("none");
  const std::string plan_name = robot_name && !robot_name->empty() ? *robot_name : cls != "unknown" ? cls : "robot";

  try {
    // Other exception types are not caught here and end the build; after a validation error
    // plan_preview stays empty.
    review.plan_preview = plan_from_mission(draft, plan_name);
  } catch (const schema::SchemaValidationError& e) {
    review.blockers.push_back("StackPlan preview unavailable: " + e.message() + kPreviewSuffix);
  }
  // A known class is enough to pass: "describe" with "arm" adds no blocker here.
  if (draft.robot.source == "describe" && cls == "unknown") review.blockers.push_back(kDescribeBlocker);
  if (draft.robot.source == "retrieved") {
    const std::vector<Json> candidates =
        services.retrieve_candidates(cls, drive, draft.robot.dimensions, tokens_from_mission(draft));
    if (candidates.empty()) {
      // Prints the draft's own optional values, whereas the query above was given "unknown" and
      // "none" in place of absent ones.
      review.blockers.push_back(
          "robot.source is 'retrieved' but no permissively-licensed corpus robot matched robot.cls=" +
          schema::literal(draft.robot.cls) + " drive=" + schema::literal(draft.robot.drive) +
          " -- generation would fail at the model stage; upload a URDF instead.");
    } else {
      review.retrieval_provenance = provenance_of(candidates.front(), draft);
    }
  }
  return review;
}

}  // namespace vantorel::ros2::intake::hitl
