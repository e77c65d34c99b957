#include "vantorel/ingest/segment/boundary_paint.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "vantorel/mesh/measures.h"

namespace vantorel::ingest::segment {
namespace {

using mesh::Index;

void check_faces(const models::Faces& faces, Index num_vertices) {
  for (Index f = 0; f < faces.rows(); ++f) {
    for (int k = 0; k < 3; ++k) {
      const Index v = faces(f, k);
      if (v < 0 || v >= num_vertices) {
        throw std::invalid_argument("face " + std::to_string(f) + " refers to vertex " + std::to_string(v) +
                                    ", outside the " + std::to_string(num_vertices) + " vertices");
      }
    }
  }
}

// 2^63 as a double: the first value past the 64-bit range.
constexpr double kInt64Limit = 9223372036854775808.0;

mesh::Vec3 read_triple(const Json& record, const char* key, std::size_t index) {
  const std::string where = "cut plane " + std::to_string(index);
  if (!record.is_object()) throw std::invalid_argument(where + " is not an object");
  const auto it = record.find(key);
  if (it == record.end()) throw std::invalid_argument(where + " has no '" + key + "'");
  if (!it->is_array() || it->size() != 3) {
    throw std::invalid_argument(where + ": '" + key + "' must hold three numbers");
  }
  mesh::Vec3 v;
  for (int k = 0; k < 3; ++k) {
    const Json& x = (*it)[static_cast<std::size_t>(k)];
    if (!x.is_number() || !std::isfinite(x.get<double>())) {
      throw std::invalid_argument(where + ": '" + key + "' must hold three finite numbers");
    }
    v[k] = x.get<double>();
  }
  return v;
}

// The edges of a face set, each used by exactly two of its faces (winding
// and coincident vertices not considered).
bool closed_by_edges(const models::Vertices& vertices, const models::Faces& faces) {
  return mesh::edges_shared_twice(mesh::TriMesh{vertices, faces});
}

}  // namespace

std::vector<LabelledSubmesh> split_mesh_by_labels(const models::Vertices& vertices, const models::Faces& faces,
                                                  const std::vector<std::int64_t>& labels) {
  if (static_cast<Index>(labels.size()) != faces.rows()) {
    throw std::invalid_argument("labels length " + std::to_string(labels.size()) + " != face count " +
                                std::to_string(faces.rows()));
  }
  check_faces(faces, vertices.rows());
  // One sort groups every label's faces, in face order within a label.
  std::vector<std::pair<std::int64_t, Index>> assigned;
  assigned.reserve(labels.size());
  for (std::size_t f = 0; f < labels.size(); ++f) {
    if (labels[f] >= 0) assigned.emplace_back(labels[f], static_cast<Index>(f));
  }
  std::sort(assigned.begin(), assigned.end());

  std::vector<LabelledSubmesh> out;
  // One remap table for all labels, reset after each.
  std::vector<Index> remap(static_cast<std::size_t>(vertices.rows()), -1);
  std::vector<Index> used;
  for (std::size_t begin = 0; begin < assigned.size();) {
    std::size_t end = begin;
    while (end < assigned.size() && assigned[end].first == assigned[begin].first) ++end;
    // Each used vertex once (marked on first sight), then in index order.
    used.clear();
    for (std::size_t i = begin; i < end; ++i) {
      for (int k = 0; k < 3; ++k) {
        const Index v = faces(assigned[i].second, k);
        if (remap[static_cast<std::size_t>(v)] == -1) {
          remap[static_cast<std::size_t>(v)] = -2;
          used.push_back(v);
        }
      }
    }
    std::sort(used.begin(), used.end());
    LabelledSubmesh sub;
    sub.label = assigned[begin].first;
    sub.vertices.resize(static_cast<Index>(used.size()), 3);
    for (std::size_t u = 0; u < used.size(); ++u) {
      remap[static_cast<std::size_t>(used[u])] = static_cast<Index>(u);
      sub.vertices.row(static_cast<Index>(u)) = vertices.row(used[u]);
    }
    sub.faces.resize(static_cast<Index>(end - begin), 3);
    for (std::size_t i = begin; i < end; ++i) {
      for (int k = 0; k < 3; ++k) {
        sub.faces(static_cast<Index>(i - begin), k) = remap[static_cast<std::size_t>(faces(assigned[i].second, k))];
      }
    }
    for (Index v : used) remap[static_cast<std::size_t>(v)] = -1;
    out.push_back(std::move(sub));
    begin = end;
  }
  return out;
}

std::int64_t label_from_number(double value, std::size_t position) {
  if (!(value >= -kInt64Limit && value < kInt64Limit)) {
    throw std::invalid_argument("label " + std::to_string(position) + " is not a usable number");
  }
  return static_cast<std::int64_t>(value);
}

std::vector<std::int64_t> labels_from_numbers(const std::vector<double>& values) {
  std::vector<std::int64_t> labels(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) labels[i] = label_from_number(values[i], i);
  return labels;
}

std::vector<std::int64_t> labels_from_json(const Json& values) {
  if (!values.is_array()) throw std::invalid_argument("labels must be a list of numbers");
  std::vector<std::int64_t> labels(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Json& v = values[i];
    if (v.is_number_integer()) {
      labels[i] = v.is_number_unsigned() ? label_from_number(v.get<double>(), i) : v.get<std::int64_t>();
    } else if (v.is_number_float()) {
      labels[i] = label_from_number(v.get<double>(), i);
    } else {
      throw std::invalid_argument("label " + std::to_string(i) + " is not a number");
    }
  }
  return labels;
}

CutPlane read_cut_plane(const Json& record, std::size_t index) {
  return {read_triple(record, "point", index), read_triple(record, "normal", index)};
}

std::vector<std::int64_t> labels_from_planes(const mesh::Points& centroids, const std::vector<Json>& planes) {
  const Index m = centroids.rows();
  if (planes.size() > kMaxCutPlanes) {
    throw std::invalid_argument("at most " + std::to_string(kMaxCutPlanes) + " cut planes are accepted, got " +
                                std::to_string(planes.size()));
  }
  std::vector<std::int64_t> codes(static_cast<std::size_t>(m), 0);
  for (std::size_t j = 0; j < planes.size(); ++j) {
    const CutPlane plane = read_cut_plane(planes[j], j);
    const double length = plane.normal.norm();
    const mesh::Vec3 n = length == 0.0 ? plane.normal : mesh::Vec3(plane.normal / length);
    const std::int64_t bit = std::int64_t{1} << j;
    for (Index f = 0; f < m; ++f) {
      if ((centroids.row(f).transpose() - plane.point).dot(n) >= 0.0) codes[static_cast<std::size_t>(f)] |= bit;
    }
  }
  if (planes.empty()) return codes;
  std::vector<std::int64_t> present = codes;
  std::sort(present.begin(), present.end());
  present.erase(std::unique(present.begin(), present.end()), present.end());
  for (auto& code : codes) code = std::lower_bound(present.begin(), present.end(), code) - present.begin();
  return codes;
}

std::vector<models::AssemblyPart> parts_from_labels(const std::string& stem, const models::Vertices& vertices,
                                                    const models::Faces& faces, const std::vector<std::int64_t>& labels,
                                                    const std::vector<std::string>& names) {
  std::vector<LabelledSubmesh> groups = split_mesh_by_labels(vertices, faces, labels);
  if (groups.empty()) throw std::invalid_argument("no labelled faces; nothing to segment");
  const std::size_t width = std::to_string(groups.size() - 1).size();
  std::vector<models::AssemblyPart> parts;
  parts.reserve(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    models::AssemblyPart part;
    if (i < names.size() && !names[i].empty()) {
      part.mesh.name = names[i];
    } else {
      std::string index = std::to_string(i);
      index.insert(0, width - index.size(), '0');
      part.mesh.name = stem + "_part_" + index;
    }
    part.mesh.is_watertight = closed_by_edges(groups[i].vertices, groups[i].faces);
    part.mesh.vertices = std::move(groups[i].vertices);
    part.mesh.faces = std::move(groups[i].faces);
    parts.push_back(std::move(part));
  }
  return parts;
}

std::vector<models::AssemblyPart> parts_from_planes(const std::string& stem, const mesh::TriMesh& m,
                                                    const std::vector<Json>& planes) {
  mesh::check_face_indices(m);
  return parts_from_labels(stem, m.vertices, m.faces, labels_from_planes(mesh::face_centroids(m), planes));
}

std::vector<std::int64_t> suggest_seed_labels(const mesh::TriMesh& m, int max_regions) {
  const Index n = m.num_faces();
  // Several bodies in one buffer: each body is a seed.
  try {
    const mesh::FaceAdjacency adjacency = mesh::face_adjacency(m);
    const std::vector<Index> components = mesh::component_labels(n, adjacency.faces);
    const bool several = std::any_of(components.begin(), components.end(), [](Index c) { return c > 0; });
    if (several) return {components.begin(), components.end()};
  } catch (const std::exception&) {
    // Counted as one body; the sharp-edge regions below decide.
  }
  // One shell: smooth patches between sharp edges.
  try {
    const mesh::FaceAdjacency adjacency = mesh::face_adjacency(m);
    const Eigen::VectorXd angles = mesh::face_adjacency_angles(m, adjacency.faces);
    std::vector<Index> keep;
    for (Index r = 0; r < adjacency.faces.rows(); ++r) {
      if (angles[r] < std::numbers::pi / 6.0) keep.push_back(r);
    }
    mesh::IndexPairs smooth(static_cast<Index>(keep.size()), 2);
    for (std::size_t i = 0; i < keep.size(); ++i) smooth.row(static_cast<Index>(i)) = adjacency.faces.row(keep[i]);
    const std::vector<Index> regions = mesh::component_labels(n, smooth);
    const Index count = regions.empty() ? 0 : *std::max_element(regions.begin(), regions.end()) + 1;
    std::vector<Index> size(static_cast<std::size_t>(count), 0);
    for (Index r : regions) ++size[static_cast<std::size_t>(r)];
    std::vector<Index> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), Index{0});
    std::stable_sort(order.begin(), order.end(), [&](Index a, Index b) {
      return size[static_cast<std::size_t>(a)] > size[static_cast<std::size_t>(b)];
    });
    std::vector<char> kept(static_cast<std::size_t>(count), 0);
    for (Index k = 0; k < std::min<Index>(std::max(max_regions, 0), count); ++k) kept[static_cast<std::size_t>(order[k])] = 1;
    std::vector<std::int64_t> labels(static_cast<std::size_t>(n));
    for (Index f = 0; f < n; ++f) {
      const Index r = regions[static_cast<std::size_t>(f)];
      labels[static_cast<std::size_t>(f)] = kept[static_cast<std::size_t>(r)] ? r : -1;
    }
    return labels;
  } catch (const std::exception&) {
    return std::vector<std::int64_t>(static_cast<std::size_t>(n), 0);
  }
}

}  // namespace vantorel::ingest::segment
