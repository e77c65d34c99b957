#include "vantorel/pipeline/apply_review.h"

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <map>
#include <set>
#include <tuple>

#include "vantorel/assemble/build_robot.h"
#include "vantorel/dataset/logger.h"
#include "vantorel/errors.h"
#include "vantorel/joints/consolidate.h"
#include "vantorel/mesh/measure_cache.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/declared_doors.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/orient/ground.h"
#include "vantorel/orient/orient.h"
#include "vantorel/orient/record.h"
#include "vantorel/pipeline/apply_review_outputs.h"
#include "vantorel/pipeline/input_license.h"
#include "vantorel/pipeline/preflight.h"
#include "vantorel/pipeline/result_verdict.h"
#include "vantorel/pipeline/shared/derive_tree.h"
#include "vantorel/pipeline/shared_tail.h"
#include "vantorel/review/rows.h"
#include "vantorel/util/files.h"
#include "vantorel/util/made_folders.h"
#include "vantorel/util/freed_memory.h"
#include "vantorel/util/json.h"
#include "vantorel/util/jsonl.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/sha256.h"
#include "vantorel/util/utf8.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOnshapeDomain = "onshape.com";
constexpr const char* kDiffFields[] = {"kind", "axis", "limits", "actuated", "parent"};

// What ingestion leaves for orientation: the parts and, when the joint
// stage already ran, its joints.
struct Ingested {
  Parts parts;
  std::optional<Joints> raw_joints;
  std::vector<std::string> notes;  // resource notes, as the conversion makes them
  // What loading and the parts' preparation said of a mesh or CAD file, and
  // where its densities came from (none for a declared or Onshape input,
  // whose doors say neither): the conversion's lines of them are owed again.
  std::vector<Json> dropped = {};
  std::vector<std::string> load_notes = {};
  std::optional<DensitySources> sources = std::nullopt;
  // What the joint stage said of the parts it rebuilt the links from: the
  // renames, the bodies it merged, the loops it cut, the models it read.
  JointStageOutputs derived = {};
  // A declared input (a contract, a SolidWorks package) keeps the frame it
  // was declared in, as its door kept it; its ports move with the parts.
  bool declared = false;
  std::vector<models::PortFrame> ports = {};
};

// A step begins without the freed memory of the one before it resident, as
// a conversion's does (util/freed_memory.h), and is told to whoever listens.
void enter(const Stages& stages, std::string_view step) {
  util::return_freed_memory();
  enter_step(stages, step);
}

Joints derive_joints(const fs::path& source, Parts parts, const PipelineOptions& options, const fs::path& out_dir,
                     const Stages& stages, Parts* parts_out, const joints::NameSet& keep_apart,
                     JointStageOutputs* said = nullptr) {
  enter(stages, "joint derivation");
  JointStageOutputs outputs;
  outputs.output_dir = out_dir;
  outputs.keep_apart = keep_apart;
  auto [derived_parts, joints] =
      require_stage(stages.prepare_parts_and_joints, "joint derivation")(source, std::move(parts), options, outputs);
  if (parts_out) *parts_out = std::move(derived_parts);
  if (said) *said = std::move(outputs);
  return std::move(joints);
}

// The source read and prepared as the conversion did it; `options` takes the
// conversion's resource degradation.
Ingested ingest(const std::string& src, PipelineOptions& options, const fs::path& out_dir, const Stages& stages,
                const joints::NameSet& keep_apart) {
  enter(stages, "loading");
  Ingested in;
  if (is_onshape_source(src)) {
    in.parts = require_stage(stages.load_onshape_assembly, "Onshape ingestion")(OnshapeSelection{.url = src}).parts;
    if (options.normalize) require_stage(stages.repair_assembly, "mesh repair")(in.parts);
    return in;
  }
  const fs::path source(src);
  if (std::optional<DeclaredAssembly> loaded = read_declared(source, options, stages)) {
    // Read by its door's own loader: the declared joints are the tree the
    // conversion grounded the parts on, and nothing is inferred again.
    in.parts = std::move(loaded->parts);
    in.raw_joints = std::move(loaded->joints);
    in.ports = std::move(loaded->ports);
    in.notes = std::move(loaded->warnings);
    in.declared = true;
    return in;
  }
  preflight(source, options);
  try {
    in.parts = require_stage(stages.load_assembly, "loading")(source, true, &in.dropped, &in.load_notes);
  } catch (const errors::VantorelError&) {
    throw;
  } catch (const std::exception& e) {
    if (ran_out_of_memory(e)) throw_out_of_memory(source.filename().string(), e);
    if (reader_was_stopped(e)) throw_reader_stopped(source.filename().string(), e);
    if (reader_not_callers_child(e)) throw_reader_not_callers_child(source.filename().string(), e);
    throw;
  }
  if (in.parts.empty()) throw errors::EmptyInputError("'" + source.filename().string() + "' yielded no usable parts.");
  std::tie(options, in.notes) = apply_resource_degradation(in.parts, options);
  const bool cad_input = is_cad_suffix(source);
  if (!options.visual_simplify) options.visual_simplify = !cad_input;
  in.sources.emplace();
  enter(stages, "preparing parts");
  prepare_loaded_parts(in.parts, source, options, {}, stages, &*in.sources, &in.notes);
  if (options.consolidate_rigid) {
    in.raw_joints =
        derive_joints(source, std::move(in.parts), options, out_dir, stages, &in.parts, keep_apart, &in.derived);
  }
  return in;
}

// The manual turn a service accumulated: parts and corrected joints turn
// together and rest on the ground again.
struct ManualTurn {
  Eigen::Matrix3d rotation;
  std::optional<models::Vec3> ground_offset;  // what the second grounding subtracted
};

// The turn made, if any.
std::optional<ManualTurn> apply_extra_rotation(const std::optional<RotationRows>& rows, Parts& parts,
                                               Joints& corrected, const Stages& stages) {
  if (!rows || rows->size() != 3) return std::nullopt;
  for (const auto& row : *rows) {
    if (row.size() != 3) return std::nullopt;
  }
  Eigen::Matrix3d rotation;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) rotation(r, c) = (*rows)[r][c];
  }
  if (orient::is_identity(rotation)) return std::nullopt;
  require_stage(stages.apply_rotation, "orientation")(parts, corrected, rotation);
  return ManualTurn{rotation, require_stage(stages.ground_assembly, "grounding")(parts, corrected, nullptr)};
}

// Whether a loop's two links are one rigid body through the fixed joints of
// `tree`.
std::function<bool(const models::JointPrediction&)> welded_pairs(const Joints& tree, const Joints& loops) {
  std::vector<std::string> names;
  for (const Joints* joints : {&tree, &loops}) {
    for (const auto& j : *joints) {
      names.push_back(j.parent);
      names.push_back(j.child);
    }
  }
  auto rigid = std::make_shared<joints::detail::UnionFind>(names);
  for (const auto& j : tree) {
    if (j.kind == models::JointKind::FIXED) rigid->unite(j.parent, j.child);
  }
  return [rigid](const models::JointPrediction& loop) { return rigid->find(loop.parent) == rigid->find(loop.child); };
}

