#include "vantorel/joints/inference.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

#include "vantorel/ceilings.h"
#include "vantorel/features/contact.h"
#include "vantorel/features/rigid_groups.h"
#include "vantorel/mesh/bvh_store.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/joints/brep_axis.h"
#include "vantorel/joints/calibration_evidence.h"
#include "vantorel/joints/geometric.h"
#include "vantorel/joints/geometric_screw.h"
#include "vantorel/joints/kind_guess.h"
#include "vantorel/joints/loop_evidence.h"
#include "vantorel/joints/native_mates.h"
#include "vantorel/joints/orphans.h"
#include "vantorel/joints/twins.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/ml/predict.h"
#include "vantorel/review/gate.h"
#include "vantorel/ml/predict_gnn.h"
#include "vantorel/ml/predict_pointnet.h"
#include "vantorel/ml/tier1_bundle.h"
#include "vantorel/parts/ball_shape.h"
#include "vantorel/util/disjoint_sets.h"
#include "vantorel/util/env.h"
#include "vantorel/util/parallel.h"
#include "vantorel/util/pytext.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::JointPrediction;


struct AssemblyMeasures {
  std::optional<double> diagonal;
  std::optional<double> max_volume;
};

// Box of all part boxes and the largest part box volume; zero becomes absent,
// which switches off the classifiers' size gates. Parts without faces have no
// box and take no part.
AssemblyMeasures assembly_measures(const mesh::MeshRefs& meshes) {
  // Each box on the shared pool, folded in part order.
  const std::vector<std::optional<mesh::Bounds>> boxes =
      util::parallel_map<std::optional<mesh::Bounds>>(meshes.size(), [&](std::size_t i) { return mesh::bounds(meshes[i]); });
  std::optional<mesh::Bounds> all;
  double max_volume = 0.0;
  for (const auto& b : boxes) {
    if (!b) continue;
    if (!all) {
      all = *b;
    } else {
      all->min = all->min.cwiseMin(b->min);
      all->max = all->max.cwiseMax(b->max);
    }
    const models::Vec3 e = b->extents();
    max_volume = std::max(max_volume, e.x() * e.y() * e.z());
  }
  AssemblyMeasures out;
  if (all && all->diagonal() != 0.0) out.diagonal = all->diagonal();
  if (max_volume != 0.0) out.max_volume = max_volume;
  return out;
}

// Which learned signals serve this run, output by output.
struct LearnedChoice {
  bool on = false;
  ml::ServingPlan plan;
  bool serves(const char* id) const { return plan.kind == id || plan.axis == id; }
};

// Whether a model is there to serve. With `refused` a model whose file is
// present but cannot be read is absent, and why goes there (once per text);
// without it the probe's error stands.
bool probe(const std::function<bool()>& available, std::vector<std::string>* refused) {
  if (refused == nullptr) return available();
  try {
    return available();
  } catch (const std::exception& e) {
    if (std::ranges::find(*refused, std::string(e.what())) == refused->end()) refused->emplace_back(e.what());
    return false;
  }
}

LearnedChoice learned_choice(const LearnedServices& services, std::vector<std::string>* refused = nullptr) {
  const std::string value = util::get_env_or("VANTOREL_USE_ML", "0");
  LearnedChoice choice;
  if (value == "1") {
    choice.on = true;
  } else if (value == "auto") {
    choice.on = probe(services.gnn_available, refused) || probe(services.pointnet_available, refused) ||
                probe(services.models_available, refused);
  }
  return choice;
}

// Without recorded figures the first model present in the fixed order
// serves, each probe asked only while none before it answered.
void choose_in_fixed_order(LearnedChoice& choice, const LearnedServices& services,
                           std::vector<std::string>* refused = nullptr) {
  std::vector<std::string> available;
  if (probe(services.gnn_available, refused)) {
    available.emplace_back("gnn");
  } else if (probe(services.pointnet_available, refused)) {
    available.emplace_back("pointnet");
  } else if (probe(services.models_available, refused)) {
    available.emplace_back("tier1");
  }
  choice.plan = ml::plan_serving(std::nullopt, available);
}

// With figures every model present is a candidate for every output.
void choose_by_figures(LearnedChoice& choice, const LearnedServices& services, const ml::ServingFigures& figures,
                       std::vector<std::string>* refused = nullptr) {
  std::vector<std::string> available;
  if (probe(services.gnn_available, refused)) available.emplace_back("gnn");
  if (probe(services.pointnet_available, refused)) available.emplace_back("pointnet");
  if (probe(services.models_available, refused)) available.emplace_back("tier1");
  choice.plan = ml::plan_serving(figures, available);
}

bool is_movable_kind(JointKind kind) {
  return kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS || kind == JointKind::PRISMATIC;
}

