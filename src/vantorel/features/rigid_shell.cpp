#include "vantorel/features/rigid_shell.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "vantorel/features/contact_reading.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/sample.h"
#include "vantorel/util/parallel.h"

namespace vantorel::features {
namespace {

// One body as the test reads it: its seeded surface samples with the face
// of each, its unit face normals, its box and its area.
struct Body {
  mesh::SurfaceSample samples;
  mesh::Vertices normals;
  std::optional<mesh::Bounds> box;
  double area = 0.0;
};

std::optional<Body> read_body(mesh::MeshRef m) {
  if (m.faces.rows() == 0) return std::nullopt;
  Body body;
  body.area = mesh::area(m);
  if (!(body.area > 0.0)) return std::nullopt;
  try {
    body.samples = mesh::sample_surface(m, kSharedVolumeSamples);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  body.normals = mesh::face_normals(m);
  body.box = mesh::vertex_bounds(m.vertices);
  return body;
}

// How many of `guest`'s samples pass `test`, stopping once more than
// `misses` have failed (past that the share is short of the cutoff).
template <typename Test>
int count_passing(const Body& guest, int misses, const Test& test) {
  int passed = 0;
  int failed = 0;
  const mesh::Index rows = guest.samples.points.rows();
  for (mesh::Index r = 0; r < rows && failed <= misses; ++r) {
    if (test(r)) {
      ++passed;
    } else {
      ++failed;
    }
  }
  return passed;
}

// The reading of `guest` along host `h`; with `stop`, counted no
// further than where the share can no longer reach the cutoff, and nothing
// fetched for a guest the box test or the area ratio rules out.
ShellReading along(const Body& guest, int h, const Body& host, double tol, mesh::BvhStore& bvhs, bool stop,
                   bool* fetched = nullptr) {
  ShellReading out;
  out.area_ratio = guest.area / host.area;
  const auto n = static_cast<int>(guest.samples.points.rows());
  if (n == 0 || !host.box || (stop && out.area_ratio > kShellMaxAreaRatio)) return out;
  const int misses = stop ? static_cast<int>(std::floor((1.0 - kShellMinAlong) * n)) : n;
  const auto point = [&guest](mesh::Index r) -> models::Vec3 { return guest.samples.points.row(r).transpose(); };
  const models::Vec3 low = host.box->min - models::Vec3::Constant(tol);
  const models::Vec3 high = host.box->max + models::Vec3::Constant(tol);
  const auto in_box = [&](mesh::Index r) {
    const models::Vec3 p = point(r);
    return ((p - low).array() >= 0.0).all() && ((high - p).array() >= 0.0).all();
  };
  if (stop && count_passing(guest, misses, in_box) < kShellMinAlong * n) return out;
  const auto bvh = bvhs.get(static_cast<std::size_t>(h));
  if (fetched != nullptr) *fetched = true;
  const int passed = count_passing(guest, misses, [&](mesh::Index r) {
    const mesh::ClosestPoint c = bvh->closest_within(point(r), tol);
    if (c.face < 0) return false;
    const mesh::Index own = guest.samples.face_index[static_cast<std::size_t>(r)];
    return std::abs(guest.normals.row(own).dot(host.normals.row(c.face))) > kShellMinCos;
  });
  out.along = passed / static_cast<double>(n);
  return out;
}

// The smaller body of a contact (the lower index at equal area) first.
std::pair<int, int> guest_and_host(int a, int b, const Body& ba, const Body& bb) {
  return bb.area < ba.area ? std::pair{b, a} : std::pair{a, b};
}

}  // namespace

ShellReading read_shell(const mesh::MeshRefs& meshes, int a, int b, double tol) {
  const auto ba = read_body(meshes[static_cast<std::size_t>(a)]);
  const auto bb = read_body(meshes[static_cast<std::size_t>(b)]);
  if (!ba || !bb) return {};
  mesh::BvhStore bvhs(meshes);
  const auto [g, h] = guest_and_host(a, b, *ba, *bb);
  return along(g == a ? *ba : *bb, h, h == a ? *ba : *bb, tol, bvhs, false);
}

std::vector<Graph::Key> shell_contacts(const Graph& graph, const mesh::MeshRefs& meshes, double tol,
                                       mesh::BvhStore* bvhs) {
  std::vector<Graph::Key> contacts;
  std::set<int> touching;
  for (const auto& [key, data] : graph.edges()) {
    if (data.reading == ContactReading::kRigid) continue;
    contacts.push_back(key);
    touching.insert(key.first);
    touching.insert(key.second);
  }
  if (contacts.empty()) return {};
  const std::vector<int> parts(touching.begin(), touching.end());
  std::vector<std::optional<Body>> bodies(meshes.size());
  util::parallel_for(parts.size(), [&](std::size_t k) {
    bodies[static_cast<std::size_t>(parts[k])] = read_body(meshes[static_cast<std::size_t>(parts[k])]);
  });
  std::optional<mesh::BvhStore> own;
  if (bvhs == nullptr) bvhs = &own.emplace(meshes);
  const std::size_t held_before = bvhs->held_bytes();
  std::vector<char> shell(contacts.size(), 0);
  // The host whose BVH each contact's test fetched, -1 for none.
  std::vector<int> hosts(contacts.size(), -1);
  util::parallel_for(contacts.size(), [&](std::size_t k) {
    const auto [a, b] = contacts[k];
    const auto& ba = bodies[static_cast<std::size_t>(a)];
    const auto& bb = bodies[static_cast<std::size_t>(b)];
    if (!ba || !bb) return;
    const auto [g, h] = guest_and_host(a, b, *ba, *bb);
    bool fetched = false;
    const ShellReading r = along(g == a ? *ba : *bb, h, h == a ? *ba : *bb, tol, *bvhs, true, &fetched);
    if (fetched) hosts[k] = h;
    shell[k] = r.area_ratio <= kShellMaxAreaRatio && r.along >= kShellMinAlong ? 1 : 0;
  });
  // A store the caller keeps for later stages holds no more than it did
  // before: while it holds more, the hosts' BVHs go again (a later stage
  // builds one it needs anew).
  if (!own) {
    for (const int h : hosts) {
      if (bvhs->held_bytes() <= held_before) break;
      if (h >= 0) bvhs->drop(static_cast<std::size_t>(h));
    }
  }
  std::vector<Graph::Key> out;
  for (std::size_t k = 0; k < contacts.size(); ++k) {
    if (shell[k]) out.push_back(contacts[k]);
  }
  return out;
}

}  // namespace vantorel::features
