#include "vantorel/orient/stance.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "vantorel/features/root_choice.h"
#include "vantorel/orient/joint_axis.h"
#include "vantorel/orient/support.h"
#include "vantorel/util/name_search.h"
#include "vantorel/util/parallel.h"

namespace vantorel::orient {
namespace {

using models::Vec3;

// A stance within this of +Z keeps the input frame.
constexpr double kNearlyUpCos = 0.9961946980917455;  // 5 degrees
// The declared up axis speaks for a stance within this of it.
constexpr double kDeclaredCos = 0.984807753012208;  // 10 degrees
// A legged robot with two limbs on the floor may have its centre of mass
// this share of the feet's spread off their support (a biped's feet are points).
constexpr double kBipedLean = 0.15;
// A foot is a limb's end or the part next to it (a shank may touch too).
constexpr int kFootDepth = 2;
// A base stands on a flat face of its own when its points on that face
// cover at least this share of its footprint; the rest of the chain must not
// lie behind the face, and no more than half the robot below it.
constexpr double kMountCoverage = 0.25;
constexpr double kMostBelow = 0.5;
// Without a tree, the centre of mass must lie this share of the support's
// spread inside it.
constexpr double kGenericMargin = 0.1;
// A stance this good against the best one is as plausible: the input frame
// is kept when it stands this well, and the declared up axis chooses among
// stances this good.
constexpr double kAsGood = 0.8;
// A tree end smaller than the bases' share of the largest part's surface
// area is no base (markers: tree_shape.h).
constexpr double kMarkerShare = MARKER_AREA_SHARE;
constexpr double kBaseShare = 0.05;
// The legs a robot stands on are alike: the slightest holds at least this
// share of the heaviest one's area.
constexpr double kLegsAlike = 0.5;
// A limb whose end lies this close to straight above its root points up,
// away from the floor (within 60 degrees).
constexpr double kPointsUpCos = 0.5;
// A tree end stands in for the hub (or a part named as a base) only when
// clearly better: its stances count this share of their score.
constexpr double kEndBaseWeight = 0.6;
// Bounds on the fixed-base search, so that an assembly of thousands of parts
// or a base of a million vertices costs no more than a small one: the
// largest candidate bases besides the hub, and the points read of each.
constexpr std::size_t kMostBases = 8;
constexpr Eigen::Index kBasePoints = 2000;

struct Candidate {
  Vec3 up;
  double score = 0.0;
  int base = -1;         // the part it stands on (a fixed base) or the hub (legged)
  bool axis = false;     // a quarter turn of the input
  bool ceiling = false;  // a base mounted overhead
  std::string evidence;
  Support support = Support::kResting;
};

// What one candidate base brings to a stance: its sample, its largest flat
// face and where the rest of the robot lies.
struct Base {
  int part = -1;
  models::Vertices points;
  std::vector<Vec3> face_ups;  // its mesh's flat faces, as floors to mount on
  double largest_face = 0.0;
  std::optional<Vec3> rest;  // area-weighted centroid of every other part
};

// The base's points on its face towards the floor of `up` (those within the
// floor tolerance of its lowest), and that lowest height.
models::Vertices floor_face(const models::Vertices& points, const Vec3& up, double* low) {
  const Eigen::VectorXd h = points * up;
  *low = h.minCoeff();
  const double tol = std::max(1e-3, 0.01 * (h.maxCoeff() - *low));
  models::Vertices on_face(h.size(), 3);
  Eigen::Index n = 0;
  for (Eigen::Index r = 0; r < h.size(); ++r) {
    if (h[r] <= *low + tol) on_face.row(n++) = points.row(r);
  }
  on_face.conservativeResize(n, 3);
  return on_face;
}

// The parts of a hand or a gripper's fingers.
bool is_hand_part_name(std::string_view name) {
  static const util::Regex rx("(?<![a-z])(fingers?|fingertips?|thumbs?|knuckles?|claws?|jaws?)(?![a-z])",
                              util::Regex::kIgnoreCase);
  return util::name_contains_words(rx, name);
}

// The robot's parts seen from candidate floors.
class Evaluator {
 public:
  Evaluator(const std::vector<models::AssemblyPart>& parts, const TreeShape& shape)
      : parts_(parts), shape_(shape), cloud_(support_cloud(parts)) {
    std::vector<int> as_bases;
    if (has_hub()) {
      locate_body();
      as_bases = base_parts();
    }
    // Every stance reads the cloud's flat faces; they are found on the
    // shared pool beside the bases, which are kept in the order of
    // base_parts.
    bases_.resize(as_bases.size());
    util::parallel_for(as_bases.size() + 1, [&](std::size_t i) {
      if (i == 0) {
        hull_ups_ = hull_face_ups(cloud_);
      } else {
        bases_[i - 1] = make_base(as_bases[i - 1]);
      }
    });
    for (const Base& b : bases_) largest_face_ = std::max(largest_face_, b.largest_face);
  }

