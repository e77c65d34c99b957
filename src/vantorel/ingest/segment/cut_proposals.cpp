#include "vantorel/ingest/segment/cut_proposals.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <optional>

#include "vantorel/ingest/segment/plane_section.h"
#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::ingest::segment {
namespace {

using mesh::Vec3;

// The prominence of a minimum of value `floor` at v: on each side, the
// highest sample before the profile first drops below the floor (the end
// when it never does); the lower of the two, minus the floor.
double valley_prominence(const std::vector<double>& p, std::size_t v, double floor) {
  double left = floor;
  for (std::size_t i = v + 1; i-- > 0 && p[i] >= floor;) left = std::max(left, p[i]);
  double right = floor;
  for (std::size_t i = v; i < p.size() && p[i] >= floor; ++i) right = std::max(right, p[i]);
  return std::min(left, right) - floor;
}

// The profile's maximum and range (max - min); nullopt when the range is not
// positive (a flat or empty profile has no neck and no step).
std::optional<std::pair<double, double>> max_and_range(const std::vector<double>& p) {
  if (p.empty()) return std::nullopt;
  const auto [lo, hi] = std::minmax_element(p.begin(), p.end());
  if (!(*hi - *lo > 0.0)) return std::nullopt;
  return std::make_pair(*hi, *hi - *lo);
}

}  // namespace

Json CutProposal::to_plane() const {
  return Json{{"point", Json::array({point.x(), point.y(), point.z()})},
              {"normal", Json::array({normal.x(), normal.y(), normal.z()})}};
}

std::vector<Vec3> principal_axes_by_span(const mesh::TriMesh& m) {
  std::vector<Vec3> axes = {Vec3::UnitX(), Vec3::UnitY(), Vec3::UnitZ()};
  try {
    const Eigen::Matrix3d inertia = mesh::mass_properties_lenient(m).inertia;
    if (inertia.allFinite()) {
      const mesh::PrincipalAxes principal = mesh::principal_axes(inertia);
      if (principal.axes.allFinite()) {
        for (int k = 0; k < 3; ++k) axes[static_cast<std::size_t>(k)] = principal.axes.col(k);
      }
    }
  } catch (const std::exception&) {
    // The coordinate axes stand in.
  }
  std::vector<std::pair<double, Vec3>> spans;
  for (const Vec3& a : axes) {
    const Eigen::VectorXd d = m.vertices * a;
    spans.emplace_back(d.size() ? d.maxCoeff() - d.minCoeff() : 0.0, a);
  }
  std::stable_sort(spans.begin(), spans.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  return {spans[0].second, spans[1].second, spans[2].second};
}

std::vector<double> smooth_profile(const std::vector<double>& a, int width) {
  if (width <= 1 || a.size() < static_cast<std::size_t>(width)) return a;
  const auto n = static_cast<std::ptrdiff_t>(a.size());
  // numpy's "same" convolution centres a window of w samples so that
  // (w - 1) / 2 of them lie before the sample.
  const std::ptrdiff_t before = (width - 1) / 2;
  const double weight = 1.0 / width;
  std::vector<double> out(a.size(), 0.0);
  for (std::ptrdiff_t j = 0; j < n; ++j) {
    double sum = 0.0;
    for (std::ptrdiff_t k = j - before; k < j - before + width; ++k) {
      if (k >= 0 && k < n) sum += a[static_cast<std::size_t>(k)] * weight;
    }
    out[static_cast<std::size_t>(j)] = sum;
  }
  return out;
}

std::vector<std::pair<int, double>> profile_valleys(const std::vector<double>& p) {
  std::vector<std::pair<int, double>> out;
  const auto range = max_and_range(p);
  if (!range || p.size() < 3) return out;
  const double rng = range->second;
  const std::size_t n = p.size();
  const double least = kMinValleyProminence * rng;
  // A candidate: a higher left neighbour, a run of equal samples, then a
  // higher sample; the run's middle is reported. A run that reaches the last
  // sample is no candidate. Samples within kFlatTolerance of the range count
  // as equal: sections of a constant member differ in their last bits, which
  // would otherwise split one flat valley into several necks.
  const double flat = kFlatTolerance * rng;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if (!(p[i - 1] > p[i] + flat)) continue;
    std::size_t ahead = i + 1;
    while (ahead < n - 1 && std::abs(p[ahead] - p[i]) <= flat) ++ahead;
    if (!(p[ahead] > p[i] + flat)) continue;
    const std::size_t v = (i + ahead - 1) / 2;
    const double floor = *std::min_element(p.begin() + static_cast<std::ptrdiff_t>(i),
                                           p.begin() + static_cast<std::ptrdiff_t>(ahead));
    const double prominence = valley_prominence(p, v, floor);
    if (prominence >= least && v >= static_cast<std::size_t>(kEdgeGuard) && v < n - kEdgeGuard) {
      out.emplace_back(static_cast<int>(v), prominence / rng);
    }
    i = ahead;
  }
  return out;
}

