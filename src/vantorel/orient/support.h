#pragma once
// Where an assembly would rest on a floor: for a candidate up direction, the
// sampled points that touch the floor, the parts they belong to, the contact
// polygon and where the centre of mass falls over it; and the candidate up
// directions themselves, the inward normals of the flat faces of the
// assembly's convex hull (measured ground planes). World frame, metres; pure
// functions of the parts.

#include <optional>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::orient {

// A bounded, deterministic sample of the assembly's geometry.
struct SupportCloud {
  models::Vertices points;          // every part's vertices, each part thinned by even strides
  std::vector<int> part_of;         // part index of each row
  models::Vec3 com = models::Vec3::Zero();  // area-weighted centroid of all surfaces: the mass proxy
  std::vector<models::Vec3> part_centroid;  // per part, area-weighted (vertex mean without faces)
  std::vector<double> part_area;    // per part, m^2 (0 without faces)
  std::vector<char> has_points;     // per part: rows in the sample
  std::vector<std::pair<Eigen::Index, Eigen::Index>> part_rows;  // per part: first sample row and row count
  double extent = 0.0;              // diagonal of the sample's bounding box
};

// At most `cap` rows in all, each part sampled in proportion to its vertex
// count (at least 32 rows, or all it has). Parts without vertices add nothing.
SupportCloud support_cloud(const std::vector<models::AssemblyPart>& parts, Eigen::Index cap = 40000);

// How the assembly rests on a floor perpendicular to `up`.
struct Contact {
  models::Vec3 up = models::Vec3::UnitZ();
  std::vector<int> parts;            // parts with a sampled point on the floor, ascending
  std::vector<Eigen::Index> rows;    // those sample rows
  double area = 0.0;                 // area of the contact polygon (convex hull on the floor), m^2
  double spread = 0.0;               // longest distance between two contact points, m
  // Signed distance from the floor projection of the centre of mass to the
  // contact polygon's boundary, m: positive inside, negative outside (the
  // distance to a contact segment or point when the polygon is degenerate).
  double com_margin = 0.0;
  models::Vec3 centroid = models::Vec3::Zero();  // mean of the contact points
};

// A point touches the floor when it lies within max(1 mm, 1 % of the
// assembly's extent along `up`) of the lowest one. `up` must be a unit vector.
Contact contact_for(const SupportCloud& cloud, const models::Vec3& up);

// The area of part `k`'s sample projected onto the floor of `up` (its
// footprint), m^2, and the share of the contact rows that are part k's.
double footprint_area(const SupportCloud& cloud, int k, const models::Vec3& up);
double contact_share(const SupportCloud& cloud, const Contact& contact, int k);
// The area of part k's own contact points' polygon on the floor, m^2.
double part_contact_area(const SupportCloud& cloud, const Contact& contact, int k);

// The inward normals of the convex hull's flat faces (coplanar hull
// triangles merged, within 2 degrees), each an up direction under which the
// assembly rests on that face; largest face first, at most `cap`, faces
// smaller than 0.1 % of the hull's area left out. Empty when the sample has
// no hull (fewer than 4 points, or all on a plane).
std::vector<models::Vec3> hull_face_ups(const SupportCloud& cloud, std::size_t cap = 200);
// The surface area of a part's triangles, m^2 (0 without faces).
double surface_area(const models::PartMesh& mesh);
// surface_area of every part, in part order.
std::vector<double> surface_areas(const std::vector<models::AssemblyPart>& parts);

// The inward normals of one part's own flat faces (its coplanar triangles
// merged the same way), largest first, at most `cap`: where a base may be
// mounted even when that face is not on the robot's hull.
std::vector<models::Vec3> mesh_face_ups(const models::PartMesh& mesh, std::size_t cap = 40);

// The sample rows of part `k`.
models::Vertices part_points(const SupportCloud& cloud, int k);
// The area of the convex hull of `points` projected onto the floor of `up`, m^2.
double floor_area(const models::Vertices& points, const models::Vec3& up);

}  // namespace vantorel::orient