  const SupportCloud& cloud() const { return cloud_; }
  const std::vector<Vec3>& hull_ups() const { return hull_ups_; }
  const std::vector<Base>& bases() const { return bases_; }
  bool has_hub() const { return shape_.root >= 0 && cloud_.has_points[static_cast<std::size_t>(shape_.root)]; }
  bool legged() const { return has_hub() && shape_.legged(); }

  // A legged robot on the ends of its limbs, or a robot without a tree
  // resting with its centre of mass over its support, when `up` points from
  // the floor into it.
  std::optional<Candidate> on_floor(const Vec3& up) const {
    const Contact c = contact_for(cloud_, up);
    if (c.rows.empty()) return std::nullopt;
    return has_hub() ? on_limbs(c) : generic(c);
  }

  // A fixed base on a flat face of its own: its points on that face cover
  // its footprint, the rest of the chain lies on the far side, and little of
  // the robot reaches below the face. `up` points from the face into the
  // robot; the larger the face against the largest face of any candidate
  // base, the better. The score is none where the base does not stand so;
  // standing and mounted overhead read the same face, so both take it.
  std::optional<double> base_score(const Base& base, const Vec3& up) const {
    double low = 0.0;
    const double face = floor_area(floor_face(base.points, up, &low), up);
    const double footprint = floor_area(base.points, up);
    const double coverage = footprint > 0.0 ? std::min(1.0, face / footprint) : 0.0;
    if (coverage < kMountCoverage) return std::nullopt;
    double chain = 1.0;
    if (base.rest) {
      const Vec3 away = *base.rest - cloud_.part_centroid[static_cast<std::size_t>(base.part)];
      chain = away.norm() > 0.0 ? away.normalized().dot(up) : 0.0;
    }
    if (chain < 0.0) return std::nullopt;
    const Eigen::VectorXd all = cloud_.points * up;
    const double height = all.maxCoeff() - all.minCoeff();
    const double below = height > 0.0 ? (low - all.minCoeff()) / height : 0.0;
    if (below > kMostBelow) return std::nullopt;
    const double size = largest_face_ > 0.0 ? std::min(1.0, face / largest_face_) : 1.0;
    // The hub and a part named as a base count in full; any other end of
    // the tree must be clearly better to stand in for them.
    const double weight = base.part == shape_.root || named_base(base.part) ? 1.0 : kEndBaseWeight;
    return weight * size * (0.5 + 0.5 * chain) * (1.0 - below);
  }

  // The stance base_score scored: on the face, or mounted overhead, where
  // the robot's up is -up.
  Candidate on_base(const Base& base, const Vec3& up, bool overhead, double score) const {
    const std::string name = "'" + parts_[static_cast<std::size_t>(base.part)].mesh.name + "'";
    return Candidate{overhead ? Vec3(-up) : up,
                     score,
                     base.part,
                     false,
                     overhead,
                     overhead ? "hanging from its base " + name + ", mounted overhead"
                              : "standing on the flat face of its base " + name,
                     overhead ? Support::kOverhead : Support::kBase};
  }

