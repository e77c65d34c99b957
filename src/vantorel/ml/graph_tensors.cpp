#include "vantorel/ml/graph_tensors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>

#include "vantorel/determinism.h"
#include "vantorel/ml/features.h"
#include "vantorel/ml/node_cloud.h"
#include "vantorel/ml/pointnet_frame.h"
#include "vantorel/util/parallel.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ml {

namespace npz = util::npz;

namespace {

void check_index(std::int64_t index, std::size_t n_parts) {
  if (index < 0 || static_cast<std::size_t>(index) >= n_parts) {
    throw std::out_of_range("graph edge names part " + std::to_string(index) + ", outside 0.." +
                            std::to_string(static_cast<long>(n_parts) - 1));
  }
}

}  // namespace

GraphInputs part_graph_inputs(const std::vector<models::AssemblyPart>& parts, const std::vector<PartPair>& pairs,
                              bool with_edge_feats) {
  for (const auto& [a, b] : pairs) {
    check_index(a, parts.size());
    check_index(b, parts.size());
  }
  const auto seed = static_cast<std::uint64_t>(determinism::sample_seed());
  GraphInputs g;
  g.n_nodes = static_cast<std::int64_t>(parts.size());
  g.n_points = POINTS_PER_NODE;
  g.n_feats = static_cast<std::int64_t>(PART_FEATURE_NAMES.size());
  g.n_edges = static_cast<std::int64_t>(pairs.size());
  // Each part's rows go to their own slots, so the parts run on the shared
  // pool and the arrays come out in part order.
  constexpr std::size_t cloud_size = static_cast<std::size_t>(POINTS_PER_NODE) * 3;
  constexpr std::size_t n_feats = PART_FEATURE_NAMES.size();
  g.node_points.resize(parts.size() * cloud_size);
  g.node_feats.resize(parts.size() * n_feats);
  util::parallel_for(parts.size(), [&](std::size_t i) {
    const NodeCloud cloud = node_cloud(mesh::part_trimesh(parts[i].mesh), seed);
    std::copy(cloud.points.begin(), cloud.points.end(), g.node_points.begin() + static_cast<std::ptrdiff_t>(i * cloud_size));
    const std::vector<double> values = feature_values(part_features(parts[i]));
    for (std::size_t c = 0; c < n_feats; ++c) g.node_feats[i * n_feats + c] = static_cast<float>(values.at(c));
  });
  g.edges.reserve(2 * pairs.size());
  for (const auto& [a, b] : pairs) {
    g.edges.push_back(a);
    g.edges.push_back(b);
  }
  if (with_edge_feats) {
    g.n_edge_feats = static_cast<std::int64_t>(EDGE_FEATURE_NAMES.size());
    // Each part is measured once, however many edges it is on.
    std::vector<char> on_edge(parts.size(), 0);
    for (const auto& [a, b] : pairs) on_edge[static_cast<std::size_t>(a)] = on_edge[static_cast<std::size_t>(b)] = 1;
    std::vector<EdgeGeometry> geometry(parts.size());
    util::parallel_for(parts.size(), [&](std::size_t i) {
      if (on_edge[i] != 0) geometry[i] = edge_geometry(parts[i]);
    });
    std::vector<float>& rows = g.edge_feats.emplace(pairs.size() * EDGE_FEATURE_NAMES.size());
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      const auto& [a, b] = pairs[k];
      const auto values = edge_features(geometry[static_cast<std::size_t>(a)], geometry[static_cast<std::size_t>(b)]);
      std::copy(values.begin(), values.end(), rows.begin() + static_cast<std::ptrdiff_t>(k * EDGE_FEATURE_NAMES.size()));
    }
  }
  return g;
}

vt_gnn_graph GraphInputs::view() const {
  vt_gnn_graph g{};
  g.node_points = node_points.data();
  g.n_nodes = n_nodes;
  g.n_points = n_points;
  g.node_feats = node_feats.data();
  g.edges = edges.data();
  g.n_edges = n_edges;
  g.edge_feats = edge_feats ? edge_feats->data() : nullptr;
  g.axis_extra = axis_extra ? axis_extra->data() : nullptr;
  return g;
}

