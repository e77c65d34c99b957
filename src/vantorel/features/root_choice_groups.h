#pragma once
// The root chosen among rigid groups, not bodies. A CAD or mesh export gives
// one part per body: a base plate split into its plate and covers, a frame
// into its bars. Root choice weighs the link each group becomes, as a scene
// of one part per link shows it: its box the union of its bodies' boxes, its
// place in the tree the group's (its neighbours outside it), its name the
// one of its bodies that names a base, else its largest body's. The root is
// then the body naming the chosen group a base, else its largest body (the
// group's link hangs from it until consolidation fuses it and names it
// after it).

#include <vector>

#include "vantorel/features/contact_graph.h"
#include "vantorel/features/root_choice.h"
#include "vantorel/models.h"

namespace vantorel::features {

// The root of `span` (the spanning tree over the parts), `group` holding
// each part's rigid group (as rigid_group_labels numbers them; empty or all
// apart: the bodies alone). The wheel test is asked of the body that speaks
// for each group. Throws std::invalid_argument for zero parts, for labels
// not one per part, or for labels not numbered 0, 1, ... without a gap.
int choose_root_over_groups(const std::vector<models::AssemblyPart>& parts, const std::vector<PartShape>& shapes,
                            const Graph& span, const std::vector<int>& group, const WheelTest& is_wheelish);

}  // namespace vantorel::features