  // A biped's candidate: perpendicular to the line through its feet (the
  // ends of its two limbs), pointing at the centre of mass.
  std::optional<Vec3> between_feet() const {
    if (!legged() || shape_.limbs() != 2) return std::nullopt;
    std::vector<Vec3> feet;
    for (const std::vector<int>& limb : shape_.limbs_parts) {
      if (limb.size() >= 2) feet.push_back(cloud_.part_centroid[static_cast<std::size_t>(limb.front())]);
    }
    if (feet.size() != 2 || (feet[1] - feet[0]).norm() <= 0.0) return std::nullopt;
    const Vec3 d = (feet[1] - feet[0]).normalized();
    const Vec3 towards = cloud_.com - 0.5 * (feet[0] + feet[1]);
    const Vec3 up = towards - towards.dot(d) * d;
    if (up.norm() <= 1e-9) return std::nullopt;
    return Vec3(up.normalized());
  }

  // A legged robot's hub: the root when it is part of the body, else the
  // body's largest part.
  int hub() const { return hub_; }

 private:
  // The hub, then every part big enough to be a base that is an end of the
  // tree (unless the hub is its largest end) or named as a base: a contact
  // tree need not hang from the part a fixed robot stands on. Never a part
  // named as a limb's end: a humanoid whose tree reads no legs still does not
  // stand on one foot, and a gripper is not mounted by its suction cups.
  std::vector<int> base_parts() const {
    double largest = 0.0;
    for (const double a : cloud_.part_area) largest = std::max(largest, a);
    const bool largest_end = hub_is_largest_end(largest);
    std::vector<int> more;
    for (std::size_t k = 0; k < parts_.size(); ++k) {
      const bool end = !largest_end && std::binary_search(shape_.ends.begin(), shape_.ends.end(), static_cast<int>(k));
      if (static_cast<int>(k) == shape_.root || !cloud_.has_points[k] || !(end || named_base(static_cast<int>(k))) ||
          features::is_limb_end_name(parts_[k].mesh.name)) {
        continue;
      }
      if (cloud_.part_area[k] > kBaseShare * largest) more.push_back(static_cast<int>(k));
    }
    // The largest first (the lower index on a tie), at most kMostBases.
    std::stable_sort(more.begin(), more.end(), [&](int a, int b) {
      return cloud_.part_area[static_cast<std::size_t>(a)] > cloud_.part_area[static_cast<std::size_t>(b)];
    });
    if (more.size() > kMostBases) more.resize(kMostBases);
    std::sort(more.begin(), more.end());
    std::vector<int> out = {shape_.root};
    out.insert(out.end(), more.begin(), more.end());
    return out;
  }

  // A CAD export's numbered body ("Body3") names no base, or it would
  // offer every end of a numbered export as one.
  bool named_base(int k) const { return features::names_base_word(parts_[static_cast<std::size_t>(k)].mesh.name); }

  // A tree hung from one of its ends that is also the robot's largest part
  // (by area, which no turn of the input changes) is mounted by that end,
  // a marker above it or not: the chain's other ends are what it carries
  // (a pendulum on its cart, a tool), never a base to hang it from instead.
  // `largest` is the largest part's area.
  bool hub_is_largest_end(double largest) const {
    if (!shape_.root_ends_tree) return false;
    return largest > 0.0 && cloud_.part_area[static_cast<std::size_t>(shape_.root)] >= largest;
  }

  void locate_body() {
    double area = 0.0;
    Vec3 weighted = Vec3::Zero();
    hub_ = shape_.root;
    const bool root_in_body = std::find(shape_.body.begin(), shape_.body.end(), shape_.root) != shape_.body.end();
    for (const int k : shape_.body) {
      const auto i = static_cast<std::size_t>(k);
      if (!cloud_.has_points[i]) continue;
      area += cloud_.part_area[i];
      weighted += cloud_.part_area[i] * cloud_.part_centroid[i];
      if (!root_in_body && (hub_ == shape_.root || cloud_.part_area[i] > cloud_.part_area[static_cast<std::size_t>(hub_)])) {
        hub_ = k;
      }
    }
    body_centroid_ = area > 0.0 ? Vec3(weighted / area) : cloud_.part_centroid[static_cast<std::size_t>(hub_)];
  }