// The loops the joint stage cut, moved as the parts were: turned by
// `rotation`, then set down by `offset`, as the conversion moves them.
void move_loops(Joints& loops, const std::optional<Eigen::Matrix3d>& rotation,
                const std::optional<models::Vec3>& offset, const Stages& stages) {
  if (loops.empty()) return;
  if (rotation) {
    Parts no_parts;
    require_stage(stages.apply_rotation, "orientation")(no_parts, loops, *rotation);
  }
  if (offset) {
    for (auto& loop : loops) loop.origin_xyz -= *offset;
  }
}

// The bodies a person split out of their links.
joints::NameSet split_bodies(const review::ReviewDocument& document) {
  joints::NameSet split;
  for (const auto& m : document.merged_bodies) {
    if (m.split) split.insert(m.body);
  }
  return split;
}

// The link each body a person split out was merged into, by body.
std::map<std::string, std::string> split_links(const review::ReviewDocument& document) {
  std::map<std::string, std::string> link_of;
  for (const auto& m : document.merged_bodies) {
    if (m.split) link_of.emplace(m.body, m.link);
  }
  return link_of;
}

// The root of a tree: the parent of its first joint that is nobody's child;
// empty without one.
std::string tree_root(const Joints& tree) {
  std::set<std::string> children;
  for (const auto& j : tree) children.insert(j.child);
  const auto root = std::ranges::find_if(tree, [&](const auto& j) { return !children.contains(j.parent); });
  return root == tree.end() ? std::string() : root->parent;
}

// Orients the re-derived parts and tree as the conversion oriented its
// robot. Bodies a person split out (`split_from`: the link each was merged
// into) change what the stance reads: a bracket and its label split out of a
// servo's link make a hub with a limb of its own, and the robot would stand
// on its limbs, turned off the frame the document's rows are written in. So
// the frame is decided on the robot as the conversion had it, each such body
// held in its link, and the parts and tree are turned alike and hung from
// the base it found. The held robot, turned, is left in `held` for the
// grounding.
OrientDecision orient_as_converted(Parts& parts, Joints& tree, const std::map<std::string, std::string>& split_from,
                                   const OrientInput& input, const Stages& stages,
                                   std::optional<joints::PartsAndJoints>& held) {
  const auto& orient = require_stage(stages.orient_assembly, "orientation");
  if (split_from.empty()) return orient(parts, tree, input);
  held = joints::merge_into_links(parts, tree, split_from);
  auto& [held_parts, held_tree] = *held;
  OrientDecision decision = orient(held_parts, held_tree, input);
  if (decision.rotation) require_stage(stages.apply_rotation, "orientation")(parts, tree, *decision.rotation);
  if (const std::string base = tree_root(held_tree); !base.empty()) reroot_tree(tree, base);
  return decision;
}

// Sets the parts, `tree` and the ports down as the conversion set its robot
// down. It centred the robot on its root link with every body merged into
// it, where the root part alone, a body split out of it or the link a split
// left, stands elsewhere: the document's rows are in the conversion's frame,
// so the offset is taken on the robot as converted (`held`, each split body
// in its link, or built here when no turn built it) and the parts moved by it.
std::optional<models::Vec3> ground_as_converted(Ingested& in, Joints& tree,
                                                const std::map<std::string, std::string>& split_from,
                                                std::optional<joints::PartsAndJoints>& held, const Stages& stages) {
  const auto& ground = require_stage(stages.ground_assembly, "grounding");
  if (split_from.empty()) return ground(in.parts, tree, &in.ports);
  if (!held) held = joints::merge_into_links(in.parts, tree, split_from);
  auto& [held_parts, held_tree] = *held;
  const auto offset = ground(held_parts, held_tree, nullptr);
  if (offset) orient::shift_assembly(in.parts, tree, &in.ports, *offset);
  return offset;
}

// Each body split out of its link joins the corrected joints by the joint
// the re-derived tree (`tree`, in the document's frame) hangs it from,
// unless a row of the document already gives it one: those join `hung`,
// said once the robot is written. A body the tree does not hang stays
// merged: it joins `unsplit`, said in `notes`.
void add_split_bodies(const joints::NameSet& split, const Joints& tree, Joints& corrected,
                      std::vector<std::string>& notes, std::vector<std::string>& hung,
                      std::vector<std::string>& unsplit) {
  for (const std::string& body : split) {
    if (std::ranges::any_of(corrected, [&](const auto& j) { return j.child == body; })) continue;
    const auto found = std::ranges::find(tree, body, &models::JointPrediction::child);
    if (found == tree.end()) {
      notes.push_back("[WARNING] merged body '" + body +
                      "' marked to split is no link of the re-derived robot; it stays merged");
      unsplit.push_back(body);
      continue;
    }
    corrected.push_back(*found);
    hung.push_back(body);
  }
}

// A line for each body split out by the joint the tree read (`hung`), as
// the robot was written (`written`): the finish may write that joint
// otherwise than it was read (a guessed joint whose links overlap at rest
// is written fixed), and the line says what the files hold.
std::vector<std::string> split_body_lines(const std::vector<std::string>& hung, const Joints& written) {
  std::vector<std::string> lines;
  for (const std::string& body : hung) {
    const auto joint = std::ranges::find(written, body, &models::JointPrediction::child);
    if (joint == written.end()) continue;
    lines.push_back("[INFO] split body '" + body + "' out of its link: it hangs from '" + joint->parent + "' by a " +
                    std::string(models::to_string(joint->kind)) + " joint (" + joint->source +
                    "); a row of the review's 'joints' with it as the child gives it another");
  }
  return lines;
}

// A review row carries no coupling (the follower's mimic, a screw's lead):
// each row of the document that joins the pair the re-derived tree
// (`tree`) joins, with the same kind, takes the tree's coupling back, a
// mimic only while its leader still moves as a row of the document. An
// apply of an unchanged review thus keeps a gripper's fingers coupled. A
// leader the document makes fixed (or whose row is gone, a weld) leaves its
// followers free, each moving on its own, which no row of theirs says: a
// line of `notes` per such leader names them.
void keep_couplings(const Joints& tree, Joints& corrected, std::vector<std::string>& notes) {
  std::map<std::string, models::JointKind> kind_of;
  for (const auto& j : corrected) kind_of.emplace(j.child, j.kind);
  std::map<std::string, std::vector<std::string>> freed;  // leader to its followers
  for (auto& j : corrected) {
    const auto derived = std::ranges::find_if(
        tree, [&](const models::JointPrediction& t) { return t.child == j.child && t.parent == j.parent; });
    if (derived == tree.end() || derived->kind != j.kind || j.kind == models::JointKind::FIXED) continue;
    if (!j.mimic && derived->mimic) {
      const auto leader = kind_of.find(derived->mimic->first);
      if (leader != kind_of.end() && leader->second != models::JointKind::FIXED) {
        j.mimic = derived->mimic;
      } else {
        freed[derived->mimic->first].push_back(j.child);
      }
    }
    if (!j.screw_lead && j.kind == models::JointKind::SCREW) j.screw_lead = derived->screw_lead;
  }
  for (const auto& [leader, followers] : freed) {
    std::string names;
    for (const std::string& f : followers) names += (names.empty() ? "'" : ", '") + util::clip_quoted(f) + "'";
    notes.push_back("[WARNING] the review makes '" + util::clip_quoted(leader) + "' fixed, which " + names +
                    " followed (a mimic): written free of it, each moving on its own");
  }
}