// A declared pair becomes the edge's joint. Ball joints need no axis; the
// other kinds are taken only with one (a planar pair's axis is its normal).
std::optional<JointPrediction> joint_from_mate(const ingest::step::NativeMate& mate, const models::AssemblyPart& parent,
                                               const models::AssemblyPart& child, const models::Vec3& interface_xyz) {
  if (!mate.world_axis && mate.kind != JointKind::SPHERICAL) return std::nullopt;
  JointPrediction joint{parent.mesh.name, child.mesh.name, mate.kind};
  joint.axis = mate.world_axis;
  joint.origin_xyz = mate.world_origin ? *mate.world_origin : interface_xyz;
  joint.confidence = MATE_CONFIDENCE;
  joint.source = "step:ap242-" + mate.pair_type;
  return joint;
}

// The classifiers' answers for one contact: the mesh classifier's, the
// screw's joint and evidence, the B-Rep classifier's.
struct Candidates {
  std::optional<JointPrediction> geom;
  std::optional<JointPrediction> screw;
  std::optional<JointPrediction> brep;
  std::optional<ScrewEvidence> evidence;
  std::optional<std::pair<models::Vec3, models::Vec3>> symmetry;  // the child's, as a solid of revolution
  // Where nothing else reads the contact: the parent's most circular
  // direction near it.
  std::optional<std::pair<models::Vec3, models::Vec3>> contact_line;
  bool ball = false;  // the child is a ball (parts::is_ball)
};

// Pairs that both carry B-Rep faces keep the B-Rep classifier's judgement
// alone; every other contact also gets its screw read.
bool screw_wanted(const std::vector<models::AssemblyPart>& parts, const features::ContactEdge& e) {
  return !(has_brep_features(parts[static_cast<std::size_t>(e.parent_index)]) &&
           has_brep_features(parts[static_cast<std::size_t>(e.child_index)]));
}