  Base make_base(int k) const {
    Base base;
    base.part = k;
    const models::Vertices all = part_points(cloud_, k);
    if (all.rows() > kBasePoints) {
      base.points.resize(kBasePoints, 3);
      for (Eigen::Index i = 0; i < kBasePoints; ++i) base.points.row(i) = all.row(i * (all.rows() - 1) / (kBasePoints - 1));
    } else {
      base.points = all;
    }
    base.face_ups = mesh_face_ups(parts_[static_cast<std::size_t>(k)].mesh);
    // The faces measured on the shared pool; the largest taken in their order.
    const std::vector<double> faces = util::parallel_map<double>(base.face_ups.size(), [&](std::size_t i) {
      double low = 0.0;
      return floor_area(floor_face(base.points, base.face_ups[i], &low), base.face_ups[i]);
    });
    for (const double face : faces) base.largest_face = std::max(base.largest_face, face);
    double area = 0.0;
    Vec3 weighted = Vec3::Zero();
    Vec3 mean = Vec3::Zero();
    int count = 0;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      if (static_cast<int>(i) == k || !cloud_.has_points[i]) continue;
      area += cloud_.part_area[i];
      weighted += cloud_.part_area[i] * cloud_.part_centroid[i];
      mean += cloud_.part_centroid[i];
      ++count;
    }
    if (count > 0) base.rest = area > 0.0 ? Vec3(weighted / area) : Vec3(mean / count);
    return base;
  }

  // How much limb `l` hangs down towards its end along `up`: the cosine
  // between up and the line from its end to its part next to the body (1
  // for a leg straight down, 0 for one lying flat; never below 0).
  double hang(int l, const Vec3& up) const {
    const std::vector<int>& limb = shape_.limbs_parts[static_cast<std::size_t>(l)];
    const Vec3 along = cloud_.part_centroid[static_cast<std::size_t>(limb.back())] -
                       cloud_.part_centroid[static_cast<std::size_t>(limb.front())];
    return along.norm() > 0.0 ? std::max(0.0, along.normalized().dot(up)) : 0.0;
  }

  // Feet on the floor: the contact lies on the ends of at least two limbs
  // (all three of a robot with three), never on the body or along a limb lying flat, the body above the feet
  // and the centre of mass over them (a biped's within a lean). The limbs
  // it stands on count by how straight down they hang: a humanoid stands on
  // its two legs rather than lying on its side on an arm and both feet.
  // They must be alike, as a body's legs are: an arm's long chain and its
  // wrist, touching the floor together, are no pair of legs.
  std::optional<Candidate> on_limbs(const Contact& c) const {
    if (!shape_.legged()) return std::nullopt;
    std::set<int> limbs;
    for (const int k : c.parts) {
      const int l = shape_.limb_of[static_cast<std::size_t>(k)];
      if (l < 0 || shape_.limb_depth[static_cast<std::size_t>(k)] >= kFootDepth) return std::nullopt;
      if (shape_.limbs_parts[static_cast<std::size_t>(l)].size() >= 2) limbs.insert(l);
    }
    const int touching = static_cast<int>(limbs.size());
    // Three limbs stand on all three (two of them would tip); two of four or
    // more may be a humanoid's legs.
    if (touching < (shape_.limbs() == 3 ? 3 : 2)) return std::nullopt;
    double slightest = 1.0;
    double heaviest = 0.0;
    for (const int l : limbs) {
      slightest = std::min(slightest, shape_.limb_share[static_cast<std::size_t>(l)]);
      heaviest = std::max(heaviest, shape_.limb_share[static_cast<std::size_t>(l)]);
    }
    if (slightest < kLegsAlike * heaviest) return std::nullopt;
    if (on_fingers(c) || legs_in_the_air(limbs, heaviest, c.up)) return std::nullopt;
    const double spread = std::max(c.spread, 1e-9);
    const double needed = touching >= 3 ? 0.0 : -kBipedLean * spread;
    if (c.com_margin < needed) return std::nullopt;
    if ((body_centroid_ - c.centroid).dot(c.up) <= 0.0) return std::nullopt;
    double legs = 0.0;
    for (const int l : limbs) legs += hang(l, c.up);
    return Candidate{c.up, legs + std::clamp(c.com_margin / spread, -0.5, 0.5), stood_from(limbs), false, false,
                     "standing on the ends of " + std::to_string(touching) + " limbs", Support::kLimbs};
  }

