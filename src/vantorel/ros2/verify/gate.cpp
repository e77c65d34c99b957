/*
 * Decides whether a ROS 2 workspace passes, through a chain of stages that stops at the first
 * failure. run_gate starts with the static checks, builds with colcon, and hands a clean build to
 * run_live_stages, which launches the system once and judges that one observation as bringup,
 * physical, control and mission. A stage that is due but cannot run is recorded as not passed.
 * When the build fails, attempt_build_repair either edits the workspace for another build or
 * returns the final check. Before the gate gives up on a build, its edits are rolled back from a
 * snapshot taken ahead of the first repair.
 */
#include "vantorel/ros2/verify/gate.h"

#include <algorithm>
#include <set>

#include "vantorel/ros2/generate/control.h"
#include "vantorel/ros2/verify/evidence.h"
#include "vantorel/ros2/verify/llm_fallback.h"
#include "vantorel/ros2/verify/mission_checks.h"
#include "vantorel/ros2/verify/static_check.h"
#include "vantorel/ros2/verify/taxonomy.h"
#include "vantorel/ros2/verify/workspace_refs.h"
#include "vantorel/ros2/verify/workspace_snapshot.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::verify {
namespace fs = std::filesystem;

namespace {

constexpr const char* kColconSkipped = "skipped: 'colcon' not found on PATH in this environment (no ROS 2 install)";
constexpr const char* kCannotLaunch =
    "skipped: this executor cannot launch a live simulation (no Gazebo/ROS 2 runtime wired up in this environment)";

// Absent and empty classes read the same, so callers need not tell them apart.
std::string class_or_unclassified(const std::optional<std::string>& cls) {
  return cls && !cls->empty() ? *cls : "unclassified";
}

schema::GateCheck plain_check(const std::string& stage, bool passed, const std::string& message) {
  schema::GateCheck check;
  check.stage = stage;
  check.passed = passed;
  check.message = message;
  return check;
}

// The movable joints of the workspace's description URDF; none when there
// is no description that parses.
std::optional<std::size_t> described_movable_joints(const fs::path& ws_dir, const std::string& robot_name) {
  std::vector<fs::path> urdfs;
  std::error_code ec;
  const fs::path folder = ws_dir / "src" / (robot_name + "_description") / "urdf";
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".urdf" && it->is_regular_file(ec)) urdfs.push_back(it->path());
  }
  // A missing folder sets `ec`, so the loop is skipped and the list stays empty. nullopt means the
  // joint count is unknown, unlike 0, which means a parsed description without movable joints;
  // expected_controllers relies on that difference.
  if (urdfs.empty()) return std::nullopt;
  // Directory order is unspecified; sorting makes the choice among several files the same on each
  // run.
  std::sort(urdfs.begin(), urdfs.end());
  try {
    const xml::Element root = xml::parse(util::read_text_file(urdfs.front()));
    std::size_t movable = 0;
    for (const xml::Element& child : root.children) {
      // Looks at direct children of the root only. Joints of another type, such as fixed, are not
      // counted: one revolute, one prismatic and one fixed joint give 2.
      const std::string* type = child.tag == "joint" ? child.get("type") : nullptr;
      if (type && (*type == "revolute" || *type == "continuous" || *type == "prismatic")) ++movable;
    }
    return movable;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Json issues_json(const std::vector<PreflightIssue>& issues) {
  Json out = Json::array();
  for (const PreflightIssue& issue : issues) out.push_back(issue.to_dict());
  return out;
}

// {'name': 'state', ...} as Python writes a dict of strings.
std::string controllers_text(const std::map<std::string, std::string>& controllers) {
  std::string text = "{";
  for (const auto& [name, state] : controllers) {
    if (text.size() > 1) text += ", ";
    text += util::py_repr_str(name) + ": " + util::py_repr_str(state);
  }
  return text + "}";
}

std::string names_text(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + util::py_repr_str(names[i]);
  return text + "]";
}

// The judged bringup check: a clean log and the expected nodes, by their
// exact names.
schema::GateCheck bringup_check(const LiveBringupResult& live, const std::vector<std::string>& controllers,
                                const std::vector<PreflightIssue>& warnings) {
  std::vector<std::string> lines;
  for (const std::string_view line : util::py_splitlines(live.launch_log)) lines.emplace_back(line);
  const Observation rosout = check_rosout_errors(lines);
  std::vector<std::string> expected_nodes = {"/robot_state_publisher"};
  // The manager is expected only when there are controllers to manage; without them its absence
  // must not fail the stage.
  if (!controllers.empty()) expected_nodes.push_back("/controller_manager");
  Json node_states = Json::object();
  for (const std::string& node : expected_nodes) {
    // The whole name must match: "/arm/controller_manager" does not count as
    // "/controller_manager".
    const bool listed = std::find(live.node_names.begin(), live.node_names.end(), node) != live.node_names.end();
    node_states[node] = listed ? "active" : "not found";
  }
  const Observation liveness = check_node_liveness(node_states);
  const bool ok = rosout.ok && liveness.ok;
  schema::GateCheck check = plain_check("bringup", ok, ok ? "bringup clean" : rosout.detail + "; " + liveness.detail);
  if (!ok) check.taxonomy_class = classify(live.launch_log);
  check.evidence = Json{{"discovered_nodes", live.node_names},
                        {"rosout", rosout.to_dict()},
                        {"node_liveness", liveness.to_dict()},
                        {"preflight_warnings", issues_json(warnings)}};
  return check;
}

// The physical check: one connected TF tree holding every frame Nav2's
// parameters name; skipped when the observer failed.
schema::GateCheck physical_check(const LiveBringupResult& live,
                                 const std::vector<std::pair<std::string, std::string>>& nav_frames) {
  // Without an observation there is nothing to judge. The check does not pass, so the control and
  // mission stages are not reached.
  if (live.observer_error && !live.observer_error->empty()) {
    return plain_check("physical", false, "skipped: TF/joint-state observer failed: " + *live.observer_error);
  }
  const Observation tf = check_tf_tree(live.tf_edges);
  std::set<std::string> frames;
  // Both ends of an edge count, since the root occurs only as a parent and a leaf only as a child.
  for (const auto& [parent, child] : live.tf_edges) frames.insert({parent, child});
  std::string absent;
  // A sound tree is not enough: with edges map to odom and odom to base_link, a parameter naming
  // base_footprint puts that frame and the place that names it into `absent`, and the check fails.
  for (const auto& [where, frame] : nav_frames) {
    if (!frames.contains(frame)) absent += (absent.empty() ? "" : ", ") + util::py_repr_str(frame) + " (" + where + ")";
  }
  schema::GateCheck check =
      plain_check("physical", tf.ok && absent.empty(),
                  absent.empty() ? tf.detail : tf.detail + "; Nav2 frames not in TF: " + absent);
  if (!absent.empty()) check.taxonomy_class = "tf broken";
  // Evidence that is no object is replaced by an empty one, so that the edges can be added under a
  // key.
  check.evidence = tf.evidence.is_object() ? tf.evidence : Json::object();
  Json edges = Json::array();
  for (const auto& [parent, child] : live.tf_edges) edges.push_back(Json::array({parent, child}));
  check.evidence["tf_edges"] = std::move(edges);
  return check;
}

// The control check: finite joint states; with expected controllers, each
// of them seen and every controller seen active. The costmap is evidence only.
schema::GateCheck control_check(const LiveBringupResult& live, const std::vector<std::string>& controllers) {
  Json joint_states = Json::object();
  for (const auto& [name, value] : live.joint_states) joint_states[name] = value;
  const Observation joints = check_joint_states_finite(joint_states);
  bool controllers_ok = true;
  std::vector<std::string> unobserved;
  // With no controllers expected, observed states are ignored. Otherwise one inactive controller
  // fails the check even when it is not an expected one: expecting `arm` and seeing `arm` active
  // and `grip` inactive gives false.
  if (!controllers.empty()) {
    for (const auto& [name, state] : live.controllers) controllers_ok = controllers_ok && state == "active";
    for (const std::string& name : controllers) {
      // An expected controller missing from the observation would slip past the state loop, which
      // sees only what was reported.
      if (!live.controllers.contains(name)) unobserved.push_back(name);
    }
    controllers_ok = controllers_ok && unobserved.empty();
  }
  std::string message = joints.detail;
  if (!joints.ok) message += "; controllers=" + controllers_text(live.controllers);
  if (!unobserved.empty()) message += "; planned controllers never observed: " + names_text(unobserved);
  schema::GateCheck check = plain_check("control", joints.ok && controllers_ok, message);
  Json listed = Json::object();
  for (const auto& [name, state] : live.controllers) listed[name] = state;
  check.evidence = Json{{"joint_states", std::move(joint_states)},
                        {"controllers", std::move(listed)},
                        {"costmap", check_costmap_sane(live.costmap).to_dict()}};
  if (!unobserved.empty()) check.evidence["unobserved_controllers"] = unobserved;
  return check;
}

// The mission check: the task's predicate over what the run observed; a
// bare plan has nothing to check and so cannot pass.
schema::GateCheck mission_check(const LiveBringupResult& live, const std::optional<schema::TaskSpec>& task) {
  if (!task) return plain_check("mission", false, kMissionSkippedMessage);
  // A run without mission evidence is judged on an empty MissionEvidence instead of being skipped.
  const MissionObservation mission = evaluate_mission(*task, live.mission_evidence.value_or(MissionEvidence{}));
  schema::GateCheck check = plain_check("mission", mission.ok, mission.detail);
  if (!mission.ok) check.taxonomy_class = "goal unreached";
  check.evidence = mission.evidence;
  return check;
}

// The bringup, physical, control and mission stages over one live run,
// appended to `verdict` until the first that fails.
void run_live_stages(const fs::path& ws_dir, const schema::StackPlan& plan, const GateOptions& options,
                     Executor& executor, schema::VerdictReport& verdict) {
  // Both conditions are needed: the backend must say it can launch and must also implement
  // LiveLauncher, because the launch call is not part of Executor. The pointer refers to the same
  // object and owns nothing.
  LiveLauncher* launcher = executor.can_launch() ? dynamic_cast<LiveLauncher*>(&executor) : nullptr;
  if (!launcher) {
    verdict.checks.push_back(plain_check("bringup", false, kCannotLaunch));
    return;
  }
  std::vector<PreflightIssue> issues;
  // Preflight runs only for SubprocessExecutor and classes derived from it; for other backends the
  // list stays empty and nothing blocks. A caller's preflight replaces check_environment
  // altogether.
  if (dynamic_cast<SubprocessExecutor*>(&executor)) {
    issues = options.preflight ? options.preflight(plan) : check_environment(plan);
  }
  std::string blocking;
  std::vector<PreflightIssue> warnings;
  // Blocking messages are joined for the check's text, the other issues kept for the bringup
  // evidence. Blocking "a", non-blocking "b" and blocking "c" give "a; c" and one warning.
  for (const PreflightIssue& issue : issues) {
    if (issue.blocking) {
      blocking += (blocking.empty() ? "" : "; ") + issue.message;
    } else {
      warnings.push_back(issue);
    }
  }
  if (!blocking.empty()) {
    schema::GateCheck check = plain_check("bringup", false, "environment preflight failed: " + blocking);
    check.taxonomy_class = "missing dep/plugin";
    check.evidence = Json{{"preflight_issues", issues_json(issues)}};
    verdict.checks.push_back(std::move(check));
    return;
  }

  LaunchObserveOptions run;
  run.settle_time = options.settle_time;
  run.observe_time = options.observe_time;
  // Not assigned when empty, so the default of LaunchObserveOptions stays in force.
  if (!options.launch_args.empty()) run.launch_args = options.launch_args;
  // This one launch serves all the live stages; none of them starts the system again.
  const LiveBringupResult live = launcher->launch_and_observe(ws_dir, plan.robot_name + "_bringup", run);
  if (!live.survived_settle) {
    const auto cls = classify(live.launch_log);
    schema::GateCheck check =
        plain_check("bringup", false, "bringup.launch.py died during startup (" + class_or_unclassified(cls) + ")");
    // May stay unset here; only the message falls back to "unclassified".
    check.taxonomy_class = cls;
    check.evidence = Json{{"launch_log_tail", last_chars(live.launch_log, kLogEvidenceTailChars)}};
    verdict.checks.push_back(std::move(check));
    return;
  }
  verdict.recording_paths = live.recording_paths;
  // Computed once, so the bringup and control stages judge the same list.
  const std::vector<std::string> controllers = expected_controllers(ws_dir, plan);
  verdict.checks.push_back(bringup_check(live, controllers, warnings));
  if (!verdict.checks.back().passed) return;
  verdict.checks.push_back(physical_check(live, nav2_frames(ws_dir, plan.robot_name)));
  if (!verdict.checks.back().passed) return;
  verdict.checks.push_back(control_check(live, controllers));
  if (!verdict.checks.back().passed) return;
  verdict.checks.push_back(mission_check(live, options.task));
}

// The proposal's value of `key` as Python's str() writes it; None when absent.
std::string proposal_text(const Json& proposal, const char* key) {
  return proposal.contains(key) ? util::py_str(proposal.at(key)) : "None";
}

// Puts the files back as they were before the repairs and says so: in
// the message, and on each applied repair of the log and the check's evidence.
void undo_repairs(const WorkspaceSnapshot& before, std::vector<RepairAction>& repairs_log, schema::GateCheck& check) {
  before.restore();
  std::string names;
  Json attempted = Json::array();
  for (RepairAction& action : repairs_log) {
    if (action.applied) {
      action.detail += " -- undone: the build still failed, the files are as they were";
      names += (names.empty() ? "" : ", ") + action.action + " (" + action.target + ")";
    }
    // Taken after the detail has been extended, so the evidence carries the undone note too;
    // actions that were not applied are copied unchanged.
    attempted.push_back(action.to_dict());
  }
  // With nothing applied, the message and evidence stay as they were built.
  if (names.empty()) return;
  check.message += "; tried and undone, the build still failed after it: " + names;
  if (check.evidence.is_object() && check.evidence.contains("repairs_attempted")) {
    check.evidence["repairs_attempted"] = std::move(attempted);
  }
}

// The passing build check; a build that passed only after the gate edited
// the workspace says so: the verdict must not hide changes the gate made to
// its input.
schema::GateCheck clean_build_check(const fs::path& ws_dir, const std::vector<RepairAction>& repairs_log) {
  schema::GateCheck clean = plain_check("build", true, "colcon build clean" + ignored_packages_note(ws_dir));
  if (repairs_log.empty()) return clean;
  std::string applied;
  for (const RepairAction& action : repairs_log) {
    if (action.applied) applied += (applied.empty() ? "" : "; ") + action.action + ": " + action.detail;
  }
  if (!applied.empty()) clean.repair_applied = applied;
  Json attempted = Json::array();
  for (const RepairAction& action : repairs_log) attempted.push_back(action.to_dict());
  clean.evidence = Json{{"repairs_attempted", std::move(attempted)}};
  return clean;
}

}  // namespace

