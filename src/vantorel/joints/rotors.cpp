#include "vantorel/joints/rotors.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "vantorel/features/patterns.h"
#include "vantorel/joints/demote.h"
#include "vantorel/joints/wheel_detection.h"
#include "vantorel/parts/wheels.h"
#include "vantorel/util/parallel.h"

namespace vantorel::joints {

using models::AssemblyPart;
using models::Vec3;

std::set<std::string> RotorLayout::rotor_parts() const {
  std::set<std::string> names;
  for (const auto& column : stations) names.insert(column.begin(), column.end());
  return names;
}

namespace detail {

Vec3 part_centroid(const AssemblyPart& part) { return part.mesh.vertices.colwise().mean().transpose(); }

std::optional<int> coplanar_axis(const Eigen::Matrix<double, Eigen::Dynamic, 3>& cents, double diag) {
  const Vec3 spread = (cents.colwise().maxCoeff() - cents.colwise().minCoeff()).transpose();
  int k = 0;
  for (int a = 1; a < 3; ++a) {
    if (spread[a] < spread[k]) k = a;
  }
  const double in_plane = std::hypot(spread[(k + 1) % 3], spread[(k + 2) % 3]);
  if (in_plane < kMinSpanFrac * diag) return std::nullopt;
  if (spread[k] > kCoplanarTol * in_plane) return std::nullopt;
  return k;
}

bool lies_flat(const AssemblyPart& part, int axis_k) {
  const auto& v = part.mesh.vertices;
  const Vec3 ext = (v.colwise().maxCoeff() - v.colwise().minCoeff()).transpose();
  const double across = std::min(ext[(axis_k + 1) % 3], ext[(axis_k + 2) % 3]);
  if (across <= 1e-9) return false;
  return ext[axis_k] <= kDiscFlatness * across;
}

double orient_up(const std::vector<const AssemblyPart*>& parts, int axis_k, double plane_pos) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (const auto* p : parts) {
    if (p->mesh.vertices.rows() == 0) continue;
    lo = std::min(lo, p->mesh.vertices.col(axis_k).minCoeff());
    hi = std::max(hi, p->mesh.vertices.col(axis_k).maxCoeff());
  }
  return hi - plane_pos <= plane_pos - lo ? 1.0 : -1.0;
}

double orient_up(const Parts& parts, int axis_k, double plane_pos) {
  std::vector<const AssemblyPart*> all;
  all.reserve(parts.size());
  for (const auto& p : parts) all.push_back(&p);
  return orient_up(all, axis_k, plane_pos);
}

}  // namespace detail