  // A hand or a gripper is held by its base, never stood on its fingers:
  // a limb whose end touching the floor is named as a finger, a thumb or a
  // jaw makes no stance, whatever way its fingers point in the drawing.
  bool on_fingers(const Contact& c) const {
    for (const int k : c.parts) {
      const int l = shape_.limb_of[static_cast<std::size_t>(k)];
      const std::vector<int>& limb = shape_.limbs_parts[static_cast<std::size_t>(l)];
      if (is_hand_part_name(parts_[static_cast<std::size_t>(k)].mesh.name) ||
          is_hand_part_name(parts_[static_cast<std::size_t>(limb.front())].mesh.name)) {
        return true;
      }
    }
    return false;
  }

  // Two limbs on the floor while another, alike to them, points up away
  // from it: a quadruped with its legs folded flat, lying on its side, has
  // its far legs on top. A humanoid's arms hang down or lie flat beside it.
  bool legs_in_the_air(const std::set<int>& touching, double heaviest, const Vec3& up) const {
    if (touching.size() != 2) return false;
    for (std::size_t l = 0; l < shape_.limbs_parts.size(); ++l) {
      const std::vector<int>& limb = shape_.limbs_parts[l];
      if (limb.size() < 2 || touching.contains(static_cast<int>(l))) continue;
      if (shape_.limb_share[l] < kLegsAlike * heaviest) continue;
      const Vec3 out = cloud_.part_centroid[static_cast<std::size_t>(limb.front())] -
                       cloud_.part_centroid[static_cast<std::size_t>(limb.back())];
      if (out.norm() > 0.0 && out.normalized().dot(up) > kPointsUpCos) return true;
    }
    return false;
  }

  // What the robot hangs from standing on `limbs`: the one body part they
  // all meet (a humanoid's pelvis under its chest and arms, a quadruped's
  // trunk), else the hub. A hub named as a base or a legged body keeps the
  // tree: a humanoid's trunk may sit on a waist its legs meet. So does a
  // robot read standing on slight chains (each under a base's share of its
  // surface): legs bear a robot, a head's trim does not. So does a hub under
  // a base-named marker (a "base_link" frame fixed to the chest): the
  // description says where the robot is held, and the marker stays its root.
  int stood_from(const std::set<int>& limbs) const {
    // A CAD export's "Body7" is no name for a base: it would keep every hub.
    if (features::names_base_word(parts_[static_cast<std::size_t>(hub_)].mesh.name)) return hub_;
    if (shape_.top >= 0 && features::names_base_word(parts_[static_cast<std::size_t>(shape_.top)].mesh.name)) {
      return hub_;
    }
    int join = -1;
    for (const int l : limbs) {
      const int at = shape_.limb_join[static_cast<std::size_t>(l)];
      if (shape_.limb_share[static_cast<std::size_t>(l)] < kBaseShare) return hub_;
      if (at < 0 || (join >= 0 && at != join)) return hub_;
      join = at;
    }
    return join >= 0 && cloud_.has_points[static_cast<std::size_t>(join)] ? join : hub_;
  }

  std::optional<Candidate> generic(const Contact& c) const {
    const double spread = std::max(c.spread, 1e-9);
    if (c.area <= 0.0 || c.com_margin < kGenericMargin * spread) return std::nullopt;
    return Candidate{c.up, c.com_margin / spread, -1, false, false, "resting with its centre of mass over its support"};
  }

