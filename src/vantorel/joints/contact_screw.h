#pragma once
// The screw of a contact: which rigid motions of a child part relative to its
// parent keep their touching surfaces sliding on each other. Two parts joined
// by a lower pair touch along surfaces that the joint's motion slides along
// (surfaces of revolution for a hinge, prisms for a slider, planes for a
// flange). A twist (w, v) moves a surface point p with normal n at the normal
// speed n . (v + w x p); the twists that keep every such speed near zero over
// the contact band are the near-null space of a 6 x 6 matrix. Its small
// eigenvalues count the freedoms, the free twist's pitch tells a hinge from a
// slider, and its line gives the axis and the hinge point. A motion test
// ranks candidate lines by how much a small trial motion about each changes
// the contact gap.
//
// World frame, metres. Sampling is seeded from the sample seed, so the same
// meshes always give the same answer.

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "vantorel/mesh/proximity.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/models.h"

namespace vantorel::joints {

// Half-width of the contact band: the larger of this floor and a fraction of
// the child's bounding-box diagonal. Small bands keep neighbouring surfaces
// (a housing beside the bearing seat) out of the constraint.
inline constexpr double kScrewMinBandM = 0.002;
inline constexpr double kScrewBandFraction = 0.01;
// Surface samples drawn near the contact on each side.
inline constexpr mesh::Index kScrewSamples = 1200;
// A band point counts only where its surface and the other part's surface
// nearest to it are parallel or opposed within this cosine (60
// degrees): the foot of a wall standing on a face is near it, not touching.
inline constexpr double kScrewNormalAgreement = 0.5;
// A band point counts only where it lies over the other surface: the way to
// the nearest point of that surface runs along that surface's normal within
// this cosine (about 18 degrees), as it does to a point inside a face and
// not to one on its rim. Points closer than kScrewTouchingM touch, and the
// way to the other surface says nothing there.
inline constexpr double kScrewOverSurface = 0.95;
inline constexpr double kScrewTouchingM = 1e-6;
// Fewest band points a screw is read from.
inline constexpr mesh::Index kScrewMinBandPoints = 24;
// A twist whose eigenvalue over the largest stays below this is free.
inline constexpr double kScrewFreeRatio = 0.01;
// Trial motion of the gap test: this turn each way, or a slide of the same
// arc length at the band's radius.
inline constexpr double kScrewTrialTurnDeg = 5.0;

// Sampled points of both surfaces where each lies within the band of the
// other, with their unit outward normals.
struct ContactBand {
  mesh::Points points = mesh::Points(0, 3);   // world, m
  mesh::Points normals = mesh::Points(0, 3);  // unit, one per point
  std::vector<char> on_child = {};            // 1 for a point of the child's surface
  std::vector<double> gaps = {};              // distance to the other part's surface, m
  double band_m = 0.0;
  models::Vec3 centroid = models::Vec3::Zero();
  double radius_m = 0.0;  // root-mean-square distance of the points from the centroid
};

// One twist as a line: a turn about `axis` through `point` with `pitch_m`
// metres of travel per radian, or a slide along `axis` (`slide`; `point` is
// then the band's centroid).
struct ScrewLine {
  models::Vec3 axis = models::Vec3::UnitZ();
  models::Vec3 point = models::Vec3::Zero();
  double pitch_m = 0.0;
  bool slide = false;
  double eigen_ratio = 1.0;  // the twist's eigenvalue over the largest
};

// What the spectrum of a contact says.
struct ContactScrew {
  std::array<double, 6> eigen_ratios{};  // ascending, each over the largest
  int freedom = 0;                       // eigen ratios below kScrewFreeRatio
  // FIXED (no free twist), REVOLUTE (a hinge, a cylindrical pair or a round
  // flange), PRISMATIC (a slide), SCREW (a helical twist), SPHERICAL.
  models::JointKind kind = models::JointKind::FIXED;
  ScrewLine line;                        // the motion the kind reads
  std::vector<ScrewLine> candidates = {};  // the three least constrained twists, least first
  // How round the band's outline is about `line` when a flat face leaves
  // the turn free: its shortest over its longest reach from the line among
  // twelve sectors around it (near 1 for a disc or a ring, about 0.7 for a
  // square, 0 for a half disc); 1 when not a flange.
  double roundness = 1.0;
};

// One part's surface prepared for contact queries: a BVH over its
// triangles, built once and shared by every contact the part takes part in.
// Refers to the mesh's arrays, which must outlive it; neither copied nor
// moved.
class ContactSurface {
 public:
  explicit ContactSurface(mesh::MeshRef mesh);
  // Over `bvh`, already built over `mesh` (a store's, shared with others).
  ContactSurface(mesh::MeshRef mesh, std::shared_ptr<const mesh::MeshBvh> bvh);
  ContactSurface(const ContactSurface&) = delete;
  ContactSurface& operator=(const ContactSurface&) = delete;
  mesh::MeshRef mesh() const { return mesh_; }
  const mesh::MeshBvh& bvh() const { return *bvh_; }
  // Diagonal of the box of the faces' vertices (0 for no faces).
  double diagonal() const { return diagonal_; }

 private:
  mesh::MeshRef mesh_;
  std::shared_ptr<const mesh::MeshBvh> bvh_;
  double diagonal_;
};

// The faces of two parts near each other, for band sampling and gap
// queries. Refers to both surfaces, which must outlive it.
class ContactPair {
 public:
  // `band_m` <= 0 takes default_band_m of the child. nullopt when no face of
  // either part lies within the band of the other.
  static std::optional<ContactPair> make(const ContactSurface& parent, const ContactSurface& child,
                                         double band_m = 0.0);

  double band_m() const { return band_m_; }
  // Seeded samples, `samples` per side, of each part's faces near the other,
  // kept where they lie within the band of the other's surface.
  ContactBand band(mesh::Index samples = kScrewSamples) const;
  // The change of the contact gap under the trial motion about `line`, each
  // way: the band's child points moved with the child against the parent's
  // surface and its parent points moved back against the child's, the mean
  // change of their gaps over the mean distance they travel. Near 0 when the
  // surfaces slide on each other, near 1 when they open or dig in at the
  // speed they move. +inf for a band without points.
  double gap_change(const ContactBand& band, const ScrewLine& line) const;

 private:
  ContactPair(const ContactSurface& parent, const ContactSurface& child, std::vector<mesh::Index> parent_faces,
              std::vector<mesh::Index> child_faces, double band_m);
  const ContactSurface* parent_;
  const ContactSurface* child_;
  std::vector<mesh::Index> parent_faces_;
  std::vector<mesh::Index> child_faces_;
  double band_m_;
};

// The default band half-width for a child whose box diagonal is `child_diagonal_m`.
double default_band_m(double child_diagonal_m);

// The screw of a band; nullopt for fewer than kScrewMinBandPoints points.
std::optional<ContactScrew> contact_screw(const ContactBand& band);

// The candidate of least gap change (the first on a tie); nullopt for none.
std::optional<ScrewLine> least_gap_change(const ContactPair& pair, const ContactBand& band,
                                          const std::vector<ScrewLine>& candidates);

}  // namespace vantorel::joints