namespace {

using detail::part_centroid;
using Rows = Eigen::Matrix<double, Eigen::Dynamic, 3>;

struct CoplanarGroup {
  std::vector<const AssemblyPart*> members;
  int axis = 0;
};

Eigen::Vector2d in_plane(const Vec3& c, int axis_k) {
  const int a = axis_k == 0 ? 1 : 0;
  const int b = axis_k == 2 ? 1 : 2;
  return {c[a], c[b]};
}

// Rotors are copies of one part, but not to the vertex: propellers come in
// clockwise and counter-clockwise halves, mirror images whose meshes differ,
// and a repaired copy may have a face more than its twin. Parts whose boxes
// and volumes agree within kMirrorTol are one family, in part order.
std::vector<std::vector<std::string>> rotor_families(const std::vector<const AssemblyPart*>& usable) {
  struct Family {
    features::GeometrySignature look;
    std::vector<std::string> names;
  };
  const auto close = [](double a, double b) { return std::abs(a - b) <= kMirrorTol * std::max(std::abs(a), std::abs(b)); };
  const auto alike = [&](const features::GeometrySignature& a, const features::GeometrySignature& b) {
    return close(a.volume, b.volume) && close(a.extents[0], b.extents[0]) && close(a.extents[1], b.extents[1]) &&
           close(a.extents[2], b.extents[2]);
  };
  // The signatures on the shared pool; the families are formed in part order.
  const std::vector<std::optional<features::GeometrySignature>> looks =
      util::parallel_map<std::optional<features::GeometrySignature>>(
          usable.size(), [&](std::size_t i) -> std::optional<features::GeometrySignature> {
            if (usable[i]->mesh.num_triangles() == 0) return std::nullopt;
            return features::geometry_signature(*usable[i]);
          });
  std::vector<Family> families;
  for (std::size_t i = 0; i < usable.size(); ++i) {
    if (!looks[i]) continue;
    const AssemblyPart* p = usable[i];
    const features::GeometrySignature& look = *looks[i];
    const auto found = std::find_if(families.begin(), families.end(), [&](const Family& f) { return alike(f.look, look); });
    if (found != families.end()) {
      found->names.push_back(p->mesh.name);
    } else {
      families.push_back(Family{look, {p->mesh.name}});
    }
  }
  std::vector<std::vector<std::string>> out;
  for (Family& f : families) {
    if (f.names.size() > 1) out.push_back(std::move(f.names));
  }
  return out;
}

// The box diagonal of every usable part together (1 for a point).
double assembly_diagonal(const std::vector<const AssemblyPart*>& usable) {
  Vec3 lo = Vec3::Constant(std::numeric_limits<double>::infinity());
  Vec3 hi = -lo;
  for (const auto* p : usable) {
    lo = lo.cwiseMin(p->mesh.vertices.colwise().minCoeff().transpose());
    hi = hi.cwiseMax(p->mesh.vertices.colwise().maxCoeff().transpose());
  }
  const double diag = (hi - lo).norm();
  return diag == 0.0 ? 1.0 : diag;
}

// The families of kMinRotors to kMaxRotors copies whose centroids share a
// plane across a world axis, and per axis the families that also lie flat
// across it (propellers do; a row of legs does not).
struct CoplanarFamilies {
  std::vector<CoplanarGroup> groups;
  std::array<int, 3> flat_votes = {0, 0, 0};
};

CoplanarFamilies coplanar_families(const std::vector<const AssemblyPart*>& usable, double diag) {
  std::map<std::string, const AssemblyPart*> by_name;
  for (const auto* p : usable) by_name[p->mesh.name] = p;
  CoplanarFamilies out;
  for (const auto& names : rotor_families(usable)) {
    const auto n = static_cast<int>(names.size());
    if (n < kMinRotors || n > kMaxRotors) continue;
    CoplanarGroup group;
    Rows rows(n, 3);
    for (int i = 0; i < n; ++i) {
      group.members.push_back(by_name.at(names[static_cast<std::size_t>(i)]));
      rows.row(i) = part_centroid(*group.members.back()).transpose();
    }
    const auto k = detail::coplanar_axis(rows, diag);
    if (!k) continue;
    group.axis = *k;
    const bool flat = std::all_of(group.members.begin(), group.members.end(),
                                  [&](const AssemblyPart* m) { return detail::lies_flat(*m, *k); });
    if (flat) ++out.flat_votes[static_cast<std::size_t>(*k)];
    out.groups.push_back(std::move(group));
  }
  return out;
}

// The body: the bulkiest usable part (by box) outside every rotor stage.
const AssemblyPart* rotor_body(const std::vector<const AssemblyPart*>& usable,
                               const std::set<std::string>& staged_names) {
  const AssemblyPart* body = nullptr;
  double body_volume = -1.0;
  for (const auto* p : usable) {
    if (staged_names.count(p->mesh.name)) continue;
    const double v = bbox_volume(p->mesh.vertices);
    if (v > body_volume) {
      body = p;
      body_volume = v;
    }
  }
  return body;
}

// Each station's place in the rotor plane.
std::vector<Eigen::Vector2d> station_points(const CoplanarGroup& reference, int axis_k) {
  std::vector<Eigen::Vector2d> stations;
  for (const auto* m : reference.members) stations.push_back(in_plane(part_centroid(*m), axis_k));
  return stations;
}

// The distance between the closest two stations.
double closest_spacing(const std::vector<Eigen::Vector2d>& stations) {
  double spacing = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < stations.size(); ++i) {
    for (std::size_t j = i + 1; j < stations.size(); ++j) spacing = std::min(spacing, (stations[i] - stations[j]).norm());
  }
  return spacing;
}

// Per station of `reference` (a rotor's place in the rotor plane), the
// staged parts within kStationTolFrac of the closest two stations' spacing;
// nullopt when the stations do not stand apart.
std::optional<std::vector<std::vector<const AssemblyPart*>>> station_columns(
    const CoplanarGroup& reference, const std::vector<const CoplanarGroup*>& staged, int axis_k) {
  const std::vector<Eigen::Vector2d> stations = station_points(reference, axis_k);
  const double tol = kStationTolFrac * closest_spacing(stations);
  if (!std::isfinite(tol) || tol <= 0.0) return std::nullopt;

  std::vector<std::vector<const AssemblyPart*>> columns(stations.size());
  for (const auto* g : staged) {
    for (const auto* m : g->members) {
      const Eigen::Vector2d q = in_plane(part_centroid(*m), axis_k);
      std::size_t best = 0;
      for (std::size_t s = 1; s < stations.size(); ++s) {
        if ((q - stations[s]).norm() < (q - stations[best]).norm()) best = s;
      }
      if ((q - stations[best]).norm() <= tol) columns[best].push_back(m);
    }
  }
  return columns;
}

