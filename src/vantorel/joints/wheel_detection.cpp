#include "vantorel/joints/wheel_detection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

#include "vantorel/features/contact.h"
#include "vantorel/features/wheelish.h"
#include "vantorel/joints/brep_axis.h"
#include "vantorel/joints/geometric.h"
#include "vantorel/joints/demote.h"
#include "vantorel/joints/wheel_mount.h"
#include "vantorel/parts/wheels.h"
#include "vantorel/review/gate.h"

namespace vantorel::joints {

using models::AssemblyPart;
using models::JointKind;
using models::JointPrediction;
using models::Vec3;

void to_json(Json& j, const DrivePair& v) {
  j = Json{{"left_joint", v.left_joint}, {"right_joint", v.right_joint}, {"separation", v.separation},
           {"radius", v.radius}};
}
void from_json(const Json& j, DrivePair& v) {
  j.at("left_joint").get_to(v.left_joint);
  j.at("right_joint").get_to(v.right_joint);
  j.at("separation").get_to(v.separation);
  j.at("radius").get_to(v.radius);
}

namespace detail {

bool is_protected_source(const std::string& source) {
  return source.starts_with("human") || source.starts_with("step:ap242") || source.starts_with("onshape");
}

Vec3 vertex_centroid(const AssemblyPart& part) { return part.mesh.vertices.colwise().mean().transpose(); }

std::vector<DrivePair> find_drive_pairs(const std::vector<WheelEntry>& wheels, int ground_axis) {
  std::array<int, 2> horizontal{};
  for (int a = 0, n = 0; a < 3; ++a) {
    if (a != ground_axis) horizontal[static_cast<std::size_t>(n++)] = a;
  }
  const std::size_t count = wheels.size();
  std::vector<Vec3> centroid(count);
  std::vector<Vec3> axle(count);
  for (std::size_t i = 0; i < count; ++i) {
    centroid[i] = vertex_centroid(*wheels[i].part);
    Vec3 a = wheels[i].joint->axis.value_or(Vec3::UnitZ());
    const double n = a.norm();
    axle[i] = a / (n != 0.0 ? n : 1.0);
  }
  std::vector<DrivePair> pairs;
  std::vector<bool> used(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    if (used[i]) continue;
    for (std::size_t k = i + 1; k < count; ++k) {
      if (used[k]) continue;
      if (std::abs(std::abs(axle[i].dot(axle[k])) - 1.0) > 0.1) continue;
      const double ri = parts::wheel_radius(*wheels[i].part, axle[i]);
      const double rk = parts::wheel_radius(*wheels[k].part, axle[k]);
      const double rmax = std::max(ri, rk);
      if (rmax <= 0.0 || std::abs(ri - rk) > 0.15 * rmax) continue;
      const Vec3 d = centroid[i] - centroid[k];
      const int h0 = horizontal[0];
      const int h1 = horizontal[1];
      const int lateral = std::abs(d[h1]) > std::abs(d[h0]) ? h1 : h0;
      const double lat = std::abs(d[lateral]) != 0.0 ? std::abs(d[lateral]) : 1.0;
      bool same_station = true;
      for (int a = 0; a < 3; ++a) {
        if (a != lateral && std::abs(d[a]) > 0.12 * lat) same_station = false;
      }
      if (!same_station) continue;
      // Left and right share an axle line: the offset runs along the axle,
      // never fore/aft, and two coincident wheels are no pair.
      const double sep = d.norm();
      if (sep <= 0.0 || std::abs(d.dot(axle[i])) < 0.9 * sep) continue;
      const bool i_left = centroid[i][lateral] >= centroid[k][lateral];
      const auto& left = i_left ? wheels[i] : wheels[k];
      const auto& right = i_left ? wheels[k] : wheels[i];
      pairs.push_back({left.joint->child, right.joint->child, sep, rmax});
      used[i] = used[k] = true;
      break;
    }
  }
  return pairs;
}

}  // namespace detail

namespace {

// The detector's source, alone or after a guess's own.
bool is_detector_source(std::string_view source, std::string_view detector) {
  if (source.starts_with(detector)) return true;
  const std::size_t at = source.find("+" + std::string(detector));
  return at != std::string_view::npos && review::is_guess(source.substr(0, at));
}

// A guess's own source before the wheel's rename, or the source.
std::string_view before_wheel(std::string_view source) {
  const std::size_t at = source.find("+" + std::string(WHEEL_SOURCE));
  return at == std::string_view::npos ? source : source.substr(0, at);
}

}  // namespace

bool is_wheel_source(std::string_view source) { return is_detector_source(source, WHEEL_SOURCE); }

bool is_caster_swivel_source(std::string_view source) { return is_detector_source(source, CASTER_SWIVEL_SOURCE); }

namespace {

using detail::is_protected_source;
using detail::vertex_centroid;

// Later parts of a repeated name win.
std::map<std::string, const AssemblyPart*> parts_by_name(const Parts& parts) {
  std::map<std::string, const AssemblyPart*> by_name;
  for (const auto& p : parts) by_name[p.mesh.name] = &p;
  return by_name;
}

// Every vertex of every part, stacked; no rows when no part has one.
models::Vertices stacked_vertices(const Parts& parts) {
  Eigen::Index rows = 0;
  for (const auto& p : parts) rows += p.mesh.vertices.rows();
  models::Vertices all(rows, 3);
  Eigen::Index at = 0;
  for (const auto& p : parts) {
    const auto n = p.mesh.vertices.rows();
    if (n == 0) continue;
    all.middleRows(at, n) = p.mesh.vertices;
    at += n;
  }
  return all;
}

int largest_component(const Vec3& v) {
  int k = 0;
  for (int a = 1; a < 3; ++a) {
    if (std::abs(v[a]) > std::abs(v[k])) k = a;
  }
  return k;
}

bool is_wheel_cluster(const AssemblyPart& part) {
  return parts::is_wheel_name(part.mesh.name) && parts::revolution_ratio(part) < kWheelMaxRevolutionRatio;
}

}  // namespace

std::optional<Vec3> round_disc_axle(const AssemblyPart& part) {
  if (part.mesh.vertices.rows() == 0) return std::nullopt;
  const auto axle = parts::wheel_axle(part);
  if (!axle) return std::nullopt;
  const double radius = parts::wheel_radius(part, *axle);
  const bool disc = radius > 0.0 && parts::axis_width(part, *axle) < kWheelMaxWidthRatio * radius;
  if (!disc || !features::is_round_about(part, *axle)) return std::nullopt;
  return axle;
}

NameSet wheel_protect_names(const Parts& parts) {
  NameSet names;
  const auto all = stacked_vertices(parts);
  double diag = 1.0;
  if (all.rows() > 0) {
    const double d = (all.colwise().maxCoeff() - all.colwise().minCoeff()).norm();
    if (d != 0.0) diag = d;
  }
  for (const auto& part : parts) {
    const auto& name = part.mesh.name;
    if (name.empty() || part.mesh.vertices.rows() < 4) continue;
    const auto axle = parts::wheel_axle(part);
    if (!axle) continue;
    const double r = parts::wheel_radius(part, *axle);
    const double w = parts::axis_width(part, *axle);
    if (r <= 0.0) continue;
    if (parts::is_wheel_name(name)) {
      if (w <= kWheelCandidateMaxWidthRatio * r) names.insert(name);
      continue;
    }
    // A ratio that is not a number is not "at least 0.12".
    const double ratio = parts::revolution_ratio(part);
    if (ratio >= 0.12) continue;
    if (r > 0.04 * diag && w < kWheelMaxWidthRatio * r) names.insert(name);
  }
  return names;
}

namespace {

// What a joint's reading says of its child turning.
enum class Reading {
  kAgainst,   // a kind a wheel never has, or a reading that holds it still
  kTurns,     // revolute or continuous
  kUnproven,  // no evidence either way (see detect_wheels)
};


Reading reading_of(const JointPrediction& j, const std::optional<Vec3>& axle) {
  // A kind guessed for want of evidence is none either way, whatever it is.
  if (review::is_guess(j.source)) return axle ? Reading::kUnproven : Reading::kAgainst;
  if (j.kind == JointKind::REVOLUTE || j.kind == JointKind::CONTINUOUS) return Reading::kTurns;
  if (is_protected_source(j.source) || !axle) return Reading::kAgainst;
  if (j.kind == JointKind::FIXED && j.source == FIXED_DEFAULT_SOURCE) return Reading::kUnproven;
  if (j.kind == JointKind::PRISMATIC && j.axis && parts::is_plausible_axle(*j.axis, *axle)) return Reading::kUnproven;
  return Reading::kAgainst;
}

bool stands_on(const AssemblyPart& part, const Vec3& axle, double radius, const Vec3& up, double floor_level) {
  const double n = axle.norm();
  if (n == 0.0 || !(std::abs(axle.dot(up)) / n < kWheelMaxAxleUpCos)) return false;
  const double lowest = (part.mesh.vertices * up).minCoeff();
  return lowest - floor_level <= kWheelFloorGapRadii * radius;
}

// A round disc standing across `up` that reaches below its carrier by a
// tenth of its radius or more: a caster's wheel under its fork, where a badge
// or a hub cap on a wheel's face stays within the wheel.
bool hangs_below(const AssemblyPart& disc, const Vec3& axle, double radius, const AssemblyPart& carrier,
                 const Vec3& up) {
  const double n = axle.norm();
  if (n == 0.0 || !(std::abs(axle.dot(up)) / n < kWheelMaxAxleUpCos)) return false;
  const double disc_low = (disc.mesh.vertices * up).minCoeff();
  const double carrier_low = (carrier.mesh.vertices * up).minCoeff();
  return carrier_low - disc_low >= kWheelFloorGapRadii * radius;
}

// The up directions a floor may lie under: the six signed world axes, the
// ground axis's first (CAD exports stand on an axis, Z-up or Y-up).
std::vector<Vec3> floor_ups(int ground_axis) {
  std::vector<Vec3> ups = {Vec3::Unit(ground_axis)};
  for (int a = 0; a < 3; ++a) {
    if (a != ground_axis) ups.push_back(Vec3::Unit(a));
  }
  for (int a = 0; a < 3; ++a) ups.push_back(-Vec3::Unit(a));
  return ups;
}

// One joint whose child has a wheel's shape (and name, or roundness) and
// sits where a wheel can.
struct Candidate {
  std::size_t joint;  // index into the joints
  Reading reading;
  bool named;
  std::optional<Vec3> axle;
  std::vector<bool> on_floor;  // per entry of the floor ups
};

std::optional<Candidate> wheel_candidate(const JointPrediction& j, std::size_t ji, const AssemblyPart& child,
                                         const WheelMount& mount) {
  if (name_is_linear(j.child)) return std::nullopt;
  const auto axle = parts::wheel_axle(child);
  const Reading reading = reading_of(j, axle);
  if (reading == Reading::kAgainst) return std::nullopt;
  const bool named = parts::is_wheel_name(j.child);
  const Vec3 gauge = axle ? *axle : j.axis.value_or(Vec3::UnitZ());
  const double radius = parts::wheel_radius(child, gauge);
  const double width = parts::axis_width(child, gauge);
  const bool disc = radius > 0.0 && width < kWheelMaxWidthRatio * radius;
  // An unnamed wheel is round about its axle: a flat bar is thin and
  // nearly a solid of revolution too.
  if (!(disc && (named || (axle && parts::revolution_ratio(child) < 0.12 && features::is_round_about(child, *axle))))) {
    return std::nullopt;
  }
  // Legs, fingers and arms never become wheels, whatever their shape.
  if (!mount.allows(j)) return std::nullopt;
  return Candidate{ji, reading, named, axle, {}};
}

// Where each candidate stands, and the up of the floor: `ups[0]`, the given
// up or the ground axis, unless at least two candidates, and more than on
// it, stand on another (a vehicle rests on two wheels at least beside any
// third support, while one disc at the edge of the box is no floor). Fills
// each candidate's `on_floor`; returns the index of the floor's up.
std::size_t choose_floor(std::vector<Candidate>& found, const std::vector<Vec3>& ups, const std::vector<double>& levels,
                         const std::map<std::string, const AssemblyPart*>& by_name, const Joints& joints) {
  std::vector<int> votes(ups.size(), 0);
  for (auto& c : found) {
    c.on_floor.assign(ups.size(), false);
    if (!c.axle) continue;
    const AssemblyPart& child = *by_name.at(joints[c.joint].child);
    const double radius = parts::wheel_radius(child, *c.axle);
    for (std::size_t u = 0; u < ups.size(); ++u) {
      c.on_floor[u] = stands_on(child, *c.axle, radius, ups[u], levels[u]);
      votes[u] += c.on_floor[u] ? 1 : 0;
    }
  }
  std::size_t best = 0;
  for (std::size_t u = 1; u < ups.size(); ++u) {
    if (votes[u] >= 2 && votes[u] > votes[best]) best = u;
  }
  return best;
}

// The candidates that are wheels, in joint order: every named one that
// turns, every one that stands on the floor, then every unproven one that
// is a caster's yoke carrying one of those off its own centre (a hub under
// its tyre is one wheel, no yoke).
std::vector<Candidate> confirmed_wheels(const std::vector<Candidate>& found, std::size_t floor, const Joints& joints,
                                        const Parts& parts) {
  std::vector<Candidate> wheels;
  std::vector<Candidate> pending;
  for (const auto& c : found) {
    const bool turns_named = c.reading == Reading::kTurns && c.named;
    if (turns_named || c.on_floor[floor]) {
      wheels.push_back(c);
    } else if (c.reading == Reading::kUnproven) {
      pending.push_back(c);
    }
  }
  const std::size_t rolling = wheels.size();
  for (const auto& c : pending) {
    const std::string& yoke = joints[c.joint].child;
    const bool carries = std::any_of(wheels.begin(), wheels.begin() + static_cast<std::ptrdiff_t>(rolling),
                                     [&](const Candidate& w) {
                                       const auto& wj = joints[w.joint];
                                       return wj.parent == yoke && !detail::coaxial_concentric(parts, yoke, wj.child);
                                     });
    if (carries) wheels.push_back(c);
  }
  std::sort(wheels.begin(), wheels.end(), [](const Candidate& a, const Candidate& b) { return a.joint < b.joint; });
  return wheels;
}

// A wheel no reading showed turning rests on its shape, name and place
// alone: at most the mesh classifier's own confidence without evidence, so
// that it stays below the review gate whatever the reading it replaces had.
constexpr double kUnprovenWheelConfidence = 0.5;

// The span of the part's vertices along the unit `axis`.
std::pair<double, double> span_along(const AssemblyPart& part, const Vec3& axis) {
  const Eigen::VectorXd along = part.mesh.vertices * axis;
  return {along.minCoeff(), along.maxCoeff()};
}

// A drive wheel hung from a body beside it on its own axle (its motor, a
// gearbox) turns on that body: a turn read between the body and what holds
// it is the same turn again, and one guessed for want of a reading turns the
// body for nothing; left free (a prior makes either continuous) it spins the
// body instead of driving the wheel. Such a turn becomes the fixed mount,
// still a guess where it was one. A body the wheel's rim encloses along the
// axle (a hub, a rim inside its tyre) is part of the wheel and keeps its joint,
// and so does a turn about the floor's `up` (a steering knuckle's): it steers
// the wheel, which rolls on regardless.
void hold_wheel_mounts(const Parts& parts, Joints& joints, const std::vector<detail::WheelEntry>& wheels,
                       const Vec3& up) {
  const auto by_name = parts_by_name(parts);
  for (const detail::WheelEntry& wheel : wheels) {
    const std::string mount = wheel.joint->parent;
    const auto body = by_name.find(mount);
    if (body == by_name.end() || body->second->mesh.vertices.rows() == 0) continue;
    if (!wheel.joint->axis || wheel.part->mesh.vertices.rows() == 0) continue;
    const auto held =
        std::find_if(joints.begin(), joints.end(), [&](const JointPrediction& j) { return j.child == mount; });
    if (held == joints.end() || !held->axis || is_protected_source(held->source) || is_wheel_source(held->source) ||
        is_caster_swivel_source(held->source)) {
      continue;
    }
    if (held->kind != JointKind::REVOLUTE && held->kind != JointKind::CONTINUOUS) continue;
    const Vec3 axle = wheel.joint->axis->normalized();
    const Vec3 turn = held->axis->normalized();
    if (std::abs(turn.dot(up)) >= 0.94) continue;
    // Any other turn no motion showed stands for nothing here, whatever its axis.
    if (!review::is_guess(held->source) && std::abs(turn.dot(axle)) < 0.94) continue;
    const Vec3 off = vertex_centroid(*body->second) - vertex_centroid(*wheel.part);
    if ((off - off.dot(axle) * axle).norm() >= 0.5 * parts::wheel_radius(*wheel.part, axle)) continue;
    const auto [w0, w1] = span_along(*wheel.part, axle);
    const auto [b0, b1] = span_along(*body->second, axle);
    if (std::min(w1, b1) - std::max(w0, b0) > 0.1 * (w1 - w0)) continue;
    held->kind = JointKind::FIXED;
    held->axis = std::nullopt;
    held->limits = std::nullopt;
    held->source = review::keeping_guess(held->source, "geom:wheel-mount");
    held->confidence = std::min(held->confidence, 0.5);
  }
}

// A confirmed wheel's joint turns freely about the axle through the child's
// centroid; declared joints stay as declared.
void make_wheel(JointPrediction& j, const Candidate& c, const AssemblyPart& child) {
  if (is_protected_source(j.source)) return;
  if (c.reading == Reading::kUnproven) j.confidence = std::min(j.confidence, kUnprovenWheelConfidence);
  // A guessed joint's axis is the weakest reading there is: the axle wins.
  const bool guessed = review::is_guess(j.source);
  if (c.axle && (!j.axis || guessed || !parts::is_plausible_axle(*j.axis, *c.axle))) j.axis = *c.axle;
  j.origin_xyz = vertex_centroid(child);
  if (j.kind == JointKind::CONTINUOUS) return;
  j.kind = JointKind::CONTINUOUS;
  j.limits = std::nullopt;
  if (!j.source.empty()) j.source = review::keeping_guess(j.source, WHEEL_SOURCE);
}

}  // namespace

std::pair<Joints, std::vector<DrivePair>> detect_wheels(const Parts& parts, Joints joints, int ground_axis,
                                                        const std::optional<Vec3>& up_axis,
                                                        const NamePairs& rigid_pairs) {
  const auto stacked = stacked_vertices(parts);
  if (stacked.rows() == 0) return {std::move(joints), {}};
  const bool given_up = up_axis && up_axis->norm() > 1e-9;
  if (given_up) ground_axis = largest_component(*up_axis / up_axis->norm());
  const std::vector<Vec3> ups = given_up ? std::vector<Vec3>{*up_axis / up_axis->norm()} : floor_ups(ground_axis);
  const auto by_name = parts_by_name(parts);

  std::vector<Candidate> found;
  const WheelMount mount(parts, joints);
  for (std::size_t ji = 0; ji < joints.size(); ++ji) {
    const auto it = by_name.find(joints[ji].child);
    if (it == by_name.end() || it->second->mesh.vertices.rows() == 0) continue;
    if (auto c = wheel_candidate(joints[ji], ji, *it->second, mount)) found.push_back(std::move(*c));
  }
  // The assembly's lowest level along each up the floor may lie under.
  std::vector<double> levels;
  for (const Vec3& u : ups) levels.push_back((stacked * u).minCoeff());
  const std::size_t floor = choose_floor(found, ups, levels, by_name, joints);
  // Indices into `joints`, which is not resized below.
  std::vector<std::size_t> wheel_ix;
  for (const auto& c : confirmed_wheels(found, floor, joints, parts)) {
    make_wheel(joints[c.joint], c, *by_name.at(joints[c.joint].child));
    wheel_ix.push_back(c.joint);
  }
  // A caster's wheel may hang too deep to be a candidate (its fork under a
  // swivel plate under the body), its joint a guess: the confirmed wheel
  // carrying, off its own centre, a round disc that stands on the floor is
  // that disc's yoke, never a wheel itself. Where no candidate stands on the
  // floor chosen, two such discs or more show where it is.
  NameSet confirmed;
  for (const auto ji : wheel_ix) confirmed.insert(joints[ji].child);
  struct Held {
    std::string yoke;
    std::vector<bool> on;     // where its disc stands on the floor
    std::vector<bool> under;  // where its disc hangs below the yoke
  };
  std::vector<Held> held;
  std::vector<int> votes(ups.size(), 0);
  for (const auto& j : joints) {
    const auto child = by_name.find(j.child);
    const auto parent = by_name.find(j.parent);
    if (!confirmed.count(j.parent) || child == by_name.end() || parent == by_name.end()) continue;
    const auto axle = round_disc_axle(*child->second);
    if (!axle || detail::coaxial_concentric(parts, j.parent, j.child)) continue;
    const double radius = parts::wheel_radius(*child->second, *axle);
    Held h{j.parent, std::vector<bool>(ups.size(), false), std::vector<bool>(ups.size(), false)};
    for (std::size_t u = 0; u < ups.size(); ++u) {
      h.on[u] = stands_on(*child->second, *axle, radius, ups[u], levels[u]);
      h.under[u] = hangs_below(*child->second, *axle, radius, *parent->second, ups[u]);
      votes[u] += h.on[u] ? 1 : 0;
    }
    held.push_back(std::move(h));
  }
  std::size_t ground = floor;
  if (std::none_of(found.begin(), found.end(), [&](const Candidate& c) { return c.on_floor[floor]; })) {
    for (std::size_t u = 0; u < ups.size(); ++u) {
      if (votes[u] >= 2 && votes[u] > votes[ground]) ground = u;
    }
  }
  // Casters swivel about the floor's up, and wheels pair across it.
  const Vec3& up = ups[ground];
  ground_axis = largest_component(up);

  NameSet wheel_parents;
  for (const auto ji : wheel_ix) wheel_parents.insert(joints[ji].parent);
  // A disc reaching further toward the floor than the wheel that carries it
  // is that wheel's caster even where it stands a little above the lowest
  // level (a skirt, or drive wheels drawn lower than the casters).
  for (const Held& h : held) {
    if (h.on[ground] || h.under[ground]) wheel_parents.insert(h.yoke);
  }
  std::vector<std::size_t> rolling;
  NameSet swivels;
  for (const auto ji : wheel_ix) {
    auto& j = joints[ji];
    const bool yoke = wheel_parents.count(j.child) > 0 && !is_protected_source(j.source);
    if (yoke && rigid_pairs.count(name_pair(j.parent, j.child))) {
      // A bolted leg: only the wheel under it turns.
      j.kind = JointKind::FIXED;
      j.axis = std::nullopt;
      j.limits = std::nullopt;
      j.source = "brep:multibolt-rigid";
      j.confidence = 0.9;
      continue;
    }
    if (yoke) {
      j.axis = up;
      j.source = review::keeping_guess(before_wheel(j.source), CASTER_SWIVEL_SOURCE);
      swivels.insert(j.child);
    }
    rolling.push_back(ji);
  }
  // A caster's wheel rolls wherever its yoke swivels it: no controller
  // drives it, so it is never half of a drive pair.
  std::vector<detail::WheelEntry> wheels;
  for (const auto ji : rolling) {
    const auto& j = joints[ji];
    if (!swivels.count(j.parent)) wheels.push_back({&j, by_name.at(j.child)});
  }
  hold_wheel_mounts(parts, joints, wheels, up);
  auto pairs = detail::find_drive_pairs(wheels, ground_axis);
  return {std::move(joints), std::move(pairs)};
}

namespace detail {

bool coaxial_concentric(const Parts& parts, const std::string& a_name, const std::string& b_name) {
  const auto by_name = parts_by_name(parts);
  const auto ia = by_name.find(a_name);
  const auto ib = by_name.find(b_name);
  if (ia == by_name.end() || ib == by_name.end()) return false;
  const AssemblyPart& a = *ia->second;
  const AssemblyPart& b = *ib->second;
  auto aa = parts::wheel_axle(a);
  auto ab = parts::wheel_axle(b);
  if (!aa || !ab) return false;
  const auto unit = [](Vec3 v) {
    const double n = v.norm();
    return Vec3(v / (n != 0.0 ? n : 1.0));
  };
  const Vec3 ua = unit(*aa);
  const Vec3 ub = unit(*ab);
  if (std::abs(ua.dot(ub)) < 0.94) return false;
  if (a.mesh.vertices.rows() == 0 || b.mesh.vertices.rows() == 0) return false;
  const Vec3 d = vertex_centroid(a) - vertex_centroid(b);
  const double perp = (d - d.dot(ua) * ua).norm();
  return perp < 0.5 * std::min(parts::wheel_radius(a, ua), parts::wheel_radius(b, ua));
}

void restage_after_reparent(JointPrediction& joint, const std::string& new_parent,
                            const std::map<std::string, const AssemblyPart*>& part_by_name,
                            std::optional<double> assembly_max_volume) {
  if (!joint.source.starts_with("brep:")) return;
  const auto ip = part_by_name.find(new_parent);
  const auto ic = part_by_name.find(joint.child);
  if (ip == part_by_name.end() || ic == part_by_name.end()) return;
  const AssemblyPart& parent = *ip->second;
  const AssemblyPart& child = *ic->second;
  std::optional<JointPrediction> fresh;
  if (parent.mesh.brep && child.mesh.brep) {
    // Clouds without points meet nowhere: the interface is the origin.
    Vec3 interface = Vec3::Zero();
    if (parent.mesh.vertices.rows() > 0 && child.mesh.vertices.rows() > 0) {
      const mesh::TriMesh pm{parent.mesh.vertices, parent.mesh.faces.value_or(models::Faces(0, 3))};
      const mesh::TriMesh cm{child.mesh.vertices, child.mesh.faces.value_or(models::Faces(0, 3))};
      interface = features::pair_contact(pm, cm).interface_xyz;
    }
    fresh = classify_brep(parent, child, interface, assembly_max_volume);
  }
  if (fresh) {
    joint.kind = fresh->kind;
    joint.axis = fresh->axis;
    joint.origin_xyz = fresh->origin_xyz;
    joint.limits = fresh->limits;
    joint.confidence = fresh->confidence;
    joint.source = fresh->source;
    return;
  }
  // Against an unrelated parent the old reading is stale; fixed is the safe guess.
  joint.kind = JointKind::FIXED;
  joint.axis = std::nullopt;
  joint.limits = std::nullopt;
  joint.confidence = std::min(joint.confidence, 0.6);
  joint.source = "structural:reparented-default";
}

}  // namespace detail

JointsAndNames reparent_off_wheels(const Parts& parts, Joints joints) {
  NameSet wheel_names;
  for (const auto& p : parts) {
    if (is_wheel_cluster(p)) wheel_names.insert(p.mesh.name);
  }
  for (const auto& j : joints) {
    if (j.kind == JointKind::CONTINUOUS && (is_wheel_source(j.source) || parts::is_wheel_name(j.child))) {
      wheel_names.insert(j.child);
    }
  }
  // A caster yoke turns about the vertical and keeps what hangs on it.
  for (const auto& j : joints) {
    if (is_caster_swivel_source(j.source)) wheel_names.erase(j.child);
  }
  if (wheel_names.empty()) return {std::move(joints), {}};

  const auto part_by_name = parts_by_name(parts);
  double max_volume = 0.0;
  for (const auto& p : parts) max_volume = std::max(max_volume, bbox_volume(p.mesh.vertices));
  const std::optional<double> assembly_max_volume =
      max_volume != 0.0 ? std::optional<double>(max_volume) : std::nullopt;
  std::map<std::string, std::string> parent_of;
  for (const auto& j : joints) parent_of[j.child] = j.parent;

  // The first ancestor outside the cluster, as the tree stood on entry.
  const auto structural_ancestor = [&](const std::string& name) -> std::optional<std::string> {
    NameSet seen{name};
    auto it = parent_of.find(name);
    while (it != parent_of.end() && wheel_names.count(it->second)) {
      const std::string& cur = it->second;
      if (!seen.insert(cur).second) return std::nullopt;
      it = parent_of.find(cur);
    }
    if (it == parent_of.end()) return std::nullopt;
    return it->second;
  };

  std::vector<std::string> moved;
  for (auto& j : joints) {
    if (!wheel_names.count(j.parent)) continue;
    const bool child_is_wheel = wheel_names.count(j.child) > 0;
    if (child_is_wheel && detail::coaxial_concentric(parts, j.parent, j.child)) continue;
    const bool may_move = std::any_of(kReparentOkPrefixes.begin(), kReparentOkPrefixes.end(),
                                      [&](std::string_view p) { return j.source.starts_with(p); });
    if (!may_move) continue;
    const auto target = structural_ancestor(j.parent);
    if (!target || *target == j.child) continue;
    if (!child_is_wheel) detail::restage_after_reparent(j, *target, part_by_name, assembly_max_volume);
    j.parent = *target;
    moved.push_back(j.child);
  }
  return {std::move(joints), std::move(moved)};
}

}  // namespace vantorel::joints
