#include "vantorel/pipeline/derive.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <set>

#include "vantorel/ingest/loader.h"
#include "vantorel/joints/calibration_evidence.h"
#include "vantorel/joints/consolidate.h"
#include "vantorel/joints/demote.h"
#include "vantorel/joints/fixed_accessories.h"
#include "vantorel/pipeline/derive_remap.h"
#include "vantorel/schema/classify.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/vlm/assist.h"
#include "vantorel/vlm/reconcile.h"

namespace vantorel::pipeline {
namespace {

bool is_blank(const std::optional<std::string>& text) { return util::py_strip(text.value_or("")).empty(); }

template <typename T>
void append(std::vector<T>* out, std::vector<T>& items) {
  if (!out) return;
  out->insert(out->end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
}

// A contact reading a hinge or slide the joints between its links follow
// only nearly, as read, closes no loop: a linkage there is written open in
// every format, which the user has to hear, as the links are only kept from
// colliding.
std::string unfollowed_note(const std::vector<std::pair<std::string, std::string>>& links) {
  if (links.empty()) return {};
  std::string pairs;
  for (const auto& [a, b] : links) pairs += (pairs.empty() ? "" : ", ") + a + "<->" + b;
  return "chain left open (" + pairs + "): " + std::to_string(links.size()) +
         " contact(s) read a movable joint that the joints between their links, as read, follow only nearly, so no "
         "loop joint closes them, in the SDF and MJCF either; the links are only kept from colliding. If one is "
         "a linkage, check the axes of the joints between them";
}

// A body a person split out of its link stays its link's for every grouping
// after the split. For each body of `merged` (split out, and due to be merged
// into the part it hangs from), the joints that merge nothing and hang from
// it, or from a body it takes along (joined to it by a joint `merges` takes,
// and not split out itself), hang from its link instead, as the merge would
// have hung them; the body is left a leaf of the link. Left hanging from the
// body, a fixed joint stands where the link was and the hinges around it pair
// otherwise: coaxial hinges in series collapse one link further on, and the
// links beyond take other members and other names.
void hang_from_link(Joints& joints, const joints::NameSet& merged, const joints::NameSet& split,
                    const std::function<bool(const models::JointPrediction&)>& merges) {
  std::map<std::string, std::string> parent_of;
  for (const auto& j : joints) parent_of.emplace(j.child, j.parent);
  for (const std::string& body : merged) {
    // The link: the first part up the tree that is no body merged into it.
    std::string link = body;
    for (std::set<std::string> seen; merged.contains(link) && seen.insert(link).second;) {
      const auto up = parent_of.find(link);
      if (up == parent_of.end()) break;
      link = up->second;
    }
    if (merged.contains(link)) continue;
    std::set<std::string> along{body};
    for (std::vector<std::string> next{body}; !next.empty();) {
      const std::string at = std::move(next.back());
      next.pop_back();
      for (const auto& j : joints) {
        if (j.parent == at && merges(j) && !split.contains(j.child) && along.insert(j.child).second) {
          next.push_back(j.child);
        }
      }
    }
    for (auto& j : joints) {
      if (along.contains(j.parent) && !merges(j)) j.parent = link;
    }
  }
}

// The working state of one run, handed from step group to step group.
struct Run {
  const std::filesystem::path& input_path;
  const PipelineOptions& options;
  const DeriveExtras& extras;
  const DeriveOps& ops;
  std::string suffix;
  parts::OwnWords own_words;  // whose parts these are: no hardware in their names
  Parts parts;
  Joints joints;
  Joints raw_loops;  // loop candidates on the raw names of their moment
  joints::NamePairs raw_excluded;  // contacts closing no loop, on the raw names of their moment
  joints::NamePairs raw_unfollowed;  // those of them reading a joint the chain cannot follow
  std::optional<Mates> mates;
  std::optional<joints::RotorLayout> rotor_layout;
  joints::NamePairs bolted_raw;
  joints::NamePairs bolted;
  std::vector<joints::DrivePair> pending_drive_pairs;
  // Children whose joint the second opinion settled (agreed, adopted,
  // refined): its answer, no longer its source's alone.
  std::map<std::string, std::string> settled_by_opinion;
  // The joins between groups of parts that touch nowhere, on the names the
  // parts had at inference, and where among the warnings they are said once
  // the links are known.
  joints::GroupJoins group_joins;
  std::size_t group_notes_at = 0;

  bool is_step() const { return suffix == ".step" || suffix == ".stp"; }
  bool is_cad() const { return ingest::is_cad_suffix(suffix); }
  // No rotor layout, and the class the user named says a wheeled vehicle or,
  // when it names none, the parts look like one: a named arm's discs are
  // never promoted to wheels, a named rover's wheels are looked for.
  bool is_vehicle() const {
    if (rotor_layout) return false;
    if (!is_blank(options.robot_class)) {
      const std::string named = schema::classify_from_parts_and_joints(nullptr, nullptr, options.robot_class).first;
      if (named != "other") return named == "wheeled";
    }
    return ops.looks_like_vehicle(parts);
  }

  // The tree step: cut joints join the loop candidates whether or not the
  // caller asked for loops.
  bool enforce_tree() {
    auto result = ops.enforce_spanning_tree(parts, std::move(joints));
    joints = std::move(result.tree);
    raw_loops.insert(raw_loops.end(), std::make_move_iterator(result.cut.begin()),
                     std::make_move_iterator(result.cut.end()));
    append(extras.warnings, result.warnings);
    return result.rebuilt;
  }

  void clean_up();
  void summarize_names();
  void absorb_fasteners();
  std::optional<std::pair<Parts, Joints>> transplant();
  void infer_and_rotors();
  void library_and_hardware();
  void servos();
  void sensors_and_bolts();
  void consolidate();
  void mechanisms();
  void vehicle_wheels();
  void priors_and_schema();
  std::optional<schema::Archetype> archetype(bool confident_only) const;
  void structural_roles(joints::RoleMap& roles);
  void serial_repair();
  void opinion_actuation_calibration();
  bool vlm_wanted();
  void calibrate();
  void finish_tree();
  void note_group_joins();
};

// A part the clean-up drops is named with why, never lost in silence.
void Run::clean_up() {
  const auto filter = [&](ingest::FilterResult result, const char* why) {
    parts = std::move(result.kept);
    if (result.dropped.empty()) return;
    std::string names;
    for (const auto& name : result.dropped) names += (names.empty() ? "" : ", ") + name;
    if (extras.warnings) {
      extras.warnings->push_back(std::to_string(result.dropped.size()) + " part(s) dropped " + why + ": " + names);
    }
  };
  if (options.drop_duplicates) {
    filter(ops.drop_coincident_duplicates(std::move(parts)), "as a second copy of a part at the same place");
  }
  filter(ops.drop_degenerate_solids(std::move(parts)), "as sheets without thickness or meshes without triangles");
  if (options.summarize_names) summarize_names();
  if (is_step()) {
    mates = ops.scan_step_kinematics(input_path);
    if (mates->empty()) mates = ops.scan_step_mates(input_path);
  }
  if (options.ignore_fasteners) absorb_fasteners();
}

// The fasteners absorbed here are merged bodies like any other: the console
// names them, and the review lists each so a person can split it out. Those
// left out, touching nothing, are named among the warnings.
void Run::absorb_fasteners() {
  static const joints::NameSet kNone;
  std::set<std::string> members;
  for (const auto& part : parts) members.insert(part.mesh.merged_from.begin(), part.mesh.merged_from.end());
  std::vector<std::string> before;
  before.reserve(parts.size());
  for (const auto& part : parts) before.push_back(part.mesh.name);
  parts = ops.absorb_fasteners(std::move(parts), extras.keep_apart ? *extras.keep_apart : kNone, own_words).first;
  std::set<std::string> after;
  for (const auto& part : parts) {
    after.insert(part.mesh.name);
    after.insert(part.mesh.merged_from.begin(), part.mesh.merged_from.end());
  }
  std::string left_out;
  std::size_t n_left_out = 0;
  for (const auto& name : before) {
    if (after.contains(name)) continue;
    left_out += (left_out.empty() ? "" : ", ") + name;
    ++n_left_out;
  }
  if (n_left_out > 0 && extras.warnings) {
    extras.warnings->push_back(std::to_string(n_left_out) +
                               " part(s) dropped as loose fasteners, touching no other part: " + left_out);
  }
  if (!extras.merged) return;
  for (const auto& part : parts) {
    for (const std::string& body : part.mesh.merged_from) {
      if (body == part.mesh.name || members.contains(body)) continue;
      extras.merged->push_back({body, part.mesh.name, part.mesh.name, std::string(joints::FASTENER_ABSORBED_SOURCE), 0.0});
    }
  }
}

// Every rename goes to the caller, so that it can be reported and written
// beside the description.
void Run::summarize_names() {
  std::vector<std::string> before;
  before.reserve(parts.size());
  for (const auto& part : parts) before.push_back(part.mesh.name);
  ops.summarize_part_names(parts);
  if (!extras.renamed || parts.size() != before.size()) return;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].mesh.name != before[i]) extras.renamed->emplace_back(before[i], parts[i].mesh.name);
  }
}

