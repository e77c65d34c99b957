#include "vantorel/pipeline/multipose_door.h"

#include <algorithm>

#include "vantorel/errors.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/ingest/multipose.h"
#include "vantorel/ingest/normalize.h"
#include "vantorel/joints/actuation.h"
#include "vantorel/joints/collapse.h"
#include "vantorel/joints/consolidate.h"
#include "vantorel/joints/gears.h"
#include "vantorel/joints/hardware_demotion.h"
#include "vantorel/mesh/declared_unit.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/derive.h"
#include "vantorel/pipeline/door_skeleton.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/pipeline/preflight.h"
#include "vantorel/util/parallel.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;

void scale_vertices(Parts& parts, double factor) {
  util::parallel_for(parts.size(), [&](std::size_t i) { parts[i].mesh.vertices *= factor; });
}

// The fixed clean-ups after the solve, in this order, each gated by its own
// option: fastener demotion (by name, the robot's own words no hardware),
// rigid consolidation (no protected children), coaxial collapse, gear
// couplings.
void clean_up(Parts& parts, Joints& joints, const PipelineOptions& options, const parts::OwnWords& own_words) {
  if (options.ignore_fasteners) joints = joints::demote_fasteners(parts, std::move(joints), true, 0.0, own_words).first;
  if (options.consolidate_rigid) {
    std::tie(parts, joints) = joints::consolidate_rigid_groups(std::move(parts), std::move(joints));
  }
  if (options.collapse_coaxial) joints = joints::collapse_redundant_coaxial(std::move(joints), &parts).first;
  if (options.detect_gears) joints = joints::detect_gear_mimics(parts, std::move(joints)).first;
}

// Whether the two poses hold the same parts with the same vertices, to a
// billionth of the assembly's size: nothing was moved between them.
bool same_pose(const Parts& a, const Parts& b) {
  if (a.size() != b.size()) return false;
  double scale = 0.0;
  for (const auto& part : a) {
    if (part.mesh.vertices.rows() > 0) scale = std::max(scale, part.mesh.vertices.cwiseAbs().maxCoeff());
  }
  const double tolerance = 1e-9 * (1.0 + scale);
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto& va = a[i].mesh.vertices;
    const auto& vb = b[i].mesh.vertices;
    if (va.rows() != vb.rows() || (va.rows() > 0 && !((va - vb).cwiseAbs().maxCoeff() <= tolerance))) return false;
  }
  return true;
}

}  // namespace

double scale_poses_as_first(Parts& first, Parts& second, std::optional<double> declared) {
  if (first.empty()) return 1.0;
  const double factor = declared ? *declared : ingest::infer_scale_factor(ingest::combined_diagonal(first)).first;
  if (factor != 1.0) {
    scale_vertices(first, factor);
    scale_vertices(second, factor);
  }
  return factor;
}

models::ConversionResult convert_multipose(const fs::path& input_a, const fs::path& input_b, const fs::path& out_dir,
                                           const PipelineOptions& caller_options, const Stages& stages,
                                           const OutputPolicy& policy) {
  // Everything that can be checked is checked before anything is read or
  // written: what the options ask for, the names, the output folder.
  enter_step(stages, "preflight");
  check_requests(caller_options, stages);
  const DoorNames names = door_names(caller_options, ingest::file_stem(input_a));
  OutputStaging staging(out_dir);
  staging.check_targets(names.robot_name);
  const HeldDoorOutput held(staging, out_dir, names.robot_name, caller_options.write_review, policy);

  enter_step(stages, "loading");
  const auto& load = require_stage(stages.load_assembly, "loading");
  Parts parts = load(input_a, true, nullptr, nullptr);
  Parts parts_b = load(input_b, true, nullptr, nullptr);
  // The same pose twice would solve to a rigid robot and report it clean.
  if (same_pose(parts, parts_b)) throw errors::IngestFailedError("the poses are the same: nothing moved");

  PipelineOptions options = caller_options;
  const bool cad_input = is_cad_suffix(input_a);
  if (!options.visual_simplify) options.visual_simplify = !cad_input;
  const bool normalize = options.normalize && !cad_input;
  if (normalize) {
    enter_step(stages, "normalisation");
    const std::optional<mesh::DeclaredUnit> declared = mesh::declared_unit(input_a);
    scale_poses_as_first(parts, parts_b, declared ? std::optional<double>(declared->metres) : std::nullopt);
  }
  // The parts are registered on the arrays as loaded, which correspond row
  // by row: repair re-welds each pose in its own world coordinates and can
  // merge a vertex in one pose and not in the other.
  enter_step(stages, "registration");
  const std::vector<std::optional<ingest::RigidMotion>> motions =
      parts.size() < 2 ? std::vector<std::optional<ingest::RigidMotion>>{} : ingest::register_parts(parts, parts_b);
  // A pose B that holds none of pose A's parts (another assembly, another
  // unit, re-meshed) measures nothing, and would solve to placeholders
  // reported as kinematics solved from two poses.
  if (!motions.empty() && std::none_of(motions.begin(), motions.end(), [](const auto& m) { return m.has_value(); })) {
    throw errors::IngestFailedError("no part of pose A was found in pose B (" + input_b.filename().string() +
                                    "): give the same assembly exported the same way (the same parts, unit and "
                                    "meshes), with some parts moved");
  }
  parts_b = {};  // pose B only measures
  if (normalize) {
    enter_step(stages, "mesh repair");
    require_stage(stages.repair_assembly, "mesh repair")(parts);
  }

  enter_step(stages, "joint solving");
  Joints joints = parts.size() < 2 ? Joints{} : ingest::solve_registered(parts, motions);

  enter_step(stages, "clean-up");
  clean_up(parts, joints, options, own_words_of(input_a, options));
  if (options.default_actuated) joints::default_actuated(joints);
  Joints no_loops;
  InputRecord record;
  record.orientation = orient_and_ground(input_a, parts, joints, no_loops, options, stages);
  return finish_door(names, {.source_input = input_a.string(), .upload_source = input_a.filename()}, parts, joints,
                     {}, {}, staging, options, stages, held, policy, record);
}

}  // namespace vantorel::pipeline
