#include "vantorel/features/root_choice_groups.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <tuple>

namespace vantorel::features {
namespace {

// One label per part, numbered 0, 1, ... with none skipped: a skipped label
// is a group without a body.
void check_labels(const std::vector<int>& group, std::size_t parts) {
  if (group.size() != parts) {
    throw std::invalid_argument("root choice over groups needs one group per part (" + std::to_string(parts) +
                                " parts, " + std::to_string(group.size()) + " labels)");
  }
  std::vector<char> used(parts, 0);
  for (const int g : group) {
    if (g < 0 || static_cast<std::size_t>(g) >= parts) {
      throw std::invalid_argument("root choice over groups got group label " + std::to_string(g) + " for " +
                                  std::to_string(parts) + " parts");
    }
    used[static_cast<std::size_t>(g)] = 1;
  }
  const int count = *std::max_element(group.begin(), group.end()) + 1;
  const auto skipped = std::find(used.begin(), used.begin() + count, 0);
  if (skipped != used.begin() + count) {
    throw std::invalid_argument("root choice over groups got no part in group " +
                                std::to_string(skipped - used.begin()) + " of " + std::to_string(count));
  }
}

// The group's bodies, each group's in ascending order.
std::vector<std::vector<int>> members_of(const std::vector<int>& group) {
  const int count = group.empty() ? 0 : *std::max_element(group.begin(), group.end()) + 1;
  std::vector<std::vector<int>> members(static_cast<std::size_t>(count));
  for (std::size_t k = 0; k < group.size(); ++k) members.at(static_cast<std::size_t>(group[k])).push_back(static_cast<int>(k));
  return members;
}

// A body's box volume, 0 for a box that is not finite (a NaN or infinite
// vertex): a broken mesh measures nothing, so it never outweighs a sound one.
bool sound(const PartShape& s) {
  return std::isfinite(s.bbox_volume) && s.box_min.allFinite() && s.box_max.allFinite() && s.centroid.allFinite();
}
double sound_volume(const PartShape& s) { return sound(s) ? s.bbox_volume : 0.0; }

// The body whose name speaks for the group: one named as a base (the surest
// name first, then the bulkier), else the bulkiest; the lower index on a tie.
int speaker(const std::vector<int>& members, const std::vector<models::AssemblyPart>& parts,
            const std::vector<PartShape>& shapes) {
  const auto key = [&](int k) {
    const std::string& name = parts[static_cast<std::size_t>(k)].mesh.name;
    const bool base = is_base_name(name);
    return std::tuple<bool, int, double>{base, base ? base_name_rank(name) : 0,
                                         sound_volume(shapes[static_cast<std::size_t>(k)])};
  };
  int best = members.front();
  for (const int k : members) {
    if (key(best) < key(k)) best = k;
  }
  return best;
}

int bulkiest(const std::vector<int>& members, const std::vector<PartShape>& shapes) {
  int best = members.front();
  for (const int k : members) {
    const double volume = sound_volume(shapes[static_cast<std::size_t>(k)]);
    if (volume > sound_volume(shapes[static_cast<std::size_t>(best)])) best = k;
  }
  return best;
}

// The group's link as a scene of one part per link measures it: the box
// round every body, the centroid of theirs weighted by their boxes. A body
// whose box is not finite adds nothing to either; a group of none such
// measures volume 0.
PartShape group_shape(const std::vector<int>& members, const std::vector<PartShape>& shapes) {
  std::vector<int> kept;
  for (const int k : members) {
    if (sound(shapes[static_cast<std::size_t>(k)])) kept.push_back(k);
  }
  if (kept.empty()) {
    PartShape out = shapes[static_cast<std::size_t>(members.front())];
    out.bbox_volume = 0.0;
    return out;
  }
  if (kept.size() == 1) return shapes[static_cast<std::size_t>(kept.front())];
  PartShape out = shapes[static_cast<std::size_t>(kept.front())];
  double weight = 0.0;
  models::Vec3 weighted = models::Vec3::Zero();
  models::Vec3 mean = models::Vec3::Zero();
  for (const int k : kept) {
    const PartShape& s = shapes[static_cast<std::size_t>(k)];
    out.box_min = out.box_min.cwiseMin(s.box_min);
    out.box_max = out.box_max.cwiseMax(s.box_max);
    weight += s.bbox_volume;
    weighted += s.bbox_volume * s.centroid;
    mean += s.centroid;
  }
  const models::Vec3 ext = out.box_max - out.box_min;
  out.bbox_volume = ext.x() * ext.y() * ext.z();
  out.centroid = weight > 0.0 ? models::Vec3(weighted / weight) : models::Vec3(mean / static_cast<double>(kept.size()));
  return out;
}

}  // namespace

int choose_root_over_groups(const std::vector<models::AssemblyPart>& parts, const std::vector<PartShape>& shapes,
                            const Graph& span, const std::vector<int>& group, const WheelTest& is_wheelish) {
  if (parts.empty()) throw std::invalid_argument("Cannot choose a root among zero parts");
  if (!group.empty()) check_labels(group, parts.size());
  const bool apart = group.empty() || *std::max_element(group.begin(), group.end()) + 1 == static_cast<int>(parts.size());
  if (apart) {
    RootChooser chooser(parts, shapes, &span, &span, is_wheelish);
    return chooser.choose_root();
  }
  const std::vector<std::vector<int>> members = members_of(group);
  std::vector<models::AssemblyPart> links(members.size());
  std::vector<PartShape> link_shapes(members.size());
  std::vector<int> speaks(members.size());
  for (std::size_t g = 0; g < members.size(); ++g) {
    speaks[g] = speaker(members[g], parts, shapes);
    links[g].mesh.name = parts[static_cast<std::size_t>(speaks[g])].mesh.name;
    link_shapes[g] = group_shape(members[g], shapes);
  }
  // The tree between groups: each group's bodies are joined through their
  // rigid contacts before any other, so the span holds each group whole.
  Graph between(static_cast<int>(members.size()));
  for (const auto& [key, data] : span.edges()) {
    const int a = group[static_cast<std::size_t>(key.first)];
    const int b = group[static_cast<std::size_t>(key.second)];
    if (a != b && !between.has_edge(a, b)) between.add_edge(a, b, data);
  }
  RootChooser chooser(links, link_shapes, &between, &between,
                      [&](int g) { return is_wheelish(speaks[static_cast<std::size_t>(g)]); });
  // Consolidation names the fused link after its root body: a group chosen
  // for its base name is rooted at the body carrying it, or the written root
  // loses the name the stance and the legged rule read.
  const auto chosen = static_cast<std::size_t>(chooser.choose_root());
  if (is_base_name(links[chosen].mesh.name)) return speaks[chosen];
  return bulkiest(members[chosen], shapes);
}

}  // namespace vantorel::features