// A line per key of the document's rows that names no field of theirs (a
// person's "Kind" for "kind"): what it held was not read, and the apply
// must not look as if nothing had been asked. The first few are named.
std::vector<std::string> unread_key_lines(const fs::path& review_path, const review::ReviewDocument& document) {
  std::vector<review::UnreadKey> unread;
  try {
    unread = review::unread_keys(util::json_loads(util::read_text_file(review_path)));
  } catch (const std::exception&) {
    return {};  // the document was read whole once: nothing more to tell
  }
  constexpr std::size_t kNamed = 10;
  std::vector<std::string> lines;
  for (const review::UnreadKey& k : unread) {
    if (lines.size() == kNamed) {
      lines.push_back("[WARNING] " + std::to_string(unread.size() - kNamed) +
                      " more key(s) of the review's rows name no field and were not read");
      break;
    }
    const std::string key = "'" + util::clip_quoted(k.key) + "'";
    if (k.merged && k.index < document.merged_bodies.size()) {
      lines.push_back("[WARNING] merged body '" + util::clip_quoted(document.merged_bodies[k.index].body) +
                      "' (merged_bodies[" + std::to_string(k.index) + "]) holds " + key +
                      ", no field of a merged body: it was not read (the fields a person edits: split, notes)");
    } else if (!k.merged && k.index < document.joints.size()) {
      const review::JointReview& row = document.joints[k.index];
      lines.push_back("[WARNING] review row " + util::clip_quoted(row.parent) + " -> " + util::clip_quoted(row.child) +
                      " (joints[" + std::to_string(k.index) + "]) holds " + key +
                      ", no field of a row: it was not read (the fields a person edits: kind, axis, limits, "
                      "actuated, parent, origin_xyz, origin_rpy, notes)");
    }
  }
  return lines;
}

// Rows the finish cannot place: a link the re-ingested input lacks (the
// document came from other options or another input), or a body the
// document lists among its merged bodies that no one split out. Each is a
// line of `notes` and an entry of the result; the line of a row whose child
// was renamed (its 'child_parts' name a link of the input no row hangs)
// says to put the name back, as other options would not help it.
std::vector<UnappliedRow> unplaced_rows(const Parts& parts, const Joints& corrected,
                                        const review::ReviewDocument& document, std::vector<std::string>& notes) {
  std::set<std::string> links, hung;
  for (const auto& part : parts) links.insert(part.mesh.name);
  for (const auto& joint : corrected) hung.insert(joint.child);
  const std::vector<review::MergedBodyReview>& merged = document.merged_bodies;
  std::vector<UnappliedRow> rows;
  for (const auto& joint : corrected) {
    for (const std::string* link : {&joint.parent, &joint.child}) {
      if (links.contains(*link)) continue;
      const auto body = std::ranges::find_if(
          merged, [&](const review::MergedBodyReview& m) { return m.body == *link && !m.split; });
      rows.push_back({joint.parent, joint.child, *link, body == merged.end() ? "" : body->link});
      // Other options would not help a merged body: its split would; nor a
      // link renamed in the row, which no option makes.
      std::string advice = body == merged.end() ? " (apply the review with the options of the conversion that wrote it)"
                                                : "";
      const auto row = std::ranges::find_if(document.joints, [&](const review::JointReview& r) {
        return r.parent == joint.parent && r.child == joint.child;
      });
      // A renamed link shows on both sides of the rows: where it hangs, its
      // old name is a link no row hangs; where it is a parent, any link.
      const bool as_child = *link == joint.child;
      const auto& written_parts = as_child ? (row == document.joints.end() ? std::nullopt : row->child_parts)
                                           : (row == document.joints.end() ? std::nullopt : row->parent_parts);
      if (body == merged.end() && written_parts) {
        const auto was = std::ranges::find_if(*written_parts, [&](const std::string& name) {
          return links.contains(name) && (!as_child || !hung.contains(name));
        });
        if (was != written_parts->end()) {
          const std::string side = as_child ? "child" : "parent";
          advice = " (it was written for link '" + util::clip_quoted(*was) + "', its '" + side +
                   "_parts': a row's " + side + " names its link and is not an edit, so a link keeps its name; put "
                   "the row's " + side + " back to '" + util::clip_quoted(*was) + "')";
        }
      }
      notes.push_back("[WARNING] review row " + util::clip_quoted(joint.parent) + " -> " +
                      util::clip_quoted(joint.child) + " " + rows.back().reason() + "; the row was not applied" +
                      advice);
      break;
    }
  }
  return rows;
}

// Whether the merge `entry` lists joined its body onto `body`, directly or
// by way of bodies merged onto it in turn that are not split: the bodies a
// split takes along. A body merged onto the link or onto another body stays
// where its entry says, whatever body split out beside it.
bool merged_onto(const review::ReviewDocument& document, const review::MergedBodyReview& entry,
                 const std::string& body) {
  std::set<std::string> seen{entry.body};
  for (std::string onto = entry.joined_to; seen.insert(onto).second;) {
    if (onto == body) return true;
    const auto next = std::ranges::find(document.merged_bodies, onto, &review::MergedBodyReview::body);
    if (next == document.merged_bodies.end() || next->split) return false;
    onto = next->joined_to;
  }
  return false;
}

