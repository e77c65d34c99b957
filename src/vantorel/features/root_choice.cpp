#include "vantorel/features/root_choice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <stdexcept>
#include <tuple>

#include <Eigen/SVD>

#include "vantorel/parts/fasteners.h"
#include "vantorel/util/name_search.h"

namespace vantorel::features {
namespace {

// "foot" is no base word: a legged robot's feet end its limbs, and taking
// one for the base hangs the trunk and the other legs beneath it.
#define VANTOREL_BASE_WORDS                                                                          \
  "(base|waist|chassis|pedestal|mount|stand|ground|turntable|column|baseplate|mainframe|main[_ ]?plate|" \
  "frame|deck|tray|hull|body|platform|pelvis|trunk|torso)"
const util::Regex& base_name_rx() {
  static const util::Regex rx("(?<![a-z])" VANTOREL_BASE_WORDS "(?![a-z])", util::Regex::kIgnoreCase);
  return rx;
}
// A CAD export numbers its bodies "Body7": a base word a digit follows
// counts the part, it does not name it.
const util::Regex& base_word_rx() {
  static const util::Regex rx("(?<![a-z])" VANTOREL_BASE_WORDS "(?![a-z0-9])", util::Regex::kIgnoreCase);
  return rx;
}
#undef VANTOREL_BASE_WORDS

// Base words by how surely they name the part a robot is mounted by or
// stands on. A waist, a mount or a turntable is often the first link above
// the base (a humanoid's waist turns on its pelvis, an arm's turntable on
// its base plate); a chassis or a body may be a side plate of the trunk.
const util::Regex& surest_base_rx() {
  static const util::Regex rx("(?<![a-z])(base|baseplate|pedestal|pelvis|trunk)(?![a-z])", util::Regex::kIgnoreCase);
  return rx;
}
const util::Regex& sure_base_rx() {
  static const util::Regex rx("(?<![a-z])(chassis|torso|body|hull|mainframe|main[_ ]?plate|platform|ground)(?![a-z])",
                              util::Regex::kIgnoreCase);
  return rx;
}

// The words of a legged robot's body, which its legs meet.
const util::Regex& legged_body_rx() {
  static const util::Regex rx("(?<![a-z])(pelvis|trunk|torso)(?![a-z])", util::Regex::kIgnoreCase);
  return rx;
}

// A base word beside a wheel word names the base of a wheel or a caster (its
// fork, its bracket), not the robot's.
const util::Regex& wheel_part_rx() {
  static const util::Regex rx("(?<![a-z])(wheels?|casters?|castors?|tyres?|tires?)(?![a-z])", util::Regex::kIgnoreCase);
  return rx;
}

// Parts that end a limb. "head" ends a neck; a wrist, a tool or a suction
// cup ends an arm, a rotor or a propeller a multirotor's.
const util::Regex& limb_end_rx() {
  static const util::Regex rx(
      "(?<![a-z])(foot|feet|toes?|soles?|ankles?|hands?|palms?|fingers?|fingertips?|thumbs?|wrists?|grippers?|"
      "claws?|jaws?|suction|tool|effector|tcp|head|rotors?|propellers?)(?![a-z])",
      util::Regex::kIgnoreCase);
  return rx;
}

// Pair keys compare member by member, true above false; a later candidate
// displaces the best only when strictly greater, so the earliest wins ties.
template <typename Key, typename KeyFn>
int best_by(const std::vector<int>& candidates, KeyFn key) {
  int best = candidates.front();
  Key best_key = key(best);
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const Key k = key(candidates[i]);
    if (best_key < k) {
      best = candidates[i];
      best_key = k;
    }
  }
  return best;
}

}  // namespace

bool is_base_name(std::string_view name) {
  return util::name_contains_words(base_name_rx(), name) && !util::name_contains_words(wheel_part_rx(), name);
}

bool names_base_word(std::string_view name) {
  return util::name_contains_words(base_word_rx(), name) && !util::name_contains_words(wheel_part_rx(), name);
}

bool is_limb_end_name(std::string_view name) {
  return util::name_contains_words(limb_end_rx(), name) && !is_base_name(name);
}

int base_name_rank(std::string_view name) {
  if (util::name_contains_words(surest_base_rx(), name)) return 2;
  if (util::name_contains_words(sure_base_rx(), name)) return 1;
  return 0;
}