// The parts' surfaces for the screws, each made by the first contact that
// asks for it (over the part's BVH in `bvhs`, which the contact tree may
// already have built) and freed with its BVH after the last of the contacts
// counted for it, so a large assembly never holds every part's tree at once
// (the trees are a few times the mesh data). The BVHs of parts no screw
// reads go at once. A surface is deterministic: which contact builds it
// changes nothing.
class SurfaceStore {
 public:
  SurfaceStore(mesh::BvhStore& bvhs, const std::vector<int>& uses)
      : bvhs_(bvhs), slots_(bvhs.size()), locks_(bvhs.size()), uses_(bvhs.size()) {
    for (std::size_t i = 0; i < uses.size(); ++i) {
      uses_[i].store(uses[i], std::memory_order_relaxed);
      if (uses[i] == 0) bvhs_.drop(i);
    }
  }
  std::shared_ptr<const ContactSurface> take(std::size_t i) {
    // Building runs no parallel loop, so holding the part's lock cannot
    // stall a pool thread that steals another contact of the same part.
    const std::lock_guard lock(locks_[i]);
    if (!slots_[i]) slots_[i] = std::make_shared<const ContactSurface>(bvhs_.mesh(i), bvhs_.get(i));
    return slots_[i];
  }
  // One counted use of part `i` is over.
  void release(std::size_t i) {
    if (uses_[i].fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const std::lock_guard lock(locks_[i]);
    slots_[i].reset();
    bvhs_.drop(i);
  }

 private:
  mesh::BvhStore& bvhs_;
  std::vector<std::shared_ptr<const ContactSurface>> slots_;
  std::vector<std::mutex> locks_;
  std::vector<std::atomic<int>> uses_;
};

// Every classifier for every wanted edge of `lists`, each answer in its own
// slot. Edges are grouped by child, so a child's own measures (made once per
// child, whatever the contact) serve its tree edge and all its loops; each
// part's surface for the screws is built once whatever the number of its
// contacts; the groups run on the shared pool and only read the parts and
// meshes.
std::vector<std::vector<Candidates>> classify_all(const std::vector<models::AssemblyPart>& parts,
                                                  const mesh::MeshRefs& meshes, mesh::BvhStore& bvhs,
                                                  const AssemblyMeasures& measures,
                                                  const std::vector<const std::vector<features::ContactEdge>*>& lists,
                                                  const std::vector<std::vector<char>>& wanted) {
  std::vector<std::vector<Candidates>> out(lists.size());
  // Groups in the order their children first appear in the lists: the tree
  // lists parents before children, level by level, so a part's surface is
  // let go of soon after it is built, and the groups start in that order
  // (a group runs no parallel loop of its own).
  std::vector<std::pair<int, std::vector<std::pair<std::size_t, std::size_t>>>> groups;
  std::vector<std::int32_t> group_of(parts.size(), -1);
  std::vector<int> surface_uses(parts.size(), 0);
  for (std::size_t l = 0; l < lists.size(); ++l) {
    out[l].resize(lists[l]->size());
    for (std::size_t k = 0; k < lists[l]->size(); ++k) {
      if (!wanted[l][k]) continue;
      const auto& e = (*lists[l])[k];
      std::int32_t& g = group_of[static_cast<std::size_t>(e.child_index)];
      if (g < 0) {
        g = static_cast<std::int32_t>(groups.size());
        groups.push_back({e.child_index, {}});
      }
      groups[static_cast<std::size_t>(g)].second.emplace_back(l, k);
      if (screw_wanted(parts, e)) {
        ++surface_uses[static_cast<std::size_t>(e.parent_index)];
        ++surface_uses[static_cast<std::size_t>(e.child_index)];
      }
    }
  }
  SurfaceStore surfaces(bvhs, surface_uses);
  // A part's surface sample for the contacts nothing else reads, drawn once
  // whichever of its children asks first (the draw is seeded, so the order
  // changes nothing).
  std::vector<std::once_flag> sampled(parts.size());
  std::vector<mesh::Points> samples(parts.size());
  const auto sample_of = [&](std::size_t i) -> const mesh::Points& {
    std::call_once(sampled[i], [&] { samples[i] = detail::surface_sample(meshes[i], kNSamples); });
    return samples[i];
  };
  util::parallel_for_in_order(groups.size(), [&](std::size_t g) {
    const auto c = static_cast<std::size_t>(groups[g].first);
    const auto& child = parts[c];
    const ChildShape shape(child.mesh.name, meshes[c], measures.diagonal);
    const bool ball = parts::is_ball(child);
    for (const auto& [l, k] : groups[g].second) {
      const auto& e = (*lists[l])[k];
      const auto p = static_cast<std::size_t>(e.parent_index);
      const auto& parent = parts[p];
      Candidates& slot = out[l][k];
      slot.geom = shape.classify(parent.mesh.name, child.mesh.name, e.interface_xyz);
      slot.symmetry = shape.symmetry_line();
      slot.ball = ball;
      if (screw_wanted(parts, e)) {
        slot.evidence = screw_evidence(*surfaces.take(p), *surfaces.take(c), e.distance);
        surfaces.release(p);
        surfaces.release(c);
        if (slot.evidence) {
          slot.screw = screw_prediction(parent.mesh.name, child.mesh.name, *slot.evidence, e.interface_xyz);
        }
      }
      slot.brep = classify_brep(parent, child, e.interface_xyz, measures.max_volume);
      if (!slot.evidence && slot.geom->source == FIXED_DEFAULT_SOURCE) {
        // Where the parts barely touch, the parent's end is the likelier to be
        // built round the joint (a motor housing, a bearing boss) than the
        // bracket or clevis it carries: on the corpus's guesses of such
        // contacts the parent's line lies within 15 degrees of the true axis
        // on 17 of 35 one part per link and 16 of 34 per body, the child's on
        // 7 and 5, a random axis of the three a third; no source repository
        // does better with the child's.
        if (const auto line = detail::most_circular_direction(sample_of(p), e.interface_xyz)) {
          slot.contact_line = std::pair{line->axis, line->center};
        }
      }
    }
  });
  return out;
}

// The learned joint of one edge as the plan serves it: the kind model's
// answer, its line the contact screw's where their kinds agree, else the
// axis model's. `gnn` holds the graph network's answers of the run.
std::optional<JointPrediction> learned_answer(const LearnedChoice& learned, const LearnedServices& services,
                                              const std::map<ml::IndexPair, JointPrediction>& gnn,
                                              const models::AssemblyPart& parent, const models::AssemblyPart& child,
                                              const features::ContactEdge& e,
                                              const std::optional<ScrewEvidence>& evidence) {
  if (!learned.plan.kind) return std::nullopt;
  auto answer = [&](const std::string& id) -> std::optional<JointPrediction> {
    if (id == "gnn") {
      const auto it = gnn.find({e.parent_index, e.child_index});
      return it == gnn.end() ? std::nullopt : std::optional(it->second);
    }
    if (id == "pointnet") return services.predict_joint_pointnet(parent, child, e.interface_xyz);
    return services.predict_joint(parent, child, e.interface_xyz);
  };
  std::optional<JointPrediction> joint = answer(*learned.plan.kind);
  if (!joint) return joint;
  if (evidence && lend_screw_line(*joint, *evidence, e.interface_xyz)) return joint;
  if (learned.plan.axis && learned.plan.axis != learned.plan.kind && is_movable_kind(joint->kind)) {
    const std::optional<JointPrediction> other = answer(*learned.plan.axis);
    if (other && other->axis && is_movable_kind(other->kind)) {
      joint->axis = other->axis;
      joint->source += "+" + *learned.plan.axis;
    }
  }
  return joint;
}

bool turns(JointKind kind) { return kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS; }

// A joint the geometry cannot decide takes the corpus's likeliest kind for
// its situation, as a guess: a ball leaf whatever was read on it, a round
// leaf part on the line a turn of its
// contact reads, else its own symmetry axis; a contact that reads no motion
// on its least constrained twist that suits the kind, or where no screw is
// read at all, on the parent's most circular direction near the contact.
void guess_undecided(JointPrediction& best, const Candidates& c, const features::ContactEdge& e, bool leaf,
                     const KindGuesses& guesses, const models::AssemblyPart& child, const Calibration* evidence_curves) {
  // A ball turns alike about every line through its centre: a turn read on
  // it is no evidence of which, and a firm fixed reading needs no guess.
  if (leaf && c.ball && (is_movable_kind(best.kind) || best.source == FIXED_DEFAULT_SOURCE)) {
    const auto& v = child.mesh.vertices;
    const models::Vec3 centre = 0.5 * (v.colwise().minCoeff() + v.colwise().maxCoeff()).transpose();
    ScrewLine line{.axis = centre - e.interface_xyz, .point = centre};
    if (turns(best.kind) && best.axis) line = {.axis = *best.axis, .point = best.origin_xyz};
    if (!(line.axis.norm() > 0.0)) line.axis = models::Vec3::UnitZ();
    best = guessed_joint(best.parent, best.child, guesses.kind_for(GuessSituation::kBallLeaf),
                         GuessSituation::kBallLeaf, {}, line, e.interface_xyz);
    return;
  }
  if (leaf && c.symmetry) {
    ScrewLine line{.axis = c.symmetry->first, .point = c.symmetry->second};
    if (turns(best.kind) && best.axis && best.source == SCREW_SOURCE) line = {.axis = *best.axis, .point = best.origin_xyz};
    best = guessed_joint(best.parent, best.child, guesses.kind_for(GuessSituation::kRoundLeaf),
                         GuessSituation::kRoundLeaf, {}, line, e.interface_xyz);
    return;
  }
  // A slide whose contact frees a turn as well: the corpus's likeliest kind
  // for such readings, hinged on the turn. It stands where the slide would
  // have, over the mesh classifier's fixed answers (no evidence of turning,
  // or a name alone). A name that says linear motion keeps the slide.
  const auto turn = c.evidence ? freed_turn(c.evidence->screw) : std::nullopt;
  if (turn && best.kind == JointKind::FIXED && best.source.starts_with("geometric:") &&
      !name_is_linear(best.child, best.parent)) {
    best = guessed_joint(best.parent, best.child, guesses.kind_for(GuessSituation::kSlideOrTurn),
                         GuessSituation::kSlideOrTurn, {}, *turn, e.interface_xyz);
    return;
  }
  // A slide the evidence calibration puts at nothing is no motion read.
  const bool void_slide = best.kind == JointKind::PRISMATIC && best.source == SCREW_SOURCE && c.evidence &&
                          evidence_curves != nullptr &&
                          !(evidence_curves->adjust(SCREW_SOURCE, best.confidence, answer_family(best.kind)) > 0.0) &&
                          !name_is_linear(best.child, best.parent);
  if (best.source != FIXED_DEFAULT_SOURCE && !void_slide) return;
  if (!c.evidence && !c.contact_line) return;
  const std::string_view detail = void_slide    ? VOID_SLIDE_DETAIL
                                  : !c.evidence ? UNREAD_DETAIL
                                                : (c.evidence->screw.freedom == 0 ? HELD_DETAIL : SEAT_DETAIL);
  const JointKind kind = guesses.kind_for(GuessSituation::kNoMotion, detail);
  ScrewLine line = c.evidence ? guess_line(c.evidence->screw, c.evidence->line, kind)
                              : ScrewLine{.axis = c.contact_line->first, .point = c.contact_line->second};
  if (void_slide && turns(kind) && best.axis) line = {.axis = *best.axis, .point = best.origin_xyz};
  best = guessed_joint(best.parent, best.child, kind, GuessSituation::kNoMotion, detail, line, e.interface_xyz);
}

// Two or more balls held fixed at the ends of one part are the points it
// stands or grips on, no parts of their own: on the corpus every such ball
// lay inside its part's link. They join it as one rigid group.
void join_contact_balls(std::vector<JointPrediction>& predictions, const KindGuesses& guesses) {
  const auto held_ball = [](const JointPrediction& j) {
    return j.kind == JointKind::FIXED && j.source == review::BALL_LEAF_GUESS_SOURCE;
  };
  std::map<std::string, int> balls;
  for (const auto& j : predictions) balls[j.parent] += held_ball(j) ? 1 : 0;
  for (auto& j : predictions) {
    if (!held_ball(j) || balls[j.parent] < 2) continue;
    j.source = std::string(CONTACT_BALLS_SOURCE);
    j.confidence = guesses.share(situation_key(GuessSituation::kBallLeaf), "fixed").value_or(GUESS_CONFIDENCE);
  }
}

// The joint between two bodies of one rigid group: fixed where they meet,
// named after the evidence of their contact ("group:seam"), its confidence
// the share of such contacts the corpus found inside one link.
JointPrediction group_joint(const models::AssemblyPart& parent, const models::AssemblyPart& child,
                            const features::ContactEdge& e, features::RigidEvidence evidence,
                            const KindGuesses& guesses) {
  JointPrediction joint{parent.mesh.name, child.mesh.name, JointKind::FIXED};
  joint.origin_xyz = e.interface_xyz;
  const std::string key = rigid_group_key(evidence);
  joint.source = std::string(features::RIGID_GROUP_SOURCE_PREFIX) + key.substr(key.find('/') + 1);
  joint.confidence = guesses.share(key, "fixed").value_or(GUESS_CONFIDENCE);
  return joint;
}

// The line each edge's contact offers a twin that must turn or slide: its
// screw's chosen line, else the child's symmetry axis.
std::vector<std::optional<ScrewLine>> contact_lines(const std::vector<Candidates>& candidates) {
  std::vector<std::optional<ScrewLine>> lines(candidates.size());
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    if (candidates[k].evidence) {
      lines[k] = candidates[k].evidence->line;
    } else if (candidates[k].symmetry) {
      lines[k] = ScrewLine{.axis = candidates[k].symmetry->first, .point = candidates[k].symmetry->second};
    }
  }
  return lines;
}

}  // namespace

