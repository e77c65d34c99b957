#include "vantorel/joints/semantic_prior_apply.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include "vantorel/joints/demote.h"
#include "vantorel/joints/prior_table_read.h"
#include "vantorel/joints/semantic_prior_shape.h"
#include "vantorel/joints/semantic_prior_table.h"
#include "vantorel/parts/semantic_prior.h"
#include "vantorel/review/gate.h"

namespace vantorel::joints {
namespace {

using Range = std::pair<double, double>;

struct Counts {
  int promoted = 0;
  int refined = 0;
  int vetoed = 0;
  int limits_filled = 0;
  int shape_used = 0;
  Json events = Json::array();

  Json report() const {
    return {{"promoted", promoted},           {"refined", refined},       {"vetoed", vetoed},
            {"limits_filled", limits_filled}, {"shape_used", shape_used}, {"events", events}};
  }
};

// One call's walk over the joints, bound to its table and counts.
class PriorPass {
 public:
  PriorPass(const Parts& parts, const Json& table)
      // A table that is no object is left to the lookups to refuse.
      : table_(table), has_shapes_(!table.is_object() || !detail::holds_nothing(detail::member(&table, "shapes"))) {
    // The later of two parts with one name wins.
    for (const auto& p : parts) by_name_[p.mesh.name] = &p;
  }

  void apply(models::JointPrediction& j);
  const Counts& counts() const { return counts_; }

 private:
  const models::AssemblyPart* part_of(const std::string& child) const {
    const auto it = by_name_.find(child);
    return it == by_name_.end() ? nullptr : it->second;
  }
  // The part's shape features, measured only when the table has shape
  // buckets to look them up in (nullptr otherwise).
  const ml::FeatureMap* features(const models::AssemblyPart* part) {
    return has_shapes_ ? features_.get(part) : nullptr;
  }
  // The name's own range, then the shape bucket's, then the kind's global one.
  std::optional<Range> limits_for(const std::string& name, const models::AssemblyPart* part, JointKind kind);
  bool promote(models::JointPrediction& j, const TypeSuggestion& s, const models::AssemblyPart* part);

  const Json& table_;
  bool has_shapes_;
  std::unordered_map<std::string, const models::AssemblyPart*> by_name_;
  ShapeFeatureCache features_;
  Counts counts_;
};

std::optional<Range> PriorPass::limits_for(const std::string& name, const models::AssemblyPart* part,
                                           JointKind kind) {
  if (auto r = suggest_limits(name, kind, &table_, /*allow_global=*/false)) return r;
  if (const ml::FeatureMap* feats = features(part)) {
    if (auto r = suggest_limits_shape(feats, kind, &table_)) {
      ++counts_.shape_used;
      return r;
    }
  }
  return suggest_limits(name, kind, &table_, /*allow_global=*/true);
}

// A guess the prior refines stays a guess, so it still goes to review with
// its reason: the prior's answer follows its source rather than wrapping it.
using review::keeping_guess;

// Gives the joint the suggested movable kind about the part's own axle;
// false (joint untouched) when the part has no cylinder face or no axis can
// be derived, since no degree of freedom is granted without an axis.
bool PriorPass::promote(models::JointPrediction& j, const TypeSuggestion& s, const models::AssemblyPart* part) {
  const bool has_cyl = part != nullptr && part->mesh.brep && !part->mesh.brep->cylinders.empty();
  if (!has_cyl) return false;
  const auto axis = parts::derive_axis(*part);
  if (!axis) return false;
  j.kind = s.kind;
  j.axis = *axis;
  j.confidence = s.confidence;
  j.source = keeping_guess(j.source, "corpus:prior(" + (s.shape.empty() ? s.type : s.shape) + ")");
  j.limits = std::nullopt;
  if (s.kind == JointKind::REVOLUTE || s.kind == JointKind::PRISMATIC) {
    j.limits = limits_for(j.child, part, s.kind);
    // A full turn is the revolute placeholder a later stage may replace; a
    // slider without a known stroke is left without limits rather than
    // given +-pi metres.
    if (!j.limits && s.kind == JointKind::REVOLUTE) j.limits = parts::REVOLUTE_PLACEHOLDER;
  }
  ++counts_.promoted;
  counts_.events.push_back(
      {{"child", j.child}, {"action", "promote"}, {"to", s.type}, {"by", s.shape.empty() ? "name" : "shape"}});
  return true;
}

void PriorPass::apply(models::JointPrediction& j) {
  const std::string src = j.source;
  const models::AssemblyPart* part = part_of(j.child);
  const auto name_s = suggest_type(j.child, &table_);
  std::optional<TypeSuggestion> shape_s;
  if (!name_s) {
    if (const ml::FeatureMap* feats = features(part)) shape_s = suggest_type_shape(feats, &table_);
  }
  const TypeSuggestion* s = name_s ? &*name_s : shape_s ? &*shape_s : nullptr;
  if (shape_s) ++counts_.shape_used;

  const bool may_promote = s != nullptr && is_movable(s->kind) && j.kind == JointKind::FIXED &&
                           j.confidence <= MAX_PROMOTE_CONFIDENCE && s->purity >= MIN_PROMOTE_PURITY &&
                           !has_prefix_in(src, AUTHORITATIVE_TYPE) && s->confidence > j.confidence;
  if (may_promote) {
    promote(j, *s, part);
  } else if (name_s && name_s->kind == JointKind::CONTINUOUS && j.kind == JointKind::REVOLUTE &&
             !has_prefix_in(src, REFINE_PROTECTED)) {
    j.kind = JointKind::CONTINUOUS;
    j.limits = std::nullopt;
    if (review::is_guess(src)) {
      j.source = keeping_guess(src, "corpus:prior(continuous)");
    } else if (src.rfind("corpus:", 0) != 0) {
      j.source = "corpus:prior(continuous|" + src + ")";
    }
    ++counts_.refined;
    counts_.events.push_back({{"child", j.child}, {"action", "refine-continuous"}});
  }

  if (name_s && name_s->kind == JointKind::FIXED && is_movable(j.kind) && name_s->purity >= MIN_VETO_PURITY &&
      static_cast<double>(name_s->support) >= MIN_VETO_SUPPORT && has_prefix_in(src, VETO_ELIGIBLE)) {
    std::string joined;
    for (const auto& t : name_s->tokens) joined += (joined.empty() ? "" : "+") + t;
    demote_to_fixed(j, "corpus:veto(" + joined + "|" + src + ")", name_s->confidence);
    ++counts_.vetoed;
    counts_.events.push_back({{"child", j.child},
                              {"action", "veto"},
                              {"from", src},
                              {"tokens", name_s->tokens},
                              {"purity", name_s->purity}});
  }

  if ((j.kind == JointKind::REVOLUTE || j.kind == JointKind::PRISMATIC) && parts::is_placeholder_limits(j) &&
      !has_prefix_in(src, AUTHORITATIVE_LIMITS)) {
    const auto lim = limits_for(j.child, part, j.kind);
    if (lim && lim != j.limits) {
      j.limits = lim;
      ++counts_.limits_filled;
    }
  }
}

}  // namespace

std::pair<Joints, Json> apply_semantic_priors(const Parts& parts, Joints joints, bool enabled, const Json* priors) {
  if (!enabled) return {std::move(joints), Counts{}.report()};
  const auto table = detail::table_or_shared(priors);
  if (detail::holds_nothing(table.get())) return {std::move(joints), Counts{}.report()};
  PriorPass pass(parts, *table);
  for (auto& j : joints) pass.apply(j);
  return {std::move(joints), pass.counts().report()};
}

}  // namespace vantorel::joints
