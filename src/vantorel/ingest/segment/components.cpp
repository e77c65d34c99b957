#include "vantorel/ingest/segment/components.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "vantorel/mesh/measures.h"

namespace vantorel::ingest::segment {

namespace {

using mesh::Index;

// Box volume of the vertices that the given faces use, without building the
// component mesh (strays are never materialised).
double component_box_volume(const mesh::TriMesh& m, const std::vector<Index>& faces) {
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

}  // namespace

double bbox_volume(const mesh::TriMesh& m) {
  const auto box = mesh::bounds(m);
  return box ? box->extents().prod() : 0.0;
}

ComponentSplit split_connected_components(const mesh::TriMesh& m) {
  std::vector<std::vector<Index>> components;
  try {
    components = mesh::face_components(m);
  } catch (const std::exception&) {
    return {};
  }
  if (components.size() <= 1) return {};

  std::vector<std::size_t> kept;
  for (std::size_t c = 0; c < components.size(); ++c) {
    if (static_cast<Index>(components[c].size()) >= kMinComponentFaces) kept.push_back(c);
  }
  if (kept.empty()) return {};
  const std::size_t stray_pieces = components.size() - kept.size();

  std::vector<double> volume(components.size(), 0.0);
  double largest = 0.0;
  for (std::size_t c : kept) {
    volume[c] = component_box_volume(m, components[c]);
    if (volume[c] > largest) largest = volume[c];
  }
  const std::size_t sized = kept.size();
  std::size_t sized_faces = 0;
  for (std::size_t c : kept) sized_faces += components[c].size();
  // With every kept component flat there is no scale to judge size by.
  if (largest > 0.0) {
    const double least = kMinRelativeVolume * largest;
    std::erase_if(kept, [&](std::size_t c) { return !(volume[c] >= least); });
  }
  if (kept.size() <= 1) return {};

  // Largest first; a volume that is not a number sorts last.
  auto key = [&](std::size_t c) { return std::isnan(volume[c]) ? -std::numeric_limits<double>::infinity() : volume[c]; };
  std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) { return key(a) > key(b); });
  std::vector<std::vector<Index>> body_faces;
  body_faces.reserve(kept.size());
  for (std::size_t c : kept) body_faces.push_back(std::move(components[c]));
  ComponentSplit out;
  out.unchanged = false;
  std::size_t body_face_count = 0;
  for (const auto& faces : body_faces) body_face_count += faces.size();
  out.strays = stray_pieces;
  out.stray_faces = static_cast<std::size_t>(m.num_faces()) - sized_faces;
  out.specks = sized - kept.size();
  out.speck_faces = sized_faces - body_face_count;
  out.bodies = mesh::submeshes(m, body_faces);
  return out;
}

std::optional<LoosePieces> loose_pieces(const mesh::TriMesh& m) { return loose_pieces(m.faces, m.num_vertices()); }

std::optional<std::vector<Index>> corner_pieces(const mesh::Faces& faces, Index nv) {
  if (nv <= 0) return std::nullopt;
  // Pieces joined by any shared corner, not only by shared edges: a surface
  // whose edges are non-manifold (doubled faces, fans of three or more) is
  // still one surface, and only faces that touch nothing are loose.
  std::vector<Index> root(static_cast<std::size_t>(nv));
  std::iota(root.begin(), root.end(), Index{0});
  const auto find = [&](Index v) {
    while (root[v] != v) v = root[v] = root[root[v]];
    return v;
  };
  for (Index f = 0; f < faces.rows(); ++f) {
    for (int k = 0; k < 3; ++k) {
      const Index v = faces(f, k);
      if (v < 0 || v >= nv) return std::nullopt;
    }
    const Index a = find(faces(f, 0));
    for (int k = 1; k < 3; ++k) {
      const Index b = find(faces(f, k));
      if (a != b) root[b] = a;
    }
  }
  std::vector<Index> piece_of_root(static_cast<std::size_t>(nv), -1);
  std::vector<Index> piece(static_cast<std::size_t>(faces.rows()));
  Index pieces = 0;
  for (Index f = 0; f < faces.rows(); ++f) {
    Index& id = piece_of_root[find(faces(f, 0))];
    if (id < 0) id = pieces++;
    piece[f] = id;
  }
  return piece;
}

std::optional<LoosePieces> loose_pieces(const mesh::Faces& faces, Index nv) {
  if (faces.rows() == 0 || nv <= 0) return std::nullopt;
  const auto piece = corner_pieces(faces, nv);
  if (!piece) return std::nullopt;
  std::vector<Index> faces_in;
  for (const Index p : *piece) {
    if (p >= static_cast<Index>(faces_in.size())) faces_in.resize(p + 1, 0);
    if (++faces_in[p] >= kMinComponentFaces) return std::nullopt;
  }
  // One small piece is a surface of its own (a plane drawn as a quad).
  if (faces_in.size() < 2) return std::nullopt;
  return LoosePieces{static_cast<std::size_t>(faces.rows()), faces_in.size()};
}

std::optional<StrippedDebris> strip_debris(const mesh::TriMesh& m) {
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