std::optional<std::pair<Parts, Joints>> Run::transplant() {
  if (!options.use_schema || is_blank(options.robot_class) || is_cad()) return std::nullopt;
  return try_skeleton_transplant(parts, options, extras.schema_report, ops);
}

void Run::infer_and_rotors() {
  if (extras.learned_models && ops.learned_model_files) {
    std::vector<std::string> notes;
    *extras.learned_models = ops.learned_model_files(&notes);
    if (extras.warnings) extras.warnings->insert(extras.warnings->end(), notes.begin(), notes.end());
  }
  joints::GroupJoins joins;
  joints = ops.infer_joints(parts, mates ? &*mates : nullptr, extras.loops ? &raw_loops : nullptr,
                            extras.excluded_contacts ? &raw_excluded : nullptr, options.rigid_groups,
                            extras.warnings ? &joins : nullptr, extras.warnings ? &raw_unfollowed : nullptr);
  if (extras.warnings) {
    group_joins = std::move(joins);
    group_notes_at = extras.warnings->size();
  }
  rotor_layout.reset();
  if (options.detect_rotors) {
    rotor_layout = ops.detect_rotor_layout(parts);
    if (rotor_layout) joints = ops.build_rotor_tree(parts, std::move(joints), *rotor_layout);
  }
}

