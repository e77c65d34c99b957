/*
 * Builds small assemblies whose division into links is known in advance, as parts plus the
 * expected grouping by part name. Some bodies are cut from one mesh by choosing faces, others are
 * separate solids placed in contact or a small gap apart. The two servo arms share one stacking
 * helper and differ in how their meshes are made. Positions are worked out by hand from the
 * extents, so changing a size means recomputing the neighbouring offsets.
 */
#include "test_support/body_fixtures.h"

#include <array>
#include <functional>

#include <Eigen/Geometry>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::test_support {
namespace {

using Iso = Eigen::Isometry3d;
using models::Vec3;

// Translation only; the rotation stays the identity, so extents keep their axes.
Iso at(const Vec3& xyz) {
  Iso t = Iso::Identity();
  t.translation() = xyz;
  return t;
}

models::AssemblyPart body(const std::string& name, const mesh::TriMesh& mesh, const Iso& placed) {
  return make_part(name, transformed(mesh, placed));
}

// The faces of `whole` for which `keep` holds, with only the vertices they use,
// in first-use order.
mesh::TriMesh faces_where(const mesh::TriMesh& whole, const std::function<bool(const Vec3&)>& keep) {
  mesh::TriMesh out;
  // `rows` lists the old vertex index for each new vertex, and `at` is the reverse map, with -1
  // for a vertex not used yet. If the first kept face is (7, 2, 5), `rows` becomes 7, 2, 5 and the
  // face 0, 1, 2; a following (5, 2, 9) becomes 2, 1, 3.
  std::vector<Eigen::Index> rows;
  std::vector<Eigen::Index> at(static_cast<std::size_t>(whole.vertices.rows()), -1);
  std::vector<std::array<Eigen::Index, 3>> faces;
  for (Eigen::Index f = 0; f < whole.faces.rows(); ++f) {
    Vec3 centre = Vec3::Zero();
    for (int k = 0; k < 3; ++k) centre += whole.vertices.row(whole.faces(f, k)).transpose() / 3.0;
    // A face is kept or dropped whole, by its centroid. No face is cut and none is added to close
    // the opening, so parts taken from a closed mesh are open shells. Callers use strict
    // comparisons on both sides, so a centroid exactly on the dividing plane would belong to
    // neither part.
    if (!keep(centre)) continue;
    std::array<Eigen::Index, 3> face{};
    for (int k = 0; k < 3; ++k) {
      // A reference, so that the assignment below updates the map and later faces reuse the same
      // new index.
      auto& slot = at[static_cast<std::size_t>(whole.faces(f, k))];
      if (slot < 0) {
        slot = static_cast<Eigen::Index>(rows.size());
        rows.push_back(whole.faces(f, k));
      }
      face[static_cast<std::size_t>(k)] = slot;
    }
    faces.push_back(face);
  }
  out.vertices = mesh::Vertices(whole.vertices(rows, Eigen::all));
  out.faces.resize(static_cast<Eigen::Index>(faces.size()), 3);
  for (std::size_t f = 0; f < faces.size(); ++f) {
    for (int k = 0; k < 3; ++k) out.faces(static_cast<Eigen::Index>(f), k) = faces[f][static_cast<std::size_t>(k)];
  }
  return out;
}

// The base housing's link as the truth of `out`, and the three links stacked
// above it, each a servo under a bracket with a label on its +y face; `block`
// makes a bracket or a label of the given extents about the origin.
void stack_servo_links(BodyAssembly& out, const std::function<mesh::TriMesh(const Vec3&)>& block) {
  // Assignment discards earlier links, while parts are appended: callers add the three base parts
  // themselves.
  out.links = {{"base_housing_lower", "base_housing_upper", "base_cover"}};
  std::string parent = "base_housing_lower";
  // Top of the base cover, which is 0.001 thick and centred at 0.0805.
  double z = 0.081;
  for (const std::string link : {"shoulder", "upper_arm", "forearm"}) {
    out.parts.push_back(body(link + "_servo", cylinder_mesh(0.04, 0.04, 32), at(Vec3(0, 0, z + 0.02))));
    // The bracket is 0.12 tall and centred at z + 0.1, so it spans z + 0.04 to z + 0.16, where the
    // next servo's level begins. Its +y face lies at 0.025; the 0.001 thick label centred at
    // 0.0255 starts exactly there.
    out.parts.push_back(body(link + "_bracket", block(Vec3(0.06, 0.05, 0.12)), at(Vec3(0, 0, z + 0.1))));
    out.parts.push_back(body(link + "_label", block(Vec3(0.04, 0.001, 0.04)), at(Vec3(0, 0.0255, z + 0.1))));
    out.links.push_back({link + "_servo", link + "_bracket", link + "_label"});
    // Each pair names one part from either link. The pairs form a chain: base_housing_lower to
    // shoulder_servo, then to upper_arm_servo, then to forearm_servo.
    out.movable.emplace_back(parent, link + "_servo");
    parent = link + "_servo";
    z += 0.16;
  }
}

}  // namespace