std::string record_label(const npz::ArrayRecord& record) {
  const auto robot = record.fields.find("robot");
  if (robot == record.fields.end() || !robot->is_string()) return "a record without a robot name";
  return "robot " + util::py_repr_str(robot->get<std::string>());
}

std::string record_robot(const npz::ArrayRecord& record) {
  const auto robot = record.fields.find("robot");
  return robot != record.fields.end() && robot->is_string() ? robot->get<std::string>() : std::string();
}

const npz::NpyArray& record_array(const npz::ArrayRecord& record, std::string_view key) {
  const npz::NpyArray* array = record.find(key);
  if (array == nullptr) throw std::runtime_error("the graph of " + record_label(record) + " has no array '" + std::string(key) + "'");
  return *array;
}

std::vector<float> float_values(const npz::NpyArray& array) {
  if (array.descr == "<f4") {
    std::vector<float> out(static_cast<std::size_t>(array.size()));
    std::memcpy(out.data(), array.data.data(), out.size() * sizeof(float));
    return out;
  }
  const std::vector<double> values = npz::as_doubles(array);
  return {values.begin(), values.end()};
}

std::vector<std::int64_t> int_values(const npz::NpyArray& array) {
  if (array.descr == "<i8") {
    std::vector<std::int64_t> out(static_cast<std::size_t>(array.size()));
    std::memcpy(out.data(), array.data.data(), out.size() * sizeof(std::int64_t));
    return out;
  }
  std::vector<std::int64_t> out;
  for (const double v : npz::as_doubles(array)) {
    if (v != std::trunc(v)) throw std::invalid_argument("an index array holds the non-integer " + util::float_repr(v));
    out.push_back(static_cast<std::int64_t>(v));
  }
  return out;
}

std::vector<std::uint8_t> flag_values(const npz::NpyArray& array) {
  std::vector<std::uint8_t> out;
  for (const double v : npz::as_doubles(array)) out.push_back(v != 0.0 ? 1 : 0);
  return out;
}

void expect_shape(const npz::ArrayRecord& record, std::string_view key, const npz::NpyArray& array,
                  const std::vector<std::int64_t>& shape) {
  bool fits = array.shape.size() == shape.size();
  for (std::size_t i = 0; fits && i < shape.size(); ++i) fits = shape[i] == -1 || shape[i] == array.shape[i];
  if (!fits) {
    throw std::runtime_error("the graph of " + record_label(record) + ": array '" + std::string(key) + "' has shape " +
                             util::py_repr(Json(array.shape)) + ", expected " + util::py_repr(Json(shape)) +
                             " (-1: any length)");
  }
}

void read_feature_widths(const npz::ArrayRecord& first, std::int64_t& n_feats, std::int64_t& n_edge_feats) {
  const npz::NpyArray& feats = record_array(first, "node_feats");
  expect_shape(first, "node_feats", feats, {-1, -1});
  n_feats = feats.shape[1];
  if (const npz::NpyArray* ef = first.find("edge_feats")) {
    expect_shape(first, "edge_feats", *ef, {-1, -1});
    n_edge_feats = ef->shape[1];
  }
}

GraphInputs prep(const npz::ArrayRecord& record) {
  const npz::NpyArray& points = record_array(record, "node_points");
  expect_shape(record, "node_points", points, {-1, -1, 3});
  GraphInputs g;
  g.n_nodes = points.shape[0];
  g.n_points = points.shape[1];
  if (g.n_points < 1) throw std::runtime_error("the graph of " + record_label(record) + " has node clouds without points");
  const npz::NpyArray& feats = record_array(record, "node_feats");
  expect_shape(record, "node_feats", feats, {g.n_nodes, -1});
  g.n_feats = feats.shape[1];
  const npz::NpyArray& edges = record_array(record, "edges");
  expect_shape(record, "edges", edges, {-1, 2});
  g.n_edges = edges.shape[0];
  const std::vector<double> node_points =
      npz::as_finite_doubles(points, "the graph of " + record_label(record) + "'s node_points");
  g.node_points.assign(node_points.begin(), node_points.end());
  g.node_feats = float_values(feats);
  g.edges = int_values(edges);
  for (std::size_t k = 0; k < g.edges.size(); ++k) {
    if (g.edges[k] < 0 || g.edges[k] >= g.n_nodes) {
      throw std::runtime_error("the graph of " + record_label(record) + ": edge " + std::to_string(k / 2) + " names node " +
                               std::to_string(g.edges[k]) + ", outside 0.." + std::to_string(g.n_nodes - 1));
    }
  }
  if (const npz::NpyArray* ef = record.find("edge_feats")) {
    expect_shape(record, "edge_feats", *ef, {g.n_edges, -1});
    g.n_edge_feats = ef->shape[1];
    g.edge_feats = float_values(*ef);
  }
  return g;
}

