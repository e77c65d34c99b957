#pragma once
// Parts that lie so far from the rest of an assembly that they cannot be
// part of one robot: a stray node a million metres out, an exporter's
// leftover at the origin of another world. Kept, such a part makes the
// assembly look thousands of times larger than it is (unit inference then
// shrinks the robot to specks); it is left out instead, named with why.

#include <vector>

#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::ingest {

// How far apart, in the largest part's diagonal, two groups of parts must
// lie for the smaller to be left out: a thousand robots' lengths, beyond any
// scene the converter takes (a robot beside its charging dock, a gripper
// beside its arm; the widest gap between the parts of the corpus's and the
// shared robots' rest-pose scenes is under a tenth of their largest part)
// and well short of a stray a million metres out.
inline constexpr double STRAY_GAP_FACTOR = 1000.0;

// The parts with every group that lies more than STRAY_GAP_FACTOR times the
// largest part's diagonal from the others (along one axis, between the
// groups' boxes) left out, unless it is the largest group: the one with the
// most parts, then the widest box; where another has as many parts and a
// box at least 99% as wide, nothing is left out.
// Each part left out adds {"name", "reason": "lies <d> from the rest, over
// 1000x the largest part (<s>)", "cause": "stray"} to `dropped` (lengths in
// the file's units, as read). Parts keep
// their order; parts without finite vertices are never moved nor counted.
std::vector<models::AssemblyPart> without_strays(std::vector<models::AssemblyPart> parts, std::vector<Json>* dropped);

}  // namespace vantorel::ingest