void Run::library_and_hardware() {
  if (options.use_library) {
    joints = ops.apply_library(parts, std::move(joints), options.catalog_path).first;
    joints = ops.apply_axis_priors(parts, std::move(joints), options.catalog_path).first;
    joints = ops.apply_servo_limits(parts, std::move(joints), options.catalog_path).first;
  }
  if (options.propagate_instances) joints = ops.propagate_within_instances(parts, std::move(joints)).first;
  if (options.ignore_fasteners) joints = ops.demote_fasteners(parts, std::move(joints), own_words).first;
  if (options.ignore_fasteners) joints = ops.demote_bearings(parts, std::move(joints)).first;
  if (options.ignore_structural) joints = ops.demote_structural_members(parts, std::move(joints)).first;
  if (options.ignore_servo_cases) {
    servos();
    joints = ops.demote_servo_cases(parts, std::move(joints)).first;
  }
}

// A contracted servo changes the topology, so the tree is rebuilt at once and
// the new revolutes get their datasheet limits while the servo parts exist.
void Run::servos() {
  // A multirotor's motors spin as its rotors; they are no servos to contract.
  joints::NameSet rotor_owned;
  if (rotor_layout) {
    rotor_owned = rotor_layout->rotor_parts();
    rotor_owned.insert(rotor_layout->fixed.begin(), rotor_layout->fixed.end());
    rotor_owned.insert(rotor_layout->body);
  }
  auto [contracted_joints, contracted] = ops.contract_servos(parts, std::move(joints), rotor_owned);
  joints = std::move(contracted_joints);
  if (contracted.empty()) return;
  enforce_tree();
  if (options.use_library) joints = ops.apply_servo_limits(parts, std::move(joints), options.catalog_path).first;
}

