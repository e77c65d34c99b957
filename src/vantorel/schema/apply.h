#pragma once
// Applying a matched archetype to inferred joints: which role a joint's
// child plays (by its name, else by the structural role map), the DOF
// signature check and the cap on joints a class cannot have, and the role
// rules (promotion along a measured or proposed axis, free-spin refinement,
// role limits, actuated intent). Everything works in place and reports.

#include <array>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/schema/archetypes.h"

namespace vantorel::schema {

// A role needs at least this many of its tokens among a name's tokens.
inline constexpr int MIN_ROLE_TOKENS = 1;
// Confidence ceiling of a joint promoted along a proposed axis.
inline constexpr double PROPOSAL_CONFIDENCE = 0.45;
// Sources the DOF cap never demotes.
inline constexpr std::array<std::string_view, 7> DOF_CAP_PROTECTED = {
    "step:ap242", "onshape:", "human", "library", "multipose", "brep:servo-output", "brep:structural-pivot"};
// Sources whose revolute joints are never refined to continuous.
inline constexpr std::array<std::string_view, 5> AUTHORITATIVE_FREESPIN = {"step:ap242", "onshape:", "human",
                                                                           "library", "multipose"};

// The structural roles as the application uses them: part name -> role
// name, and the body-frame direction (world unit vector) of an axis hint
// ("lateral", "vertical", "forward"), when the layout knows it.
struct RoleLayout {
  std::map<std::string, std::string> roles = {};
  std::function<std::optional<models::Vec3>(const std::optional<std::string>&)> axis_for = nullptr;
};

// Structural role assignment; an error it throws counts as no layout.
using StructuralRolesFn = std::function<RoleLayout(const Parts&, const Joints&, const Archetype&)>;

// schema::assign_roles_structural, its layout's roles and axis_for.
StructuralRolesFn default_structural_roles();

// The union of the name's word tokens (joints::tokenize) and its raw
// fragments (lower-cased, "-" read as "_", split at "_", empty ones dropped).
std::set<std::string> role_name_tokens(std::string_view name);

// The role of `roles` whose tokens hit the child's tokens most often (the
// earliest on ties, at least MIN_ROLE_TOKENS hits); failing that, the first
// role named by `structural`[child]; else null. Returns a pointer into `roles`.
const RoleSpec* assign_role(std::string_view child_name, const std::vector<RoleSpec>& roles,
                            const std::map<std::string, std::string>* structural = nullptr);

// {"counts": {movable, revolute, continuous, prismatic, spherical},
//  "issues": [...], "ok": bool} against the archetype's DOF ranges.
// Throws std::invalid_argument for a range that is not two numbers.
Json dof_check(const Archetype& archetype, const Joints& joints);

// The hinges that repeat another about one axis line in series: a run of
// hinges each on the line of the nearest movable joint above it keeps its
// most confident member (the nearest the root of equals); the others repeat it.
std::set<const models::JointPrediction*> coaxial_repeats(const Joints& joints);

// Demotes to fixed the unprotected, non-mimic joints of each kind above its
// maximum, the coaxial repeats first, then the lowest-confidence; returns
// their child names in demotion order and, when any, records them in
// `report` under "dof_capped".
std::vector<std::string> cap_excess_dof(Joints& joints, const Archetype& archetype, Json& report);

struct ApplyOptions {
  bool enabled = true;
  bool cap_dof = true;
  bool structural = true;
};

// Applies the archetype's roles to the joints in place and returns them with
// the report ("archetype", "promoted", "proposed", "refined",
// "limits_filled", "actuated_set", "role_assignments", "role_source",
// "events", "dof_check", and "dof_capped" when the cap demoted any).
// Errors of the rules reach the caller, with earlier changes kept.
std::pair<Joints, Json> apply_archetype(const Parts& parts, Joints joints, const Archetype& archetype,
                                        const ApplyOptions& options = {},
                                        const StructuralRolesFn& structural_roles = default_structural_roles());

// The same on `joints` in place, returning the report; on an error the
// joints keep the changes made before it.
Json apply_archetype_to(const Parts& parts, Joints& joints, const Archetype& archetype, const ApplyOptions& options,
                        const StructuralRolesFn& structural_roles);

// The most revolute and prismatic joints on one path towards the root,
// fixed and continuous joints between them passed through.
std::int64_t longest_movable_series(const Joints& joints);

// A chain of joints longer than a wheeled base's archetype holds in all
// (its most revolute plus its most prismatic joints).
struct CarriedChain {
  std::int64_t in_series = 0;
  std::int64_t holds = 0;
};

// The chain when `text` names a wheeled base and nothing else and `joints`
// hold a longer one than `archetype` does; nullopt otherwise, and for an
// archetype that leaves either count unbounded.
std::optional<CarriedChain> chain_beyond_vehicle(const Archetype& archetype, const std::optional<std::string>& text,
                                                 const Joints& joints);

// The front door with its neighbours injectable (apply_schema uses the
// shipped library and default_structural_roles()).
std::pair<Joints, Json> apply_schema_with(const Parts& parts, Joints joints,
                                          const std::optional<std::string>& robot_class, bool enabled,
                                          const std::optional<std::filesystem::path>& library,
                                          const StructuralRolesFn& structural_roles);

}  // namespace vantorel::schema
