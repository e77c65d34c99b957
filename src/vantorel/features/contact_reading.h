#pragma once
// How a contact reads for the contact tree, from the two meshes alone. Parts
// joined at a joint share volume there: one part's surface runs inside the
// other's (a shaft in its bore, a link's end inside its neighbour's
// housing). Parts bolted or resting flush touch without sharing volume. Parts
// that merely come near each other at rest (a hand beside a thigh, two
// fingers of a closed gripper) are a gap apart, or meet at a patch. On the
// described robots of the corpus the true joints are the contacts with
// shared volume or the tightest touches: the tree that takes those first
// hangs 89% of true children from their true parents, against 73% for the
// strongest contacts' tree, whose band counts the surfaces that face each
// other across a gap as much as those that meet.

#include <vector>

#include "vantorel/features/contact_graph.h"
#include "vantorel/mesh/bvh_store.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::features {

// Surface samples of each part tested inside the other.
inline constexpr int kSharedVolumeSamples = 500;
// Samples of one part inside the other that make a contact joint-bearing
// (about one percent of its surface).
inline constexpr int kJointMinInside = 6;
// A contact no farther apart than this fraction of the contact tolerance is
// a seat (0.2% of the assembly's box diagonal at the default tolerance);
// farther apart, a touch.
inline constexpr double kSeatMaxGapFraction = 0.1;

// The reading of a contact whose parts hold `inside` samples of one another
// (the larger of the two counts) and lie `distance` apart under the contact
// tolerance `tol`.
ContactReading reading_from(int inside, double distance, double tol);

// Reads every contact of `graph` (over one mesh per part) from the meshes:
// each part of a contact gets kSharedVolumeSamples seeded surface samples and
// its inside test, made once and shared by its contacts. The tests' BVHs
// come from `bvhs` (over `meshes`) when given, which keeps for later stages
// as many as take no more memory than the meshes; else from a store of the
// call's own, each BVH freed after the last contact that reads it. Work
// runs on the shared pool; the readings depend on nothing else.
void read_contacts_by_shape(Graph& graph, const mesh::MeshRefs& meshes, double tol,
                            mesh::BvhStore* bvhs = nullptr);

}  // namespace vantorel::features