// The bodies the document lists as merged, and not split, that the
// re-derived robot does not hold merged into the link the entry names: a
// link of its own there (an entry a person added to merge it, which apply
// cannot do: a conversion decides its merges), or merged into another link
// (an entry's link edited). Either asks for a robot the re-export does not
// write; each is a line of `notes`. A body its entry says was merged onto a
// body the document splits out (a label on the bracket split from its
// servo) leaves with it: the split's doing, not an edit of the entry, said
// as such and no fault.
// Only where the apply ran the joint stage (`derived`), which says what it
// merged; in the document's order.
std::vector<std::string> unmerged_bodies(const review::ReviewDocument& document, const Parts& parts,
                                         const Joints& corrected, const joints::MergedBodies& derived,
                                         const joints::NameSet& split, std::vector<std::string>& notes) {
  std::set<std::string> links;
  for (const auto& part : parts) links.insert(part.mesh.name);
  std::vector<std::string> unmerged;
  for (std::size_t i = 0; i < document.merged_bodies.size(); ++i) {
    const review::MergedBodyReview& entry = document.merged_bodies[i];
    if (entry.split) continue;
    const std::string named = "[WARNING] merged body '" + util::clip_quoted(entry.body) + "' (merged_bodies[" +
                              std::to_string(i) + "]) is listed as merged into link '" +
                              util::clip_quoted(entry.link) + "', but ";
    std::string why;
    if (links.contains(entry.body)) {
      const auto row = std::ranges::find(corrected, entry.body, &models::JointPrediction::child);
      why = "the re-derived robot keeps it a link of its own" +
            (row == corrected.end() ? std::string(", welded to the root")
                                    : " (hung by the row " + util::clip_quoted(row->parent) + " -> " +
                                          util::clip_quoted(row->child) + ")") +
            ": apply merges no body its conversion did not merge; remove this entry, and make its row's kind "
            "'fixed' to weld it to its parent";
    } else {
      const auto merged = std::ranges::find(derived, entry.body, &joints::MergedBody::body);
      if (merged == derived.end() || merged->link == entry.link) continue;
      if (split.contains(merged->link) && links.contains(merged->link) &&
          merged_onto(document, entry, merged->link)) {
        notes.push_back("[INFO] merged body '" + util::clip_quoted(entry.body) + "' (merged_bodies[" +
                        std::to_string(i) + "]) goes with '" + util::clip_quoted(merged->link) +
                        "', split out of link '" + util::clip_quoted(entry.link) + "': it is merged into link '" +
                        util::clip_quoted(merged->link) + "' now");
        continue;
      }
      why = "the re-derived robot merges it into link '" + util::clip_quoted(merged->link) +
            "': the link a body is merged into is its conversion's, not an edit apply makes; put the entry's link "
            "back to '" + util::clip_quoted(merged->link) + "'";
    }
    notes.push_back(named + why);
    unmerged.push_back(entry.body);
  }
  return unmerged;
}

// The parts no row hangs from another part, beside the root. The root
// stays where the conversion had it: the root of the tree the conversion
// derived or read, now derived or read again (`tree`: a part that hangs
// others there and no joint of it hangs), where no row hangs it; else (no tree, or a row hangs its root) the first such part in part
// order. Each other such part stands for a row gone from the document
// (removed, or its child edited away) and is welded to the root.
std::vector<std::string> rowless_parts(const Parts& parts, const Joints& corrected, const Joints* tree,
                                       std::string& root) {
  std::set<std::string> links, children, tree_children, tree_parents;
  for (const auto& part : parts) links.insert(part.mesh.name);
  for (const auto& joint : corrected) {
    if (joint.parent != joint.child && links.contains(joint.parent)) children.insert(joint.child);
  }
  if (tree) {
    for (const auto& joint : *tree) {
      if (joint.parent == joint.child || !links.contains(joint.parent)) continue;
      tree_children.insert(joint.child);
      tree_parents.insert(joint.parent);
    }
  }
  std::vector<std::string> rowless;
  for (const auto& part : parts) {
    if (!children.contains(part.mesh.name)) rowless.push_back(part.mesh.name);
  }
  if (rowless.empty()) return rowless;
  auto chosen = rowless.begin();
  if (tree) {
    const auto tree_root = std::ranges::find_if(
        rowless, [&](const std::string& part) { return tree_parents.contains(part) && !tree_children.contains(part); });
    if (tree_root != rowless.end()) chosen = tree_root;
  }
  root = *chosen;
  rowless.erase(chosen);
  return rowless;
}

// The welds of the parts `removed` that come before `root` in part order:
// the finish roots the robot at the first part no joint reaches, so without
// them a removed leaf ahead of the root (a thumb before the pelvis) would
// hold the whole robot. Those after the root it welds to the root itself.
Joints welds_ahead_of_root(const Parts& parts, const std::vector<std::string>& removed, const std::string& root) {
  Joints welds;
  for (const auto& part : parts) {
    if (part.mesh.name == root) break;
    if (std::ranges::find(removed, part.mesh.name) == removed.end()) continue;
    models::JointPrediction weld{root, part.mesh.name, models::JointKind::FIXED};
    weld.source = std::string(assemble::kFallbackSource);
    welds.push_back(std::move(weld));
  }
  return welds;
}

// Whether two folder paths name one folder (links resolved as far as the
// folders exist; the empty path is the working directory).
bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec_a, ec_b;
  const fs::path x = fs::weakly_canonical(a.empty() ? fs::path(".") : a, ec_a);
  const fs::path y = fs::weakly_canonical(b.empty() ? fs::path(".") : b, ec_b);
  return !ec_a && !ec_b && x == y;
}

// The robot the conversion that wrote the document at `review_path` named:
// `name` (the document's, made safe), unless no run record of that name
// lies beside the document and another robot's lists the document as the
// review it wrote: a person renamed the robot in the document.
std::string converted_robot(const fs::path& review_path, const std::string& name) {
  const fs::path folder = review_path.parent_path().empty() ? fs::path(".") : review_path.parent_path();
  std::error_code ec;
  if (fs::exists(run_record_path(folder, name), ec)) return name;
  const std::string review = review_path.filename().string();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().ends_with(".run.json")) continue;
    try {
      const std::optional<RunRecord> record = read_run_record(it->path());
      const auto lists_it = [&](const WrittenOutput& w) { return w.what == "review" && w.path == review; };
      if (record && std::ranges::any_of(record->written, lists_it)) return record->robot_name;
    } catch (const std::exception&) {
      // A record that cannot be read names no robot.
    }
  }
  return name;
}

// The input scene the conversion of the document at `review_path` wrote
// beside it, as its run record names it (an apply since keeps it there under
// the conversion's name), else by that robot's name.
fs::path kept_input_scene(const fs::path& review_path, const std::string& name) {
  const std::string robot = converted_robot(review_path, name);
  const fs::path folder = review_path.parent_path();
  try {
    if (const std::optional<RunRecord> record = read_run_record(run_record_path(folder, robot))) {
      const auto original = std::ranges::find(record->written, std::string("original"), &WrittenOutput::what);
      if (original != record->written.end()) return util::contained_path(folder, original->path);
    }
  } catch (const std::exception&) {
    // A record that cannot be read names no scene.
  }
  return folder / (robot + ".original.glb");
}

// What stays the conversion's when the re-export replaces its package (the
// document, the input scene, the part names, the logs).
bool stays_the_conversions(const std::string& what) {
  return what == "review" || what == "original" || what == "names" || what == "dataset";
}

// What the conversion wrote that the re-export leaves in place (the review,
// the input scene, the logs) stays the conversion's: the new record names it
// with the digest it was written with, so a later conversion into the
// folder still knows it for a run's own, and still sees edits made since;
// the files in `removed` (the re-export's to write or remove) never do.
void keep_earlier_entries(const std::vector<WrittenOutput>& earlier, const std::vector<std::string>& removed,
                          std::vector<WrittenOutput>& written) {
  for (const WrittenOutput& output : earlier) {
    const auto same = [&](const WrittenOutput& w) { return w.path == output.path || w.what == output.what; };
    if (output.what == "run" || std::any_of(written.begin(), written.end(), same) ||
        std::find(removed.begin(), removed.end(), output.path) != removed.end()) {
      continue;
    }
    written.push_back(output);
  }
}

}  // namespace

