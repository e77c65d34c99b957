#include "vantorel/schema/apply.h"

#include <algorithm>
#include <stdexcept>

#include "vantorel/joints/collapse.h"
#include "vantorel/joints/semantic_prior_table.h"
#include "vantorel/parts/semantic_prior.h"
#include "vantorel/review/gate.h"
#include "vantorel/schema/structural_roles.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"

namespace vantorel::schema {
namespace {

using models::JointKind;

// A fixed joint at or below this confidence may be promoted.
constexpr double kPromoteBelow = 0.6;
// A joint promoted along a measured axis ends with at least this confidence.
constexpr double kMeasuredConfidence = 0.7;

// The priors' four type texts, and "spherical", which a role may name too.
std::optional<JointKind> kind_from_role_type(std::string_view type) {
  if (type == "spherical") return JointKind::SPHERICAL;
  return joints::kind_from_str(type);
}

// The layout as the application reads it: its roles and its hint resolver.
RoleLayout role_layout_of(StructuralLayout layout) {
  RoleLayout out;
  out.roles = std::move(layout.roles);  // the resolver reads the axes only
  out.axis_for = [layout = std::move(layout)](const std::optional<std::string>& hint) {
    return layout.axis_for(hint);
  };
  return out;
}

// A bound as the issue texts print it: integers plainly, reals with a
// fractional part.
std::string number_text(const Json& value) {
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  return util::float_repr(value.get<double>());
}

Json difference(const Json& a, const Json& b) {
  if (a.is_number_integer() && b.is_number_integer()) return a.get<std::int64_t>() - b.get<std::int64_t>();
  return a.get<double>() - b.get<double>();
}

// The (minimum, maximum) of one DOF range; throws for anything but two numbers.
std::pair<Json, Json> bounds(const std::string& key, const Json& range) {
  if (!range.is_array() || range.size() != 2 || !range[0].is_number() || !range[1].is_number()) {
    throw std::invalid_argument("DOF range \"" + key + "\" is not a pair of numbers: " + range.dump());
  }
  return {range[0], range[1]};
}

const Json* dof_range(const Archetype& archetype, const char* key) {
  const auto it = archetype.dof.find(key);
  if (it == archetype.dof.end() || is_empty_json(*it)) return nullptr;
  return &*it;
}

}  // namespace

StructuralRolesFn default_structural_roles() {
  return [](const Parts& parts, const Joints& joints, const Archetype& archetype) {
    return role_layout_of(assign_roles_structural(parts, joints, archetype));
  };
}

std::set<std::string> role_name_tokens(std::string_view name) {
  std::set<std::string> out;
  for (std::string& token : joints::tokenize(name)) out.insert(std::move(token));
  std::string lower = util::py_lower(name);
  std::replace(lower.begin(), lower.end(), '-', '_');
  std::size_t start = 0;
  while (start <= lower.size()) {
    const std::size_t end = std::min(lower.find('_', start), lower.size());
    if (end > start) out.insert(lower.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

const RoleSpec* assign_role(std::string_view child_name, const std::vector<RoleSpec>& roles,
                            const std::map<std::string, std::string>* structural) {
  const std::set<std::string> tokens = role_name_tokens(child_name);
  const RoleSpec* best = nullptr;
  int best_count = MIN_ROLE_TOKENS - 1;
  for (const RoleSpec& role : roles) {
    int count = 0;
    for (const std::string& token : role.tokens) count += tokens.contains(token) ? 1 : 0;
    if (count > best_count) {
      best = &role;
      best_count = count;
    }
  }
  if (best) return best;
  if (structural && !structural->empty()) {
    const auto it = structural->find(std::string(child_name));
    if (it != structural->end() && !it->second.empty()) {
      for (const RoleSpec& role : roles) {
        if (role.role == it->second) return &role;
      }
    }
  }
  return nullptr;
}

Json dof_check(const Archetype& archetype, const Joints& joints) {
  std::int64_t revolute = 0, continuous = 0, prismatic = 0, spherical = 0;
  for (const auto& joint : joints) {
    revolute += joint.kind == JointKind::REVOLUTE ? 1 : 0;
    continuous += joint.kind == JointKind::CONTINUOUS ? 1 : 0;
    prismatic += joint.kind == JointKind::PRISMATIC ? 1 : 0;
    spherical += joint.kind == JointKind::SPHERICAL ? 1 : 0;
  }
  const std::int64_t movable = revolute + continuous + prismatic + spherical;
  Json counts = {{"movable", movable},
                 {"revolute", revolute},
                 {"continuous", continuous},
                 {"prismatic", prismatic},
                 {"spherical", spherical}};
  Json issues = Json::array();
  for (const char* key : {"movable", "revolute", "prismatic", "continuous"}) {
    const Json* range = dof_range(archetype, key);
    if (!range) continue;
    const auto [low, high] = bounds(key, *range);
    const Json& count = counts[key];
    const std::string found = std::string(key) + ": found " + number_text(count);
    if (count.get<double>() < low.get<double>()) {
      issues.push_back(found + ", expected at least " + number_text(low) + " (" + number_text(difference(low, count)) +
                       " may be missing)");
    } else if (count.get<double>() > high.get<double>()) {
      issues.push_back(found + ", expected at most " + number_text(high) + " (" + number_text(difference(count, high)) +
                       " may be spurious)");
    }
  }
  const bool ok = issues.empty();
  return Json{{"counts", std::move(counts)}, {"issues", std::move(issues)}, {"ok", ok}};
}

std::set<const models::JointPrediction*> coaxial_repeats(const Joints& joints) {
  std::map<std::string_view, std::size_t> by_child;
  for (std::size_t i = 0; i < joints.size(); ++i) by_child.emplace(joints[i].child, i);
  const auto hinge = [](const models::JointPrediction& j) {
    return (j.kind == JointKind::REVOLUTE || j.kind == JointKind::CONTINUOUS) && j.axis.has_value();
  };
  // The joint above `i`, or joints.size() at the root.
  const auto above = [&](std::size_t i) {
    const auto it = by_child.find(joints[i].parent);
    return it == by_child.end() ? joints.size() : it->second;
  };
  std::vector<std::size_t> run(joints.size());
  std::vector<std::size_t> depth(joints.size(), 0);
  for (std::size_t i = 0; i < joints.size(); ++i) {
    run[i] = i;
    // The bound only stops a cycle: a tree reaches its root sooner.
    for (std::size_t at = above(i); at < joints.size() && depth[i] <= joints.size(); at = above(at)) ++depth[i];
  }
  const std::function<std::size_t(std::size_t)> find = [&](std::size_t i) {
    return run[i] == i ? i : run[i] = find(run[i]);
  };
  for (std::size_t i = 0; i < joints.size(); ++i) {
    if (!hinge(joints[i])) continue;
    std::size_t up = above(i);
    for (std::size_t steps = 0; up < joints.size() && !joints::is_movable(joints[up].kind) && steps <= joints.size();
         ++steps) {
      up = above(up);
    }
    if (up < joints.size() && hinge(joints[up]) && joints::detail::same_axis_line(joints[up], joints[i])) {
      run[find(i)] = find(up);
    }
  }
  // Each run keeps its most confident hinge, the one nearest the root of equals.
  std::map<std::size_t, std::size_t> keeper;
  std::map<std::size_t, std::size_t> size;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    if (!hinge(joints[i])) continue;
    const std::size_t r = find(i);
    ++size[r];
    const auto [it, fresh] = keeper.emplace(r, i);
    const auto& kept = joints[it->second];
    if (!fresh && (joints[i].confidence > kept.confidence ||
                   (joints[i].confidence == kept.confidence && depth[i] < depth[it->second]))) {
      it->second = i;
    }
  }
  std::set<const models::JointPrediction*> out;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    if (hinge(joints[i]) && size[find(i)] > 1 && keeper[find(i)] != i) out.insert(&joints[i]);
  }
  return out;
}

std::vector<std::string> cap_excess_dof(Joints& joints, const Archetype& archetype, Json& report) {
  std::vector<std::string> demoted;
  // A hinge repeating the one before it about the same line adds no motion:
  // the excess is taken from such repeats before any hinge of its own line,
  // whatever their confidences, so a knee drawn with a housing and covers
  // beside it is not capped away for a cover that turns on the hip's line.
  const std::set<const models::JointPrediction*> repeats = coaxial_repeats(joints);
  const std::string tag = "schema:" + archetype.id + "(dof-cap)";
  const std::pair<const char*, JointKind> kinds[] = {
      {"revolute", JointKind::REVOLUTE}, {"continuous", JointKind::CONTINUOUS}, {"prismatic", JointKind::PRISMATIC}};
  for (const auto& [key, kind] : kinds) {
    const Json* range = dof_range(archetype, key);
    if (!range) continue;
    const auto [low, high] = bounds(key, *range);
    std::vector<models::JointPrediction*> of_kind;
    for (auto& joint : joints) {
      if (joint.kind == kind) of_kind.push_back(&joint);
    }
    if (static_cast<double>(of_kind.size()) - high.get<double>() <= 0) continue;
    if (!high.is_number_integer()) {
      throw std::invalid_argument(std::string("DOF range \"") + key + "\" has a maximum that is not an integer");
    }
    const auto excess = static_cast<std::size_t>(static_cast<std::int64_t>(of_kind.size()) - high.get<std::int64_t>());
    std::vector<models::JointPrediction*> candidates;
    for (auto* joint : of_kind) {
      if (!joints::has_prefix_in(joint->source, DOF_CAP_PROTECTED) && !joint->mimic) candidates.push_back(joint);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [&](const auto* a, const auto* b) {
      const bool ra = repeats.contains(a), rb = repeats.contains(b);
      if (ra != rb) return ra;
      return a->confidence < b->confidence;
    });
    for (std::size_t i = 0; i < candidates.size() && i < excess; ++i) {
      auto& joint = *candidates[i];
      joint.kind = JointKind::FIXED;
      joint.axis.reset();
      joint.limits.reset();
      joint.source = review::keeping_guess(joint.source, tag);
      demoted.push_back(joint.child);
    }
  }
  if (!demoted.empty()) report["dof_capped"] = demoted;
  return demoted;
}

namespace {

// Steps 5.4 to 5.7 of one joint with its role; `report` counts and events.
class RoleRules {
 public:
  RoleRules(const Archetype& archetype, const std::map<std::string, const models::AssemblyPart*>& parts,
            const std::optional<RoleLayout>& layout, Json& report)
      : archetype_(archetype), parts_(parts), layout_(layout), report_(report) {}

  void apply(models::JointPrediction& joint, const RoleSpec& role) {
    const std::string tested = joint.source;
    const std::optional<JointKind> role_kind = kind_from_role_type(role.type);
    const std::string tag = "schema:" + archetype_.id + "(" + role.role + ")";
    if (promote(joint, role, role_kind, tested, tag)) return;
    if (role_kind == JointKind::CONTINUOUS && joint.kind == JointKind::REVOLUTE &&
        !joints::has_prefix_in(tested, AUTHORITATIVE_FREESPIN)) {
      joint.kind = JointKind::CONTINUOUS;
      joint.limits.reset();
      joint.source = tested.starts_with("schema:") ? tested : review::keeping_guess(tested, tag);
      report_["refined"] = report_["refined"].get<int>() + 1;
      report_["events"].push_back(Json{{"child", joint.child}, {"action", "refine-continuous"}, {"role", role.role}});
    }
    // A range is in radians unless the role slides: a slide's metres never
    // bound a hinge, nor a hinge's radians a slide.
    const bool same_unit = (joint.kind == JointKind::PRISMATIC) == (role_kind == JointKind::PRISMATIC);
    if ((joint.kind == JointKind::REVOLUTE || joint.kind == JointKind::PRISMATIC) && role.limits && same_unit &&
        parts::is_placeholder_limits(joint) && !joints::has_prefix_in(tested, joints::AUTHORITATIVE_LIMITS)) {
      if (joint.limits != role.limits) {
        joint.limits = role.limits;
        report_["limits_filled"] = report_["limits_filled"].get<int>() + 1;
      }
    }
    if (joints::is_movable(joint.kind) && !joint.actuated && role.actuated) {
      joint.actuated = role.actuated;
      report_["actuated_set"] = report_["actuated_set"].get<int>() + 1;
    }
  }

 private:
  bool promote(models::JointPrediction& joint, const RoleSpec& role, std::optional<JointKind> role_kind,
               const std::string& tested, const std::string& tag) {
    if (!role_kind || !joints::is_movable(*role_kind) || joint.kind != JointKind::FIXED || joint.confidence > kPromoteBelow ||
        joints::has_prefix_in(tested, joints::AUTHORITATIVE_TYPE)) {
      return false;
    }
    std::optional<models::Vec3> axis;
    const auto part = parts_.find(joint.child);
    if (part != parts_.end() && part->second->mesh.brep && !part->second->mesh.brep->cylinders.empty()) {
      axis = parts::derive_axis(*part->second);
    }
    bool proposed = false;
    if (!axis && layout_ && layout_->axis_for) {
      axis = layout_->axis_for(role.axis_hint);
      proposed = axis.has_value();
    }
    if (!axis) return false;
    joint.kind = *role_kind;
    joint.axis = axis;
    if (proposed) {
      joint.confidence = std::min(joint.confidence, PROPOSAL_CONFIDENCE);
      joint.source = review::keeping_guess(tested, tag + "/prior-axis");
    } else {
      joint.confidence = std::max(joint.confidence, kMeasuredConfidence);
      joint.source = review::keeping_guess(tested, tag);
    }
    if (role.limits && *role_kind != JointKind::CONTINUOUS) {
      joint.limits = role.limits;
    } else if (*role_kind == JointKind::REVOLUTE) {
      joint.limits = parts::REVOLUTE_PLACEHOLDER;  // the role gives none
    } else {
      // A full turn is a hinge's placeholder; a slide without a known stroke
      // is left without limits rather than given +-pi metres.
      joint.limits.reset();
    }
    if (!joint.actuated && role.actuated) joint.actuated = role.actuated;
    const char* counter = proposed ? "proposed" : "promoted";
    report_[counter] = report_[counter].get<int>() + 1;
    report_["events"].push_back(Json{{"child", joint.child},
                                     {"action", proposed ? "propose" : "promote"},
                                     {"role", role.role},
                                     {"to", role.type},
                                     {"axis_from", proposed ? "prior" : "geometry"}});
    return true;
  }

  const Archetype& archetype_;
  const std::map<std::string, const models::AssemblyPart*>& parts_;
  const std::optional<RoleLayout>& layout_;
  Json& report_;
};

}  // namespace

Json apply_archetype_to(const Parts& parts, Joints& joints, const Archetype& archetype, const ApplyOptions& options,
                        const StructuralRolesFn& structural_roles) {
  Json report = {{"archetype", archetype.id},
                 {"promoted", 0},
                 {"proposed", 0},
                 {"refined", 0},
                 {"limits_filled", 0},
                 {"actuated_set", 0},
                 {"role_assignments", Json::object()},
                 {"role_source", "name"},
                 {"events", Json::array()},
                 {"dof_check", dof_check(archetype, joints)}};
  if (!options.enabled || archetype.roles.empty()) return report;

  std::map<std::string, const models::AssemblyPart*> by_name;
  for (const auto& part : parts) by_name[part.mesh.name] = &part;

  std::optional<RoleLayout> layout;
  if (options.structural && structural_roles) {
    try {
      layout = structural_roles(parts, joints, archetype);
    } catch (const std::exception&) {
      layout.reset();
    }
  }
  if (layout && !layout->roles.empty()) report["role_source"] = "name+structural";

  RoleRules rules(archetype, by_name, layout, report);
  for (auto& joint : joints) {
    const RoleSpec* role = assign_role(joint.child, archetype.roles, layout ? &layout->roles : nullptr);
    if (!role) continue;
    report["role_assignments"][joint.child] = role->role;
    rules.apply(joint, *role);
  }
  if (options.cap_dof) cap_excess_dof(joints, archetype, report);
  report["dof_check"] = dof_check(archetype, joints);
  return report;
}

std::pair<Joints, Json> apply_archetype(const Parts& parts, Joints joints, const Archetype& archetype,
                                        const ApplyOptions& options, const StructuralRolesFn& structural_roles) {
  Json report = apply_archetype_to(parts, joints, archetype, options, structural_roles);
  return {std::move(joints), std::move(report)};
}

std::int64_t longest_movable_series(const Joints& joints) {
  std::map<std::string, const models::JointPrediction*> by_child;
  for (const auto& j : joints) by_child.emplace(j.child, &j);
  const auto counts = [](const models::JointPrediction& j) {
    return j.kind == JointKind::REVOLUTE || j.kind == JointKind::PRISMATIC;
  };
  std::int64_t longest = 0;
  for (const auto& j : joints) {
    std::int64_t run = 0;
    const models::JointPrediction* at = &j;
    // A tree is walked to its root in fewer steps than it has joints; the
    // bound only stops a cycle.
    for (std::size_t steps = 0; at && steps <= joints.size(); ++steps) {
      run += counts(*at) ? 1 : 0;
      const auto up = by_child.find(at->parent);
      at = up == by_child.end() ? nullptr : up->second;
    }
    longest = std::max(longest, run);
  }
  return longest;
}

std::optional<CarriedChain> chain_beyond_vehicle(const Archetype& archetype, const std::optional<std::string>& text,
                                                 const Joints& joints) {
  if (classes_named(text.value_or("")) != std::set<std::string>{"wheeled"}) return std::nullopt;
  std::int64_t holds = 0;
  for (const char* key : {"revolute", "prismatic"}) {
    const Json* range = dof_range(archetype, key);
    if (!range) return std::nullopt;  // no bound: any chain may be its own
    const Json high = bounds(key, *range).second;
    holds += static_cast<std::int64_t>(high.get<double>());
  }
  const std::int64_t series = longest_movable_series(joints);
  if (series <= holds) return std::nullopt;
  return CarriedChain{series, holds};
}

Json empty_schema_report() {
  return Json{{"matched", nullptr}, {"score", 0.0}, {"tier", nullptr}, {"candidates", Json::array()}};
}

std::pair<Joints, Json> apply_schema_with(const Parts& parts, Joints joints,
                                          const std::optional<std::string>& robot_class, bool enabled,
                                          const std::optional<std::filesystem::path>& library,
                                          const StructuralRolesFn& structural_roles) {
  Json report = empty_schema_report();
  if (!enabled || util::py_strip(robot_class.value_or("")).empty()) return {std::move(joints), std::move(report)};
  // The application works in place, so an error leaves what it changed so
  // far; the joints go back as they stand then.
  try {
    auto [best, ranked] = match_archetype(robot_class, library);
    for (const ArchetypeMatch& match : ranked) report["candidates"].push_back(match.to_dict());
    if (!best) return {std::move(joints), std::move(report)};
    report["matched"] = best->archetype.id;
    report["score"] = util::py_round(best->score, 4);
    report["tier"] = best->tier;
    // A class naming only the wheeled base of a robot whose joints chain
    // further than the base's archetype holds in all names the vehicle
    // carrying the rest (an arm on it), as a class naming both does: its
    // cap would weld what it carries.
    if (!best->carried) {
      if (const auto chain = chain_beyond_vehicle(best->archetype, robot_class, joints)) {
        best->carried = true;
        report["carries"] = Json{{"in_series", chain->in_series}, {"holds", chain->holds}};
      }
    }
    report["confident"] = best->confident();
    if (best->carried) report["carried"] = true;
    if (!best->confident()) return {std::move(joints), std::move(report)};
    Json applied = apply_archetype_to(parts, joints, best->archetype, {}, structural_roles);
    report["applied"] = std::move(applied);
  } catch (const std::exception& error) {
    report["error"] = error.what();
  }
  return {std::move(joints), std::move(report)};
}

std::pair<Joints, Json> apply_schema(const Parts& parts, Joints joints, const std::optional<std::string>& robot_class,
                                     bool enabled) {
  return apply_schema_with(parts, std::move(joints), robot_class, enabled, std::nullopt, default_structural_roles());
}

}  // namespace vantorel::schema