  const std::vector<models::AssemblyPart>& parts_;
  const TreeShape& shape_;
  SupportCloud cloud_;
  std::vector<Base> bases_;
  std::vector<Vec3> hull_ups_;  // the cloud's flat faces
  double largest_face_ = 0.0;
  int hub_ = -1;
  Vec3 body_centroid_ = Vec3::Zero();
};

// The words of a legged robot's body: a humanoid's pelvis, trunk or torso,
// a quadruped's body or trunk.
bool is_legged_body_name(std::string_view name) {
  static const util::Regex rx("(?<![a-z])(pelvis|trunk|torso|body)(?![a-z])", util::Regex::kIgnoreCase);
  return util::name_contains_words(rx, name);
}

std::vector<Vec3> signed_axes() {
  return {Vec3::UnitZ(), Vec3::UnitX(), Vec3::UnitY(), -Vec3::UnitX(), -Vec3::UnitY(), -Vec3::UnitZ()};
}

// Every stance the geometry offers, in the order: the six quarter turns of
// the input, the measured faces of the robot's hull, a biped's line between
// its feet, then each base's own flat faces (a mounting face need not touch
// the hull). A legged robot's stances are on its limbs; only when it shows
// none is it read as a fixed base, whose bases are its hub and tree ends.
std::vector<Candidate> candidates(const Evaluator& eval, bool as_fixed) {
  std::vector<std::pair<Vec3, bool>> ups;  // each with whether it is a quarter turn
  for (const Vec3& up : signed_axes()) ups.emplace_back(up, true);
  for (const Vec3& up : eval.hull_ups()) ups.emplace_back(up, false);
  if (const auto up = eval.between_feet(); up && !as_fixed) ups.emplace_back(*up, false);
  if (as_fixed) {
    for (const Base& base : eval.bases()) {
      for (const Vec3& up : base.face_ups) ups.emplace_back(up, false);
    }
  }
  // Each direction's stances on the shared pool, gathered in the order above.
  const auto consider = [&](std::size_t k) {
    const auto& [up, axis] = ups[k];
    std::vector<std::optional<Candidate>> found;
    if (!as_fixed) found.push_back(eval.on_floor(up));
    if (as_fixed) {
      for (const Base& base : eval.bases()) {
        const std::optional<double> score = eval.base_score(base, up);
        if (!score) continue;
        found.push_back(eval.on_base(base, up, false, *score));
        found.push_back(eval.on_base(base, up, true, *score));
      }
    }
    std::vector<Candidate> kept;
    for (auto& c : found) {
      if (!c) continue;
      c->axis = axis;
      kept.push_back(std::move(*c));
    }
    return kept;
  };
  std::vector<Candidate> out;
  for (auto& kept : util::parallel_map<std::vector<Candidate>>(ups.size(), consider)) {
    for (auto& c : kept) out.push_back(std::move(c));
  }
  return out;
}

// The best of `pool` by score; a quarter turn before a measured plane, then
// the earlier one, on equal scores.
const Candidate* best_of(const std::vector<const Candidate*>& pool) {
  const Candidate* best = nullptr;
  for (const Candidate* c : pool) {
    if (!best || c->score > best->score + 1e-9 || (std::abs(c->score - best->score) <= 1e-9 && c->axis && !best->axis)) {
      best = c;
    }
  }
  return best;
}

// A part named as a base, at most a marker's share of the largest part's
// area, whose only neighbour in the tree is `base`.
std::optional<int> base_marker(const std::vector<models::AssemblyPart>& parts,
                               const std::vector<models::JointPrediction>& joints, int base) {
  const std::string& base_name = parts[static_cast<std::size_t>(base)].mesh.name;
  std::map<std::string, std::set<std::string>> neighbours;
  for (const auto& j : joints) {
    neighbours[j.parent].insert(j.child);
    neighbours[j.child].insert(j.parent);
  }
  const std::vector<double> areas = surface_areas(parts);
  double largest = 0.0;
  for (const double a : areas) largest = std::max(largest, a);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const std::string& name = parts[k].mesh.name;
    const auto& n = neighbours[name];
    if (static_cast<int>(k) == base || n.size() != 1 || *n.begin() != base_name) continue;
    if (features::is_base_name(name) && areas[k] <= kMarkerShare * largest) return static_cast<int>(k);
  }
  return std::nullopt;
}