void match_run_widths(const npz::ArrayRecord& record, GraphInputs& in, std::int64_t n_feats, std::int64_t n_edge_feats) {
  if (in.n_feats != n_feats) {
    throw std::runtime_error("the graph of " + record_label(record) + " has " + std::to_string(in.n_feats) +
                             " node features, the first graph " + std::to_string(n_feats));
  }
  // The first graph sizes the network's edge layer: without edge features
  // there, later ones are not read.
  if (n_edge_feats == 0) {
    in.edge_feats.reset();
    in.n_edge_feats = 0;
  } else if (!in.edge_feats || in.n_edge_feats != n_edge_feats) {
    throw std::runtime_error("the graph of " + record_label(record) + " lacks the " + std::to_string(n_edge_feats) +
                             " edge features of the first graph");
  }
}

mesh::Points node_cloud_rows(const GraphInputs& g, std::int64_t node) {
  const float* p = g.node_points.data() + node * g.n_points * 3;
  return Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, 3, Eigen::RowMajor>>(p, g.n_points, 3).cast<double>();
}

std::vector<double> edge_child_frames(const GraphInputs& g) {
  const auto n_edges = static_cast<std::size_t>(g.n_edges);
  std::vector<double> frames(9 * n_edges);
  std::map<std::int64_t, Eigen::Matrix3d> by_child;
  for (std::size_t e = 0; e < n_edges; ++e) {
    const std::int64_t child = g.edges[2 * e + 1];
    auto known = by_child.find(child);
    if (known == by_child.end()) known = by_child.emplace(child, principal_axes(node_cloud_rows(g, child))).first;
    Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(frames.data() + 9 * e) = known->second;
  }
  return frames;
}

std::vector<float> edge_cand_coeffs(std::span<const double> child_frames, std::span<const double> cand_world) {
  if (cand_world.size() % 3 != 0 || child_frames.size() != cand_world.size() * 3) {
    throw std::invalid_argument("edge_cand_coeffs: " + std::to_string(child_frames.size()) + " frame values for " +
                                std::to_string(cand_world.size()) + " axis values (want E x 3 x 3 and E x 3)");
  }
  const std::size_t n_edges = cand_world.size() / 3;
  std::vector<float> out(n_edges * 3);
  for (std::size_t e = 0; e < n_edges; ++e) {
    const double* v = child_frames.data() + 9 * e;
    const double* a = cand_world.data() + 3 * e;
    double c[3];
    for (int k = 0; k < 3; ++k) c[k] = a[0] * v[k] + a[1] * v[3 + k] + a[2] * v[6 + k];
    int top = 0;
    for (int k = 1; k < 3; ++k) {
      if (std::abs(c[k]) > std::abs(c[top])) top = k;
    }
    const double sign = c[top] < 0.0 ? -1.0 : 1.0;
    for (int k = 0; k < 3; ++k) out[3 * e + static_cast<std::size_t>(k)] = static_cast<float>(sign * c[k]);
  }
  return out;
}

GraphOutputs run_graph(const vt_torch_api& api, vt_gnn* net, const vt_gnn_graph& graph) {
  const auto e = static_cast<std::size_t>(graph.n_edges);
  GraphOutputs out{std::vector<float>(e), std::vector<float>(4 * e), std::vector<float>(3 * e),
                   std::vector<float>(3 * e), std::vector<float>(e)};
  const vt_gnn_outputs buffers{out.struct_logit.data(), out.type_logits.data(), out.axis_logits.data(),
                               out.axis_reg.data(), out.actuated.data()};
  vt_error err{};
  check_plugin_call(api.gnn_forward(net, &graph, &buffers, &err), err);
  return out;
}

float sigmoid(float logit) { return 1.0F / (1.0F + std::exp(-logit)); }

}  // namespace vantorel::ml
