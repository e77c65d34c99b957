// Fastener absorption: each fastener solid joins the nearest part that is not
// a fastener before the contact graph is built, so bolts stop closing loops
// while their hosts keep every contact the bolts made. Fasteners that touch
// nothing (spare screws lying beside the robot in the export) clamp nothing:
// merged, they would ride on whatever link lay nearest and widen it.

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "vantorel/features/contact.h"
#include "vantorel/joints/consolidate.h"
#include "vantorel/joints/hardware_demotion.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/parts/fasteners.h"
#include "vantorel/util/pytext.h"

namespace vantorel::joints {

namespace detail {
double aabb_gap(const models::Vec3& lo_a, const models::Vec3& hi_a, const models::Vec3& lo_b,
                const models::Vec3& hi_b) {
  const models::Vec3 sep = (lo_a.cwiseMax(lo_b) - hi_a.cwiseMin(hi_b)).cwiseMax(0.0);
  return sep.norm();
}
// Away from a tie, the nearest multiple of 1e-6 found by scaling is the one
// exact rounding finds, and k / 1e6 is then the same double; the exact decimal
// expansion is only paid for near halves.
double round6(double x) {
  const double y = x * 1e6;
  if (!(std::abs(y) < 1e12)) return util::py_round(x, 6);
  const double frac = y - std::floor(y);
  if (std::abs(frac - 0.5) < 1e-3) return util::py_round(x, 6);
  return std::nearbyint(y) / 1e6;
}

}  // namespace detail

namespace {

struct Box {
  models::Vec3 lo = models::Vec3::Zero();
  models::Vec3 hi = models::Vec3::Zero();
  models::Vec3 centroid = models::Vec3::Zero();
};

Box box_of(const models::Vertices& v) {
  Box b;
  if (const auto bounds = mesh::vertex_bounds(v)) {
    b.lo = bounds->min;
    b.hi = bounds->max;
  }
  b.centroid = mesh::vertex_centroid(v);
  return b;
}

// Flat and empty boxes still weigh something, and more the larger they are.
double host_volume(const Box& b) {
  const models::Vec3 e = (b.hi - b.lo).cwiseMax(1e-9);
  return e.x() * e.y() * e.z();
}

// The host a fastener joins among `hosts`: the nearest box, then the nearer
// centroid, then the larger host, then the earlier one.
std::size_t nearest_host(const std::vector<Box>& boxes, std::size_t f, const std::vector<std::size_t>& hosts) {
  std::size_t best = hosts.front();
  std::tuple<double, double, double> best_key;
  bool first = true;
  for (const std::size_t h : hosts) {
    const auto& a = boxes[f];
    const auto& b = boxes[h];
    const std::tuple<double, double, double> key{detail::round6(detail::aabb_gap(a.lo, a.hi, b.lo, b.hi)),
                                                 detail::round6((a.centroid - b.centroid).norm()), -host_volume(b)};
    if (first || key < best_key) {
      best = h;
      best_key = key;
      first = false;
    }
  }
  return best;
}

double box_gap(const Box& a, const Box& b) { return detail::aabb_gap(a.lo, a.hi, b.lo, b.hi); }

// The fasteners of which no chain of fasteners, each within `tol` of the
// next, reaches within `tol` of a host: a washer under a bolt's head is held
// as the bolt is.
std::vector<char> loose_fasteners(const std::vector<Box>& boxes, const std::vector<std::size_t>& fasteners,
                                  const std::vector<std::size_t>& hosts, double tol) {
  const std::size_t n = fasteners.size();
  std::vector<char> held(n, 0);
  std::vector<std::size_t> reach;
  for (std::size_t i = 0; i < n; ++i) {
    for (const std::size_t h : hosts) {
      if (box_gap(boxes[fasteners[i]], boxes[h]) <= tol) {
        held[i] = 1;
        reach.push_back(i);
        break;
      }
    }
  }
  while (!reach.empty()) {
    const std::size_t i = reach.back();
    reach.pop_back();
    for (std::size_t k = 0; k < n; ++k) {
      if (held[k] || box_gap(boxes[fasteners[i]], boxes[fasteners[k]]) > tol) continue;
      held[k] = 1;
      reach.push_back(k);
    }
  }
  std::vector<char> loose(n);
  for (std::size_t i = 0; i < n; ++i) loose[i] = !held[i];
  return loose;
}

// The contact graph's tolerance over these parts: what lies further apart
// than this touches nothing there either.
double contact_tolerance(const Parts& parts) {
  models::Vec3 lo = models::Vec3::Constant(std::numeric_limits<double>::infinity());
  models::Vec3 hi = -lo;
  for (const auto& p : parts) {
    if (const auto b = mesh::vertex_bounds(p.mesh.vertices)) {
      lo = lo.cwiseMin(b->min);
      hi = hi.cwiseMax(b->max);
    }
  }
  const double diagonal = (hi - lo).allFinite() ? (hi - lo).norm() : 0.0;
  return std::max(features::kMinContactTol, features::kDefaultRelTol * diagonal);
}

}  // namespace

std::pair<Parts, int> absorb_fasteners(Parts parts, bool by_name, const NameSet& keep_apart,
                                       const parts::OwnWords& own_words) {
  if (!by_name || parts.size() < 2) return {std::move(parts), 0};
  std::vector<std::size_t> fasteners, hosts;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& name = parts[i].mesh.name;
    (parts::is_fastener_name_for(name, own_words) && !keep_apart.contains(name) ? fasteners : hosts).push_back(i);
  }
  if (fasteners.empty() || hosts.empty()) return {std::move(parts), 0};

  std::vector<Box> boxes;
  boxes.reserve(parts.size());
  for (const auto& p : parts) boxes.push_back(box_of(p.mesh.vertices));

  const std::vector<char> loose = loose_fasteners(boxes, fasteners, hosts, contact_tolerance(parts));
  std::vector<std::vector<std::size_t>> assigned(parts.size());
  for (std::size_t i = 0; i < fasteners.size(); ++i) {
    if (!loose[i]) assigned[nearest_host(boxes, fasteners[i], hosts)].push_back(fasteners[i]);
  }

  Parts out;
  out.reserve(hosts.size());
  int count = 0;
  for (const std::size_t h : hosts) {
    if (assigned[h].empty()) {
      out.push_back(std::move(parts[h]));
      continue;
    }
    std::vector<const models::AssemblyPart*> members{&parts[h]};
    for (const std::size_t f : assigned[h]) members.push_back(&parts[f]);
    models::AssemblyPart merged;
    merged.mesh = detail::merge_meshes(members, parts[h].mesh.name);
    out.push_back(std::move(merged));
    count += static_cast<int>(assigned[h].size());
  }
  return {std::move(out), count};
}

}  // namespace vantorel::joints