void Run::sensors_and_bolts() {
  if (options.ignore_sensors) joints = ops.demote_sensors(parts, std::move(joints)).first;
  if (options.demote_multibolt) {
    const std::vector<models::JointKind> kinds = {models::JointKind::REVOLUTE, models::JointKind::PRISMATIC};
    joints::NameSet no_weld;
    if (is_vehicle()) no_weld = ops.wheel_protect_names(parts);
    joints = ops.demote_multibolt_rigid(parts, std::move(joints), kinds, no_weld).first;
  }
  bolted_raw.clear();
  if (options.demote_multibolt) bolted_raw = ops.bolted_pairs(parts, joints);
  // What the hardware passes left of a small part's turn on a much larger
  // one is a pin or a cap of one link as the pose shows it.
  joints = joints::fix_small_turns(parts, std::move(joints)).first;
}

void Run::consolidate() {
  // A wheel on the ground or a fork in its rails looks rigid at rest; the
  // topmost wheel part and every lift member stay out of every merge.
  joints::NameSet protect;
  if (options.detect_wheels && is_vehicle()) {
    protect = ops.fork_lift_candidate_names(parts);
    const auto wheels = ops.wheel_protect_names(parts);
    for (const auto& j : joints) {
      if (wheels.count(j.child) && !wheels.count(j.parent)) protect.insert(j.child);
    }
  }
  // The merges as the conversion made them, before anything was split out.
  const joints::NameSet protect_as_converted = protect;
  const auto merged_as_converted = [&](const models::JointPrediction& j) {
    return joints::is_rigid_merge_joint(j, protect_as_converted);
  };
  const bool splits = extras.keep_apart && !extras.keep_apart->empty();
  if (extras.keep_apart) protect.insert(extras.keep_apart->begin(), extras.keep_apart->end());
  // A body a person split out of its link leaves its assembly: the rest of
  // the assembly is one link still, as the review showed it, rather than
  // kept apart whole for the one body, its other bodies hung by no row.
  if (extras.keep_apart && options.consolidate_subassemblies) {
    for (auto& part : parts) {
      if (extras.keep_apart->contains(part.mesh.name)) part.mesh.assembly_path.clear();
    }
  }
  std::optional<Joints> pre_gate_joints;
  // The bodies the assembly gate made rigid with their link: merged for
  // their assembly, not for the contact the gate wrote in its place.
  joints::NameSet gated;
  if (options.consolidate_subassemblies) {
    pre_gate_joints = joints;
    joints = ops.gate_subassembly_internal_joints(parts, std::move(joints), options.subassembly_gate_max_confidence)
                 .first;
    if (joints.size() == pre_gate_joints->size()) {
      for (std::size_t i = 0; i < joints.size(); ++i) {
        // A body a person split out of its link hangs by the joint its
        // contact read, not by the rigid contact its assembly would have
        // made of it.
        if (extras.keep_apart && extras.keep_apart->count(joints[i].child)) {
          joints[i] = (*pre_gate_joints)[i];
        } else if (joints[i].source != (*pre_gate_joints)[i].source) {
          gated.insert(joints[i].child);
        }
      }
    }
  }
  // Each pass's merges are noted with the joints it was given, which say
  // why, unless the pass merged for the body's assembly (`for_assembly`).
  const auto pass = [&](auto&& merge, const std::function<bool(const std::string&)>& for_assembly) {
    if (!extras.merged) {
      std::tie(parts, joints) = merge(std::move(parts), std::move(joints));
      return;
    }
    const Joints before = joints;
    const std::size_t noted = extras.merged->size();
    std::tie(parts, joints) = merge(std::move(parts), std::move(joints));
    joints::note_merges(before, parts, *extras.merged);
    for (std::size_t k = noted; k < extras.merged->size(); ++k) {
      joints::MergedBody& note = (*extras.merged)[k];
      if (for_assembly(note.body)) note.source = joints::SUBASSEMBLY_MERGE_SOURCE;
    }
  };
  const auto rigid = [&](Parts p, Joints j) { return ops.consolidate_rigid_groups(std::move(p), std::move(j), protect); };
  const auto was_gated = [&](const std::string& body) { return gated.contains(body); };
  if (options.consolidate_rigid) {
    if (splits) {
      joints::NameSet merged;
      for (const auto& j : joints) {
        if (extras.keep_apart->contains(j.child) && merged_as_converted(j)) merged.insert(j.child);
      }
      hang_from_link(joints, merged, *extras.keep_apart, merged_as_converted);
    }
    pass(rigid, was_gated);
  }
  if (options.consolidate_subassemblies) {
    pass(
        [&](Parts p, Joints j) {
          return ops.consolidate_subassemblies(std::move(p), std::move(j),
                                               pre_gate_joints ? &*pre_gate_joints : nullptr,
                                               options.subassembly_gate_max_confidence, protect);
        },
        [](const std::string&) { return true; });
  }
  if (!options.collapse_coaxial) return;
  const Joints before_collapse = splits ? joints : Joints{};
  auto [redundant_joints, collapsed] = ops.collapse_redundant_coaxial(std::move(joints), &parts);
  auto [series_joints, series] = ops.collapse_series_coaxial(std::move(redundant_joints), &parts);
  joints = std::move(series_joints);
  // The collapse of a coaxial hinge is the merge a person undid by splitting
  // its child out: that child hangs by the hinge its contact read, as the
  // review's instructions say, not by the fixed joint that merged it.
  // What hung from it is its link's, as the merge after the collapse would
  // have made it.
  if (splits) {
    const bool merges_after = collapsed + series != 0 && options.consolidate_rigid;
    joints::NameSet collapsed_away;
    for (auto& j : joints) {
      if (!extras.keep_apart->contains(j.child)) continue;
      const auto read = std::ranges::find(before_collapse, j.child, &models::JointPrediction::child);
      if (read == before_collapse.end() || read->parent != j.parent) continue;
      if (merges_after && merged_as_converted(j) && !merged_as_converted(*read)) collapsed_away.insert(j.child);
      j = *read;
    }
    hang_from_link(joints, collapsed_away, *extras.keep_apart, merged_as_converted);
  }
  if (collapsed + series != 0 && options.consolidate_rigid) pass(rigid, was_gated);
}