// Bytes of the form 10xxxxxx continue a UTF-8 character, so only the others are counted and the
// cut falls in front of a whole character. For "xéy" and a count of 2 the walk counts y and é,
// stops at x and returns "éy"; a text with fewer characters than the count comes back whole.
std::string last_chars(const std::string& text, std::size_t count) {
  std::size_t pos = text.size();
  std::size_t seen = 0;
  while (pos > 0) {
    const auto byte = static_cast<unsigned char>(text[pos - 1]);
    if ((byte & 0xC0) != 0x80) {
      if (seen == count) break;
      ++seen;
    }
    --pos;
  }
  return text.substr(pos);
}

schema::GateCheck build_failure_check(const std::optional<std::string>& taxonomy_class, const std::string& message,
                                      const std::vector<RepairAction>& repairs_log,
                                      const std::string& evidence_text) {
  Json repairs = Json::array();
  for (const RepairAction& action : repairs_log) repairs.push_back(action.to_dict());
  schema::GateCheck check = plain_check("build", false, message);
  check.taxonomy_class = class_or_unclassified(taxonomy_class);
  check.evidence = Json{{"repairs_attempted", std::move(repairs)},
                        {"build_log_tail", last_chars(evidence_text, kLogEvidenceTailChars)}};
  return check;
}