// How far a part reaches down and up along `up` (a signed world axis).
std::pair<double, double> reach_along(const AssemblyPart& part, int axis_k, double sign) {
  const auto col = part.mesh.vertices.col(axis_k);
  const double a = sign * col.minCoeff();
  const double b = sign * col.maxCoeff();
  return {std::min(a, b), std::max(a, b)};
}

// The widest a part spans across the spin axis.
double span_across(const AssemblyPart& part, int axis_k) {
  const auto& v = part.mesh.vertices;
  const Vec3 ext = (v.colwise().maxCoeff() - v.colwise().minCoeff()).transpose();
  return std::max(ext[(axis_k + 1) % 3], ext[(axis_k + 2) % 3]);
}

// A caster's swivel is a flat disc replicated at each corner like a rotor's
// bell, but under it hangs a wheel: a round disc standing across the spin
// axis, wholly below the flat hub toward the floor, held by a fork that
// reaches up past it toward the hub. A round part across the axis is not
// enough alone: tube clamps and tilt horns sit at a motor too, and a
// propeller (flat across the axis and wider than that round part) outweighs
// it. `near` are the usable parts standing at this station, copies or not:
// each caster may be drawn turned its own way on its swivel, so its wheel and
// fork are judged where they stand, not as one of a replicated family.
// A caster's mounting plate is often wider than its wheel, where a propeller
// is wider than a round part at its motor many times over: a disc standing on
// the floor (`floor_low`, the assembly's lowest level) is outweighed only by
// a flat part kPropellerOverFloorWheel times as wide. `sign` is the floor's
// side along the spin axis.
bool caster_station_toward(const std::vector<const AssemblyPart*>& column, const std::vector<const AssemblyPart*>& near,
                           int axis_k, double sign, double floor_low) {
  std::vector<const AssemblyPart*> hubs;
  for (const AssemblyPart* m : column) {
    if (detail::lies_flat(*m, axis_k)) hubs.push_back(m);
  }
  if (hubs.empty()) return false;
  double hub_low = std::numeric_limits<double>::infinity();
  for (const AssemblyPart* h : hubs) hub_low = std::min(hub_low, reach_along(*h, axis_k, sign).first);
  for (const AssemblyPart* wheel : near) {
    const std::optional<Vec3> axle = round_disc_axle(*wheel);
    if (!axle || std::abs((*axle)[axis_k]) >= 0.5) continue;
    const auto [wheel_low, wheel_high] = reach_along(*wheel, axis_k, sign);
    if (wheel_high > hub_low) continue;
    const double radius = parts::wheel_radius(*wheel, *axle);
    const bool on_floor = wheel_low - floor_low <= kWheelFloorGapRadii * radius;
    const double widest = (on_floor ? kPropellerOverFloorWheel : 1.0) * 2.0 * radius;
    const bool propeller = std::any_of(hubs.begin(), hubs.end(), [&](const AssemblyPart* h) {
      return span_across(*h, axis_k) > widest;
    });
    if (propeller) continue;
    const bool fork = std::any_of(near.begin(), near.end(), [&](const AssemblyPart* f) {
      if (f == wheel || detail::lies_flat(*f, axis_k)) return false;
      const auto [low, high] = reach_along(*f, axis_k, sign);
      return high > wheel_high && low < wheel_high && high > wheel_low;
    });
    if (fork) return true;
  }
  return false;
}

// The floor's side is not known here: the multirotor's up, read from how far
// the assembly reaches either side of the rotor plane, points away from the
// floor under a cart whose body stands taller above its swivels than its
// wheels hang below them (a cabinet, a push handle). A caster's wheel hangs
// on whichever side its fork holds it.
bool caster_station(const std::vector<const AssemblyPart*>& column, const std::vector<const AssemblyPart*>& near,
                    const std::vector<const AssemblyPart*>& usable, int axis_k) {
  for (const double sign : {1.0, -1.0}) {
    double floor_low = std::numeric_limits<double>::infinity();
    for (const AssemblyPart* p : usable) floor_low = std::min(floor_low, reach_along(*p, axis_k, sign).first);
    if (caster_station_toward(column, near, axis_k, sign, floor_low)) return true;
  }
  return false;
}

}  // namespace