void Run::mechanisms() {
  if (options.detect_gears) joints = ops.detect_gear_mimics(parts, std::move(joints)).first;
  if (options.detect_spherical) joints = ops.detect_spherical(parts, std::move(joints)).first;
  if (options.detect_planar) joints = ops.detect_planar(parts, std::move(joints)).first;
  if (options.detect_screw) joints = ops.detect_screw(parts, std::move(joints)).first;
  joints = ops.couple_gripper_mimics(std::move(joints)).first;
  pending_drive_pairs.clear();
  bolted = ops.remap_pairs(bolted_raw, parts);
  if (options.detect_wheels && is_vehicle()) {
    vehicle_wheels();
    // The wheels are continuous now, so the vertical can be fitted to them.
    const auto up = ops.vehicle_up_axis(parts, joints);
    joints = ops.detect_fork_lift(parts, std::move(joints), up).first;
  }
  joints = ops.couple_twin_actuators(parts, std::move(joints)).first;
}

void Run::vehicle_wheels() {
  const auto up = ops.vehicle_up_axis(parts, joints);
  std::tie(joints, pending_drive_pairs) = ops.detect_wheels(parts, std::move(joints), up, bolted);
  joints = ops.reparent_off_wheels(parts, std::move(joints)).first;
}

void Run::priors_and_schema() {
  if (options.use_priors) {
    if (ops.priors_enabled()) joints = ops.apply_semantic_priors(parts, std::move(joints)).first;
    if (ops.motion_priors_enabled()) {
      joints::RoleMap roles;
      if (!is_blank(options.robot_class)) structural_roles(roles);
      joints = ops.apply_motion_priors(parts, std::move(joints), options.robot_class, roles).first;
    }
  }
  if (!options.use_schema || is_blank(options.robot_class)) return;
  auto [schema_joints, report] = ops.apply_schema(parts, std::move(joints), options.robot_class);
  joints = std::move(schema_joints);
  if (extras.schema_report) extras.schema_report->push_back(std::move(report));
  if (options.repair_topology) serial_repair();
}

// The archetype the robot class matches best (only a confident match when
// `confident_only`), or nullopt.
std::optional<schema::Archetype> Run::archetype(bool confident_only) const {
  const auto best = ops.match_archetype(options.robot_class).first;
  if (!best || (confident_only && !best->confident())) return std::nullopt;
  return ops.get_archetype(best->archetype.id);
}

