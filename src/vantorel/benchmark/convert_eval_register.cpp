// The steps of scoring a conversion that place it: the output frame
// registered on the truth's, and the parts of the two scenes matched.

#include "vantorel/benchmark/convert_eval_register.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <set>

#include <Eigen/Eigenvalues>
#include <Eigen/SVD>

#include "vantorel/mesh/kdtree.h"

namespace vantorel::benchmark::scoring {
namespace {

using Vec3 = Eigen::Vector3d;
using Iso = Eigen::Isometry3d;
// The mesh core's own row layout: the k-d tree keeps a reference to its points,
// so they must never pass through a converted temporary.
using Points = mesh::Points;

constexpr double kDeg = 180.0 / std::numbers::pi;
// Most points the registration and the geometric matching look at per cloud
// or per link: enough to place a link, few enough to stay fast on dense meshes.
constexpr Eigen::Index kCloudSample = 4000;
constexpr Eigen::Index kLinkSample = 400;
constexpr int kIcpIterations = 60;

// Evenly strided rows, at most `cap`.
Points strided(const Points& all, Eigen::Index cap) {
  if (all.rows() <= cap) return all;
  Points out(cap, 3);
  for (Eigen::Index i = 0; i < cap; ++i) out.row(i) = all.row(i * (all.rows() - 1) / std::max<Eigen::Index>(cap - 1, 1));
  return out;
}

// The rigid transform X minimising |X p_i - q_i| (rows of equal count).
Iso kabsch(const Points& p, const Points& q) {
  const Vec3 pc = p.colwise().mean().transpose();
  const Vec3 qc = q.colwise().mean().transpose();
  const Eigen::Matrix3d h = (p.rowwise() - pc.transpose()).transpose() * (q.rowwise() - qc.transpose());
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Matrix3d d = Eigen::Matrix3d::Identity();
  d(2, 2) = (svd.matrixV() * svd.matrixU().transpose()).determinant() < 0 ? -1.0 : 1.0;
  Iso x = Iso::Identity();
  x.linear() = svd.matrixV() * d * svd.matrixU().transpose();
  x.translation() = qc - x.linear() * pc;
  return x;
}

// The links' vertices stacked, with the index of each row's link.
struct Cloud {
  Points points;
  std::vector<int> link_of_row;
};
Cloud stack(const RobotScene& scene) {
  Cloud cloud;
  Eigen::Index rows = 0;
  for (const auto& [name, m] : scene.links) rows += m.vertices.rows();
  cloud.points.resize(rows, 3);
  cloud.link_of_row.reserve(static_cast<std::size_t>(rows));
  Eigen::Index at = 0;
  for (std::size_t k = 0; k < scene.links.size(); ++k) {
    const auto& v = scene.links[k].second.vertices;
    cloud.points.middleRows(at, v.rows()) = v;
    at += v.rows();
    cloud.link_of_row.insert(cloud.link_of_row.end(), static_cast<std::size_t>(v.rows()), static_cast<int>(k));
  }
  return cloud;
}

Points transformed(const Points& p, const Iso& x) {
  return (p * x.linear().transpose()).rowwise() + x.translation().transpose();
}

// The pairing problem of the registration: sampled output points, each
// with the truth link it must land on (name-matched links), or any truth
// point when no link is named.
struct Pairing {
  Points output_sample;
  std::vector<int> target;  // per sample row: index into `trees`
  std::vector<Points> truth_sets;
  std::vector<std::unique_ptr<mesh::KdTree>> trees;  // over truth_sets, which must not move