std::vector<std::pair<int, double>> profile_steps(const std::vector<double>& p) {
  std::vector<std::pair<int, double>> out;
  const auto range = max_and_range(p);
  if (!range) return out;
  const auto [hi, rng] = *range;
  const std::size_t n = p.size();
  std::vector<double> d(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) d[i] = std::abs(p[i + 1] - p[i]);
  const double floor = kMinStepSideFraction * hi;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (!(d[i] >= kMinStepFraction * rng)) continue;
    if (i < static_cast<std::size_t>(kEdgeGuard) || i + 1 + kEdgeGuard >= n) continue;
    if (!(std::min(p[i], p[i + 1]) >= floor)) continue;
    if (i > 0 && !(d[i] >= d[i - 1])) continue;
    if (i + 1 < d.size() && !(d[i] >= d[i + 1])) continue;
    out.emplace_back(static_cast<int>(i), d[i] / rng);
  }
  return out;
}

std::vector<CutProposal> rank_proposals(const std::vector<std::pair<int, double>>& necks,
                                       const std::vector<std::pair<int, double>>& steps, const std::vector<double>& t,
                                       const Vec3& axis, double span, int max_cuts) {
  std::vector<CutProposal> found;
  for (const auto& [v, s] : necks) found.push_back({axis * t.at(static_cast<std::size_t>(v)), axis, s, "neck", 0});
  for (const auto& [i, s] : steps) {
    const double mid = 0.5 * (t.at(static_cast<std::size_t>(i)) + t.at(static_cast<std::size_t>(i) + 1));
    found.push_back({axis * mid, axis, s, "step", 0});
  }
  std::stable_sort(found.begin(), found.end(), [](const CutProposal& x, const CutProposal& y) { return x.score > y.score; });

  std::vector<CutProposal> kept;
  for (CutProposal& c : found) {
    if (kept.size() >= static_cast<std::size_t>(std::max(max_cuts, 0))) break;
    const double at = c.point.dot(axis);
    const bool apart = std::all_of(kept.begin(), kept.end(), [&](const CutProposal& k) {
      return std::abs(at - k.point.dot(axis)) > kMergeFraction * span;
    });
    if (apart) kept.push_back(std::move(c));
  }
  return kept;
}

std::vector<CutProposal> propose_cuts(const mesh::TriMesh& m, int max_cuts) {
  try {
    if (m.empty() || max_cuts <= 0) return {};
    mesh::check_face_indices(m);
    // Sections are joined into loops by shared edges: a triangle soup (an
    // STL as read) is welded first, which moves no point.
    mesh::TriMesh welded;
    const bool soup = m.num_vertices() == 3 * m.num_faces();
    if (soup) {
      welded = m;
      mesh::merge_vertices(welded);
    }
    const mesh::TriMesh& work = soup ? welded : m;
    const Vec3 a = principal_axes_by_span(work).front();
    const Eigen::VectorXd heights = work.vertices * a;
    const double lo = heights.minCoeff();
    const double hi = heights.maxCoeff();
    const double span = hi - lo;
    if (!(span > 0.0)) return {};

    // Offsets strictly inside the span: the planes through the extreme
    // vertices are never sampled.
    const double spacing = span / (kCutSamples + 1);
    std::vector<double> t(kCutSamples);
    for (int k = 0; k < kCutSamples; ++k) t[static_cast<std::size_t>(k)] = lo + (k + 1) * spacing;
    const std::vector<double> profile = smooth_profile(section_areas(work, a, t), kCutSmooth);

    return rank_proposals(profile_valleys(profile), profile_steps(profile), t, a, span, max_cuts);
  } catch (const std::bad_alloc&) {
    return {};
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<Json> propose_cut_planes(const mesh::TriMesh& m, int max_cuts) {
  std::vector<Json> planes;
  for (const CutProposal& c : propose_cuts(m, max_cuts)) planes.push_back(c.to_plane());
  return planes;
}

}  // namespace vantorel::ingest::segment
