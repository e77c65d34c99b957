#pragma once
// The two commands that run the ROS 2 workflow. `ros2` takes a mission in
// prose (it always stops at the human review) or a hand-written --plan and
// prints one line per progress event, then the workspace and the verdict.
// Exit statuses: 0 a passing verdict, 3 a draft one, 4 the review a prose
// mission needs, 2 an invalid --plan file (before any progress), intake
// unavailable, a schema error or a source with no implementation, 1 any
// other failure. `describe` builds a mission whose robot is composed from
// library modules, from free text (the composer's text intake) or from
// options, and runs the same workflow: 0 whenever a workspace came out
// (PASS or DRAFT), 2 a mission that fails validation, 3 a pending review,
// 1 any other failure, named by its error type.

#include <exception>
#include <functional>
#include <ostream>
#include <string>
#include <utility>

#include "vantorel/cli/args.h"
#include "vantorel/cli/report.h"
#include "vantorel/ros2/orchestrator/orchestrator.h"
#include "vantorel/util/json.h"

namespace vantorel::cli {

// What the two commands call; the defaults are ros2_workflow and the seam
// table's free-text intake.
struct Ros2CommandServices {
  std::function<ros2::orchestrator::WorkflowResult(const ros2::orchestrator::Mission&, const std::filesystem::path&,
                                                   const ros2::orchestrator::ProgressCallback&)>
      workflow;
  std::function<std::pair<Json, std::string>(const std::string& text)> spec_from_text;
};
const Ros2CommandServices& default_ros2_command_services();

// "  [<stage>] <status>: <detail>", flushed at once.
void print_stage_event(const ros2::orchestrator::StageEvent& event, std::ostream& out);

// The name of an error's kind as people read it in a note
// ("SchemaValidationError", "ComposeError", "NotImplementedError", ...).
std::string error_type_name(const std::exception& error);

// The printer's view of a review bundle.
HitlReviewView review_view(const ros2::intake::hitl::HitlReview& review);

// The option path's mission payload of `describe` (no free text).
Json describe_payload(const Args& args);

int run_ros2_command(const Args& args, const Ros2CommandServices& services, std::ostream& out, std::ostream& err);
int run_describe_command(const Args& args, const Ros2CommandServices& services, std::ostream& out, std::ostream& err);

}  // namespace vantorel::cli
