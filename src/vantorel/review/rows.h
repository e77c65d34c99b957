#pragma once
// Review rows and joint predictions: a row made from an inferred joint with
// its snapshot, the edit detection that compares a row with that snapshot,
// and the checked conversion of an edited row back into a joint.
//
// A row counts as edited when its parent (if the snapshot names one), kind,
// axis, limits or actuation differs from the snapshot, numbers within
// EDIT_TOL counting as equal. Origins never make a row edited, but an edited
// origin always reaches the corrected joint.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/review/document.h"
#include "vantorel/util/json.h"

namespace vantorel::review {

// The kinds a row may hold, alphabetically, and the kinds that need an axis.
bool is_valid_kind(std::string_view kind);
bool is_articulated_kind(std::string_view kind);

// A row's kind as compared and converted: surrounding white space removed,
// letters lower-cased (" Revolute" gives "revolute").
std::string normalized_kind(std::string_view kind);

// Two values of one compared field: lists equal entry by entry (nested lists
// recurse), numbers (not booleans) within EDIT_TOL inclusive, anything else
// by plain equality (text, booleans, null).
bool fields_equal(const Json& a, const Json& b);

// The row of an inferred joint with its snapshot; the confidence is rounded
// to 4 decimals (half to even on the exact value), nothing else is changed.
// `mimic`, `screw_lead` and `is_loop` have no place in a row.
JointReview row_from_prediction(const models::JointPrediction& joint, std::vector<std::string> flags);

// True when the row has no snapshot or differs from it (see above).
bool was_edited(const JointReview& row);

// The corrected joint's source: the row's own when untouched or when it
// begins with "human:", else "human:review".
std::string edited_source(const JointReview& row);

// The corrected joint of the row. Checks, in this order, and throws
// std::invalid_argument "joint <parent>-><child>: ..." with
//   "invalid kind '<kind>' (expected one of ['continuous', ...])",
//   "kind '<kind>' requires an axis", "limits must be [lower, upper]",
//   "limit lower (<l>) > upper (<u>)",
// then, for lists the joint cannot hold, "axis must be [x, y, z]",
// "origin_xyz must be [x, y, z]", "origin_rpy must be [roll, pitch, yaw]",
// then for numbers no description may hold (ceilings.h): "origin_xyz[<i>]
// <why>" (finite, within MAX_OFFSET_M), "origin_rpy[<i>] <why>" and
// "limits[<i>] <why>" (finite, within MAX_TRAVEL), "axis [...] has no
// direction" (zero or too long to normalise). Names and kinds are quoted
// clipped (util::clip_quoted).
// An edited row gets confidence 1.0 and edited_source(). Limits a person set
// (changed from the snapshot, or on a row without one) get that source as
// their limits_source too, so no later stage takes them for a prior's or a
// sweep's and narrows them; other rows keep their limits_source.
models::JointPrediction to_prediction(const JointReview& row);

// One corrected joint per row, in row order; the first row refused ends the
// call with its error. A second row for a child link ("joints[<k>] is a
// second row for link '<child>', which joints[<j>] holds already (a link has
// one joint)") and a row whose parent is its child are refused too, as are
// a parent edited to a name that is no link of the document ("parent '<p>'
// is no link of this robot (its links: ...)": a row's child, a parent a row
// was inferred with, a link bodies were merged into or a body split out;
// for a body merged and not split, "... but a body merged into link '<l>':
// set its 'split' to true in 'merged_bodies' to hang joints from it")
// and parents that lead back to a link already passed ("the parents loop
// back to this link (...)"): either leaves links no root reaches.
std::vector<models::JointPrediction> corrected_joints(const ReviewDocument& document);

// Refuses joints whose parents lead back to a link already passed, as
// corrected_joints refuses such rows, with the same words: for joints a
// document's rows do not all give (a body split out of its link hangs by
// the joint its contact reads, which a row may hang its link from).
void check_no_loop(const std::vector<models::JointPrediction>& joints);

// The links a document names, as corrected_joints checks an edited parent
// against them: every row's child, every parent its rows were inferred
// with, the links bodies were merged into and the bodies a person split out
// of them. The views point into `document`.
std::set<std::string_view> document_links(const ReviewDocument& document);


}  // namespace vantorel::review