// Guarded: role hints are a refinement, and the motion priors run without
// them whatever goes wrong here.
void Run::structural_roles(joints::RoleMap& roles) {
  try {
    const auto arch = archetype(/*confident_only=*/false);
    if (!arch) return;
    roles = ops.assign_roles_structural(parts, joints, *arch).roles;
  } catch (const std::exception&) {
    roles.clear();
  }
}

// Guarded: a failed repair leaves the joints as far as it got.
void Run::serial_repair() {
  try {
    const auto arch = archetype(/*confident_only=*/true);
    if (!arch) return;
    auto [repaired, report] = ops.repair_serial_topology(parts, joints, *arch);
    joints = std::move(repaired);
    const auto applied = report.find("applied");
    if (extras.schema_report && applied != report.end() && applied->is_boolean() && applied->get<bool>()) {
      extras.schema_report->push_back(Json{{"topology_repair", std::move(report)}});
    }
  } catch (const std::exception&) {
  }
}

// The opinion runs when asked for: vlm_assist true, or unset with
// VANTOREL_USE_VLM=1 and the service answering its probe. A key in the
// environment alone never sends the assembly out.
bool Run::vlm_wanted() { return vlm::opinion_wanted(options.vlm_assist, ops.vlm_available); }

void Run::opinion_actuation_calibration() {
  if (vlm_wanted()) {
    auto [reconciled, report] = ops.run_vlm_assist(parts, std::move(joints), options.vlm_model,
                                                   input_path.filename().string());
    joints = std::move(reconciled);
    if (report) settled_by_opinion = vlm::settled_children(*report);
    if (extras.vlm_report && report) extras.vlm_report->push_back(std::move(*report));
  }
  if (options.default_actuated) ops.default_actuated(joints);
  if (options.detect_wheels) joints = ops.mark_actuation(std::move(joints));
  if (options.calibrate_confidence) calibrate();
}

// The shipped calibration (fitted on cross-fitted answers) turns each
// source's confidence into a share of right answers; the stored one, from
// people's corrections, is the output directory's, so a run gives the same
// confidences wherever the process happens to be started, and is laid over
// it, never over an evidence curve it was not fitted behind.
void Run::calibrate() {
  const auto shipped = ops.shipped_calibration();
  const auto path = calibration_file(options, extras.output_dir);
  const auto stored = path ? ops.load_calibration(*path) : std::nullopt;
  if (!shipped && !stored) return;
  // A source's curve measures its own answers: the confidence the second
  // opinion gave a joint it settled is kept, for the gate to judge it by.
  std::vector<std::pair<std::size_t, double>> kept;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    if (settled_by_opinion.contains(joints[i].child)) kept.emplace_back(i, joints[i].confidence);
  }
  std::vector<std::string> held_back;
  const joints::Calibration calibration =
      joints::lay_stored_calibration(shipped.value_or(joints::Calibration{}), stored, &held_back);
  if (!held_back.empty() && extras.warnings) {
    extras.warnings->push_back(joints::held_back_note(*path, *stored, held_back));
  }
  ops.apply_calibration(joints, calibration);
  for (const auto& [i, confidence] : kept) joints[i].confidence = confidence;
}

void Run::finish_tree() {
  const bool rebuilt = enforce_tree();
  // Only a rebuilt tree can disagree with the first wheel pass.
  if (rebuilt && options.detect_wheels && is_vehicle()) vehicle_wheels();
  append(extras.drive_pairs, pending_drive_pairs);
  if (options.ignore_structural) joints = ops.demote_cylinder_bodies(parts, std::move(joints)).first;
  const std::string dropped = joints::dropped_mimics_note(joints::drop_stale_mimics(joints));
  if (!dropped.empty() && extras.warnings) extras.warnings->push_back(dropped);
  Joints loops = extras.loops ? ops.remap_loop_joints(raw_loops, parts, joints) : Joints{};
  if (extras.excluded_contacts) {
    auto excluded = excluded_links(raw_excluded, parts, joints, loops);
    append(extras.excluded_contacts, excluded);
  }
  if (extras.warnings) {
    const std::string note = unfollowed_note(excluded_links(raw_unfollowed, parts, joints, loops));
    if (!note.empty()) extras.warnings->push_back(note);
  }
  append(extras.loops, loops);
  note_group_joins();
}

