#pragma once
// Splitting one truly fused shell (a single connected body holding a whole
// robot) into rigid bodies. Both splits over-segment the shell into convex
// fragments (collision::segmentation_fragments) and join fragments again:
// the model-free split where two fragments share a large interface, the
// learned split where the segmentation network scores a neighbouring pair as
// one part. Bodies are built from the fragments' own triangles, largest box
// volume first; an empty result keeps the shell whole. Every length is a
// fraction of the input's own box, so the units do not matter.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/mesh/proximity.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/models.h"

namespace vantorel::ingest::segment {

// Contact band of the model-free split, as a fraction of the input's box
// diagonal.
inline constexpr double kDetContactFrac = 0.01;
// Least interface ratio at which two touching fragments are one body.
inline constexpr double kDetInterfaceRatio = 0.06;
// Least share of the bodies' total box volume a body needs to count.
inline constexpr double kDetMinBodyFrac = 0.04;
// Widest contact a returned body may have with the rest of the shell, as a
// share of its own width across that contact (its largest fragment's shadow
// along the contact's normal), for the split to stand: a neck of at most
// about 45 % of the body's diameter. A part's own stubs, bends and shanks
// meet their neighbours across their whole width; a joint's neck is narrower
// than the parts it holds.
inline constexpr double kDetNeckShare = 0.2;
// Nearest other fragments each fragment proposes to the network.
inline constexpr int kMonoK = 4;
// The same-part probability at which a candidate pair joins, unless
// VANTOREL_MONO_SAME_THRESHOLD says otherwise.
inline constexpr double kDefaultMonoSameThreshold = 0.6;

// Over-segmentation of a shell into convex fragments; tests put their own in.
using Fragmenter = std::function<std::vector<mesh::TriMesh>(const mesh::TriMesh&)>;
// collision::segmentation_fragments with its default face cap.
const Fragmenter& default_fragmenter();

// A body the model-free split left out as too small to count, with the
// fragments it was made of.
struct DroppedBody {
  mesh::Index faces = 0;      // its triangles
  double volume_share = 0.0;  // its box volume over the bodies' total
};

// What a fused-shell split gives: at least two bodies, largest box volume
// first, or none (the shell stays one part); and the bodies it left out.
// `dropped` is filled only when `bodies` is.
struct ShellSplit {
  std::vector<mesh::TriMesh> bodies;
  std::vector<DroppedBody> dropped;
};

// The model-free split. Fragments whose boxes come within the contact band
// (kDetContactFrac of the input's box diagonal, 1.0 for a zero diagonal) are
// compared; a pair whose larger one-sided interface area, over the larger of
// the two fragments' surface areas, reaches kDetInterfaceRatio is one body.
// The interface is measured against the other fragment's surface, so two
// fragments that share a whole cut face (large triangles whose centroids lie
// far from any corner) count as touching across all of it.
// Bodies under kDetMinBodyFrac of the total box volume are left out (listed
// in `dropped`); fewer than two left, or no touching pair, keeps the shell
// whole. So does a kept body whose contact with the rest of the shell (its
// touching pairs' interface areas summed) exceeds kDetNeckShare of its width
// across that contact: a fragment pair's ratio divides by the larger
// fragment's whole surface, so a long fragment meeting its neighbour across
// its full section looks like a neck to it, while the width test does not.
// A failing fragmenter keeps the shell whole too; other failures throw.
ShellSplit segment_monolith_deterministic(const mesh::TriMesh& mesh,
                                          const Fragmenter& fragmenter = default_fragmenter());

// Area of the triangles of `frag` whose centroid lies within `band`
// (inclusive) of the surface of the other fragment; 0.0 on any failure.
double interface_area(const mesh::TriMesh& frag, const mesh::MeshBvh& other, double band);

// Whether the axis-aligned boxes of the two meshes' used vertices come within
// `slack` of each other along every axis (inclusive; overlapping boxes pass).
bool bbox_near(const mesh::TriMesh& a, const mesh::TriMesh& b, double slack);

// The fragments that share a component id (one id per fragment), each group
// joined into one mesh without welding: fragments in index order, groups in
// the order of their lowest fragment.
std::vector<mesh::TriMesh> join_fragment_groups(const std::vector<mesh::TriMesh>& fragments,
                                                const std::vector<std::int64_t>& ids);
// Orders bodies by box volume (bbox_volume), largest first, equal volumes
// keeping their order.
void sort_largest_first(std::vector<mesh::TriMesh>& bodies);

// ---------------------------------------------------------------------------
// The learned split.

// Same-part probability per candidate pair (i, j), i < j.
using PairScores = std::map<std::pair<std::int64_t, std::int64_t>, double>;
using FragmentEdges = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The segmentation network as the learned split sees it: whether it can be
// loaded from a model directory (nullopt: its own default), and the same-part
// scores of fragment pairs. Errors of either (a checkpoint that exists but
// cannot be read) reach the caller.
struct SegmentNetwork {
  std::function<bool(const std::optional<std::filesystem::path>& model_dir)> available;
  std::function<PairScores(const std::vector<models::AssemblyPart>& fragments, const FragmentEdges& edges,
                           const std::optional<std::filesystem::path>& model_dir)>
      predict_same_part;
};
// The trained segmentation network (ml::segment_model_available and
// ml::predict_same_part): unavailable, so the learned split gives nothing
// without calling the fragmenter, unless the model directory holds
// "segment_gnn.pt" and the tensor plugin is there.
SegmentNetwork default_segment_network();

// The same-part threshold: VANTOREL_MONO_SAME_THRESHOLD read as Python reads
// a float, kDefaultMonoSameThreshold when unset; read on the first call and
// fixed afterwards. A value that is not a number throws std::invalid_argument
// naming the variable, on that call and on every later one until it is
// mended.
double mono_same_threshold();
// The rule above for a given value of the variable.
double parse_same_threshold(const std::optional<std::string>& value);

// The learned split: nothing when the network is not available (the
// fragmenter is not called), fewer than two fragments, no candidate pair, no
// score or a single body. Candidates: each fragment's kMonoK nearest others
// by area centroid (k = min(kMonoK + 1, n) neighbours, the first skipped),
// each pair once, sorted; a pair joins when its score reaches `threshold`
// (a missing score counts 0.0). `model_dir` is passed on to both network
// calls as given. Errors after the probe reach the caller.
std::vector<mesh::TriMesh> segment_monolith(const mesh::TriMesh& mesh,
                                            const std::optional<std::filesystem::path>& model_dir = std::nullopt,
                                            const SegmentNetwork& network = default_segment_network(),
                                            const Fragmenter& fragmenter = default_fragmenter(),
                                            std::optional<double> threshold = std::nullopt);

}  // namespace vantorel::ingest::segment

