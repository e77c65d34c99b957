#pragma once
// Role tagging: each joint's role (shoulder, wheel, finger, hip, ...) from
// the name tokens of its child link, through the role lexicon built from the
// archetype library's role tokens and an optional corpus-mined role prior
// (`schema/role_priors.json`), with the actuated intent the joints already
// carry. A name-level actuated suggestion comes from the motion prior.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vantorel/models.h"
#include "vantorel/schema/archetypes.h"

namespace vantorel::schema {

// Name token -> role (nullopt for a token whose most counted role entry had
// no "role").
using RoleLexicon = std::map<std::string, std::optional<std::string>>;

// `schema/role_priors.json` beside the archetype library.
std::filesystem::path role_priors_path();

// The lexicon built from the library at archetypes_path(), once per process:
// each role token split with joints::tokenize (or the whole text,
// lower-cased, when that yields none), each token mapped to the role it is
// listed under most often (the earliest on ties). An unreadable or non-JSON
// file gives (and caches) the empty lexicon; a library of another shape
// throws std::runtime_error and caches nothing.
const RoleLexicon& role_lexicon();

// The role prior document (a JSON object with "tokens"), once per process;
// the empty object when the file is missing, unreadable or of another shape.
const Json& role_priors();

// The role the name's longest known token gives (first appearance among
// equally long ones), from the lexicon, else from the role prior; nullopt
// without a lexicon or a hit. Throws std::runtime_error for a role prior
// entry that is neither empty nor an object.
std::optional<std::string> tag_role(std::string_view name);

// {"roles": child -> role, "intent": child -> actuated, "n_roles": count},
// entries in joint order. The joints are not changed.
Json tag_roles(const Joints& joints);

// The same over a given lexicon and role prior document (for tools and tests).
std::optional<std::string> tag_role_in(std::string_view name, const RoleLexicon& lexicon, const Json& priors);
// Uncached builds of the two tables from the files at these paths.
RoleLexicon read_role_lexicon(const std::filesystem::path& library);
Json read_role_priors(const std::filesystem::path& path);

// The motion prior's actuated fraction for a joint of this name and kind
// (revolute when nullopt): true at 0.85 or more, false at 0.15 or less,
// otherwise (and without an answer) nullopt.
std::optional<bool> actuated_prior(std::string_view name, std::optional<models::JointKind> kind = std::nullopt);

}  // namespace vantorel::schema