// The stance among `all`: kept when the robot already stands Z-up about as
// well as it can stand at all; else the declared up axis among stances
// about as good as the best (a ceiling mount only on its word); else the
// best floor stance.
std::optional<Stance> choose(const std::vector<Candidate>& all, const std::optional<Vec3>& declared_up) {
  std::vector<const Candidate*> floors;
  for (const Candidate& c : all) {
    if (!c.ceiling) floors.push_back(&c);
  }
  const Candidate* best = best_of(floors);
  if (!best) return std::nullopt;
  const double good = kAsGood * best->score;
  std::vector<const Candidate*> kept;
  std::vector<const Candidate*> declared;
  for (const Candidate& c : all) {
    if (c.score < good) continue;
    if (c.axis && c.up.isApprox(Vec3::UnitZ())) kept.push_back(&c);
    if (declared_up && c.up.dot(*declared_up) > kDeclaredCos) declared.push_back(&c);
  }
  if (const Candidate* k = best_of(kept)) {
    return Stance{Vec3::UnitZ(), true, false, k->evidence, k->base, false, k->support};
  }
  const Candidate* chosen = declared.empty() ? best : best_of(declared);
  // A quarter turn of the input within 5 degrees of the choice, standing
  // about as well, is the cleaner reading: drawings are made square.
  for (const Candidate& c : all) {
    if (c.axis && c.score >= good && c.ceiling == chosen->ceiling && c.up.dot(chosen->up) > kNearlyUpCos) {
      chosen = &c;
      break;
    }
  }
  // A measured floor this close to the input's says the input stands
  // already: a few degrees of tilt in a drawing are no reason to turn it.
  // So does one this close to the axis the file declares up.
  if (chosen->up.z() > kNearlyUpCos) {
    return Stance{Vec3::UnitZ(), true, false, chosen->evidence, chosen->base, false, chosen->support};
  }
  if (declared_up && chosen->up.dot(*declared_up) > kNearlyUpCos) {
    return Stance{*declared_up, false, false, chosen->evidence + ", as the file's declared up axis says", chosen->base,
                  false, chosen->support};
  }
  std::string evidence = chosen->evidence;
  if (!declared.empty()) evidence += ", as the file's declared up axis says";
  return Stance{chosen->up, false, !chosen->axis, evidence, chosen->base, false, chosen->support};
}

}  // namespace

std::string_view support_key(Support support) {
  switch (support) {
    case Support::kLimbs:
      return "limbs";
    case Support::kBase:
      return "base";
    case Support::kOverhead:
      return "overhead";
    case Support::kResting:
      break;
  }
  return "resting";
}

std::optional<Support> support_from_key(std::string_view key) {
  for (const Support s : {Support::kLimbs, Support::kBase, Support::kOverhead, Support::kResting}) {
    if (support_key(s) == key) return s;
  }
  return std::nullopt;
}

std::optional<Stance> find_stance(const std::vector<models::AssemblyPart>& parts,
                                  const std::vector<models::JointPrediction>& joints,
                                  const std::optional<Vec3>& declared_up) {
  const TreeShape shape = tree_shape(parts, joints);
  const Evaluator eval(parts, shape);
  if (eval.cloud().points.rows() < 4) return std::nullopt;
  std::optional<Stance> stance;
  if (!eval.has_hub() || eval.legged()) stance = choose(candidates(eval, false), declared_up);
  if (!stance && eval.has_hub()) {
    stance = choose(candidates(eval, true), declared_up);
    // A legged tree hung from a part named as a legged body (a trunk, a
    // torso) is a legged robot even where its tree joins its legs wrongly
    // (two feet touching at rest): a fixed-base reading gives its up, never
    // a mount, and its tree stays on its body.
    const std::string& hub = parts[static_cast<std::size_t>(shape.root)].mesh.name;
    if (stance && eval.legged() && is_legged_body_name(hub)) {
      const std::string declared = ", as the file's declared up axis says";
      const bool said = stance->evidence.ends_with(declared);
      stance->evidence = (stance->support == Support::kOverhead
                              ? "its body '" + hub + "' above the rest of it (legged, not mounted)"
                              : "resting on '" + parts[static_cast<std::size_t>(stance->base)].mesh.name +
                                    "' (legged, not mounted)") +
                         (said ? declared : "");
      stance->support = Support::kResting;
      stance->base = shape.root;
    }
  }
  if (!stance) return stance;
  // A small part named as a base and fixed to the base alone (a base frame's
  // marker, as robot descriptions put it at the origin) is where the tree
  // hangs from.
  if (stance->base >= 0) {
    if (const auto marker = base_marker(parts, joints, stance->base)) stance->base = *marker;
  }
  const auto root = root_link_name(joints);
  stance->rehang = stance->base >= 0 && (!root || parts[static_cast<std::size_t>(stance->base)].mesh.name != *root);
  return stance;
}

}  // namespace vantorel::orient