// Each join is said on the links that now hold its two parts, as the review
// and the description show the joint (a part merged into its neighbour is
// found under the neighbour's name); two parts that ended in one link have
// no joint to find, and keep their own names.
void Run::note_group_joins() {
  if (!extras.warnings || group_joins.joins.empty()) return;
  const auto link_of = link_of_names(parts);
  const auto held_by = [&](const std::string& name) {
    const auto it = link_of.find(name);
    return it == link_of.end() ? name : it->second;
  };
  std::vector<std::string> notes;
  for (joints::GroupJoin join : group_joins.joins) {
    std::string parent = held_by(join.parent), child = held_by(join.child);
    if (parent != child) {
      join.parent = std::move(parent);
      join.child = std::move(child);
    }
    notes.push_back(group_join_note(group_joins, join));
  }
  extras.warnings->insert(extras.warnings->begin() + static_cast<std::ptrdiff_t>(group_notes_at),
                          std::make_move_iterator(notes.begin()), std::make_move_iterator(notes.end()));
}

}  // namespace

std::optional<std::pair<Parts, Joints>> try_skeleton_transplant(const Parts& parts, const PipelineOptions& options,
                                                                std::vector<Json>* schema_report,
                                                                const DeriveOps& ops) {
  try {
    const auto best = ops.match_archetype(options.robot_class).first;
    if (!best || !best->confident()) return std::nullopt;
    auto result = ops.transplant_skeleton(parts, best->archetype.id);
    if (!result) return std::nullopt;
    if (schema_report) schema_report->push_back(Json{{"transplant", std::move(result->report)}});
    return std::pair<Parts, Joints>{std::move(result->parts), std::move(result->joints)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

parts::OwnWords own_words_of(const std::filesystem::path& input_path, const PipelineOptions& options) {
  return parts::own_name_words(input_path, options.robot_name.value_or(""));
}

std::string group_join_note(const joints::GroupJoins& all, const joints::GroupJoin& join) {
  constexpr std::size_t kNamed = 5;
  auto listed = [&](const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < kNamed; ++i) text += (i ? ", " : "") + names[i];
    if (names.size() > kNamed) text += " and " + std::to_string(names.size() - kNamed) + " more";
    return text;
  };
  // Boxes that overlap still leave the surfaces apart: a part inside
  // another's box that touches nothing of it.
  char gap[32];
  std::snprintf(gap, sizeof gap, "%.3f", join.gap);
  const std::string apart =
      join.gap > 0.0 ? std::string("their boxes ") + gap + " m apart" : std::string("their boxes overlapping");
  // The stages after the tree may turn the joint round (a root chosen
  // elsewhere), so the pair is named without saying which hangs from which.
  return std::string(GROUP_JOIN_NOTE_HEAD) + ": '" + join.child + "' and '" + join.parent + "' on " +
         (join.declared ? "the joint the input declares" : "a guessed joint (in review)") + ", " + apart +
         "; the group of '" + join.child + "': " + listed(all.groups.at(join.child_group)) + "; of '" +
         join.parent + "': " + listed(all.groups.at(join.parent_group));
}

std::vector<std::string> learned_model_warnings(const DeriveOps& ops) {
  std::vector<std::string> notes;
  if (ops.learned_model_files) ops.learned_model_files(&notes);
  return notes;
}

std::pair<Parts, Joints> prepare_parts_and_joints(const std::filesystem::path& input_path, Parts parts,
                                                  const PipelineOptions& options, const DeriveExtras& extras,
                                                  const DeriveOps& ops) {
  Run run{input_path, options, extras, ops, util::lower_suffix(input_path), own_words_of(input_path, options),
          std::move(parts),
          {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  run.clean_up();
  if (auto transplanted = run.transplant()) return std::move(*transplanted);
  run.infer_and_rotors();
  run.library_and_hardware();
  run.sensors_and_bolts();
  run.consolidate();
  run.mechanisms();
  run.priors_and_schema();
  run.opinion_actuation_calibration();
  run.finish_tree();
  return {std::move(run.parts), std::move(run.joints)};
}

}  // namespace vantorel::pipeline