int tree_far_node(const Graph& span, int start, const std::vector<char>& allowed) {
  std::vector<char> visited(static_cast<std::size_t>(span.num_nodes()), 0);
  std::deque<int> queue{start};
  visited[static_cast<std::size_t>(start)] = 1;
  int far = start;
  while (!queue.empty()) {
    const int x = queue.front();
    queue.pop_front();
    if (static_cast<std::size_t>(x) < allowed.size() && allowed[static_cast<std::size_t>(x)]) far = x;
    for (const int y : span.neighbors(x)) {
      if (visited[static_cast<std::size_t>(y)]) continue;
      visited[static_cast<std::size_t>(y)] = 1;
      queue.push_back(y);
    }
  }
  return far;
}

RootChooser::RootChooser(const std::vector<models::AssemblyPart>& parts, const std::vector<PartShape>& shapes,
                         const Graph* span, const Graph* graph, WheelTest is_wheelish)
    : parts_(parts),
      shapes_(shapes),
      span_(span),
      graph_(graph),
      is_wheelish_(std::move(is_wheelish)),
      wheel_memo_(parts.size(), -1) {
  if (shapes.size() != parts.size()) {
    throw std::invalid_argument("root choice needs one shape per part (" + std::to_string(parts.size()) +
                                " parts, " + std::to_string(shapes.size()) + " shapes)");
  }
}

bool RootChooser::wheelish(int k) {
  auto& memo = wheel_memo_.at(static_cast<std::size_t>(k));
  if (memo < 0) memo = is_wheelish_(k) ? 1 : 0;
  return memo == 1;
}

bool RootChooser::vetoed(int k) {
  return wheelish(k) || is_limb_end_name(parts_.at(static_cast<std::size_t>(k)).mesh.name);
}

std::pair<bool, double> RootChooser::root_rank(int k) {
  return {!vetoed(k), shapes_.at(static_cast<std::size_t>(k)).bbox_volume};
}

const std::vector<int>& RootChooser::structural_indices() {
  if (structural_) return *structural_;
  double max_vol = 0.0;
  for (const auto& s : shapes_) max_vol = std::max(max_vol, s.bbox_volume);
  std::vector<int> kept;
  structural_mask_.assign(parts_.size(), 0);
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const std::string& name = parts_[i].mesh.name;
    if (parts::is_fastener_name(name) || parts::is_servo_case_name(name)) continue;
    if (max_vol > 0.0 && shapes_[i].bbox_volume <= kSpineHardwareFraction * max_vol) continue;
    kept.push_back(static_cast<int>(i));
    structural_mask_[i] = 1;
  }
  structural_ = std::move(kept);
  return *structural_;
}

bool RootChooser::is_structural(int k) {
  structural_indices();
  return structural_mask_.at(static_cast<std::size_t>(k)) != 0;
}

const Graph* RootChooser::degree_graph() const {
  if (graph_ != nullptr && graph_->num_edges() > 0) return graph_;
  return span_;
}

int RootChooser::structural_degree(const Graph& g, int u) {
  int count = 0;
  for (const int v : g.neighbors(u)) count += is_structural(v) ? 1 : 0;
  return count;
}

std::pair<int, int> RootChooser::spine(int seed) {
  // Every rule asks from the same seed; one walk serves them all, or a
  // hundred base-named parts would each walk the whole tree twice.
  if (spine_memo_ && spine_memo_->first == seed) return spine_memo_->second;
  const int u = tree_far_node(*span_, seed, structural_mask_);
  const int v = tree_far_node(*span_, u, structural_mask_);
  spine_memo_ = {seed, {u, v}};
  return {u, v};
}

std::vector<int> RootChooser::spine_ends() {
  if (span_ == nullptr || span_->num_edges() == 0) return {};
  const auto& structural = structural_indices();
  if (structural.size() < 2) return {};
  const auto [u, v] = spine(structural.front());
  if (u == v) return {u};
  return {u, v};
}

bool RootChooser::could_be_base(int i) {
  if (span_ == nullptr || span_->num_edges() == 0 || parts_.size() <= 2) return true;
  const auto& structural = structural_indices();
  if (structural.size() < 2 || !is_structural(i)) return true;
  const Graph* deg = degree_graph();
  if (deg->has_node(i) && structural_degree(*deg, i) >= kHubMinStructuralDegree) return true;
  if (is_dominant_hub(i)) return true;
  const auto [u, v] = spine(structural.front());
  return i == u || i == v;
}

