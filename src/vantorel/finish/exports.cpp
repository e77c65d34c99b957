// The optional exports of the finish: the MoveIt decision, the ROS 2
// description and MoveIt packages, SDF and its world, USD, MJCF and Drake.

#include <algorithm>
#include <exception>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <system_error>

#include "vantorel/assemble/frames.h"
#include "vantorel/export/sim/drake.h"
#include "vantorel/export/sim/mjcf.h"
#include "vantorel/finish/run.h"
#include "vantorel/finish/written_urdf.h"
#include "vantorel/joints/actuation.h"
#include "vantorel/joints/rotors.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::finish {

bool is_static_base(const std::vector<models::AssemblyPart>& parts, const std::vector<models::JointPrediction>& joints,
                    const PipelineOptions& options, const FinishServices& services) {
  if (options.static_base) return *options.static_base;
  try {
    return require(services.assembly.robot_class, "the robot classification")(parts, joints, options.robot_class)
               .first == "arm";
  } catch (const std::exception&) {
    return false;
  }
}

namespace detail {

namespace {

// The longest URDF whose readers in the packages run side by side: each
// reads the whole text into a tree of its own (some 40 MB for 8,000 links),
// so past this a robot of thousands of links is read by one at a time, its
// peak memory that of the largest rather than of their sum; a real robot's
// description is far shorter (the shared robots' longest some 200 KB) and
// keeps its speed.
constexpr std::uintmax_t kLongestUrdfReadBeside = 4u << 20;

// Whether the URDF at `path` is short enough for its readers to run beside
// each other.
bool read_beside(const Path& path) {
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(path, error);
  return !error && bytes <= kLongestUrdfReadBeside;
}

// Whether the URDF has a link named "world": Drake reads it as its world
// body, so the URDF's own fixed joint from it already welds the base.
bool welds_itself(const corpus::ParsedRobot& robot) {
  return std::any_of(robot.links.begin(), robot.links.end(), [](const corpus::Link& l) { return l.name == "world"; });
}

// The effort and velocity bounds and the damping and friction the written
// URDF gives its joints.
exporters::JointRates urdf_joint_rates(const corpus::ParsedRobot& robot) {
  exporters::JointRates rates;
  for (const corpus::Joint& joint : robot.joints) {
    exporters::JointRate rate;
    if (joint.limit && joint.limit->effort && joint.limit->velocity) {
      rate.effort = joint.limit->effort;
      rate.velocity = joint.limit->velocity;
    }
    if (joint.dynamics) {
      rate.damping = joint.dynamics->damping;
      rate.friction = joint.dynamics->friction;
    }
    if (rate != exporters::JointRate{}) rates[joint.name] = rate;
  }
  return rates;
}

bool want_moveit(const FinishRun& run) {
  if (run.options.export_moveit) return *run.options.export_moveit;
  const auto& s = run.services;
  // The automatic export (an arm, a gripper, a humanoid) is offered, not
  // asked for: a build without the exporters skips it instead of failing.
  if (!s.export_ros2_package || !s.export_moveit_config) return false;
  const auto& joints = run.result->joints;
  const std::string cls =
      require(s.assembly.robot_class, "the robot classification")(run.parts, joints, run.options.robot_class).first;
  const auto groups = s.build_planning_groups(joints);
  const bool chain = std::any_of(groups.begin(), groups.end(), [](const Json& g) {
    const auto it = g.find("name");
    return it == g.end() || !it->is_string() || it->get<std::string>() != "all_joints";
  });
  return (chain || cls == "arm" || cls == "gripper" || cls == "humanoid") && cls != "drone";
}

// Whether the class the user named, read alone, is a multirotor's.
bool named_multirotor(const FinishRun& run) {
  const auto& named = run.options.robot_class;
  if (!named || util::py_strip(*named).empty() || !run.services.assembly.robot_class) return false;
  try {
    return run.services.assembly.robot_class({}, {}, named).first == "drone";
  } catch (const std::exception&) {
    return false;
  }
}

// The written URDF, read when an export first looks at it.
class WrittenUrdf {
 public:
  explicit WrittenUrdf(const Path& path, UrdfParseAhead* ahead = nullptr) : path_(path), ahead_(ahead) {}
  const corpus::ParsedRobot& operator()() {
    if (!robot_) robot_ = read_written_urdf(path_, ahead_);
    return *robot_;
  }

