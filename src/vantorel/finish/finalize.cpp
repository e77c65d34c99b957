// The finish's driver: the fixed order of its steps and the small steps
// between collision and simulation (first assembly, sensors, mobility).

#include "vantorel/finish/finalize.h"

#include <algorithm>
#include <exception>
#include <future>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>


#include "vantorel/collision/collision.h"
#include "vantorel/collision/simplify.h"
#include "vantorel/errors.h"
#include "vantorel/export/export.h"
#include "vantorel/joints/demote.h"
#include "vantorel/joints/mobility.h"
#include "vantorel/finish/run.h"
#include "vantorel/orient/orient.h"
#include "vantorel/finish/simspec.h"
#include "vantorel/inertia/mass_properties.h"
#include "vantorel/retrieval/nearest.h"
#include "vantorel/review/tools/sensors.h"
#include "vantorel/review/tools/templates.h"
#include "vantorel/joints/semantic_prior_table.h"
#include "vantorel/schema/classify.h"
#include "vantorel/schema/roles.h"
#include "vantorel/util/freed_memory.h"
#include "vantorel/util/parallel.h"
#include "vantorel/validate/validate.h"

namespace vantorel::finish {

namespace {

// The exporters of the export package: SDF model and world, USD text stage,
// MJCF (when the physics worker is there), Drake directives, the ROS 2
// description package and the MoveIt configuration package with its
// planning groups.
void wire_exporters(FinishServices& s) {
  namespace api = exporters::api;
  s.export_ros2_package = [](const Path& out, const std::string& robot, const Path& urdf, const Path& mesh_dir,
                             const Joints& joints, const Parts& parts, bool gazebo_control,
                             const std::optional<std::string>& license, std::vector<std::string>& warnings,
                             const exporters::RobotBoxFn& robot_box, const UrdfWrittenFn& urdf_written) {
    auto package = api::export_ros2_package(out, robot, urdf, mesh_dir, joints, parts,
                                            {.gazebo_control = gazebo_control,
                                             .license = license,
                                             .services = {.robot_box = robot_box},
                                             .urdf_written = urdf_written});
    for (std::string& line : package.warnings) warnings.push_back(std::move(line));
    return package.package_dir;
  };
  s.build_planning_groups = [](const Joints& joints) {
    std::vector<Json> groups;
    for (const auto& group : api::build_planning_groups(joints)) groups.emplace_back(group);
    return groups;
  };
  s.export_moveit_config = [](const std::string& robot, const Joints& joints, const Path& out_dir,
                              const std::optional<std::string>& urdf_text, const Path& urdf,
                              const std::optional<std::string>& license, const exporters::RobotBoxFn& robot_box) {
    return api::export_moveit_config(robot, joints, out_dir, urdf_text, urdf, {.robot_box = robot_box}, license);
  };
  s.robot_box = exporters::physics_robot_box;
  s.export_sdf = [](const std::string& robot, Parts& parts, const Joints& joints, const Path& mesh_dir,
                    const Path& out, const Joints& loops, const RobotSetup& setup) {
    return api::export_sdf(robot, parts, joints, mesh_dir, out, loops, exporters::default_mass_properties(), setup);
  };
  s.export_world = [](const Path& model_sdf, const Path& out) { return api::export_world(model_sdf, out); };
  s.usd_available = [] { return api::usd_available(); };
  s.export_usd = [](const std::string& robot, const Parts& parts, const Joints& joints, const Path& out,
                    const Joints& loops, const RobotSetup& setup) {
    return api::export_usd(robot, parts, joints, out, loops, exporters::default_mass_properties(), setup);
  };
  s.mjcf_available = [] { return api::mjcf_available(); };
  s.export_mjcf = [](const Path& urdf, const Path& out, const Joints& loops, std::vector<std::string>& warnings,
                     const RobotSetup& setup) {
    const Path mjcf = api::export_mjcf(urdf, out, loops, &warnings, setup);
    exporters::write_mjcf_scene(mjcf);
    return mjcf;
  };
  s.export_drake = [](const Path& urdf, const Path& out, const std::string& robot,
                      const std::optional<std::string>& base_link, bool weld_base) {
    return api::export_drake(urdf, out, {.robot_name = robot, .base_link = base_link, .weld_base = weld_base});
  };
}

// Each part's mass properties, measured into the conversion's measure
// cache on a thread of its own (the parts on the shared pool), as
// inertia::compute_mass_properties measures them for the assembly.
std::shared_future<void> measure_parts_ahead(const Parts& parts) {
  if (util::concurrency() <= 1 || parts.empty()) return util::ready_future();
  try {
    return std::async(std::launch::async, [&parts] {
             util::parallel_for(parts.size(), [&](std::size_t i) {
               try {
                 inertia::compute_mass_properties(parts[i].mesh);
               } catch (const std::exception&) {
                 // The assembly's own ask meets the failure and says why.
               }
             });
           }).share();
  } catch (const std::system_error&) {
    return util::ready_future();  // no thread to spare: the assembly measures them
  }
}

collision::CollisionOptions collision_options(const CollisionMeshSettings& c) {
  collision::CollisionOptions options;
  options.max_pieces = c.max_pieces;
  options.threshold = c.threshold;
  options.size_gated = c.size_gated;
  options.assembly_diag = c.assembly_diag;
  options.detailed = c.detailed;
  options.file_stem = c.file_stem;
  return options;
}

}  // namespace

const FinishServices& default_finish_services() {
  static const FinishServices services = [] {
    FinishServices s;
    s.simplify_part_meshes = [](Parts& parts, int max_faces) { collision::simplify_part_meshes(parts, max_faces); };
    s.build_display_meshes = [](Parts& parts, int max_faces) { collision::build_display_meshes(parts, max_faces); };
    s.generate_collision_primitives = [](const models::PartMesh& part, std::optional<double> assembly_diag,
                                         bool fast) {
      return collision::generate_collision_primitives(part, assembly_diag, fast);
    };
    s.generate_collision_meshes = [](const models::PartMesh& part, const Path& mesh_dir,
                                     const CollisionMeshSettings& c) {
      return collision::generate_collision_meshes(part, mesh_dir, collision_options(c)).paths;
    };
    s.prepare_collision_meshes = [](const models::PartMesh& part, const CollisionMeshSettings& c,
                                    std::shared_ptr<const std::atomic<bool>> stop) {
      return collision::prepare_collision_meshes(part, collision_options(c), {}, std::move(stop));
    };
    s.measure_parts_ahead = [](const Parts& parts) { return measure_parts_ahead(parts); };
    s.compute_mobility = [](const Parts& parts, const Joints& joints, const std::optional<Joints>& loops) {
      return joints::compute_mobility(parts, joints, loops ? &*loops : nullptr).to_dict();
    };
    s.build_simspec = [](const Parts& parts, const Joints& joints) { return build_simspec(parts, joints); };
    s.tag_roles = [](const Joints& joints) { return schema::tag_roles(joints); };
    // The review tools: user-mounted sensors and the robot template check.
    s.make_sensor = [](const std::string& link, const std::string& type, const std::optional<std::string>& name,
                       const std::optional<Json>& spec) { return review::tools::make_sensor(link, type, name, spec); };
    s.inject_sensor_blocks = [](const std::string& urdf_text, const std::vector<SensorHit>& sensors) {
      return review::tools::inject_sensor_blocks_into_urdf(urdf_text, sensors);
    };
    s.check_template = [](const std::string& template_id, const Joints& joints) -> std::optional<Json> {
      const auto report = review::tools::check_template(template_id, joints);
      return report ? std::optional<Json>(report->to_dict()) : std::nullopt;
    };
    s.tokenize = [](const std::string& name) { return joints::tokenize(name); };
    s.classify_robot = [](const std::vector<std::string>& tokens, const Json& dof) {
      return schema::classify_tokens(tokens, dof);
    };
    // "Robots like yours" from the shipped robot index.
    s.warm_start = [](const Parts& parts, const Joints& joints) { return retrieval::warm_start(parts, joints); };
    // The physics screen, on MuJoCo in the physics worker.
    s.simulate_urdf = [](const Path& urdf, const std::set<std::string>& estimate_limits_for) {
      return validate::simulate_urdf(urdf, {.estimate_limits_for = estimate_limits_for});
    };
    s.repair_with_sim = [](Joints& joints, const Path& urdf, const SimReport& report, const ReexportFn& reexport,
                           bool aggressive, const Parts& parts) {
      return validate::repair_with_sim(joints, urdf, report, reexport, {.aggressive = aggressive, .parts = &parts});
    };
    wire_exporters(s);
    s.decide_base = [](const Parts& parts, const Joints& joints, const PipelineOptions& options,
                       const models::Vec3& up, const std::optional<orient::Support>& support,
                       const FinishServices& with) { return decide_base(parts, joints, options, with, up, support); };
    s.verify_result = [](const models::ConversionResult& result, const Path& out_dir) {
      return validate::verify_result(result, out_dir);
    };
    s.start_verify = [](const models::ConversionResult& result, const Path& out_dir) {
      const auto under_way = std::make_shared<const validate::VerifyUnderWay>(result, out_dir);
      return FinishServices::VerifyAhead{.early = [under_way] { return under_way->early(); },
                                         .whole = [under_way] { return under_way->whole(); }};
    };
    s.verify_formats = [](const models::ConversionResult& result, const Path& out_dir) {
      return validate::verify_result(result, out_dir, false);
    };
    s.prepare_motion_check = [](const Path& urdf, PreparedWork work) { return validate::prepare_motion_check(urdf, work); };
    return s;
  }();
  return services;
}

namespace detail {

Path FinishRun::reexport(const std::vector<models::JointPrediction>& js) {
  auto [fresh, path] = assemble_and_export(robot_name, parts, js, out_dir, mesh_dir, assembly, services);
  fresh.validation_warnings.insert(fresh.validation_warnings.begin(), collision_warnings.begin(),
                                   collision_warnings.end());
  fresh.sensors = sensors;
  fresh.mobility_report = mobility_report;
  result = std::move(fresh);
  urdf_path = path;
  checked_model.reset();  // made from the URDF before this one
  return urdf_path;
}

// A guess welded by this pass may lead twins that mimic it: they move on
// their own, for a follower of a fixed joint is refused by the readers.
void FinishRun::first_assembly() {
  const std::string dropped = joints::dropped_mimics_note(joints::drop_stale_mimics(joints));
  if (!dropped.empty()) collision_warnings.push_back("[WARNING] " + dropped);
  reexport(joints);
}

namespace {

void identify_sensors(FinishRun& run) {
  run.sensors.clear();
  try {
    for (const auto& hit : run.services.identify_sensors(run.parts)) {
      Json s = Json::object();
      s["link"] = hit.link;
      s["type"] = hit.sensor_type;
      s["name"] = hit.name;
      run.sensors.push_back(std::move(s));
    }
  } catch (const std::exception&) {
    run.sensors.clear();
  }
  run.result->sensors = run.sensors;
}

// An assembly the conversion turned Z-up has +Z up; one kept in its own
// frame stands on the up axis the orientation finds there (+Z when it finds
// none), so the joints are held against the gravity of that stance.
models::Vec3 gravity_up(const PipelineOptions& options, const std::vector<models::AssemblyPart>& parts,
                        const std::vector<models::JointPrediction>& joints) {
  if (options.orient_up) return models::Vec3::UnitZ();
  const std::optional<models::Vec3> up = choose_up_axis(parts, joints);
  return up ? models::Vec3(up->normalized()) : models::Vec3::UnitZ();
}

void mobility_report(FinishRun& run) {
  if (!run.options.compute_mobility) return;
  try {
    run.mobility_report =
        require(run.services.compute_mobility, "the mobility report")(run.parts, run.joints, run.loop_joints);
  } catch (const std::exception&) {
    run.mobility_report = std::nullopt;
  }
  run.result->mobility_report = run.mobility_report;
}

}  // namespace
}  // namespace detail

namespace {

// What the orientation recorded the robot resting on, where its stance
// decided up.
std::optional<orient::Support> recorded_support(const InputRecord& record) {
  if (!record.orientation || !record.orientation->is_object()) return std::nullopt;
  const auto found = record.orientation->find("support");
  if (found == record.orientation->end() || !found->is_string()) return std::nullopt;
  return orient::support_from_key(found->get<std::string>());
}

// What MuJoCo found: the guesses retried movable with the contacts a weld
// would spare cut apart (`spared`: those contacts), those written fixed for
// it (`welds`: how many times the check asked for that), and the rest once
// the robot still misbehaved. Each pass begins from the guesses with these.
struct Demoted {
  std::set<std::string> retried;
  std::set<detail::SparedPair> spared;
  std::set<std::string> fixed;
  std::set<std::string> moving;
  int welds = 0;
  // The guesses the last weld wrote fixed only for sitting beside a failing
  // reading, and those readings (by their children); the readings such a
  // weld did not mend, whose neighbours stay movable (`unmended`).
  std::set<std::string> beside_readings;
  std::set<std::string> readings;
  std::set<std::string> uncured;
  std::set<std::string> unmended;
  bool operator==(const Demoted& other) const = default;
};

// After the third weld every guess still moving is fixed: the check that
// would follow has nothing left to demote. A weld takes the failing guesses
// and what sits beside a failing reading, not their neighbours and twins,
// so a robot needs a check more before its guesses are known to behave.
constexpr int kLastWeld = 3;
// Checks that may retry guesses with the pairs their failing neighbours
// moved against each other cut apart, before a weld: the first, and one
// more for the joints the first retry's cuts stopped.
constexpr int kLastRetry = 2;

// How near two parts come at rest for a weld to have spared their contact,
// metres: beyond it no contact of theirs could have locked a joint in the
// check's small motions.
constexpr double kSparedNear = 0.01;

// Whether a check ran the written robot in MuJoCo: a model that loaded and
// ran, in the worker.
bool judged(const RoundTripReport& report) {
  return std::ranges::any_of(report.motion, [](const validate::MotionReport& m) { return m.available && m.error.empty(); });
}

// Why a check judged nothing, in its runs' own words.
std::string unjudged_reason(const RoundTripReport& report) {
  std::string out;
  for (const validate::MotionReport& m : report.motion) {
    const std::string why = !m.available ? "no physics engine ran it" : m.error;
    if (!why.empty()) out += (out.empty() ? "" : "; ") + m.fmt + ": " + why;
  }
  return out.empty() ? "no format was run" : out;
}

// Runs one step of the finish; an ordinary error leaves it as a
// FinishStepError naming the step (the error nested), so the user learns
// where the conversion stopped. The user-facing family passes unchanged.
// Each step hands back what it freed: the next runs on other threads, whose
// heaps would otherwise grow beside the freed pages (util/freed_memory.h).
template <typename Fn>
void step(const char* name, Fn&& body) {
  try {
    body();
    util::return_freed_memory();
  } catch (const errors::VantorelError&) {
    throw;
  } catch (const FinishStepError&) {
    throw;
  } catch (const std::exception& e) {
    std::throw_with_nested(FinishStepError(name, std::nullopt, e.what()));
  }
}

// The mass properties of each part, with the part named when they fail.
FinishServices with_part_names(const FinishServices& services) {
  FinishServices named = services;
  if (const auto inner = services.assembly.mass_properties) {
    named.assembly.mass_properties = [inner](const models::PartMesh& part) {
      try {
        return inner(part);
      } catch (const errors::VantorelError&) {
        throw;
      } catch (const std::exception& e) {
        std::throw_with_nested(FinishStepError("mass properties", part.name, e.what()));
      }
    };
  }
  return named;
}

}  // namespace

models::ConversionResult finalize(const std::string& robot_name, std::vector<models::AssemblyPart>& parts,
                                  std::vector<models::JointPrediction>& joints, const Path& out_dir,
                                  const PipelineOptions& options,
                                  const std::optional<std::vector<models::JointPrediction>>& loop_joints,
                                  const std::optional<std::vector<models::PortFrame>>& ports,
                                  const FinishServices& caller_services, const InputRecord& record) {
  // Everything asked for must be there before anything is written.
  require_requests(options, caller_services);
  const FinishServices services = with_part_names(caller_services);
  const std::optional<std::string> unscreened = detail::too_many_to_simulate(options, joints);
  PipelineOptions screened = options;
  if (unscreened) screened.validate_sim = false;
  detail::FinishRun run{.robot_name = robot_name,
                        .parts = parts,
                        .joints = joints,
                        .out_dir = out_dir,
                        .mesh_dir = robot_mesh_dir(out_dir, robot_name),
                        .options = screened,
                        .loop_joints = loop_joints,
                        .assembly = {.ports = ports,
                                     .user_sensors = options.user_sensors,
                                     .visual_simplify = options.visual_simplify.value_or(true),
                                     .robot_class = options.robot_class,
                                     .static_base = options.static_base,
                                     .up = detail::gravity_up(options, parts, joints)},
                        .services = services,
                        .rest_contacts = record.excluded_contacts,
                        .settled = record.settled};
  // An empty output directory is the working directory, which exists.
  step("the output folder", [&] {
    if (!run.out_dir.empty()) std::filesystem::create_directories(run.out_dir);
  });
  const auto take_base = [&](const BaseDecision& base) {
    run.base = base;
    run.assembly.static_base = run.base.anchored;
    run.assembly.root_origin = run.base.root_origin;
  };
  const std::optional<orient::Support> support = recorded_support(record);
  const auto decide = [&] {
    return services.decide_base(run.parts, run.joints, options, run.assembly.up, support, services);
  };
  if (!services.decide_base) run.base.anchored = options.static_base.value_or(false);
  // The base decision reads the parts' own geometry and names, which the
  // display copies and the collision files leave as they are: it runs beside
  // those two steps, unless the meshes themselves are to be simplified.
  std::future<BaseDecision> deciding;
  if (services.decide_base && !run.options.simplify_meshes && util::concurrency() > 1) {
    try {
      deciding = std::async(std::launch::async, decide);
    } catch (const std::system_error&) {
      // No thread to spare: decided in its turn below.
    }
  }
  if (services.decide_base && !deciding.valid()) {
    step("the base decision", [&] { take_base(decide()); });
  }
  // The parts' meshes no longer change before the first assembly, which
  // waits for them to be measured.
  std::shared_future<void> measured;
  std::exception_ptr preparing_failed;
  try {
    step("mesh preparation", [&] { detail::prepare_meshes(run); });
    if (services.measure_parts_ahead) {
      measured = services.measure_parts_ahead(run.parts);
      run.ahead.work.push_back(measured);
    }
    step("collision geometry", [&] { detail::collision_stage(run); });
  } catch (...) {
    preparing_failed = std::current_exception();
  }
  // A base decision that fails is the finish's first failure, as when it
  // ran first.
  if (deciding.valid()) step("the base decision", [&] { take_base(deciding.get()); });
  if (preparing_failed) std::rethrow_exception(preparing_failed);
  // A joint guessed for want of evidence is written movable only where the
  // robot still behaves in MuJoCo as written: the files are checked, the
  // guesses that lock or shake (or sit beside a joint that does) are written
  // fixed, and the steps that depend on the joints run again from the
  // collision files as they were. After a third check every guess still
  // moving goes fixed when anything still misbehaves.
  // The clearance keeps the collision files as they were (`run.uncut`).
  if (unscreened) {
    run.collision_warnings.push_back(*unscreened);
    run.unscreened = true;
  }
  // A guess that stands as given is no guess to check: the check could
  // only weld it.
  const auto weldable = [&](const models::JointPrediction& j) { return detail::weldable_guess(j, run.settled); };
  Demoted demoted;
  // What the conversion's check cut apart for the joints that stand as it
  // wrote them is cut again: a re-export that no guess sends to a check
  // would otherwise write the contacts that locked them.
  demoted.spared = detail::spared_as_converted(run, record.spared);
  run.spared.assign(demoted.spared.begin(), demoted.spared.end());
  if (!run.spared.empty()) run.collision_warnings.push_back(detail::cut_again_line(run));
  const bool check_guesses = run.options.validate_sim && services.verify_result &&
                             std::ranges::any_of(run.joints, weldable);
  run.guesses_checked = check_guesses;
  std::vector<models::JointPrediction> guessed;
  std::vector<std::string> warnings_before;
  if (check_guesses) {
    guessed = run.joints;
    warnings_before = run.collision_warnings;
  }
  // The check reads the URDF and the MJCF alone: those are written first,
  // the other exports once the joints are settled, so a pass that ends in
  // demotion writes nothing it then discards.
  const auto exports = [&] { step("the exports", [&] { detail::export_stage(run); }); };
  // Whether the URDF as written is run in MuJoCo after the screen: by the
  // check of guessed joints, or by the closing's round trip.
  const PipelineOptions& o = run.options;
  const bool motion_checked = !run.unscreened && services.verify_result && services.prepare_motion_check &&
                              (check_guesses || o.verify_roundtrip || o.export_sdf || o.export_usd ||
                               o.export_mjcf || o.export_world);
  detail::FinishRun::Ahead prepared;
  // Whether a check of the guesses may follow the pass's steps now running:
  // one whose first faults the next pass may begin on drives the robot
  // alone as well.
  bool check_follows = false;
  if (motion_checked) {
    run.check_ahead = [&] {
      const bool drive = check_guesses && services.start_verify && check_follows;
      prepared.work.push_back(
          services.prepare_motion_check(run.urdf_path, drive ? PreparedWork::check_and_drive : PreparedWork::check));
    };
  }
  // The steps that depend on the joints, up to the screen; `checked`: a
  // check of the guesses may follow them.
  const auto pass_steps = [&](bool checked) {
    check_follows = checked;
    step("collision clearance", [&] { detail::clearance_stage(run); });
    if (measured.valid()) measured.wait();
    step("robot assembly", [&] { run.first_assembly(); });
    if (motion_checked) prepared.work.push_back(services.prepare_motion_check(run.urdf_path, PreparedWork::compile));
    detail::identify_sensors(run);
    detail::mobility_report(run);
    step("the simulation screen", [&] { detail::simulation_stage(run); });
  };
  // The joints as guessed, those `d` names written fixed, on the collision
  // files as they were.
  const auto begin_pass = [&](const Demoted& d) {
    run.verified.reset();
    run.uncut->restore(run.parts);
    run.joints = guessed;
    std::vector<std::string> found;
    std::vector<std::string> rest;
    for (auto& j : run.joints) {
      if (!detail::is_movable_guess(j) || run.settled.contains(j.child)) continue;
      if (d.fixed.contains(j.child)) {
        found.push_back(j.child);
      } else if (d.moving.contains(j.child)) {
        rest.push_back(j.child);
      } else {
        continue;
      }
      detail::write_guess_fixed(j);
    }
    const auto welded = [&](const std::string& child) { return d.fixed.contains(child) || d.moving.contains(child); };
    // The guesses written fixed in this pass, whichever line names them.
    std::set<std::string> all_welded(found.begin(), found.end());
    all_welded.insert(rest.begin(), rest.end());
    run.spared.clear();
    for (const detail::SparedPair& pair : d.spared) {
      if (!welded(pair.guess)) run.spared.push_back(pair);
    }
    std::vector<std::string> retried;
    std::vector<std::string> kept;
    for (const std::string& child : d.retried) (welded(child) ? retried : kept).push_back(child);
    // The joints read from the input whose own motion ran into links the
    // simulator does not spare: those are cut apart along it.
    std::set<std::string> read_via;
    const assemble::LinkNames link_name(run.parts);
    for (const detail::SparedPair& pair : run.spared) {
      if (pair.guess.empty()) read_via.insert(assemble::joint_name(link_name(pair.via)));
    }
    std::vector<std::string> unmended;
    for (const std::string& child : d.unmended) {
      if (!welded(child) && !d.retried.contains(child)) unmended.push_back(child);
    }
    run.collision_warnings = warnings_before;
    if (!kept.empty()) {
      run.collision_warnings.push_back(
          "[WARNING] simulation: " + std::to_string(kept.size()) +
          " joint(s) guessed for want of evidence sat beside a joint that locked or was thrown about in MuJoCo as "
          "written and stay movable: the links that joint moved against each other, which welding a guess "
          "would have spared, are cut apart along its motion, their contacts excluded in an MJCF (" +
          detail::comma_list(kept) + "); each stays in review");
    }
    if (!read_via.empty()) {
      run.collision_warnings.push_back(
          "[WARNING] simulation: " + std::to_string(read_via.size()) +
          " joint(s) locked or were thrown about in MuJoCo as written, their motion closing on links a "
          "simulator does not spare (its child's children against its parent, its parent's parent or its "
          "siblings): those links are cut apart along its motion, their contacts excluded in an MJCF (" +
          detail::comma_list({read_via.begin(), read_via.end()}) + ")");
    }
    if (!unmended.empty()) {
      run.collision_warnings.push_back(
          "[WARNING] simulation: " + std::to_string(unmended.size()) +
          " joint(s) guessed for want of evidence sat beside a joint that locked or was thrown about in MuJoCo and "
          "stay movable: that joint misbehaved as much with them written fixed (" +
          detail::comma_list(unmended) + "); each stays in review");
    }
    if (!d.fixed.empty()) {
      run.collision_warnings.push_back(
          "[WARNING] simulation: " + std::to_string(d.fixed.size()) +
          " joint(s) guessed for want of evidence are written fixed: as written, the robot misbehaved in MuJoCo with "
          "them (each locked or thrown about, beside a joint that was, or in a robot that went non-finite or never "
          "came to rest) (" + detail::comma_list(found) + ")" +
          (retried.empty() ? ""
                           : "; " + std::to_string(retried.size()) +
                                 " of them only after a check with the contacts a weld would spare cut apart") +
          detail::real_looking_note(guessed, found, all_welded) + "; each stays in review");
    }
    if (!d.moving.empty()) {
      run.collision_warnings.push_back(
          "[WARNING] simulation: " + std::to_string(d.moving.size()) +
          " more guessed joint(s) are written fixed, the robot still misbehaving in MuJoCo with them moving (" +
          detail::comma_list(rest) + ")" + detail::real_looking_note(guessed, rest, all_welded) +
          "; each stays in review");
    }
  };
  // What a pass's check asks of the next (`now`: what the pass began from):
  // on the first check, the guesses beside a joint that locked or was thrown
  // about retried movable with the contacts their weld would spare cut
  // apart; the other guesses it finds misbehaving written fixed, and at the
  // last weld every guess still moving; none when the robot behaved. A twin
  // of a welded guess is not welded with it: the next check judges it.
  const auto demotion = [&](const RoundTripReport& report, const std::vector<models::JointPrediction>& checked,
                            int pass, const Demoted& now) -> std::optional<Demoted> {
    const std::set<std::string> failing = detail::failing_readings(run.parts, checked, report);
    Demoted next = now;
    // A weld of guesses beside failing readings that mended none of them
    // is undone: the robot misbehaved as much without them moving.
    const bool undone = !now.beside_readings.empty() && std::ranges::includes(failing, now.readings);
    if (undone) {
      for (const std::string& child : now.beside_readings) next.fixed.erase(child);
      next.unmended.insert(now.beside_readings.begin(), now.beside_readings.end());
      next.uncured.insert(now.readings.begin(), now.readings.end());
    }
    next.beside_readings.clear();
    next.readings.clear();
    std::vector<std::string> demote = detail::misbehaving_guesses(run.parts, checked, report, next.uncured);
    std::erase_if(demote, [&](const std::string& child) { return run.settled.contains(child); });
    // Checked once more before any is welded, where a contact a weld would
    // spare could have done it, or one the failing joint's motion closes
    // between links the simulator does not spare (a reading locked so
    // with no guess beside it is checked again too). The pieces cut apart
    // for one joint may stop another: its pairs are cut in a check more.
    if (pass < kLastRetry && (!demote.empty() || !failing.empty())) {
      bool more = false;
      for (detail::SparedPair& pair : detail::spared_pairs(run.parts, checked, report, kSparedNear)) {
        more = next.spared.insert(std::move(pair)).second || more;
      }
      if (more) {
        next.retried.insert(demote.begin(), demote.end());
        return next;
      }
    }
    if (demote.empty()) return undone ? std::optional<Demoted>(next) : std::nullopt;
    std::set<std::string> unblamed = next.uncured;
    unblamed.insert(failing.begin(), failing.end());
    const std::vector<std::string> alone = detail::misbehaving_guesses(run.parts, checked, report, unblamed);
    for (const std::string& child : demote) {
      if (std::ranges::find(alone, child) == alone.end()) next.beside_readings.insert(child);
    }
    if (!next.beside_readings.empty()) {
      std::ranges::set_difference(failing, next.uncured, std::inserter(next.readings, next.readings.end()));
    }
    next.fixed.insert(demote.begin(), demote.end());
    if (++next.welds == kLastWeld) {
      for (const auto& j : checked) {
        if (weldable(j) && !next.fixed.contains(j.child)) next.moving.insert(j.child);
      }
    }
    return next;
  };
  // The next pass, its steps run on the first faults of this pass's check
  // while the rest of the check runs, and how they failed: it stands once
  // the whole check asks for the same, else the files are made again.
  std::optional<Demoted> begun;
  std::exception_ptr begun_failed;
  const auto drop_begun = [&] {
    begun.reset();
    begun_failed = nullptr;
  };
  // Begins the pass after `pass` on the demotion its check's first runs ask
  // for, if any. What the begun pass does wrong is said where that pass
  // stands; a demotion that cannot be read here is read from the verdict.
  const auto begin_ahead = [&](const RoundTripReport& early, const std::vector<models::JointPrediction>& checked,
                               int pass) {
    try {
      begun = demotion(early, checked, pass, demoted);
    } catch (const std::exception&) {
      begun.reset();
    }
    if (!begun) return;
    try {
      begin_pass(*begun);
      pass_steps(begun->welds < kLastWeld);
    } catch (...) {
      begun_failed = std::current_exception();
    }
  };
  // This pass made again where the pass begun ahead does not stand and
  // none follows: the files as it wrote them for its check.
  const auto make_again = [&] {
    drop_begun();
    begin_pass(demoted);
    pass_steps(false);
    step("the exports", [&] { detail::export_checked_model(run); });
  };
  // A check that could not run MuJoCo (no worker, a model that would not
  // load) judged no guess: a pass that left it guesses running into the
  // cut from their parent is made again with those written fixed, as where
  // no check follows. So is a pass begun ahead that does not stand: the
  // clearance that left the guess to the drive was the checked pass's, not
  // the begun one's.
  const auto say_unjudged = [&](const std::string& why) {
    run.result->validation_warnings.push_back(
        "[WARNING] simulation: the written robot could not be run in MuJoCo (" + why +
        "), so its check of guessed joints judged none of them: each stays in review as the geometry left it");
  };
  const auto unjudged = [&](const std::string& why) {
    const bool left = run.guesses_checked && run.left_to_drive;
    run.guesses_checked = false;
    if (left || begun) make_again();
    say_unjudged(why);
    exports();
  };
  for (int pass = 0;; ++pass) {
    if (begun) {
      const std::exception_ptr failed = begun_failed;
      drop_begun();
      if (failed) std::rethrow_exception(failed);
    } else {
      pass_steps(demoted.welds < kLastWeld);
    }
    // With no guess left moving, the check still judges a weld beside
    // failing readings, which stands only where it mended one.
    if (!check_guesses || !run.uncut || demoted.welds == kLastWeld ||
        (!std::ranges::any_of(run.joints, weldable) && demoted.beside_readings.empty())) {
      exports();
      break;
    }
    step("the exports", [&] { detail::export_checked_model(run); });
    const std::vector<models::JointPrediction> checked = run.joints;
    std::optional<RoundTripReport> verdict;
    try {
      if (services.start_verify) {
        const FinishServices::VerifyAhead under_way = services.start_verify(*run.result, run.out_dir);
        if (const std::optional<RoundTripReport> early = under_way.early()) begin_ahead(*early, checked, pass);
        verdict = under_way.whole();
      } else {
        verdict = services.verify_result(*run.result, run.out_dir);
      }
    } catch (const std::exception& e) {
      unjudged(e.what());
      break;  // the closing records check again and say what failed
    }
    if (run.guesses_checked && run.left_to_drive && !judged(*verdict)) {
      unjudged(unjudged_reason(*verdict));
      break;
    }
    const std::optional<Demoted> next = demotion(*verdict, checked, pass, demoted);
    if (begun && next == begun) {
      demoted = *begun;
      continue;
    }
    if (!next) {
      if (begun) make_again();
      // A check none of whose runs loaded blamed nothing: the guesses
      // stand unchecked, not as behaving.
      if (!judged(*verdict)) say_unjudged(unjudged_reason(*verdict));
      run.verified = std::move(verdict);
      exports();
      break;
    }
    drop_begun();
    demoted = *next;
    begin_pass(demoted);
  }
  run.result->orientation = record.orientation;
  // How the conversion set the robot down includes how it stands there.
  if (run.result->orientation && run.result->orientation->is_object()) {
    (*run.result->orientation)["base"] = Json{{"anchored", run.base.anchored},
                                             {"evidence", run.base.evidence},
                                             {"root_origin", util::vec3_to_json(run.base.root_origin)}};
  }
  run.result->renamed = record.renamed;
  for (const detail::SparedPair& pair : run.spared) run.result->cut_apart.emplace_back(pair);
  step("the closing records", [&] { detail::closing_stage(run); });
  return std::move(*run.result);
}

}  // namespace vantorel::finish