  Pairing() = default;
  Pairing(const Pairing&) = delete;
  Pairing& operator=(const Pairing&) = delete;
};

void add_set(Pairing& pairing, Points truth_points, const Points& output_points, Eigen::Index cap) {
  const Points sample = strided(output_points, cap);
  const int index = static_cast<int>(pairing.truth_sets.size());
  pairing.truth_sets.push_back(std::move(truth_points));
  const Eigen::Index at = pairing.output_sample.rows();
  pairing.output_sample.conservativeResize(at + sample.rows(), 3);
  pairing.output_sample.middleRows(at, sample.rows()) = sample;
  pairing.target.insert(pairing.target.end(), static_cast<std::size_t>(sample.rows()), index);
}

// Name-matched links placed one to one pair with their own truth link; with
// none of those, the whole output cloud pairs with the whole truth cloud.
void build_pairing(Pairing& pairing, const RobotScene& truth, const RobotScene& output,
                   const std::map<std::string, std::string>& named) {
  std::map<std::string, int> uses;
  for (const auto& [t, o] : named) ++uses[o];
  std::map<std::string, const mesh::TriMesh*> out_mesh;
  for (const auto& [name, m] : output.links) out_mesh[name] = &m;
  std::vector<std::pair<const mesh::TriMesh*, const mesh::TriMesh*>> pairs;
  for (const auto& [name, m] : truth.links) {
    const auto it = named.find(name);
    if (it == named.end() || uses[it->second] != 1) continue;
    const mesh::TriMesh* o = out_mesh.at(it->second);
    if (m.vertices.rows() > 0 && o->vertices.rows() > 0) pairs.emplace_back(&m, o);
  }
  if (pairs.size() >= 2) {
    const Eigen::Index cap = std::max<Eigen::Index>(kCloudSample / static_cast<Eigen::Index>(pairs.size()), 64);
    for (const auto& [t, o] : pairs) add_set(pairing, t->vertices, o->vertices, cap);
  } else {
    add_set(pairing, stack(truth).points, stack(output).points, kCloudSample);
  }
  // The trees keep references into truth_sets, which is complete by now.
  for (const Points& set : pairing.truth_sets) pairing.trees.push_back(std::make_unique<mesh::KdTree>(set));
}

// Iterative closest points from `start` (truth to output): every sampled
// output point is pulled back and paired with the nearest point of its
// target truth set. Returns the transform and the final RMS distance.
std::pair<Iso, double> refine(const Iso& start, const Pairing& pairing) {
  Iso x = start;
  double rms = std::numeric_limits<double>::infinity();
  const Eigen::Index n = pairing.output_sample.rows();
  Points nearest(n, 3);
  for (int iteration = 0; iteration < kIcpIterations; ++iteration) {
    const Points back = transformed(pairing.output_sample, x.inverse());
    double sum = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) {
      const int set = pairing.target[static_cast<std::size_t>(i)];
      const mesh::Neighbor hit = pairing.trees[static_cast<std::size_t>(set)]->nearest(back.row(i).transpose());
      nearest.row(i) = pairing.truth_sets[static_cast<std::size_t>(set)].row(hit.index);
      sum += hit.distance * hit.distance;
    }
    const double now = std::sqrt(sum / static_cast<double>(std::max<Eigen::Index>(n, 1)));
    x = kabsch(nearest, pairing.output_sample);
    const bool settled = std::abs(rms - now) <= 1e-12 + 1e-9 * now;
    rms = now;
    if (settled) break;
  }
  return {x, rms};
}

// The principal frame of a cloud: its mean and its covariance's
// eigenvectors, largest spread first, right-handed.
std::pair<Vec3, Eigen::Matrix3d> principal_frame(const Points& pts) {
  const Vec3 mean = pts.colwise().mean().transpose();
  const Points centred = pts.rowwise() - mean.transpose();
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(centred.transpose() * centred);
  Eigen::Matrix3d axes;
  for (int k = 0; k < 3; ++k) axes.col(k) = eig.eigenvectors().col(2 - k);
  if (axes.determinant() < 0) axes.col(2) = -axes.col(2);
  return {mean, axes};
}

// The 24 rotations that map the world axes onto signed world axes.
std::vector<Eigen::Matrix3d> axis_rotations() {
  std::vector<Eigen::Matrix3d> out;
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      if (a == b) continue;
      for (const double sa : {1.0, -1.0}) {
        for (const double sb : {1.0, -1.0}) {
          Eigen::Matrix3d r;
          r.col(0) = sa * Vec3::Unit(a);
          r.col(1) = sb * Vec3::Unit(b);
          r.col(2) = r.col(0).cross(r.col(1));
          out.push_back(r);
        }
      }
    }
  }
  return out;
}