bool RootChooser::is_dominant_hub(int i) {
  // A humanoid's torso carries its limbs through small servo brackets, which
  // leave it no structural hub, yet it dwarfs every other part: the part
  // that holds several others and outweighs the next by far is what the
  // robot is built on, not a link in the middle of a chain.
  const Graph* deg = degree_graph();
  if (deg == nullptr || !deg->has_node(i)) return false;
  // Screws hold parts to anything; only what they hold counts.
  const auto& near = deg->neighbors(i);
  const auto held = std::count_if(near.begin(), near.end(), [&](int k) {
    return !parts::is_fastener_name(parts_[static_cast<std::size_t>(k)].mesh.name);
  });
  if (held < kHubMinStructuralDegree) return false;
  const double own = shapes_.at(static_cast<std::size_t>(i)).bbox_volume;
  for (std::size_t k = 0; k < shapes_.size(); ++k) {
    if (static_cast<int>(k) != i && shapes_[k].bbox_volume * kDominantVolumeRatio > own) return false;
  }
  return own > 0.0;
}

int RootChooser::best_by_rank(const std::vector<int>& candidates) {
  return best_by<std::pair<bool, double>>(candidates, [this](int k) { return root_rank(k); });
}

bool RootChooser::ends_limb_of(int k, int body) {
  if (span_ == nullptr || !span_->has_node(k) || !span_->has_node(body)) return false;
  const auto& near = span_->neighbors(k);
  // The wheels a wheeled foot carries are leaves of it, not the way in.
  std::vector<int> in;
  for (const int n : near) {
    if (!(span_->neighbors(n).size() == 1 && wheelish(n))) in.push_back(n);
  }
  if (in.size() != 1) return false;
  int prev = k;
  int at = in.front();
  int parts = 1;
  while (at != body) {
    const auto& next = span_->neighbors(at);
    if (next.size() != 2 || parts > span_->num_nodes()) return false;
    const int ahead = next[0] == prev ? next[1] : next[0];
    prev = std::exchange(at, ahead);
    ++parts;
  }
  // A limb is two parts or more; a base hung straight from the body (a
  // mobile base under its torso) is no limb's end.
  return parts >= 2;
}

std::optional<int> RootChooser::by_name() {
  std::vector<int> plausible;
  for (std::size_t k = 0; k < parts_.size(); ++k) {
    const std::string& name = parts_[k].mesh.name;
    if (!is_base_name(name) || parts::is_fastener_name(name)) continue;
    // The surest names need no geometry to back them: a humanoid's trunk
    // sits mid-chain between its waist and its head, and its small shoulder
    // links make it no hub.
    if (base_name_rank(name) == 2 || could_be_base(static_cast<int>(k))) plausible.push_back(static_cast<int>(k));
  }
  if (plausible.empty()) return std::nullopt;
  // A base-named part ending a limb of a plausible legged body is that
  // limb's foot, however surely it is named: a humanoid whose one leg ends
  // in a wheeled base stands on it but is rooted at the body it carries,
  // whether that body is named pelvis or torso.
  std::vector<int> bodies;
  for (const int k : plausible) {
    if (util::name_contains_words(legged_body_rx(), parts_[static_cast<std::size_t>(k)].mesh.name)) bodies.push_back(k);
  }
  std::vector<int> rooted = plausible;
  std::erase_if(rooted, [&](int k) {
    return std::any_of(bodies.begin(), bodies.end(), [&](int b) { return b != k && ends_limb_of(k, b); });
  });
  if (!rooted.empty()) plausible = std::move(rooted);
  const auto ends = spine_ends();
  // Among names as sure, a legged body's word comes first: a robot with a
  // pelvis or a trunk stands on the legs that meet there, and whatever else
  // a base word names (a wheeled foot's base, a hand's base) hangs from it.
  return best_by<std::tuple<int, bool, bool, double>>(plausible, [&](int k) {
    const std::string& name = parts_[static_cast<std::size_t>(k)].mesh.name;
    const bool is_end = std::find(ends.begin(), ends.end(), k) != ends.end();
    return std::tuple<int, bool, bool, double>{base_name_rank(name), util::name_contains_words(legged_body_rx(), name),
                                               is_end, shapes_[static_cast<std::size_t>(k)].bbox_volume};
  });
}