std::optional<RotorLayout> detect_rotor_layout(const Parts& parts) {
  std::vector<const AssemblyPart*> usable;
  for (const auto& p : parts) {
    if (p.mesh.vertices.rows() >= 4) usable.push_back(&p);
  }
  if (usable.size() < static_cast<std::size_t>(kMinRotors + 1)) return std::nullopt;
  const CoplanarFamilies families = coplanar_families(usable, assembly_diagonal(usable));
  const std::array<int, 3>& flat_votes = families.flat_votes;
  if (flat_votes[0] + flat_votes[1] + flat_votes[2] == 0) return std::nullopt;
  int axis_k = 0;
  for (int a = 1; a < 3; ++a) {
    if (flat_votes[static_cast<std::size_t>(a)] > flat_votes[static_cast<std::size_t>(axis_k)]) axis_k = a;
  }

  // Bells, stators and arms replicated once per rotor stage beside the
  // propellers.
  std::size_t n_rotors = 0;
  for (const auto& g : families.groups) {
    if (g.axis == axis_k) n_rotors = std::max(n_rotors, g.members.size());
  }
  std::vector<const CoplanarGroup*> staged;
  std::set<std::string> staged_names;
  for (const auto& g : families.groups) {
    if (g.axis != axis_k || g.members.size() != n_rotors) continue;
    staged.push_back(&g);
    for (const auto* m : g.members) staged_names.insert(m->mesh.name);
  }

  const AssemblyPart* body = rotor_body(usable, staged_names);
  if (!body) return std::nullopt;

  const CoplanarGroup& reference = *staged.front();
  auto columns = station_columns(reference, staged, axis_k);
  if (!columns) return std::nullopt;
  double plane_pos = 0.0;
  for (const auto* m : reference.members) plane_pos += part_centroid(*m)[axis_k];
  plane_pos /= static_cast<double>(reference.members.size());
  // Parts too small to be usable do not count for up.
  const double sign = detail::orient_up(usable, axis_k, plane_pos);

  const std::vector<Eigen::Vector2d> points = station_points(reference, axis_k);
  const double tol = kStationTolFrac * closest_spacing(points);
  for (std::size_t s = 0; s < columns->size(); ++s) {
    std::vector<const AssemblyPart*> near;
    for (const auto* p : usable) {
      if ((in_plane(part_centroid(*p), axis_k) - points[s]).norm() <= tol) near.push_back(p);
    }
    if (caster_station((*columns)[s], near, usable, axis_k)) return std::nullopt;
  }

  RotorLayout layout;
  layout.body = body->mesh.name;
  for (auto& column : *columns) {
    std::stable_sort(column.begin(), column.end(), [&](const AssemblyPart* a, const AssemblyPart* b) {
      return sign * part_centroid(*a)[axis_k] < sign * part_centroid(*b)[axis_k];
    });
    std::vector<std::string> names;
    for (const auto* m : column) names.push_back(m->mesh.name);
    if (names.size() >= 2) {
      layout.fixed.push_back(names.front());
      names.erase(names.begin());
    }
    layout.stations.push_back(std::move(names));
  }
  layout.axis = Vec3::Zero();
  layout.axis[axis_k] = sign;
  return layout;
}

Joints build_rotor_tree(const Parts& parts, Joints joints, const RotorLayout& layout) {
  std::map<std::string, const AssemblyPart*> by_name;
  for (const auto& p : parts) by_name[p.mesh.name] = &p;
  std::set<std::string> ours = layout.rotor_parts();
  ours.insert(layout.fixed.begin(), layout.fixed.end());
  ours.insert(layout.body);

  Joints out;
  for (auto& j : joints) {
    if (!ours.count(j.parent) && !ours.count(j.child)) out.push_back(std::move(j));
  }
  const auto fixed_joint = [](const std::string& parent, const std::string& child, std::string_view source) {
    models::JointPrediction j;
    j.parent = parent;
    j.child = child;
    j.kind = models::JointKind::FIXED;
    j.confidence = 0.9;
    j.source = std::string(source);
    return j;
  };
  for (const auto& n : layout.fixed) out.push_back(fixed_joint(layout.body, n, BODY_SOURCE));
  for (const auto& column : layout.stations) {
    const std::string& hub = column.front();
    models::JointPrediction spin;
    spin.parent = layout.body;
    spin.child = hub;
    spin.kind = models::JointKind::CONTINUOUS;
    spin.axis = layout.axis;
    spin.origin_xyz = part_centroid(*by_name.at(hub));
    spin.confidence = 0.9;
    spin.source = std::string(ROTOR_SOURCE);
    out.push_back(std::move(spin));
    for (std::size_t i = 1; i < column.size(); ++i) out.push_back(fixed_joint(hub, column[i], ROTOR_SOURCE));
  }
  return out;
}

}  // namespace vantorel::joints