// Starting guesses of the registration (truth to output), each placing the
// cloud means on one another: the input turn, every axis-aligned turn of
// it, and the principal frames of the two clouds in their four proper sign
// choices. Refinement from each picks the best, so no single guess has to
// be right.
std::vector<Iso> starts(const Points& truth_points, const Points& output_points, const Eigen::Matrix3d& input_turn) {
  const auto [mt, at] = principal_frame(truth_points);
  const auto [mo, ao] = principal_frame(output_points);
  std::vector<Eigen::Matrix3d> rotations;
  for (const Eigen::Matrix3d& r : axis_rotations()) rotations.push_back(r * input_turn);
  for (const auto& [s0, s1] : {std::pair{1.0, 1.0}, {1.0, -1.0}, {-1.0, 1.0}, {-1.0, -1.0}}) {
    rotations.push_back(ao * Vec3(s0, s1, s0 * s1).asDiagonal() * at.transpose());
  }
  std::vector<Iso> out;
  for (const Eigen::Matrix3d& r : rotations) {
    Iso x = Iso::Identity();
    x.linear() = r;
    x.translation() = mo - r * mt;
    out.push_back(x);
  }
  return out;
}

}  // namespace

Registration register_frames(const RobotScene& truth, const RobotScene& output,
                             const std::map<std::string, std::string>& named, const Eigen::Matrix3d& input_turn) {
  const Cloud t = stack(truth);
  const Cloud o = stack(output);
  if (t.points.rows() == 0 || o.points.rows() == 0) return {Iso::Identity(), std::numeric_limits<double>::infinity()};
  Pairing pairing;
  build_pairing(pairing, truth, output, named);
  Registration best{Iso::Identity(), std::numeric_limits<double>::infinity()};
  for (const Iso& start : starts(t.points, o.points, input_turn)) {
    const auto [x, rms] = refine(start, pairing);
    if (rms < best.rms) best = {x, rms};
  }
  return best;
}

// Truth link name to output link name: by name, then through the rename
// map; the rest after registration, each to the output link that holds most
// of its surface.
std::map<std::string, std::string> named_matches(const RobotScene& truth, const RobotScene& output,
                                                 const std::map<std::string, std::string>& renamed) {
  std::set<std::string> out_names;
  for (const auto& [name, m] : output.links) out_names.insert(name);
  std::map<std::string, std::string> named;
  for (const auto& [name, m] : truth.links) {
    if (out_names.contains(name)) {
      named[name] = name;
    } else if (const auto it = renamed.find(name); it != renamed.end() && out_names.contains(it->second)) {
      named[name] = it->second;
    }
  }
  return named;
}

void match_by_geometry(const RobotScene& truth, const RobotScene& output, const Iso& x,
                       std::map<std::string, std::string>& matched) {
  const Cloud o = stack(output);
  if (o.points.rows() == 0) return;
  const mesh::KdTree tree(o.points);
  for (const auto& [name, m] : truth.links) {
    if (matched.contains(name) || m.vertices.rows() == 0) continue;
    const auto hits = tree.nearest_batch(transformed(strided(m.vertices, kLinkSample), x));
    std::vector<int> votes(output.links.size(), 0);
    for (const auto& hit : hits) ++votes[static_cast<std::size_t>(o.link_of_row[static_cast<std::size_t>(hit.index)])];
    const auto best = std::max_element(votes.begin(), votes.end()) - votes.begin();
    matched[name] = output.links[static_cast<std::size_t>(best)].first;
  }
}

std::vector<int> nearest_truth_parts(const RobotScene& truth, const RobotScene& output, const Iso& x) {
  std::vector<int> out(output.links.size(), -1);
  const Cloud t = stack(truth);
  if (t.points.rows() == 0) return out;
  const mesh::KdTree tree(t.points);
  const Iso back = x.inverse();
  for (std::size_t k = 0; k < output.links.size(); ++k) {
    const Points& v = output.links[k].second.vertices;
    if (v.rows() == 0) continue;
    const auto hits = tree.nearest_batch(transformed(strided(v, kLinkSample), back));
    std::vector<int> votes(truth.links.size(), 0);
    for (const auto& hit : hits) ++votes[static_cast<std::size_t>(t.link_of_row[static_cast<std::size_t>(hit.index)])];
    out[k] = static_cast<int>(std::max_element(votes.begin(), votes.end()) - votes.begin());
  }
  return out;
}

}  // namespace vantorel::benchmark::scoring