std::vector<models::Vec3> RootChooser::limbs_of(int u) {
  std::vector<char> seen(static_cast<std::size_t>(span_->num_nodes()), 0);
  seen[static_cast<std::size_t>(u)] = 1;
  std::vector<models::Vec3> limbs;
  for (const int first : span_->neighbors(u)) {
    if (seen[static_cast<std::size_t>(first)]) continue;
    int held = 0;
    bool structure = false;
    double weight = 0.0;
    models::Vec3 weighted = models::Vec3::Zero();
    std::deque<int> queue{first};
    seen[static_cast<std::size_t>(first)] = 1;
    while (!queue.empty()) {
      const int x = queue.front();
      queue.pop_front();
      const auto i = static_cast<std::size_t>(x);
      if (!parts::is_fastener_name(parts_[i].mesh.name)) {
        ++held;
        structure = structure || is_structural(x);
        weight += shapes_[i].bbox_volume;
        weighted += shapes_[i].bbox_volume * shapes_[i].centroid;
      }
      for (const int y : span_->neighbors(x)) {
        if (seen[static_cast<std::size_t>(y)]) continue;
        seen[static_cast<std::size_t>(y)] = 1;
        queue.push_back(y);
      }
    }
    if (held >= 2 && structure) limbs.push_back(weight > 0.0 ? models::Vec3(weighted / weight) : shapes_[static_cast<std::size_t>(first)].centroid);
  }
  return limbs;
}

bool RootChooser::is_body_hub(int u) {
  // A trunk carries its limbs, each a chain of parts; a link in the middle
  // of an arm continues two chains, one on either side of it, whatever else
  // it touches (a cover, a cable guide). A biped's pelvis carries two legs
  // on one side. A part ending one chain, or carrying three or more (a
  // chassis with an arm, a palm with jointed fingers), is the body only when
  // it is no smaller than the far end of the spine: a chassis is, a palm is
  // not.
  if (span_ == nullptr || !span_->has_node(u)) return false;
  const std::vector<models::Vec3> limbs = limbs_of(u);
  const models::Vec3& at = shapes_.at(static_cast<std::size_t>(u)).centroid;
  // A star of single parts (a chassis on its wheels, a plate on its feet)
  // hangs from its centre.
  if (limbs.empty()) return true;
  if (limbs.size() == 2) return (limbs[0] - at).dot(limbs[1] - at) > 0.0;
  const auto size = [&](int k) {
    return std::pair<double, double>{footprint(k), shapes_[static_cast<std::size_t>(k)].bbox_volume};
  };
  for (const int end : spine_ends()) {
    if (end != u && !vetoed(end) && size(u) < size(end)) return false;
  }
  return true;
}

double RootChooser::footprint(int k) const {
  const PartShape& s = shapes_.at(static_cast<std::size_t>(k));
  std::array<double, 3> d{s.box_max.x() - s.box_min.x(), s.box_max.y() - s.box_min.y(), s.box_max.z() - s.box_min.z()};
  std::sort(d.begin(), d.end());
  return d[1] * d[2];
}

std::optional<int> RootChooser::plate_under(int k) {
  const PartShape& own = shapes_.at(static_cast<std::size_t>(k));
  const models::Vec3 own_ext = own.box_max - own.box_min;
  std::optional<int> best;
  for (const int p : span_->neighbors(k)) {
    if (span_->neighbors(p).size() != 1 || is_structural(p) || vetoed(p)) continue;
    const PartShape& s = shapes_[static_cast<std::size_t>(p)];
    const models::Vec3 ext = s.box_max - s.box_min;
    if (!ext.allFinite() || !own_ext.allFinite()) continue;
    Eigen::Index normal = 0;
    ext.minCoeff(&normal);
    std::array<double, 2> side{};
    std::array<double, 2> own_side{};
    for (Eigen::Index d = 0, j = 0; d < 3; ++d) {
      if (d == normal) continue;
      side[static_cast<std::size_t>(j)] = ext[d];
      own_side[static_cast<std::size_t>(j++)] = own_ext[d];
    }
    const bool thin = ext[normal] <= kPlateThinness * std::min(side[0], side[1]);
    const bool under = side[0] * side[1] >= kPlateCoverShare * own_side[0] * own_side[1];
    if (!thin || !under) continue;
    if (!best || footprint(p) > footprint(*best)) best = p;
  }
  return best;
}