// Returns nullopt when a repair was applied and the caller should build again, or the finished
// failure check when the gate must stop. The handler for the class comes first, and its action is
// logged even when it was not applied. A proposal from the fallback is only quoted in the message,
// so it ends the loop instead of leading to another build.
std::optional<schema::GateCheck> attempt_build_repair(const fs::path& ws_dir, const schema::StackPlan& plan,
                                                      const std::optional<std::string>& taxonomy_class,
                                                      const std::string& evidence,
                                                      std::vector<RepairAction>& repairs_log, bool use_llm_fallback,
                                                      const ProposeFix& propose_fix) {
  if (taxonomy_class && !taxonomy_class->empty()) {
    if (const RepairHandler* handler = repair_for(*taxonomy_class)) {
      repairs_log.push_back((*handler)(ws_dir, plan.robot_name, evidence));
      if (repairs_log.back().applied) return std::nullopt;
    }
  }
  if (use_llm_fallback) {
    // The tail is what the failure's cause sits in; a whole colcon log can
    // run to megabytes and would be sent, and paid for, in full.
    const std::string shown = last_chars(evidence, kLogEvidenceTailChars);
    // The parameter hides the function of the same name, hence the qualified call when no callback
    // is given.
    const auto proposal = propose_fix ? propose_fix(shown) : verify::propose_fix(shown);
    if (proposal) {
      const std::string message = "build failed; LLM fallback diagnosis (confidence=" +
                                  proposal_text(*proposal, "confidence") + "): " +
                                  proposal_text(*proposal, "diagnosis") + " -- proposed fix (not auto-applied): " +
                                  proposal_text(*proposal, "patch_description");
      return build_failure_check(taxonomy_class, message, repairs_log, evidence);
    }
  }
  return build_failure_check(taxonomy_class,
                             "build failed (" + class_or_unclassified(taxonomy_class) + "); no automated repair applied",
                             repairs_log, evidence);
}

