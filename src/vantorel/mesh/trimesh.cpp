#include "vantorel/mesh/trimesh.h"

#include <bit>
#include <string>

#include <Eigen/LU>

namespace vantorel::mesh {

void check_face_indices(MeshRef mesh) { check_face_index_range(mesh.faces, mesh.num_vertices()); }

void check_face_index_range(const Faces& faces, Index n) {
  const Index* data = faces.data();
  const Index count = faces.size();
  // One branch-free pass of adds and ors that vectorises on any x86-64: with
  // x taken as unsigned, x | (x + 2^62 - n) has bit 62 or 63 set exactly when
  // x < 0 or x >= n (n <= 2^62 always). The offending index is looked for
  // only when there is one.
  const std::uint64_t shift = (std::uint64_t{1} << 62) - static_cast<std::uint64_t>(n);
  // Four lanes at a time, so that the compiler's straight-line vectoriser
  // takes the loop at -O2 as well.
  std::uint64_t lanes[4] = {0, 0, 0, 0};
  Index i = 0;
  for (; i + 4 <= count; i += 4) {
    for (int k = 0; k < 4; ++k) {
      const auto x = static_cast<std::uint64_t>(data[i + k]);
      lanes[k] |= x | (x + shift);
    }
  }
  for (; i < count; ++i) {
    const auto x = static_cast<std::uint64_t>(data[i]);
    lanes[0] |= x | (x + shift);
  }
  if (((lanes[0] | lanes[1] | lanes[2] | lanes[3]) >> 62) == 0) return;
  for (i = 0; i < count; ++i) {
    if (data[i] < 0 || data[i] >= n) {
      throw MeshError("face " + std::to_string(i / 3) + " uses vertex " + std::to_string(data[i]) +
                      " but the mesh has " + std::to_string(n) + " vertices");
    }
  }
}

namespace {

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

// Four independent lanes keep the multiplier busy; each step is a bijection
// of the lane, so no earlier word is forgotten.
std::uint64_t words_fingerprint(const void* data, std::size_t count, std::uint64_t seed) {
  constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15ull;
  std::uint64_t lanes[4] = {1, 2, 3, 4};
  const auto* w = static_cast<const std::uint64_t*>(data);
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    for (int k = 0; k < 4; ++k) lanes[k] = std::rotl((lanes[k] ^ w[i + k]) * kOdd, 29);
  }
  for (; i < count; ++i) lanes[0] = std::rotl((lanes[0] ^ w[i]) * kOdd, 29);
  std::uint64_t h = mix(static_cast<std::uint64_t>(count) ^ mix(seed));
  for (const std::uint64_t lane : lanes) h = mix(h ^ lane);
  return h;
}

std::uint64_t faces_fingerprint(const Faces& faces, Index num_vertices) {
  return words_fingerprint(faces.data(), static_cast<std::size_t>(faces.size()),
                           static_cast<std::uint64_t>(num_vertices));
}

std::uint64_t mesh_fingerprint(const Vertices& vertices, const Faces& faces) {
  static_assert(sizeof(double) == sizeof(std::uint64_t));
  // Coordinates enter as their bit patterns, so -0.0 and 0.0 differ.
  return words_fingerprint(vertices.data(), static_cast<std::size_t>(vertices.size()),
                           faces_fingerprint(faces, vertices.rows()));
}

Points points_of(std::span<const Vec3> list) {
  Points points(static_cast<Index>(list.size()), 3);
  for (std::size_t i = 0; i < list.size(); ++i) points.row(static_cast<Index>(i)) = list[i].transpose();
  return points;
}

TriMesh part_trimesh(const models::PartMesh& part) {
  TriMesh mesh;
  mesh.vertices = part.vertices;
  if (part.faces) mesh.faces = *part.faces;
  return mesh;
}

MeshRef part_mesh_ref(const models::PartMesh& part) {
  static const Faces kNoFaces(0, 3);
  return MeshRef(part.vertices, part.faces ? *part.faces : kNoFaces);
}

MeshRefs::MeshRefs(const std::vector<TriMesh>& meshes) {
  reserve(meshes.size());
  for (const TriMesh& m : meshes) emplace_back(m);
}

TriMesh concatenate(const std::vector<const TriMesh*>& meshes) {
  Index nv = 0;
  Index nf = 0;
  for (const TriMesh* m : meshes) {
    nv += m->num_vertices();
    nf += m->num_faces();
  }
  TriMesh out;
  out.vertices.resize(nv, 3);
  out.faces.resize(nf, 3);
  Index v0 = 0;
  Index f0 = 0;
  for (const TriMesh* m : meshes) {
    out.vertices.middleRows(v0, m->num_vertices()) = m->vertices;
    out.faces.middleRows(f0, m->num_faces()) = m->faces.array() + v0;
    v0 += m->num_vertices();
    f0 += m->num_faces();
  }
  return out;
}

TriMesh concatenate(const std::vector<TriMesh>& meshes) {
  std::vector<const TriMesh*> pointers;
  pointers.reserve(meshes.size());
  for (const TriMesh& m : meshes) pointers.push_back(&m);
  return concatenate(pointers);
}

void apply_transform(TriMesh& mesh, const Eigen::Matrix4d& transform) {
  const Eigen::Matrix3d linear = transform.topLeftCorner<3, 3>();
  const Eigen::Vector3d offset = transform.topRightCorner<3, 1>();
  if (!transform.isIdentity(0.0)) {
    for (Index i = 0; i < mesh.num_vertices(); ++i) {
      const Eigen::Vector3d p = mesh.vertices.row(i).transpose();
      mesh.vertices.row(i) = (linear * p + offset).transpose();
    }
  }
  if (linear.determinant() < 0.0) mesh.faces.col(0).swap(mesh.faces.col(2));
}

TriMesh transformed(const TriMesh& mesh, const Eigen::Matrix4d& transform) {
  TriMesh out = mesh;
  apply_transform(out, transform);
  return out;
}

}  // namespace vantorel::mesh