// One box divided at x = 0 into two shells that belong to the same link. The arm spans x from
// 0.105 to 0.145, leaving a gap of 0.005 to the box, which ends at 0.1.
BodyAssembly split_mesh_and_arm() {
  const mesh::TriMesh whole = subdivided_box_mesh(Vec3(0.2, 0.1, 0.1), 2);
  BodyAssembly out;
  out.parts.push_back(make_part("shell_red", faces_where(whole, [](const Vec3& c) { return c.x() < 0.0; })));
  out.parts.push_back(make_part("shell_blue", faces_where(whole, [](const Vec3& c) { return c.x() > 0.0; })));
  out.parts.push_back(body("arm", subdivided_box_mesh(Vec3(0.04, 0.04, 0.3), 2), at(Vec3(0.125, 0, 0.2))));
  out.links = {{"shell_red", "shell_blue"}, {"arm"}};
  return out;
}

// The cover spans x from 0.05 to 0.053 and so touches the block's face at 0.05. The arm starts at
// z = 0.055, a gap of 0.005 above the block.
BodyAssembly covered_block_and_arm() {
  BodyAssembly out;
  out.parts.push_back(body("block", subdivided_box_mesh(Vec3(0.1, 0.1, 0.1), 2), at(Vec3(0, 0, 0))));
  out.parts.push_back(body("cover", subdivided_box_mesh(Vec3(0.003, 0.08, 0.08), 2), at(Vec3(0.0515, 0, 0))));
  out.parts.push_back(body("arm", subdivided_box_mesh(Vec3(0.04, 0.04, 0.3), 2), at(Vec3(0, 0, 0.205))));
  out.links = {{"block", "cover"}, {"arm"}};
  return out;
}

// The same idea as the split box, on a curved surface: the halves meet at z = 0 and form one link
// with the arm as the other.
BodyAssembly split_drum_and_arm() {
  const mesh::TriMesh whole = subdivided_mesh(cylinder_mesh(0.05, 0.1, 32), 2);
  BodyAssembly out;
  out.parts.push_back(make_part("drum_lower", faces_where(whole, [](const Vec3& c) { return c.z() < 0.0; })));
  out.parts.push_back(make_part("drum_upper", faces_where(whole, [](const Vec3& c) { return c.z() > 0.0; })));
  out.parts.push_back(body("arm", subdivided_box_mesh(Vec3(0.04, 0.04, 0.3), 2), at(Vec3(0, 0, 0.205))));
  out.links = {{"drum_lower", "drum_upper"}, {"arm"}};
  return out;
}

// The housing is raised to span z from 0 to 0.08 before it is divided at 0.04, so the predicates
// compare with 0.04 and not 0. Its halves are open where they meet.
BodyAssembly labelled_servo_arm() {
  const mesh::TriMesh housing = transformed(subdivided_box_mesh(Vec3(0.2, 0.2, 0.08), 2), at(Vec3(0, 0, 0.04)));
  BodyAssembly out;
  out.parts.push_back(make_part("base_housing_lower", faces_where(housing, [](const Vec3& c) { return c.z() < 0.04; })));
  out.parts.push_back(make_part("base_housing_upper", faces_where(housing, [](const Vec3& c) { return c.z() > 0.04; })));
  out.parts.push_back(body("base_cover", subdivided_box_mesh(Vec3(0.12, 0.12, 0.001), 4), at(Vec3(0, 0, 0.0805))));
  stack_servo_links(out, [](const Vec3& extents) { return subdivided_box_mesh(extents, 4); });
  return out;
}

// The same layout as labelled_servo_arm from unsubdivided boxes. Here the housing halves are two
// closed boxes, 0 to 0.04 and 0.04 to 0.08, each with its own face at the joint plane.
BodyAssembly exported_servo_arm() {
  const auto exported_box = [](const std::string& name, const Vec3& extents, const Vec3& centre) {
    mesh::TriMesh m;
    m.vertices.resize(8, 3);
    for (Eigen::Index i = 0; i < 8; ++i) {
      // The bits of i choose the corner: 4 for x, 2 for y, 1 for z. Corner 6 is therefore (+, +,
      // -).
      const Vec3 unit((i & 4) ? 0.5 : -0.5, (i & 2) ? 0.5 : -0.5, (i & 1) ? 0.5 : -0.5);
      m.vertices.row(i) = (unit.cwiseProduct(extents) + centre).transpose();
    }
    m.faces.resize(12, 3);
    // Two triangles for each side, in the order -x, +x, -y, +y, -z, +z, wound so that the normals
    // point outwards. The indices depend on the corner numbering above.
    m.faces << 0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1, 2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3;
    return make_part(name, m);
  };
  BodyAssembly out;
  out.parts = {exported_box("base_housing_lower", Vec3(0.2, 0.2, 0.04), Vec3(0, 0, 0.02)),
               exported_box("base_housing_upper", Vec3(0.2, 0.2, 0.04), Vec3(0, 0, 0.06)),
               make_part("base_cover", box_mesh(Vec3(0.12, 0.12, 0.001), Vec3(0, 0, 0.0805)))};
  stack_servo_links(out, [](const Vec3& extents) { return box_mesh(extents); });
  return out;
}

}  // namespace vantorel::test_support