// A description that parses supplies the real joint count, even when that is 0. Without one the
// plan decides: 1 joint is assumed if it names controllers, 0 if it names none.
std::vector<std::string> expected_controllers(const fs::path& ws_dir, const schema::StackPlan& plan) {
  if (const auto movable = described_movable_joints(ws_dir, plan.robot_name)) {
    return generate::controller_names(plan, *movable);
  }
  return generate::controller_names(plan, plan.controllers.empty() ? 0 : 1);
}

std::string ignored_packages_note(const fs::path& ws_dir) {
  std::vector<std::string> ignored;
  std::error_code ec;
  for (fs::directory_iterator it(ws_dir / "src", ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code keeps a failed probe of one entry from ending the loop, which stops on
    // `ec`.
    std::error_code probe;
    // Both files are required, so an ignored folder without a package.xml is not reported as a
    // package left out.
    if (fs::is_regular_file(it->path() / "COLCON_IGNORE", probe) && fs::is_regular_file(it->path() / "package.xml", probe)) {
      ignored.push_back(it->path().filename().string());
    }
  }
  if (ignored.empty()) return "";
  // Sorted so the note does not vary with directory order; `nav` and `cam` give "; not built: cam
  // (COLCON_IGNORE), nav (COLCON_IGNORE)".
  std::sort(ignored.begin(), ignored.end());
  std::string note = "; not built: ";
  for (std::size_t i = 0; i < ignored.size(); ++i) note += (i ? ", " : "") + ignored[i] + " (COLCON_IGNORE)";
  return note;
}

schema::VerdictReport run_gate(const fs::path& ws_dir, const schema::StackPlan& plan, const GateOptions& options) {
  SubprocessExecutor default_executor;
  // The reference owns nothing, so a caller's executor has to outlive this call.
  Executor& executor = options.executor ? *options.executor : default_executor;
  schema::VerdictReport verdict{.robot_name = plan.robot_name};
  const schema::VerdictReport static_report = verify_stub(ws_dir, plan);
  verdict.checks = static_report.checks;
  if (!static_report.passed()) return verdict;

  if (!executor.available("colcon")) {
    verdict.checks.push_back(plain_check("build", false, kColconSkipped));
    return verdict;
  }
  // Counts repair attempts, not builds: a budget of 2 allows at most three builds, and 0 or less
  // allows one build and no repair.
  int budget = options.repair_budget;
  std::vector<RepairAction> repairs_log;
  // The files as they were before the first repair: a build the repairs
  // did not make pass gets them back, since the user's files must not keep
  // edits that mended nothing.
  std::optional<WorkspaceSnapshot> before_repairs;
  // Failing exits of the build loop pass through here, so edits are rolled back before the check
  // joins the verdict. The check must be complete by then, as undo_repairs rewrites its message
  // and evidence.
  const auto give_up = [&](schema::GateCheck check, const std::optional<std::string>& cls) {
    if (before_repairs) undo_repairs(*before_repairs, repairs_log, check);
    if (const auto fix = known_fix(cls)) check.message += "; fix: " + *fix;
    verdict.checks.push_back(std::move(check));
    return verdict;
  };
  while (true) {
    // No time-out is passed, so the default in Executor's declaration applies. Time-outs (124) and
    // failed starts (127) are non-zero too and take the same path as a compile error, with the
    // backend's message as part of the output.
    const ExecResult build = executor.run({"colcon", "build", "--symlink-install"}, ws_dir);
    if (build.ok()) {
      verdict.checks.push_back(clean_build_check(ws_dir, repairs_log));
      break;
    }
    const std::string output = build.combined_output();
    const std::optional<std::string> cls = classify(output);
    if (budget <= 0) {
      return give_up(build_failure_check(cls, "build failed (" + class_or_unclassified(cls) + "); repair budget exhausted",
                                         repairs_log, output),
                     cls);
    }
    --budget;
    // Taken once, ahead of the first edit; a later snapshot would record the first repair's
    // changes, and restoring it would keep them.
    if (!before_repairs) before_repairs.emplace(ws_dir, plan.robot_name);
    auto gave_up = attempt_build_repair(ws_dir, plan, cls, output, repairs_log, options.use_llm_fallback,
                                        options.propose_fix);
    if (gave_up) return give_up(std::move(*gave_up), cls);
  }

  run_live_stages(ws_dir, plan, options, executor, verdict);
  return verdict;
}

}  // namespace vantorel::ros2::verify