// Rules 2 and 3: the structural hub that is a body, else the better end of
// the spine: the one that is no wheel nor a limb's end, then the one with the
// larger footprint (a base plate's, against a gripper's bulkier but smaller
// box), then the bulkier.
std::optional<int> RootChooser::by_hub() {
  if (span_ == nullptr || span_->num_edges() == 0 || parts_.size() <= 2) return std::nullopt;
  const auto& structural = structural_indices();
  // One part outweighing every other twentyfold is what the rest hang from
  // (a legged robot's trunk among its servo horns and side rails), wherever
  // the tree puts it: an end of the axis through the small parts' centroids
  // is a bolt or a rail's tip.
  // A thin plate under it is what it is mounted by: the part above sits
  // mid-chain (a desktop arm's turntable housing between its plate and its
  // slender links).
  // A lone part is alone only when it is also the largest box: a servo
  // case or a fastener left out of the structure may dwarf it.
  if (structural.size() == 1) {
    const int lone = structural.front();
    const double own = shapes_[static_cast<std::size_t>(lone)].bbox_volume;
    const bool largest = std::all_of(shapes_.begin(), shapes_.end(), [&](const PartShape& s) { return !(s.bbox_volume > own); });
    if (largest) return plate_under(lone).value_or(lone);
  }
  if (structural.size() < 2) return std::nullopt;
  const Graph* deg = degree_graph();
  std::vector<int> hubs;
  for (const int u : structural) {
    if (!deg->has_node(u) || structural_degree(*deg, u) < kHubMinStructuralDegree || !is_body_hub(u)) continue;
    hubs.push_back(u);
  }
  if (!hubs.empty()) {
    return best_by<std::pair<int, double>>(hubs, [&](int k) {
      return std::pair<int, double>{structural_degree(*deg, k), shapes_[static_cast<std::size_t>(k)].bbox_volume};
    });
  }
  const auto [u, v] = spine(structural.front());
  if (u == v) return std::nullopt;
  const auto end_rank = [&](int k) {
    return std::tuple<bool, double, double>{!vetoed(k), footprint(k), shapes_[static_cast<std::size_t>(k)].bbox_volume};
  };
  const int end = end_rank(u) < end_rank(v) ? v : u;
  return plate_under(end).value_or(end);
}

int RootChooser::by_principal_axis() {
  const auto n = static_cast<Eigen::Index>(parts_.size());
  std::vector<int> all(parts_.size());
  for (std::size_t k = 0; k < all.size(); ++k) all[k] = static_cast<int>(k);
  if (n <= 2) return best_by_rank(all);
  Eigen::MatrixXd cents(n, 3);
  for (Eigen::Index k = 0; k < n; ++k) cents.row(k) = shapes_[static_cast<std::size_t>(k)].centroid.transpose();
  // A decomposition of non-finite centroids cannot converge.
  if (!cents.allFinite()) return best_by_rank(all);
  const Eigen::MatrixXd centred = cents.rowwise() - cents.colwise().mean();
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(centred, Eigen::ComputeThinV);
  const Eigen::Vector3d axis = svd.matrixV().col(0);
  const Eigen::VectorXd proj = centred * axis;
  Eigen::Index lo = 0;
  Eigen::Index hi = 0;
  for (Eigen::Index k = 1; k < n; ++k) {
    if (proj[k] < proj[lo]) lo = k;
    if (proj[k] > proj[hi]) hi = k;
  }
  return best_by_rank({static_cast<int>(lo), static_cast<int>(hi)});
}

int RootChooser::choose_root_impl() {
  if (parts_.empty()) throw std::invalid_argument("Cannot choose a root among zero parts");
  if (const auto named = by_name()) return *named;
  if (const auto hub = by_hub()) return *hub;
  return by_principal_axis();
}

int RootChooser::choose_root() {
  const int chosen = choose_root_impl();
  if (!vetoed(chosen)) return chosen;
  // A limb's end gives way to the other end of the spine, where the robot
  // is mounted, else to the bulkiest structure, each no smaller in
  // footprint than it: a hand or a gripper alone keeps its palm, every
  // finger part being smaller. A wheel gives way to the bulkiest structure
  // it carries.
  const bool wheel = wheelish(chosen);
  const double own = footprint(chosen);
  const auto may_replace = [&](int k) { return !vetoed(k) && (wheel || footprint(k) >= own); };
  if (!wheel) {
    std::vector<int> ends;
    for (const int k : spine_ends()) {
      if (may_replace(k)) ends.push_back(k);
    }
    if (!ends.empty()) return best_by_rank(ends);
  }
  std::vector<int> others;
  for (std::size_t k = 0; k < parts_.size(); ++k) {
    if (may_replace(static_cast<int>(k))) others.push_back(static_cast<int>(k));
  }
  if (others.empty()) return chosen;
  std::vector<int> pool;
  for (const int k : others) {
    if (is_structural(k)) pool.push_back(k);
  }
  if (pool.empty()) pool = others;
  return best_by<double>(pool, [&](int k) { return shapes_[static_cast<std::size_t>(k)].bbox_volume; });
}

}  // namespace vantorel::features