bool is_onshape_source(std::string_view source) {
  if (source.starts_with("onshape:")) return true;
  // Scheme and host are case-blind: the service takes an Onshape address in
  // any case, and its jobs must be editable afterwards.
  const std::string lowered = util::ascii_lower(source);
  return lowered.starts_with("http") && lowered.find(kOnshapeDomain) != std::string::npos;
}

std::string recorded_source(const std::string& source) {
  if (source.empty() || is_onshape_source(source)) return source;
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(source), ec);
  return ec ? source : absolute.lexically_normal().string();
}

std::optional<fs::path> source_to_read(const std::string& source, const fs::path& review_path, std::string& note) {
  const fs::path path(source);
  std::error_code ec;
  if (fs::exists(path, ec)) return path;
  if (path.is_absolute()) return std::nullopt;
  const fs::path start = fs::absolute(review_path, ec).lexically_normal().parent_path();
  for (fs::path folder = start; !folder.empty(); folder = folder.parent_path()) {
    if (const fs::path there = folder / path; fs::exists(there, ec)) {
      note = "[INFO] the review document names its source '" + source +
             "' relative to the folder its conversion ran in; read '" + there.string() + "'";
      return there;
    }
    if (folder == folder.root_path()) break;
  }
  return std::nullopt;
}

Json current_values(const review::JointReview& row) {
  Json values = Json::object();
  values["kind"] = review::normalized_kind(row.kind);
  values["axis"] = util::optional_to_json(row.axis);
  values["limits"] = util::optional_to_json(row.limits);
  values["actuated"] = util::optional_to_json(row.actuated);
  values["parent"] = row.parent;
  return values;
}

std::optional<Json> joint_diff(const review::JointReview& row) {
  if (!row.inferred) return std::nullopt;
  const Json& snapshot = *row.inferred;
  const Json current = current_values(row);
  Json changes = Json::object();
  for (const char* field : kDiffFields) {
    const auto inferred = snapshot.find(field);
    if (inferred == snapshot.end() || review::fields_equal(current[field], *inferred)) continue;
    changes[field] = Json{{"from", *inferred}, {"to", current[field]}};
  }
  if (changes.empty()) return std::nullopt;
  Json record = Json{{"parent", row.parent}, {"child", row.child}, {"changes", std::move(changes)}};
  const auto source = snapshot.find("source");
  if (source != snapshot.end() && !source->is_null() && *source != Json("")) {
    record["inferred_source"] = *source;
  }
  return record;
}

namespace {

// The document's corrections, a row of a body in `split` compared with the
// joint `tree` hangs the body from when it hangs it at all: the conversion
// gave such a body no row, so the row is a person's, and whatever snapshot
// it holds was copied with another row. Such a row made a weld is compared
// on its kind and parent alone: a weld has no axis, limits or actuation,
// and what the row holds of them came with the row it was copied from.
std::vector<Json> reviewed_corrections(const review::ReviewDocument& document, const joints::NameSet& split,
                                       const Joints* tree) {
  std::vector<Json> corrections;
  for (const auto& row : document.joints) {
    const models::JointPrediction* hung = nullptr;
    if (tree && split.contains(row.child)) {
      const auto found = std::ranges::find(*tree, row.child, &models::JointPrediction::child);
      if (found != tree->end()) hung = &*found;
    }
    std::optional<Json> record;
    if (hung) {
      review::JointReview against = row;
      against.inferred = review::row_from_prediction(*hung, {}).inferred;
      if (review::normalized_kind(row.kind) == models::to_string(models::JointKind::FIXED)) {
        for (const char* moot : {"axis", "limits", "actuated"}) against.inferred->erase(moot);
      }
      record = joint_diff(against);
    } else {
      record = joint_diff(row);
    }
    if (record) corrections.push_back(std::move(*record));
  }
  return corrections;
}

}  // namespace

std::vector<Json> diff_corrections(const review::ReviewDocument& document) {
  return reviewed_corrections(document, {}, nullptr);
}

std::vector<Json> removal_corrections(const std::vector<std::string>& removed, const std::string& root,
                                      const Joints& tree) {
  std::vector<Json> records;
  for (const std::string& part : removed) {
    const auto hung = std::ranges::find(tree, part, &models::JointPrediction::child);
    if (hung == tree.end()) continue;
    review::JointReview weld = review::row_from_prediction(*hung, {});
    weld.kind = std::string(models::to_string(models::JointKind::FIXED));
    weld.parent = root;
    if (auto record = joint_diff(weld)) records.push_back(std::move(*record));
  }
  return records;
}

std::vector<Json> split_corrections(const review::ReviewDocument& document, const Joints& corrected) {
  std::vector<Json> records;
  for (const review::MergedBodyReview& merged : document.merged_bodies) {
    if (!merged.split || std::ranges::find(document.joints, merged.body, &review::JointReview::child) !=
                             document.joints.end()) {
      continue;
    }
    const auto hung = std::ranges::find(corrected, merged.body, &models::JointPrediction::child);
    if (hung == corrected.end()) continue;
    review::JointReview row = review::row_from_prediction(*hung, {});
    (*row.inferred)["kind"] = std::string(models::to_string(models::JointKind::FIXED));
    (*row.inferred)["parent"] = merged.link;
    (*row.inferred)["source"] = merged.source;
    if (auto record = joint_diff(row)) records.push_back(std::move(*record));
  }
  return records;
}

