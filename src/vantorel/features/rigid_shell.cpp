#include "vantorel/features/rigid_shell.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/features/contact_reading.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/sample.h"
#include "vantorel/util/parallel.h"

namespace vantorel::features {
namespace {

// One body as the test reads it: its mesh, its seeded surface samples with
// the face of each, its box and its area. Face normals are worked out for
// the faces a sample needs, not kept for the whole mesh.
struct Body {
  mesh::MeshRef mesh;
  mesh::SurfaceSample samples;
  std::optional<mesh::Bounds> box;
  double area = 0.0;
};

std::optional<Body> read_body(mesh::MeshRef m) {
  if (m.faces.rows() == 0) return std::nullopt;
  Body body{m, {}, std::nullopt, mesh::area(m)};
  if (!(body.area > 0.0)) return std::nullopt;
  try {
    body.samples = mesh::sample_surface(m, kSharedVolumeSamples);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  body.box = mesh::vertex_bounds(m.vertices);
  return body;
}

// The side of a square of the body's one-sided area: the width a sheet of
// that surface spreads over.
double sheet_width(const Body& body) { return std::sqrt(body.area / 2.0); }

// The body's thickness over its width: at each of a few samples, the
// nearer of its own surfaces straight through it along the face normal
// (either way, as winding is not trusted; none for an open sheet), the
// median of them. A shaft, a disc or a block is thick against its width; a
// cover, a skin or a decal is not.
double read_thinness(const Body& body) {
  const auto n = static_cast<mesh::Index>(body.samples.points.rows());
  const double width = sheet_width(body);
  if (n == 0 || !(width > 0.0)) return 0.0;
  const mesh::MeshBvh own(body.mesh);
  const double step = 1e-4 * width;
  const mesh::Index stride = std::max<mesh::Index>(1, n / kShellThicknessProbes);
  std::vector<double> through;
  for (mesh::Index r = 0; r < n; r += stride) {
    const models::Vec3 p = body.samples.points.row(r).transpose();
    const models::Vec3 normal = mesh::face_normal(body.mesh, body.samples.face_index[static_cast<std::size_t>(r)]);
    if (normal.isZero()) continue;
    double t = 0.0;
    for (const double sign : {-1.0, 1.0}) {
      const models::Vec3 dir = sign * normal;
      if (const auto hit = own.first_hit(p + step * dir, dir)) {
        const double d = hit->t + step;
        t = t > 0.0 ? std::min(t, d) : d;
      }
    }
    through.push_back(t);
  }
  if (through.empty()) return 0.0;
  const auto mid = through.begin() + static_cast<std::ptrdiff_t>(through.size() / 2);
  std::nth_element(through.begin(), mid, through.end());
  return *mid / width;
}

// Contacts tested at once (see shell_contacts).
constexpr std::size_t kShellBatch = 64;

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
ShellReading along(const Body& guest, int h, const Body& host, double tol, mesh::BvhStore& bvhs, bool stop) {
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
  const int passed = count_passing(guest, misses, [&](mesh::Index r) {
    const mesh::ClosestPoint c = bvh->closest_within(point(r), tol);
    if (c.face < 0) return false;
    const mesh::Index own = guest.samples.face_index[static_cast<std::size_t>(r)];
    return std::abs(mesh::face_normal(guest.mesh, own).dot(mesh::face_normal(host.mesh, c.face))) > kShellMinCos;
  });
  out.along = passed / static_cast<double>(n);
  // Only a body that lies along its host is measured through.
  if (!stop || out.along >= kShellMinAlong) out.thinness = read_thinness(guest);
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
    if (static_cast<std::size_t>(key.second) >= meshes.size()) continue;
    contacts.push_back(key);
    touching.insert(key.first);
    touching.insert(key.second);
  }
  if (contacts.empty()) return {};
  const std::vector<int> parts(touching.begin(), touching.end());
  std::vector<std::optional<Body>> bodies(meshes.size());
  util::parallel_for(parts.size(), [&](std::size_t k) {
    if (auto body = read_body(meshes[static_cast<std::size_t>(parts[k])])) {
      bodies[static_cast<std::size_t>(parts[k])].emplace(std::move(*body));
    }
  });
  std::optional<mesh::BvhStore> own;
  if (bvhs == nullptr) bvhs = &own.emplace(meshes);
  // The BVHs the caller's store held before: they stay, whatever this pass
  // fetched.
  std::vector<char> held(meshes.size(), 0);
  if (!own) {
    for (const int p : parts) held[static_cast<std::size_t>(p)] = bvhs->holds(static_cast<std::size_t>(p)) ? 1 : 0;
  }
  // Each contact's host (-1: a body without area) and the last contact
  // each host is read against.
  std::vector<int> hosts(contacts.size(), -1);
  std::vector<std::size_t> last(meshes.size(), 0);
  for (std::size_t k = 0; k < contacts.size(); ++k) {
    const auto [a, b] = contacts[k];
    const auto& ba = bodies[static_cast<std::size_t>(a)];
    const auto& bb = bodies[static_cast<std::size_t>(b)];
    if (!ba || !bb) continue;
    hosts[k] = guest_and_host(a, b, *ba, *bb).second;
    last[static_cast<std::size_t>(hosts[k])] = k;
  }
  std::vector<char> shell(contacts.size(), 0);
  // A batch at a time, so that the BVHs the pass builds live only until the
  // batch that reads a host last is done; a store the caller keeps for later
  // stages keeps what it held before and no more.
  for (std::size_t begin = 0; begin < contacts.size(); begin += kShellBatch) {
    const std::size_t end = std::min(contacts.size(), begin + kShellBatch);
    util::parallel_for(end - begin, [&](std::size_t k) {
      const int h = hosts[begin + k];
      if (h < 0) return;
      const auto [a, b] = contacts[begin + k];
      const int g = h == a ? b : a;
      const ShellReading r = along(*bodies[static_cast<std::size_t>(g)], h, *bodies[static_cast<std::size_t>(h)], tol,
                                   *bvhs, true);
      shell[begin + k] = is_shell(r) ? 1 : 0;
    });
    for (std::size_t k = begin; k < end; ++k) {
      const int h = hosts[k];
      if (h >= 0 && last[static_cast<std::size_t>(h)] < end && !held[static_cast<std::size_t>(h)]) {
        bvhs->drop(static_cast<std::size_t>(h));
      }
    }
  }
  std::vector<Graph::Key> out;
  for (std::size_t k = 0; k < contacts.size(); ++k) {
    if (shell[k]) out.push_back(contacts[k]);
  }
  return out;
}

}  // namespace vantorel::features