std::vector<std::filesystem::path> learned_model_files(const LearnedServices& learned,
                                                       const std::filesystem::path& model_dir,
                                                       std::vector<std::string>* notes) {
  std::vector<std::string> refused;
  std::vector<std::string>* const tolerate = notes != nullptr ? &refused : nullptr;
  const auto said = [&] {
    for (const std::string& why : refused) notes->push_back("learned model refused, joints inferred without it: " + why);
  };
  LearnedChoice choice = learned_choice(learned, tolerate);
  if (!choice.on) {
    if (notes != nullptr) said();
    return {};
  }
  const std::optional<ml::ServingFigures> figures = learned.serving_figures ? learned.serving_figures() : std::nullopt;
  if (figures) {
    choose_by_figures(choice, learned, *figures, tolerate);
  } else {
    choose_in_fixed_order(choice, learned, tolerate);
    // A figures file that is there but not read changes which model serves
    // each output as surely as a missing one, and must not do so unsaid.
    std::error_code ec;
    if (notes != nullptr && std::filesystem::is_regular_file(model_dir / ml::kCrossfitFigures, ec)) {
      notes->push_back(std::string(ml::kCrossfitFigures) + " in '" + model_dir.string() +
                       "' holds no figures this version reads (damaged, or not of schema " +
                       ml::kCrossfitFiguresSchema + "): the models serve in their fixed order");
    }
  }
  std::vector<std::filesystem::path> files;
  if (choice.serves("gnn") || choice.plan.structure) files.push_back(model_dir / ml::kGnnCheckpoint);
  if (choice.serves("pointnet")) files.push_back(model_dir / ml::kPointNetCheckpoint);
  if (choice.serves("tier1")) {
    files.push_back(model_dir / ml::TYPE_BUNDLE_FILE);
    std::error_code ec;
    if (std::filesystem::exists(model_dir / ml::AXIS_BUNDLE_FILE, ec)) files.push_back(model_dir / ml::AXIS_BUNDLE_FILE);
  }
  if (notes == nullptr) return files;
  said();
  // Asked for by name, the models are missed when none is there at all (a
  // mistyped VANTOREL_MODEL_DIR, a training run that wrote elsewhere); the
  // recorded figures choosing the rules over models that are there is no
  // such case.
  if (files.empty() && !probe(learned.gnn_available, &refused) && !probe(learned.pointnet_available, &refused) &&
      !probe(learned.models_available, &refused)) {
    notes->push_back("VANTOREL_USE_ML is 1, but no learned model in '" + model_dir.string() + "' could serve (" +
                     ml::kGnnCheckpoint + ", " + ml::kPointNetCheckpoint + " and " + std::string(ml::TYPE_BUNDLE_FILE) +
                     " were not found or not read): joints inferred by the rules alone");
  }
  return files;
}