namespace {

// The input to read again: the caller's, else the document's (found beside
// the document when an older conversion named it relative to where it ran);
// `source_note` says where it was found when that is not where it was named.
std::string source_to_reingest(const review::ReviewDocument& document, const fs::path& review_path,
                               const ApplyArgs& args, std::string& source_note) {
  std::string src = args.source_input.value_or(document.source_input);
  if (src.empty()) {
    throw std::invalid_argument(review_path.filename().string() +
                                " has no 'source_input'; cannot re-ingest the CAD. Re-run 'convert' to regenerate "
                                "a complete review document.");
  }
  if (!is_onshape_source(src)) {
    // A caller's own source is read as it gives it; the document's may be
    // relative to the folder an older conversion ran in.
    const std::optional<fs::path> found =
        args.source_input ? std::optional<fs::path>(fs::path(src)) : source_to_read(src, review_path, source_note);
    // A path the system cannot even look up (one too long) is not there
    // either; its error would quote the whole path.
    std::error_code ec;
    if (!found || !fs::exists(*found, ec) || ec) {
      const fs::path scene = kept_input_scene(review_path, safe_name(document.robot_name));
      const bool kept = !args.source_input && fs::is_regular_file(scene, ec);
      throw SourceNotFoundError("source CAD file '" + util::clip_quoted(src) + "' (from review document) not found",
                                kept ? std::optional<fs::path>(scene) : std::nullopt);
    }
    src = found->string();
  }
  return src;
}

// What decides what the finish's screen welds, sweeps or narrows: the
// check in a simulator, its limit estimation and repair, the collision
// geometry whose overlaps at rest weld a guess, and what the simulator
// sees of the robot besides its joints (which way gravity pulls, whether
// the base is held, the masses).
auto screening(const PipelineOptions& o) {
  return std::tie(o.validate_sim, o.sim_estimate_limits, o.sim_demote, o.sim_repair, o.collision, o.collision_fast,
                  o.collision_primitive, o.collision_detailed, o.size_gated_collision, o.coacd_threshold,
                  o.max_pieces, o.degrade_collision_above, o.fast_collision_above, o.orient_up, o.extra_rotation,
                  o.ground, o.static_base, o.material, o.auto_material_density);
}

// The rows nobody edited, by their children: the conversion screened its
// robot with them and wrote them as they stand (a guess its screen wrote
// fixed reads fixed), so the finish takes them as given. That holds only
// where the conversion's run record says it screened them as this apply
// would (`converted`, its options); without one, or with other screening
// settings, its screen may never have judged them, and they are screened
// as a conversion screens them. A split body's row is a person's.
std::set<std::string> unedited_rows(const review::ReviewDocument& document, const joints::NameSet& split,
                                    const std::optional<PipelineOptions>& converted, const PipelineOptions& now) {
  if (!converted || screening(*converted) != screening(now)) return {};
  std::set<std::string> settled;
  for (const review::JointReview& row : document.joints) {
    if (!review::was_edited(row) && !split.contains(row.child)) settled.insert(row.child);
  }
  return settled;
}

// The parts turned and set down as the conversion turned and set them
// down, the split bodies added back to the tree (those it does not hang in
// `unsplit`, those it hangs in `hung`), the couplings no row holds taken back (what either did said
// in `placing_notes`), and the turn a person asked for on top: the record
// of all of it for the finish.
InputRecord place_as_converted(Ingested& in, Joints& corrected, const std::string& src, const PipelineOptions& options,
                               const fs::path& out_dir, const Stages& stages, const joints::NameSet& split,
                               const std::map<std::string, std::string>& split_from,
                               std::vector<std::string>& placing_notes, std::vector<std::string>& hung,
                               std::vector<std::string>& unsplit) {
  // The same evidence as the first conversion, so the package lands in its frame.
  const bool orients = options.orient_up && !is_onshape_source(src) && !in.declared;
  const OrientInput input{orients ? orient::declared_up_axis(fs::path(src)) : std::nullopt};
  OrientDecision decision;
  std::optional<joints::PartsAndJoints> held;
  if (orients) {
    if (!in.raw_joints) {
      // What the stage says beside its joints (the loops it cut, the parts
      // touching at rest, the renames) is owed to the finish as after a
      // consolidating ingest.
      in.raw_joints = derive_joints(fs::path(src), in.parts, options, out_dir, stages, nullptr, split, &in.derived);
    }
    enter(stages, "orientation");
    decision = orient_as_converted(in.parts, *in.raw_joints, split_from, input, stages, held);
    move_loops(in.derived.loops, decision.rotation, std::nullopt, stages);
  }
  std::optional<models::Vec3> offset;
  Joints tree = in.raw_joints.value_or(corrected);
  if (options.ground) {
    // Set down on the same base as the conversion: it centres the robot on
    // its root link, which the joint tree names. The document's rows are in
    // that frame already, so only a copy of the tree moves.
    enter(stages, "grounding");
    offset = ground_as_converted(in, tree, split_from, held, stages);
    move_loops(in.derived.loops, std::nullopt, offset, stages);
  }
  add_split_bodies(split, tree, corrected, placing_notes, hung, unsplit);
  keep_couplings(tree, corrected, placing_notes);
  InputRecord record;
  if (orients || options.ground) {
    record.orientation = orient::orientation_record(orients, decision, input.declared_up, options.ground, offset);
  }
  // The record says the turn, and the stance read before it no longer
  // stands: a robot a person turned over hangs from its base.
  if (const auto turned = apply_extra_rotation(options.extra_rotation, in.parts, corrected, stages)) {
    if (!record.orientation) record.orientation = orient::orientation_record(false, decision, std::nullopt, false, std::nullopt);
    orient::add_manual_turn(*record.orientation, turned->rotation, turned->ground_offset);
    move_loops(in.derived.loops, turned->rotation, turned->ground_offset, stages);
  }
  return record;
}

}  // namespace

std::string UnappliedRow::reason() const {
  if (!merged_into.empty()) {
    return "names '" + util::clip_quoted(link) + "', a body merged into link '" + util::clip_quoted(merged_into) +
           "', not a link of its own: set its 'split' to true in 'merged_bodies' to make it one";
  }
  return "names link '" + util::clip_quoted(link) + "', which the re-ingested input does not have";
}

std::vector<Json> placed_corrections(const std::vector<Json>& corrections, const std::vector<UnappliedRow>& unplaced) {
  std::vector<Json> placed;
  for (const Json& correction : corrections) {
    const auto same = [&](const UnappliedRow& row) {
      return correction.at("parent") == row.parent && correction.at("child") == row.child;
    };
    if (std::none_of(unplaced.begin(), unplaced.end(), same)) placed.push_back(correction);
  }
  return placed;
}

OutputFolderLock::OutputFolderLock(const fs::path& out_dir, const std::function<void()>& on_wait) {
  const fs::path folder = out_dir.empty() ? fs::path(".") : out_dir;
  bool told = false;
  const auto waiting = [&] {
    if (!told && on_wait) on_wait();
    told = true;
  };
  // The apply this one waits on may have made the folder and, failing,
  // removed it again with its lock: the lock file cannot be opened there
  // any more, and the folder is made anew for this apply's own lock.
  lock_file_ = folder / APPLY_LOCK;
  for (;;) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
      std::vector<fs::path> noted = util::note_missing_folders(folder);
      noted_.insert(noted_.end(), noted.begin(), noted.end());
      if (fs::create_directories(folder)) made_ = folder;
    }
    try {
      lock_.emplace(util::FileLock::acquire_transient(lock_file_, waiting));
      // Held, the file is this apply's alone (never before: it would be the
      // holder's it waits on), so an interrupt removes it as the release
      // would, and with it the folder this apply made while nothing else
      // went into it.
      util::note_own_file(lock_file_);
      // A conversion holds the folder itself, never the lock file: the
      // apply holds both, so neither moves its package in beside the other's.
      bool made_here = false;
      folder_lock_.emplace(util::FileLock::acquire_folder(folder, made_here, waiting));
      return;
    } catch (...) {
      if (!made_.empty()) fs::remove(made_, ec);
      if (!made_.empty() || fs::exists(folder, ec)) {
        forget_noted();
        throw;
      }
    }
  }
}

void OutputFolderLock::forget_noted() {
  util::forget_own_file(lock_file_);
  util::forget_made_folders(noted_);
  noted_.clear();
}

OutputFolderLock::~OutputFolderLock() {
  // Forgotten before it is released: once released, the file may be another
  // apply's fresh lock, which an interrupt must not remove.
  util::forget_own_file(lock_file_);
  lock_.reset();
  // Only while it holds nothing: a package moved into place keeps it.
  std::error_code ec;
  if (!made_.empty()) fs::remove(made_, ec);
  forget_noted();
}

