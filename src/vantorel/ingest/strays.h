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

// A floor an export stood the robot on (a ground plane, a floor box) is no
// part of it: made the root, the robot's base hangs off it on a joint, and
// its width swells every length read from the assembly's size (the contact
// tolerance among them). A floor is a slab, at most FLOOR_MAX_THINNESS of its
// narrower side thick, with every other part on one side of it (reaching at
// most FLOOR_SINK_FRACTION of their own height into it), whose two wide sides
// each run over FLOOR_WIDTH_FACTOR times the other parts' box along them and
// span that box. A stand or a mounting plate the robot is bolted to is far
// narrower beside the robot and stays. Parts named as fasteners are no
// measure of the rest (spare screws lie spread over a floor).
inline constexpr double FLOOR_MAX_THINNESS = 0.1;
inline constexpr double FLOOR_SINK_FRACTION = 0.02;
inline constexpr double FLOOR_WIDTH_FACTOR = 3.0;

// The parts with their floors left out, the widest first, each judged
// against the parts still kept, fasteners that pass through it widening
// them; where none stands out alone, slabs that each span the parts that
// are no slab (a floor and a ceiling, a mat on a floor) are judged against
// every other part that is no fastener, widened by the fasteners through
// or between them, unless a part touching two of them lies between them
// (a post, a wall: a chassis or a case). Each adds {"name",
// "reason": "a slab with every other part to one side of it, <k>x as wide as
// they are: a floor, ground plane or ceiling, no part of the robot", "cause":
// "floor"} to `dropped`. Which side is up is not known when a file is read
// (a glTF may be written Y-up or Z-up, either way round), so a slab over the
// robot goes as one under it does.
// Parts keep their order; nothing is left out of fewer than two parts with
// finite vertices that are not fasteners.
std::vector<models::AssemblyPart> without_floor(std::vector<models::AssemblyPart> parts, std::vector<Json>* dropped);

}  // namespace vantorel::ingest