// The module at large (its place in the map, its rules and what it leans on):
//
// Monolith segmentation, splitting single-mesh uploads (`vantorel::ingest::segment`): the
// connected-component split (`components`); the fused-shell splits (`segment`: the model-free
// `segment_monolith_deterministic`, which stands only when every body hangs by a neck narrower
// than itself (`kDetNeckShare`) and whose left-out small bodies the loader reports in `dropped`,
// and the learned `segment_monolith` in `segment_learned`, its network behind the seam
// `SegmentNetwork` whose default answers unavailable, `VANTOREL_MONO_SAME_THRESHOLD` read on first
// use), both wired into the loader's `default_single_body_splits`; cut-plane proposals at necks
// and steps of the cross-section profile (`cut_proposals`, over our own plane sections joined by
// mesh edge with holes by nesting parity, `plane_section`); painted labels and cut planes into
// parts and the painter's seed labels (`boundary_paint`); the review proposal with its previews
// (`segmentation_review`), the confirmed plan and its application (`segmentation_plan`) and the
// confirmed-parts scene file `write_parts_as_scene` (`scene_file`, also every conversion's
// `<robot>.original.glb`); may use `util`, `models`, `mesh`, `collision` (the fragments) and `ml`
// (`merge_components`)
//
// Its place in the module order: monolith segmentation: its splits cut the shell with
// `collision`'s fragments and group them with `ml`'s union-find.