std::optional<std::string> apply_failure(const ApplyResult& applied) {
  std::string left_out;
  if (!applied.unapplied.empty()) left_out = std::to_string(applied.unapplied.size()) + " review row(s) not applied";
  if (!applied.unsplit.empty()) {
    left_out += (left_out.empty() ? "" : "; ") + std::to_string(applied.unsplit.size()) + " merged body(ies) not split";
  }
  if (!applied.unmerged.empty()) {
    left_out +=
        (left_out.empty() ? "" : "; ") + std::to_string(applied.unmerged.size()) + " merged body(ies) not merged as listed";
  }
  if (!left_out.empty()) return left_out;
  if (const auto why = result_failure(applied.result)) return std::string(*why);
  return std::nullopt;
}

ApplyResult apply_review(const fs::path& review_path, const ApplyArgs& args, const Stages& stages) {
  // Everything that can refuse the document comes before any input is read.
  const review::ReviewDocument document = review::load(review_path);
  const fs::path out_dir = args.out_dir.value_or(review_path.parent_path());
  std::string source_note;
  std::string src = source_to_reingest(document, review_path, args, source_note);
  Joints corrected = review::corrected_joints(document);
  const std::vector<std::string> unread = unread_key_lines(review_path, document);
  std::vector<Json> corrections = diff_corrections(document);
  const std::string robot_name = args.robot_name.value_or(document.robot_name);
  const std::string package_name = safe_name(robot_name);
  check_robot_name(package_name, args.robot_name.has_value());
  // The package is rewritten as a conversion writes one: everything into a
  // staging folder, moved over the earlier package only once all of it is
  // there, so a failure or an interrupt leaves the earlier package as it was.
  OutputStaging staging(out_dir);
  // One apply into a folder at a time, from before anything of the folder
  // is read: two at once would both find the log without the other's
  // corrections and log them twice, and each move its package over the
  // other's half way.
  const OutputFolderLock folder_lock(staging.out_dir(), args.on_wait);
  staging.check_targets(package_name);
  // Every output the conversion wrote is written again, as its own record
  // says, and with the options it ran with unless the caller gives others.
  // The conversion named its record after the document's robot, which a
  // caller's name for the re-export does not change; a person who renamed
  // the robot in the document left the record under the old name.
  // A document moved away from its package (to be edited elsewhere) and
  // applied into the package's folder finds no record beside it: the
  // package it replaces is then the one its own record describes, or the
  // re-export would ask for no simulator file and the conversion's would
  // be removed as stale.
  fs::path earlier_folder = review_path.parent_path();
  const std::string converted = converted_robot(review_path, safe_name(document.robot_name));
  EarlierOutputs earlier = earlier_outputs(earlier_folder, converted);
  if (!earlier.options && earlier.written.empty() && !same_folder(staging.out_dir(), earlier_folder)) {
    EarlierOutputs there = earlier_outputs(staging.out_dir(), converted);
    if (there.options || !there.written.empty()) {
      there.notes.insert(there.notes.begin(), earlier.notes.begin(), earlier.notes.end());
      earlier = std::move(there);
      earlier_folder = staging.out_dir();
    }
  }
  PipelineOptions asked =
      asking_for(args.options.value_or(earlier.options.value_or(PipelineOptions{})), earlier.written);
  // A record from before the input's licence was read names none.
  std::vector<std::string> licence_notes;
  if (!is_onshape_source(src)) adopt_input_license(asked, fs::path(src), licence_notes);
  PipelineOptions options = asked;
  options.write_review = false;
  options.write_original = false;
  // A conversion run to leave no training data (`convert --no-log`) leaves
  // none through its review either, as its own record says; a caller that
  // gives the options decides with `log` alone.
  const bool log = args.log && (args.options || !earlier.options || earlier.options->log_dataset);
  // As in a conversion: each part's hulls, boxes and mass integrals are
  // computed once for every stage that asks, and the workers this run will
  // ask start while it reads, as do the digests that key its geometry.
  const mesh::MeasureScope measures;
  if (!is_onshape_source(src)) warm_workers(fs::path(src), options);
  const std::future<void> digests = util::set_up_digests_ahead();
  const joints::NameSet split = split_bodies(document);
  Ingested in = ingest(src, options, out_dir, stages, split);
  std::vector<std::string> placing_notes, hung, unsplit;
  InputRecord record = place_as_converted(in, corrected, src, options, out_dir, stages, split, split_links(document),
                                          placing_notes, hung, unsplit);
  // A body split out with no row hangs by the joint its contact reads, which
  // the rows were checked without: a row hanging that body's link from it
  // closes a loop, which the finish would cut at the person's edit and
  // weld the rest. Refused before anything is written, as such rows are.
  if (!split.empty()) {
    try {
      review::check_no_loop(corrected);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(std::string(e.what()) +
                                  " (a body split out of its link with no row of its own hangs from the link its "
                                  "contact reads: give it a row to hang it elsewhere)");
    }
  }
  // The record holds the options the conversion was asked for, before a
  // large assembly's collision was made cheaper; the apply's are degraded
  // so too now, for the same parts: compared as asked, as they were stored.
  record.settled = unedited_rows(document, split, earlier.options, asked);
  // The input's parts the joint stage renamed, as a conversion records
  // them: the provenance and the result say which part each link was.
  for (const auto& [from, to] : in.derived.renamed) record.renamed.push_back(Json{{"from", from}, {"to", to}});
  // Cut again only for rows that stand as the conversion wrote them (the
  // finish keeps those whose joints are among them).
  if (!record.settled.empty()) record.spared = earlier.cut_apart;
  // The parts that touch at rest without a joint, found again by the joint
  // stage: the simulator formats leave their contacts out as the
  // conversion's did, or a re-export would collide them.
  record.excluded_contacts = in.derived.excluded_contacts;
  // The tree the conversion derived or read, now derived or read again:
  // what a split body's row and a removed row changed.
  const Joints* tree = in.raw_joints ? &*in.raw_joints : nullptr;
  if (tree && !split.empty()) corrections = reviewed_corrections(document, split, tree);
  std::vector<std::string> unplaced;
  std::vector<UnappliedRow> unapplied = unplaced_rows(in.parts, corrected, document, unplaced);
  std::vector<std::string> unmerged;
  if (tree) unmerged = unmerged_bodies(document, in.parts, corrected, in.derived.merged, split, unplaced);
  std::string root;
  std::vector<std::string> removed = rowless_parts(in.parts, corrected, tree, root);
  // The finish is handed only the rows it can place: the URDF's builder
  // passes over a joint to a link no part carries, but the SDF and USD
  // writers refuse one, so with them asked for a single such row failed the
  // whole re-export where without them it was only left out.
  std::erase_if(corrected, [&](const models::JointPrediction& joint) {
    return std::ranges::any_of(unapplied, [&](const UnappliedRow& row) {
      return row.parent == joint.parent && row.child == joint.child;
    });
  });

  Joints handed = corrected;
  for (models::JointPrediction& weld : welds_ahead_of_root(in.parts, removed, root)) handed.push_back(std::move(weld));
  // The loops the re-derived tree cut close again where the conversion closed
  // them (the SDF, MJCF and USD keep them), but for a pair a row of the
  // document now joins: a person made that joint part of the tree; and for
  // a pair the rows weld together, which closes no mechanism.
  Joints& loops = in.derived.loops;
  const auto welded = welded_pairs(handed, loops);
  std::erase_if(loops, [&](const models::JointPrediction& loop) {
    return welded(loop) || std::ranges::any_of(corrected, [&](const models::JointPrediction& joint) {
             return (joint.parent == loop.parent && joint.child == loop.child) ||
                    (joint.parent == loop.child && joint.child == loop.parent);
           });
  });
  enter(stages, "finish");
  models::ConversionResult result = require_stage(stages.finalize, "the finish")(
      package_name, in.parts, handed, staging.dir(), options, loops, in.ports, record);
  result.loop_joints = loops;
  // Judged as the conversion judged it: a joint it sent to review for what
  // its parts are (a small part on a much larger one) is not reported as
  // accepted alone because the document was applied.
  judge_result_gate(in.parts, result, options, stages, out_dir);
  // The wheels the joint stage found drive the robot as corrected: a wheel
  // a person made fixed drives nothing, and the conversion's file, which
  // names it, would pass for the corrected robot's.
  write_drive_config(result, in.derived.drive_pairs, staging.dir(), package_name, stages);
  auto& warnings = result.validation_warnings;
  warnings.insert(warnings.begin(), in.notes.begin(), in.notes.end());
  if (in.sources) add_input_warnings(result, in.dropped, in.load_notes);
  add_joint_stage_lines(result, in.derived);
  if (in.sources) add_assumptions(result, in.parts, std::move(*in.sources), in.derived.renamed, options);
  warnings.insert(warnings.begin(), earlier.notes.begin(), earlier.notes.end());
  if (!source_note.empty()) warnings.insert(warnings.begin(), source_note);
  const std::vector<std::string> split_lines = split_body_lines(hung, result.joints);
  warnings.insert(warnings.end(), split_lines.begin(), split_lines.end());
  warnings.insert(warnings.end(), placing_notes.begin(), placing_notes.end());
  warnings.insert(warnings.end(), unplaced.begin(), unplaced.end());
  warnings.insert(warnings.end(), unread.begin(), unread.end());
  warnings.insert(warnings.end(), licence_notes.begin(), licence_notes.end());

  // Only what the package holds is training data: a changed row the finish
  // could not place was not applied, and a label for it would teach a joint
  // no robot has.
  const std::vector<Json> placed = placed_corrections(corrections, unapplied);
  // A row removed is the weld the finish made of it. Not where a row was
  // left out: a part whose row names a link the input lacks is welded too,
  // by no one's judgment, and nothing tells it from one removed.
  std::vector<Json> applied_records = placed;
  if (tree && unapplied.empty()) {
    for (Json& weld : removal_corrections(removed, root, *tree)) applied_records.push_back(std::move(weld));
  }
  // A body split out of its link with no row of its own is a merge undone:
  // the joint it now hangs by is as much a person's label as a row's.
  for (Json& split_out : split_corrections(document, corrected)) applied_records.push_back(std::move(split_out));
  // Only a change the log does not hold yet is a new label: the document's
  // rows are compared with the rows as first inferred, so an apply of the
  // same document again (a service re-exports it after every edit) finds
  // every earlier correction once more.
  std::vector<Json> logged;
  if (log) enter(stages, "correction log");
  if (log && !applied_records.empty()) {
    logged = dataset::unlogged_corrections(document.record_id, robot_name, src, applied_records,
                                           out_dir / CORRECTIONS_LOG);
  }
  if (!logged.empty()) {
    // The correction log names the source as the review document does: the
    // flywheel re-derives each record from it (opening only sources inside
    // the folders it is allowed to read), which a bare file name cannot do.
    require_stage(stages.log_corrections, "the correction log")(document.record_id, robot_name, src, logged,
                                                                 staging.dir() / CORRECTIONS_LOG);
  } else if (log) {
    // A review kept as it was (or as an earlier apply logged it) corrects
    // nothing new, and the log says so by being there without a new line:
    // its readers refuse a folder without one as a folder apply never wrote
    // to, which would lose that the rows were seen and kept. No record is
    // added, so a retrain counts none.
    util::append_text(staging.dir() / CORRECTIONS_LOG, "");
  }
  std::vector<WrittenOutput> written = outputs_written(result, staging.dir());
  const bool in_place = same_folder(staging.out_dir(), earlier_folder);
  for (std::string& line : lost_output_lines(earlier.written, written, warnings, in_place)) {
    warnings.push_back(std::move(line));
  }
  // The files of the robot the re-export replaces: one it did not write
  // again described the robot before the correction.
  std::vector<std::string> owned = finish::description_file_names(package_name);
  owned.push_back(package_name + "_diff_drive.yaml");
  // A robot renamed in the document is the same robot under a new name: its
  // package replaces the one of the old name, as a conversion replaces
  // another robot's, and only what stays the conversion's (the document,
  // the input scene, the names, the logs) is kept.
  const bool renamed = !args.robot_name && package_name != converted;
  if (in_place && renamed) {
    for (const WrittenOutput& output : earlier.written) {
      if (!stays_the_conversions(output.what)) owned.push_back(output.path);
    }
    warnings.push_back("[WARNING] the review renames the robot '" + converted + "' to '" + package_name +
                       "': its package is written under the new name, and the files of '" + converted +
                       "' were removed (its review document stays)");
  }
  if (in_place && (package_name == converted || renamed)) {
    // Without a record, what the apply read beside the review (the review,
    // the names, the input scene) is found by name: it stays the
    // conversion's all the same.
    std::vector<WrittenOutput> kept = earlier.written;
    if (!earlier.options) {
      for (WrittenOutput& read : conversion_files_found(earlier_folder, converted)) kept.push_back(std::move(read));
    }
    keep_earlier_entries(kept, owned, written);
  }
  enter(stages, "run record");
  asked = as_written(std::move(asked), written);
  // The conversion's pairs stay on record beside this apply's own: a row
  // edited now and put back later stands as converted again, and its pairs
  // are owed to it then. Pairs from a screen other than this one are not.
  std::set<finish::SparedPair> cut;
  for (finish::SparedPair& pair : cut_apart_of(result)) cut.insert(std::move(pair));
  if (earlier.options && screening(*earlier.options) == screening(options)) {
    cut.insert(earlier.cut_apart.begin(), earlier.cut_apart.end());
  }
  write_run_record({.robot_name = package_name,
                    .options = asked,
                    .written = std::move(written),
                    .cut_apart = {cut.begin(), cut.end()}},
                   staging.dir());
  enter(stages, "moving the output into place");
  staging.commit(owned);
  move_paths(result, staging);
  // What was applied: the changed rows the finish placed and the rows
  // removed, whose parts it welded to the root.
  const int changed = static_cast<int>(placed.size() + removed.size());
  return {std::move(result), changed, std::move(corrections), asked, std::move(removed), std::move(unapplied),
          std::move(logged), std::move(unsplit), std::move(unmerged)};
}

}  // namespace vantorel::pipeline
