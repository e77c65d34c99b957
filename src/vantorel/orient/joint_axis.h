#pragma once
// The up axis an arm-like robot's joints give: the movable joint hanging off
// the root link (the waist) turns about the vertical. Reads the records only.

#include <optional>
#include <string>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::orient {

// The root link: the parent of the first joint, in list order, whose parent
// is nobody's child; nullopt for no joints or when every parent is a child.
std::optional<std::string> root_link_name(const std::vector<models::JointPrediction>& joints);

// True for an axis the archetype stage proposed from a class prior ("/prior-
// axis" anywhere in the source) rather than measured; such an axis never
// decides the up axis.
bool is_prior_axis(const models::JointPrediction& joint);

// The unit axis of the movable root-level joint that no deeper joint shares
// (the waist), class-prior proposals left out; with no root-level movable
// joint, the first movable joint's axis. Nullopt when the joints give no
// trustworthy up axis (no root, root joints all parallel, unusable axes).
std::optional<models::Vec3> assembly_up_axis(const std::vector<models::JointPrediction>& joints);

// `axis` or its negation, whichever puts the vertex centroid of the other
// parts on the positive side of the root part's vertex mean (a tie keeps
// `axis`); `axis` unchanged when there is no root part with vertices or no
// other vertex. Never changes the length.
models::Vec3 orient_axis_toward_chain(const std::vector<models::AssemblyPart>& parts,
                                      const std::vector<models::JointPrediction>& joints, const models::Vec3& axis);

// True when the root link carries two or more movable joints with usable
// axes that are not all parallel (class-prior proposals counted); the driver
// then cross-checks a joint-derived up axis against the geometry.
bool ambiguous_root_up(const std::vector<models::JointPrediction>& joints);

}  // namespace vantorel::orient
