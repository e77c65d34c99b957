#include "vantorel/ingest/segment/components.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "vantorel/mesh/measures.h"
#include "vantorel/util/freed_memory.h"

namespace vantorel::ingest::segment {

namespace {

using mesh::Index;

// Box volume of the vertices that the given faces use, without building the
// component mesh (strays are never materialised).
double component_box_volume(mesh::MeshRef m, const std::vector<Index>& faces) {
  if (faces.empty()) return 0.0;
  mesh::Vec3 lo = mesh::Vec3::Constant(std::numeric_limits<double>::infinity());
  mesh::Vec3 hi = -lo;
  for (Index f : faces) {
    for (int k = 0; k < 3; ++k) {
      const mesh::Vec3 p = m.vertices.row(m.faces(f, k)).transpose();
      lo = lo.cwiseMin(p);
      hi = hi.cwiseMax(p);
    }
  }
  return (hi - lo).prod();
}

// Which components become bodies, and in which order, with what was left out.
struct BodyPlan : DebrisCounts {
  std::vector<std::int32_t> size;    // faces of each component
  std::vector<std::int32_t> bodies;  // component labels, largest box volume first
};

// The split's rules over a label per face (`count` components, numbered by
// lowest face); none when the split leaves the mesh as it is. Each box is
// widened over its component's faces in mesh order, as a walk over the
// component alone would, so the volumes (and their order) are the same.
std::optional<BodyPlan> plan_bodies(const mesh::TriMesh& m, const std::vector<std::int32_t>& labels, Index count) {
  if (count <= 1) return std::nullopt;
  const auto n = static_cast<std::size_t>(count);
  // 32-bit: the labels' edge ids already cap the faces below 2^31 / 3.
  std::vector<std::int32_t> size(n, 0);
  for (const std::int32_t c : labels) ++size[static_cast<std::size_t>(c)];
  struct Box {
    mesh::Vec3 lo = mesh::Vec3::Constant(std::numeric_limits<double>::infinity());
    mesh::Vec3 hi = -lo;
  };
  // Strays get no box.
  std::vector<std::int32_t> slot(n, -1);
  std::vector<std::int32_t> kept;
  for (std::size_t c = 0; c < n; ++c) {
    if (size[c] < kMinComponentFaces) continue;
    slot[c] = static_cast<std::int32_t>(kept.size());
    kept.push_back(static_cast<std::int32_t>(c));
  }
  if (kept.empty()) return std::nullopt;
  std::vector<Box> boxes(kept.size());
  for (Index f = 0; f < m.num_faces(); ++f) {
    const std::int32_t s = slot[static_cast<std::size_t>(labels[static_cast<std::size_t>(f)])];
    if (s < 0) continue;
    Box& box = boxes[static_cast<std::size_t>(s)];
    for (int k = 0; k < 3; ++k) {
      const mesh::Vec3 p = m.vertices.row(m.faces(f, k)).transpose();
      box.lo = box.lo.cwiseMin(p);
      box.hi = box.hi.cwiseMax(p);
    }
  }
  // By slot: only the components that are no strays have one.
  std::vector<double> volume(kept.size(), 0.0);
  double largest = 0.0;
  std::size_t sized_faces = 0;
  for (std::size_t s = 0; s < kept.size(); ++s) {
    const auto c = static_cast<std::size_t>(kept[s]);
    volume[s] = (boxes[s].hi - boxes[s].lo).prod();
    if (volume[s] > largest) largest = volume[s];
    sized_faces += static_cast<std::size_t>(size[c]);
  }
  const auto volume_of = [&](std::int32_t c) {
    return volume[static_cast<std::size_t>(slot[static_cast<std::size_t>(c)])];
  };
  const std::size_t sized = kept.size();
  // With every kept component flat there is no scale to judge size by.
  if (largest > 0.0) {
    const double least = kMinRelativeVolume * largest;
    std::erase_if(kept, [&](std::int32_t c) { return !(volume_of(c) >= least); });
  }
  if (kept.size() <= 1) return std::nullopt;
  // Largest first; a volume that is not a number sorts last.
  const auto key = [&](std::int32_t c) {
    const double v = volume_of(c);
    return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v;
  };
  std::stable_sort(kept.begin(), kept.end(), [&](std::int32_t a, std::int32_t b) { return key(a) > key(b); });
  BodyPlan plan;
  std::size_t body_faces = 0;
  for (const std::int32_t c : kept) body_faces += static_cast<std::size_t>(size[static_cast<std::size_t>(c)]);
  plan.strays = n - sized;
  plan.stray_faces = static_cast<std::size_t>(m.num_faces()) - sized_faces;
  plan.specks = sized - kept.size();
  plan.speck_faces = sized_faces - body_faces;
  plan.bodies = std::move(kept);
  plan.size = std::move(size);
  return plan;
}

// Reorders the face rows in place so that each component's faces form one
// block, components in label order (by lowest face), each block in mesh
// order: rows move only as far as other components' faces lie between them,
// and not at all in a file that lists each body's faces together. `labels`
// is used up as the rows' destinations; `size` becomes each block's end.
void group_faces(mesh::Faces& faces, std::vector<std::int32_t>& labels, std::vector<std::int32_t>& size) {
  std::int32_t at = 0;
  for (std::int32_t& n : size) {
    const std::int32_t end = at + n;
    n = at;
    at = end;
  }
  std::vector<std::int32_t>& to = labels;
  for (std::int32_t& row : to) row = size[static_cast<std::size_t>(row)]++;
  // Each swap puts one row where it belongs.
  for (std::size_t i = 0; i < to.size(); ++i) {
    while (to[i] != static_cast<std::int32_t>(i)) {
      const auto j = static_cast<std::size_t>(to[i]);
      faces.row(static_cast<Index>(i)).swap(faces.row(static_cast<Index>(j)));
      std::swap(to[i], to[j]);
    }
  }
}

// Vertex roots of the pieces faces make joined by shared corners, not only
// by shared edges: a surface whose edges are non-manifold (doubled faces,
// fans of three or more) is still one surface, and only faces that touch
// nothing are loose. `Id` holds a vertex index.
template <class Id>
struct CornerSets {
  std::vector<Id> root;
  Id find(Id v) {
    while (root[v] != v) v = root[v] = root[root[v]];
    return v;
  }
};

// The sets over `faces`; none for a face index out of range.
template <class Id>
std::optional<CornerSets<Id>> join_corners(const mesh::Faces& faces, Index nv) {
  CornerSets<Id> sets{std::vector<Id>(static_cast<std::size_t>(nv))};
  std::iota(sets.root.begin(), sets.root.end(), Id{0});
  for (Index f = 0; f < faces.rows(); ++f) {
    for (int k = 0; k < 3; ++k) {
      const Index v = faces(f, k);
      if (v < 0 || v >= nv) return std::nullopt;
    }
    const Id a = sets.find(static_cast<Id>(faces(f, 0)));
    for (int k = 1; k < 3; ++k) {
      const Id b = sets.find(static_cast<Id>(faces(f, k)));
      if (a != b) sets.root[b] = a;
    }
  }
  return sets;
}

// loose_pieces over vertex ids of type `Id`: the pieces of corner_pieces,
// counted by their root vertex instead of numbered per face. A welded
// file's whole mesh is asked this, and 32-bit roots and counts beside it
// cost a sixth of what a piece per face would.
template <class Id>
std::optional<LoosePieces> count_loose_pieces(const mesh::Faces& faces, Index nv) {
  std::optional<CornerSets<Id>> sets = join_corners<Id>(faces, nv);
  if (!sets) return std::nullopt;
  std::vector<Id> faces_in(static_cast<std::size_t>(nv), 0);
  std::size_t pieces = 0;
  for (Index f = 0; f < faces.rows(); ++f) {
    Id& n = faces_in[sets->find(static_cast<Id>(faces(f, 0)))];
    if (n == 0) ++pieces;
    if (++n >= kMinComponentFaces) return std::nullopt;
  }
  // One small piece is a surface of its own (a plane drawn as a quad).
  if (pieces < 2) return std::nullopt;
  return LoosePieces{static_cast<std::size_t>(faces.rows()), pieces};
}

}  // namespace

double bbox_volume(const mesh::TriMesh& m) {
  const auto box = mesh::bounds(m);
  return box ? box->extents().prod() : 0.0;
}

ComponentSplit take_connected_components(mesh::TriMesh& m) {
  Index count = 0;
  std::vector<std::int32_t> labels;
  try {
    labels = mesh::face_component_labels(m, count);
  } catch (const std::exception&) {
    return {};
  }
  std::optional<BodyPlan> plan = plan_bodies(m, labels, count);
  if (!plan) return {};
  group_faces(m.faces, labels, plan->size);
  std::vector<std::int32_t>().swap(labels);
  const std::vector<std::int32_t>& end = plan->size;
  const auto start = [&](std::size_t c) { return c == 0 ? Index{0} : end[c - 1]; };
  ComponentSplit out;
  static_cast<DebrisCounts&>(out) = *plan;
  out.unchanged = false;
  std::vector<std::int32_t> place(end.size(), -1);
  for (std::size_t b = 0; b < plan->bodies.size(); ++b) {
    place[static_cast<std::size_t>(plan->bodies[b])] = static_cast<std::int32_t>(b);
  }
  // The vertex rows the blocks up to each one's end still use: a file that
  // lists its bodies one after another welds each body's vertices after the
  // ones before it, so the rows past that count belong to bodies built.
  std::vector<std::int32_t> rows_used(end.size(), 0);
  {
    const Index* f = m.faces.data();
    Index highest = -1;
    Index row = 0;
    for (std::size_t c = 0; c < end.size(); ++c) {
      for (; row < end[c]; ++row) highest = std::max({highest, f[3 * row], f[3 * row + 1], f[3 * row + 2]});
      rows_used[c] = static_cast<std::int32_t>(highest + 1);
    }
  }
  // From the last block back: before each body is built the mesh lets go of
  // the faces after it (bodies built, debris) and of the vertex rows only
  // they used, so the mesh and its bodies are never held whole at once.
  std::vector<Index> local(static_cast<std::size_t>(m.num_vertices()), -1);
  out.bodies.resize(plan->bodies.size());
  // What the mesh lets go of stays resident in the heap, and the heap may
  // place the bodies in pages it had given back: handed back each time a
  // sixteenth of a large mesh's faces has gone. Every quarter was too
  // seldom: the bodies built in the first quarter, the mesh still nearly
  // whole, rose above the peak the labels had set.
  const Index hand_back = m.num_faces() * 3 * sizeof(Index) >= (std::size_t{1} << 20) ? m.num_faces() / 16 + 1 : 0;
  Index faces_at_hand_back = m.num_faces();
  for (std::size_t c = end.size(); c-- > 0;) {
    if (place[c] < 0) continue;
    m.faces.conservativeResize(end[c], 3);
    if (rows_used[c] < m.num_vertices()) m.vertices.conservativeResize(rows_used[c], 3);
    if (hand_back > 0 && faces_at_hand_back - m.num_faces() >= hand_back) {
      util::return_freed_memory();
      faces_at_hand_back = m.num_faces();
    }
    out.bodies[static_cast<std::size_t>(place[c])] = mesh::submesh_of_rows(m, start(c), end[c] - start(c), local);
  }
  m = mesh::TriMesh{};
  return out;
}

ComponentSplit split_connected_components(const mesh::TriMesh& m) {
  mesh::TriMesh copy = m;
  return take_connected_components(copy);
}

std::optional<LoosePieces> loose_pieces(const mesh::TriMesh& m) { return loose_pieces(m.faces, m.num_vertices()); }

std::optional<std::vector<Index>> corner_pieces(const mesh::Faces& faces, Index nv) {
  if (nv <= 0) return std::nullopt;
  std::optional<CornerSets<Index>> sets = join_corners<Index>(faces, nv);
  if (!sets) return std::nullopt;
  std::vector<Index> piece_of_root(static_cast<std::size_t>(nv), -1);
  std::vector<Index> piece(static_cast<std::size_t>(faces.rows()));
  Index pieces = 0;
  for (Index f = 0; f < faces.rows(); ++f) {
    Index& id = piece_of_root[sets->find(faces(f, 0))];
    if (id < 0) id = pieces++;
    piece[f] = id;
  }
  return piece;
}

std::optional<LoosePieces> loose_pieces(const mesh::Faces& faces, Index nv) {
  if (faces.rows() == 0 || nv <= 0) return std::nullopt;
  if (nv < std::numeric_limits<std::int32_t>::max()) return count_loose_pieces<std::int32_t>(faces, nv);
  return count_loose_pieces<Index>(faces, nv);
}

std::optional<StrippedDebris> strip_debris(mesh::MeshRef m) {
  if (m.faces.rows() == 0) return std::nullopt;
  const auto piece = corner_pieces(m.faces, m.num_vertices());
  if (!piece) return std::nullopt;
  const Index count = *std::max_element(piece->begin(), piece->end()) + 1;
  if (count < 2) return std::nullopt;
  std::vector<std::vector<Index>> faces_of(static_cast<std::size_t>(count));
  for (Index f = 0; f < m.faces.rows(); ++f) faces_of[(*piece)[f]].push_back(f);
  std::vector<double> volume(faces_of.size(), 0.0);
  double largest = 0.0;
  for (std::size_t p = 0; p < faces_of.size(); ++p) {
    if (static_cast<Index>(faces_of[p].size()) < kMinComponentFaces) continue;
    volume[p] = component_box_volume(m, faces_of[p]);
    largest = std::max(largest, volume[p]);
  }
  StrippedDebris out;
  std::vector<Index> kept;
  for (std::size_t p = 0; p < faces_of.size(); ++p) {
    const std::size_t n = faces_of[p].size();
    if (static_cast<Index>(n) < kMinComponentFaces) {
      ++out.strays;
      out.stray_faces += n;
    } else if (largest > 0.0 && !(volume[p] >= kMinRelativeVolume * largest)) {
      ++out.specks;
      out.speck_faces += n;
    } else {
      kept.insert(kept.end(), faces_of[p].begin(), faces_of[p].end());
    }
  }
  // Nothing to strip, or nothing but debris (loose_pieces tells that apart).
  if (kept.empty() || (out.strays == 0 && out.specks == 0)) return std::nullopt;
  std::sort(kept.begin(), kept.end());
  out.body = std::move(mesh::submeshes(m, {kept}).front());
  return out;
}

}  // namespace vantorel::ingest::segment