const LearnedServices& default_learned_services() {
  static const LearnedServices services{
      [] { return ml::gnn_available(); },
      [] { return ml::pointnet_available(); },
      [] { return ml::models_available(); },
      [](const auto& parts, const auto& edges) { return ml::predict_graph(parts, edges); },
      [](const auto& parts, const auto& candidates) { return ml::predict_structure(parts, candidates); },
      [](const auto& parent, const auto& child, const auto& xyz) { return ml::predict_joint_pointnet(parent, child, xyz); },
      [](const auto& parent, const auto& child, const auto& xyz) { return ml::predict_joint(parent, child, xyz); },
      [] { return ml::read_serving_figures(); },
      [] { return shipped_calibration_with_evidence(); },
  };
  return services;
}

LearnedServices without_unreadable_models(LearnedServices services) {
  const auto tolerant = [](std::function<bool()> available) {
    return [available = std::move(available)] {
      try {
        return available();
      } catch (const std::exception&) {
        return false;
      }
    };
  };
  services.gnn_available = tolerant(std::move(services.gnn_available));
  services.pointnet_available = tolerant(std::move(services.pointnet_available));
  services.models_available = tolerant(std::move(services.models_available));
  return services;
}

mesh::MeshRefs part_meshes(const std::vector<models::AssemblyPart>& parts) {
  mesh::MeshRefs out;
  out.reserve(parts.size());
  for (const auto& part : parts) out.push_back(mesh::part_mesh_ref(part.mesh));
  return out;
}