 private:
  const Path& path_;
  UrdfParseAhead* ahead_;
  std::shared_ptr<const corpus::ParsedRobot> robot_;
};

// How the robot stands and what it spares, as every format writes it; the
// SDF states the joint bounds the URDF states.
RobotSetup robot_setup(const FinishRun& run, WrittenUrdf& written_urdf) {
  const bool sdf = run.options.export_sdf || run.options.export_world;
  std::set<std::string> passive;
  for (const models::JointPrediction& joint : run.joints) {
    if (joints::held_passive(joint)) passive.insert(assemble::joint_name(joint.child));
  }
  return RobotSetup{.fixed_base = run.base.anchored,
                    .root_origin = run.base.root_origin,
                    .excluded_contacts = run.excluded_contacts,
                    .joint_rates = sdf ? urdf_joint_rates(written_urdf()) : exporters::JointRates{},
                    .passive_joints = std::move(passive)};
}

// The MJCF and its scene, or the warning that they failed, into `warnings`.
FinishRun::CheckedModel mjcf_export(const FinishRun& run, const std::vector<models::JointPrediction>& loops,
                                    const RobotSetup& setup, std::vector<std::string>& warnings) {
  FinishRun::CheckedModel out;
  const auto& export_mjcf = require(run.services.export_mjcf, "the MJCF exporter");
  try {
    out.mjcf_path = export_mjcf(run.urdf_path, output_file(run.out_dir, run.robot_name, ".mjcf.xml"), loops,
                                warnings, setup);
  } catch (const std::exception& e) {
    warnings.push_back("[WARNING] " + std::string(exporters::MJCF_EXPORT_FAILED) + ": " + e.what());
  }
  return out;
}

bool mjcf_wanted(const FinishRun& run) { return run.options.export_mjcf && run.services.mjcf_available(); }

}  // namespace

void export_checked_model(FinishRun& run) {
  run.checked_model.reset();
  if (!mjcf_wanted(run)) return;
  WrittenUrdf written_urdf(run.urdf_path);
  std::vector<std::string> warnings;
  FinishRun::CheckedModel model =
      mjcf_export(run, run.loop_joints.value_or(std::vector<models::JointPrediction>{}), robot_setup(run, written_urdf),
                  warnings);
  model.warnings = std::move(warnings);
  run.result->mjcf_path = model.mjcf_path;
  run.checked_model = std::move(model);
}

namespace {

// The ROS 2 description package and the MoveIt configuration, the second
// begun beside the first once the URDF copy it reads is written (`beside`:
// the URDF is short enough to be read beside the rest).
void export_packages(FinishRun& run, bool moveit, bool beside) {
  const auto& o = run.options;
  const auto& s = run.services;
  auto& result = *run.result;
  // Both packages frame their cameras on the URDF as written, which nothing
  // here rewrites: the robot is measured once.
  exporters::RobotBoxMemo boxes(s.robot_box);
  const exporters::RobotBoxFn robot_box = boxes.fn();
  // The measurement reads the whole URDF, and the description package
  // spends as long copying its meshes first: it runs on the side (a URDF
  // short enough to be read beside the others), and the packages' own asks
  // find it in the memo (or wait on it there).
  std::future<void> measured_ahead;
  if ((o.export_ros2 || moveit) && s.robot_box && beside) {
    measured_ahead = std::async(std::launch::async, [&boxes, &run] {
      try {
        boxes(run.urdf_path);
      } catch (const std::exception&) {
        // The package's own ask meets the failure again and handles it.
      }
    });
  }
  // The MoveIt configuration reads the description package's URDF copy
  // alone and writes a package of its own: it starts as soon as the copy is
  // written, beside the rest of the description package (its drive layout
  // and files), and otherwise (a long URDF) once that package is done.
  const auto export_moveit = [&](const std::optional<std::string>& urdf_text) {
    return require(s.export_moveit_config, "the MoveIt configuration exporter")(
        run.robot_name, result.joints, run.out_dir, urdf_text, run.urdf_path, o.license, robot_box);
  };
  std::future<std::optional<Path>> moveit_ahead;
  const UrdfWrittenFn start_moveit = [&](const Path&, const std::string& text) {
    if (!moveit || !beside || moveit_ahead.valid()) return;
    try {
      moveit_ahead = std::async(std::launch::async, [&export_moveit, text] { return export_moveit(text); });
    } catch (const std::system_error&) {
      // No thread to spare: it runs after the description package.
    }
  };
  std::optional<Path> description_root;
  if (o.export_ros2 || moveit) {
    description_root = require(s.export_ros2_package, "the ROS 2 package exporter")(
        run.out_dir, run.robot_name, run.urdf_path, run.mesh_dir, result.joints, run.parts, o.export_gazebo_control,
        o.license, result.validation_warnings, robot_box, start_moveit);
    result.ros2_package_path = description_root;
  }
  if (moveit_ahead.valid()) {
    result.moveit_config_path = moveit_ahead.get();
  } else if (moveit) {
    std::optional<std::string> urdf_text;
    if (description_root) {
      const Path copy = *description_root / "urdf" / run.urdf_path.filename();
      if (std::filesystem::is_regular_file(copy)) urdf_text = util::read_text_file(copy);
    }
    result.moveit_config_path = export_moveit(urdf_text);
  }
  // The exporter writes nothing for a robot that cannot move: a user who
  // asked for the package, or whose description package was written for
  // it, learns why none stands beside it.
  if (moveit && !result.moveit_config_path) {
    result.validation_warnings.push_back(
        "[WARNING] no MoveIt configuration was written: the robot has no movable joint to plan for");
  }
  // The flight files come with rotors found in the parts, never with the
  // class alone: a user who named a multirotor and got a description package
  // without them learns why. Without a package none were to come, rotors or
  // not, and the line would blame the parts for it.
  if (description_root && named_multirotor(run) && std::none_of(result.joints.begin(), result.joints.end(), [](const auto& joint) {
        return joint.source.starts_with(joints::ROTOR_SOURCE);
      })) {
    result.validation_warnings.push_back(
        "[WARNING] no flight files were written: the class given is a multirotor, but no rotors were found (3 to 8 "
        "alike flat parts in one plane around a body)");
  }
  if (measured_ahead.valid()) measured_ahead.wait();
}

// The simulators' formats: SDF and its world, USD, the MJCF (the one the
// check loaded, when it ran) and the Drake directives.
void export_simulators(FinishRun& run, const std::vector<models::JointPrediction>& loops, const RobotSetup& setup,
                       WrittenUrdf& written_urdf, bool sdf) {
  const auto& o = run.options;
  const auto& s = run.services;
  auto& result = *run.result;
  if (sdf) {
    result.sdf_path = require(s.export_sdf, "the SDF exporter")(
        run.robot_name, run.parts, run.joints, run.mesh_dir, output_file(run.out_dir, run.robot_name, ".sdf"), loops,
        setup);
    // The mounted sensors go into every format, not the URDF alone.
    if (result.sdf_path) inject_user_sensors_into_sdf(*result.sdf_path, o.user_sensors, s);
  }
  if (o.export_world && result.sdf_path) {
    result.world_path = require(s.export_world, "the SDF world exporter")(
        *result.sdf_path, output_file(run.out_dir, run.robot_name, ".world.sdf"));
  }
  if (o.export_usd && s.usd_available()) {
    result.usd_path = require(s.export_usd, "the USD exporter")(
        run.robot_name, run.parts, run.joints, output_file(run.out_dir, run.robot_name, ".usd"), loops, setup);
  }
  if (run.checked_model) {
    result.mjcf_path = run.checked_model->mjcf_path;
    result.validation_warnings.insert(result.validation_warnings.end(), run.checked_model->warnings.begin(),
                                      run.checked_model->warnings.end());
  } else if (mjcf_wanted(run)) {
    result.mjcf_path = mjcf_export(run, loops, setup, result.validation_warnings).mjcf_path;
  }
  if (o.export_drake) {
    const std::optional<std::string> root = require(s.root_link_name, "the root-link finder")(result.joints);
    // The base decision of the whole conversion; a base the URDF has welded
    // to its world link is not welded again: Drake refuses a second joint
    // between the same two bodies.
    const bool weld = run.base.anchored && !welds_itself(written_urdf());
    const auto& export_drake = require(s.export_drake, "the Drake exporter");
    try {
      result.drake_path = export_drake(run.urdf_path, output_file(run.out_dir, run.robot_name, ".dmd.yaml"),
                                       run.robot_name, root, weld);
    } catch (const std::exception& e) {
      result.validation_warnings.push_back("[WARNING] " + std::string(exporters::DRAKE_EXPORT_FAILED) + ": " + e.what());
    }
  }
}

}  // namespace

void export_stage(FinishRun& run) {
  const auto& o = run.options;
  const std::vector<models::JointPrediction> loops = run.loop_joints.value_or(std::vector<models::JointPrediction>{});
  const bool moveit = want_moveit(run);
  const bool sdf = o.export_sdf || o.export_world;
  // The Drake weld and the preview's masses read the URDF after the
  // packages' exports, which take long enough to parse it on the side. The
  // SDF's joint bounds read it at once below, so then nothing is gained; nor
  // is it read beside the packages' readers when it is long.
  const bool beside = read_beside(run.urdf_path);
  if (!sdf && beside && (o.export_drake || o.write_simspec)) {
    run.urdf_ahead = std::make_unique<UrdfParseAhead>(run.urdf_path);
  }
  WrittenUrdf written_urdf(run.urdf_path, run.urdf_ahead.get());
  const RobotSetup setup = robot_setup(run, written_urdf);
  export_packages(run, moveit, beside);
  export_simulators(run, loops, setup, written_urdf, sdf);
}

}  // namespace detail
}  // namespace vantorel::finish
