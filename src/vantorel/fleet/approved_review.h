#pragma once
// The approved version as the review document carries it. A promoted
// candidate becomes the project's live URDF, but units (and syncs) are
// derived from the project's review document and its CAD source: so a
// promotion folds into the review document what a row can hold of what the
// change changed, a joint's kind and limits (rows and URDF joints paired by
// their parent and child links), as decisions of that change; values the
// change left alone (limits the conversion estimated, say) stay the
// conversion's. What a row
// cannot hold (masses, inertia, meshes, origins, axes, links and joints
// added or removed, a joint with no row) stays in the promoted URDF alone,
// and every unit built from such a version names it ("not_carried").

#include <string>
#include <vector>

#include "vantorel/design_sync/project.h"
#include "vantorel/fleet/description.h"
#include "vantorel/fleet/versions.h"
#include "vantorel/review/document.h"

namespace vantorel::fleet {

struct ReviewFold {
  review::ReviewDocument document;
  std::vector<std::string> folded{};  // "<parent>-><child>: kind", "...: limits", in row order
};

// `review` with the kinds and limits `diff` (of the change's base against
// `approved`) changed folded in as `approved` has them, their limits source
// "change <id>".
ReviewFold fold_approved(const review::ReviewDocument& review, const Description& approved, const DescriptionDiff& diff,
                         const std::string& change_id);

// What the project's current URDF holds that its review document (and so a
// unit built from it) does not: the differences between the URDF of the
// last version a review document made (the import or a sync) and the
// current one, promoted since, but the kinds and limits the rows carry
// ("link upper: mass", "joint shoulder: axis", "joint wrist added", ...).
// None when the current version was made from the review document, or when
// either URDF is not there to compare. A base that is no URDF (its root is
// not <robot>) is refused as Description::from_robot_urdf refuses it.
std::vector<std::string> uncarried_approved_changes(const design_sync::SyncProject& proj);

}  // namespace vantorel::fleet