bool has_brep_features(const models::AssemblyPart& part) {
  const auto& brep = part.mesh.brep;
  return brep && (!brep->cylinders.empty() || !brep->planes.empty());
}

int source_rank(const JointPrediction& prediction) {
  const std::string_view source = prediction.source;
  const std::string_view family = source.substr(0, source.find(':'));
  if (family == "brep") return 3;
  if (family == "ml") return 2;
  if (family == "geometric") return 1;
  return 0;
}

JointPrediction reconcile(std::vector<std::optional<JointPrediction>> candidates, const Calibration* calibration) {
  std::optional<std::size_t> best;
  double best_confidence = 0.0;
  int best_rank = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!candidates[i]) continue;
    const JointPrediction& c = *candidates[i];
    const double confidence = util::py_round(
        calibration != nullptr ? calibration->adjust(c.source, c.confidence, answer_family(c.kind)) : c.confidence, 3);
    const int rank = source_rank(*candidates[i]);
    if (!best || confidence > best_confidence || (confidence == best_confidence && rank > best_rank)) {
      best = i;
      best_confidence = confidence;
      best_rank = rank;
    }
  }
  if (!best) throw std::invalid_argument("reconcile needs at least one candidate");
  return std::move(*candidates[*best]);
}

void maybe_confident_fixed(JointPrediction& best, const models::AssemblyPart& parent,
                           const models::AssemblyPart& child) {
  if (best.kind != JointKind::FIXED || !(best.confidence < CONFIDENT_FIXED)) return;
  if (!has_brep_features(parent) || !has_brep_features(child)) return;
  best.confidence = CONFIDENT_FIXED;
  if (best.source.rfind("geometric", 0) == 0) best.source = "brep:rigid-contact";
}

namespace {

// The groups of parts the tree's contact edges join, as a label per part.
std::vector<int> contact_groups(std::size_t n, const std::vector<features::ContactEdge>& edges) {
  util::DisjointSets<int> sets(n);
  for (const auto& e : edges) {
    if (!e.is_orphan()) sets.unite(e.parent_index, e.child_index);
  }
  std::vector<int> label(n);
  for (std::size_t i = 0; i < n; ++i) label[i] = sets.find(static_cast<int>(i));
  return label;
}

}  // namespace

// The contact tree hangs a group that touches nothing of the rest from
// another without any contact: a guess the user has to hear of, whether or
// not the structure head has since chosen the parent.
GroupJoins group_joins(const std::vector<models::AssemblyPart>& parts, const std::vector<features::ContactEdge>& built,
                       const std::vector<features::ContactEdge>& edges, const std::vector<bool>& declared) {
  GroupJoins out;
  const std::size_t n = parts.size();
  const std::vector<int> group = contact_groups(n, built);
  // A group's entry in out.groups, by its label, made when a join first
  // names it; its names are gathered in one pass over the parts after.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> entry(n, kNone);
  auto entry_of = [&](std::size_t part) {
    std::size_t& e = entry[static_cast<std::size_t>(group[part])];
    if (e == kNone) {
      e = out.groups.size();
      out.groups.emplace_back();
    }
    return e;
  };
  // A part's box, read once however many joins it is in (a base that holds
  // every loose part is in all of them).
  std::vector<std::optional<std::optional<mesh::Bounds>>> boxes(n);
  auto box_of = [&](std::size_t part) -> const std::optional<mesh::Bounds>& {
    if (!boxes[part]) boxes[part] = features::contact_bounds(mesh::part_mesh_ref(parts[part].mesh));
    return *boxes[part];
  };
  for (std::size_t k = 0; k < built.size() && k < edges.size(); ++k) {
    if (!built[k].is_orphan()) continue;
    const auto p = static_cast<std::size_t>(edges[k].parent_index);
    const auto c = static_cast<std::size_t>(edges[k].child_index);
    const auto& pb = box_of(p);
    const auto& cb = box_of(c);
    const std::size_t parent_group = entry_of(p);
    const std::size_t child_group = entry_of(c);
    out.joins.push_back({parts[p].mesh.name, parts[c].mesh.name, parent_group, child_group,
                         pb && cb ? features::aabb_gap(*pb, *cb) : 0.0, k < declared.size() && declared[k]});
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t e = entry[static_cast<std::size_t>(group[i])];
    if (e != kNone) out.groups[e].push_back(parts[i].mesh.name);
  }
  return out;
}

std::vector<JointPrediction> infer_joints(std::vector<models::AssemblyPart>& parts,
                                          const std::vector<ingest::step::NativeMate>* mates,
                                          std::vector<JointPrediction>* out_loops, const LearnedServices& services,
                                          std::int64_t max_parts, NamePairs* out_excluded, bool rigid_groups,
                                          GroupJoins* out_joins, NamePairs* out_unfollowed) {
  ceilings::check_part_count(parts.size(), max_parts, "the max_parts argument of infer_joints");
  if (parts.size() < 2) return {};
  const mesh::MeshRefs meshes = part_meshes(parts);
  features::ContactTreeOptions tree_options;
  tree_options.return_loops = true;
  // The tree's inside tests and the screws read the same parts' BVHs.
  mesh::BvhStore bvhs(meshes);
  tree_options.bvhs = &bvhs;
  // A B-Rep input's meshes are the converter's own tessellation, whose
  // coincident edges share vertices whether or not the bodies move together.
  tree_options.rigid_groups =
      rigid_groups && std::ranges::none_of(parts, [](const models::AssemblyPart& p) { return static_cast<bool>(p.mesh.brep); });
  const features::ContactTree tree = features::build_contact_tree(parts, meshes, tree_options);
  const AssemblyMeasures measures = assembly_measures(meshes);

  LearnedChoice learned = learned_choice(services);
  std::vector<features::ContactEdge> edges = tree.edges;
  // A learned answer's raw confidence is a class-balanced model's
  // probability, on another scale than the classifiers' rules: the two are
  // weighed as the calibration values them, where one is shipped.
  std::optional<Calibration> weighing;
  if (learned.on) {
    if (services.calibration) weighing = services.calibration();
    const std::optional<ml::ServingFigures> figures =
        services.serving_figures ? services.serving_figures() : std::nullopt;
    if (figures) {
      choose_by_figures(learned, services, *figures);
      if (learned.plan.structure) edges = reconnect_orphans(parts, meshes, edges, tree.root, services);
    } else {
      edges = reconnect_orphans(parts, meshes, edges, tree.root, services);
      choose_in_fixed_order(learned, services);
    }
  }

  std::map<ml::IndexPair, JointPrediction> gnn_predictions;
  if (learned.serves("gnn")) {
    std::vector<ml::GraphEdge> triples;
    triples.reserve(edges.size());
    for (const auto& e : edges) triples.push_back({e.parent_index, e.child_index, e.interface_xyz});
    gnn_predictions = services.predict_graph(parts, triples);
  }

  // Mates are matched in edge order, since each claims the mate it uses.
  std::set<std::size_t> used_mates;
  std::vector<std::optional<JointPrediction>> declared(edges.size());
  for (std::size_t k = 0; k < edges.size(); ++k) {
    const auto& e = edges[k];
    auto& parent = parts[static_cast<std::size_t>(e.parent_index)];
    auto& child = parts[static_cast<std::size_t>(e.child_index)];
    child.parent_index = e.parent_index;
    if (const auto mate_index =
            mate_for_edge(mates, e.interface_xyz, meshes[static_cast<std::size_t>(e.child_index)], used_mates)) {
      // A mate that cannot make a joint (no axis) stays used: the edge falls
      // back to inference.
      declared[k] = joint_from_mate((*mates)[*mate_index], parent, child, e.interface_xyz);
    }
  }
  const KindGuesses guesses = shipped_kind_guesses();
  const std::optional<Calibration> evidence_curves = shipped_evidence_calibration();
  // Bodies of one rigid group hang fixed from each other, unless the input
  // declares the pair.
  for (std::size_t k = 0; k < edges.size(); ++k) {
    const auto& e = edges[k];
    if (declared[k] || !tree.same_group(e.parent_index, e.child_index)) continue;
    const auto found = tree.rigid.find(features::Graph::key(e.parent_index, e.child_index));
    const features::RigidEvidence evidence = found == tree.rigid.end() ? features::RigidEvidence::kNone : found->second;
    declared[k] = group_joint(parts[static_cast<std::size_t>(e.parent_index)],
                              parts[static_cast<std::size_t>(e.child_index)], e, evidence, guesses);
  }
  std::vector<char> inferred(edges.size());
  for (std::size_t k = 0; k < edges.size(); ++k) inferred[k] = declared[k] ? 0 : 1;
  // Orphan re-parenting may have changed the tree: a loop contact that is
  // now a tree edge is no loop any more, and the others hang as the final
  // tree orients them.
  std::vector<features::ContactEdge> loops;
  if ((out_loops != nullptr || out_excluded != nullptr) && tree.loops) {
    loops = features::orient_loops(*tree.loops, edges, tree.root, parts.size());
    // The bodies of one group become one link: their other contacts are
    // inside it.
    std::erase_if(loops, [&](const features::ContactEdge& e) { return tree.same_group(e.parent_index, e.child_index); });
  }
  auto classified =
      classify_all(parts, meshes, bvhs, measures, {&edges, &loops}, {inferred, std::vector<char>(loops.size(), 1)});
  std::vector<Candidates>& candidates = classified[0];

  std::vector<char> has_child(parts.size(), 0);
  for (const auto& e : edges) has_child[static_cast<std::size_t>(e.parent_index)] = 1;

  std::vector<JointPrediction> predictions;
  predictions.reserve(edges.size());
  for (std::size_t k = 0; k < edges.size(); ++k) {
    if (declared[k]) {
      predictions.push_back(std::move(*declared[k]));
      continue;
    }
    const auto& e = edges[k];
    auto& parent = parts[static_cast<std::size_t>(e.parent_index)];
    auto& child = parts[static_cast<std::size_t>(e.child_index)];
    Candidates& candidate = candidates[k];
    const bool brep_authoritative = has_brep_features(parent) && has_brep_features(child);
    // The model decides the kind; the contact's screw, where it agrees,
    // supplies the line.
    std::optional<JointPrediction> learned_candidate;
    if (learned.on && !brep_authoritative) {
      learned_candidate = learned_answer(learned, services, gnn_predictions, parent, child, e, candidate.evidence);
    }
    const bool leaf = has_child[static_cast<std::size_t>(e.child_index)] == 0;
    const auto settle = [&](JointPrediction& joint) {
      maybe_confident_fixed(joint, parent, child);
      if (!brep_authoritative) {
        guess_undecided(joint, candidate, e, leaf, guesses, child, evidence_curves ? &*evidence_curves : nullptr);
      }
    };
    // A model's answer can change a joint without deciding it: the rules'
    // answers are then weighed on the calibrated scale, and another of them
    // may win. What the rules alone would have made tells the two apart.
    std::optional<JointPrediction> rules_alone;
    std::string model;
    if (learned_candidate) {
      model = learned_candidate->source.substr(0, learned_candidate->source.find('+'));
      rules_alone = reconcile({candidate.geom, candidate.screw, candidate.brep});
      settle(*rules_alone);
    }
    const bool weighed = weighing && learned_candidate;
    JointPrediction best = reconcile({std::move(candidate.geom), std::move(candidate.screw), std::move(candidate.brep),
                                      std::move(learned_candidate)},
                                     weighed ? &*weighing : nullptr);
    settle(best);
    if (rules_alone && !(*rules_alone == best) && best.source.find(model) == std::string::npos) {
      best.swayed_by.push_back(model);
    }
    predictions.push_back(std::move(best));
  }
  // Declared joints are the input's own word: only inferred twins pool.
  std::vector<std::vector<std::size_t>> twins;
  for (auto& group : twin_groups(meshes, edges)) {
    std::erase_if(group, [&](std::size_t k) { return !inferred[k]; });
    if (group.size() >= 2) twins.push_back(std::move(group));
  }
  pool_twin_kinds(twins, predictions, contact_lines(candidates));
  join_contact_balls(predictions, guesses);
  // The graph network's structure head chose the parent of a re-parented
  // orphan: its joint says so, whoever decided the kind.
  for (std::size_t k = 0; k < edges.size() && k < tree.edges.size(); ++k) {
    if (inferred[k] && !(edges[k] == tree.edges[k])) predictions[k].source += STRUCTURE_SOURCE_SUFFIX;
  }

  // A left-out contact closes a loop only where the joint it reads is one
  // the chain between its parts can follow; anything else (a touch at rest,
  // a motion the chain cannot make) would lock the mechanism and is a
  // contact to exclude instead.
  const TreePaths paths(edges, predictions, tree.root);
  for (std::size_t k = 0; k < loops.size(); ++k) {
    const auto& e = loops[k];
    Candidates& candidate = classified[1][k];
    std::optional<JointPrediction> loop =
        reconcile({std::move(candidate.geom), std::move(candidate.screw), std::move(candidate.brep)});
    loop->is_loop = true;
    auto path = paths.between(e.parent_index, e.child_index);
    // A joint guessed for want of evidence may yet be written rigid: no
    // loop is closed on its motion.
    std::erase_if(path, [](const JointPrediction* j) { return review::is_guess(j->source); });
    const LoopReading reading = read_loop(loop, e.interface_xyz, path);
    if (reading == LoopReading::CLOSES) {
      if (out_loops != nullptr) out_loops->push_back(std::move(*loop));
      continue;
    }
    const NamePair pair = name_pair(parts[static_cast<std::size_t>(e.parent_index)].mesh.name,
                                    parts[static_cast<std::size_t>(e.child_index)].mesh.name);
    if (out_excluded != nullptr) out_excluded->insert(pair);
    if (reading == LoopReading::NEARLY_FOLLOWED && out_unfollowed != nullptr) out_unfollowed->insert(pair);
  }
  if (out_joins != nullptr) {
    std::vector<bool> given(declared.size());
    for (std::size_t k = 0; k < declared.size(); ++k) given[k] = declared[k].has_value();
    *out_joins = group_joins(parts, tree.edges, edges, given);
  }
  return predictions;
}

}  // namespace vantorel::joints
