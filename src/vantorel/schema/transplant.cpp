#include "vantorel/schema/transplant.h"

#include <limits>
#include <map>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/inertia/mass_properties.h"
#include "vantorel/joints/semantic_prior_table.h"
#include "vantorel/schema/body_frame.h"
#include "vantorel/schema/skeleton.h"
#include "vantorel/schema/transplant_geometry.h"

namespace vantorel::schema {
namespace {

constexpr std::size_t kMinParts = 6;

// Skeleton limits are signed by the right-hand rule in a (forward, left, up)
// frame, but a frame read off symmetry takes forward and lateral positive and
// so is left-handed for half the ways a body can lie; there every roll joint
// would abduct inward. Which way the body faces is a guess either way, so a
// left-handed frame turns its forward round (pitch and yaw joints move as
// before) and the report names the forward actually used.
BodyFrame right_handed(BodyFrame frame) {
  if (frame.forward.cross(frame.lateral).dot(frame.up) < 0.0) {
    frame.forward = models::Vec3::Zero() - frame.forward;  // 0 - v: no negative zeros in the report
  }
  return frame;
}

// One output link: a copy of a skeleton link placed in the world.
struct Anchor {
  std::string name;
  models::Vec3 pos;                   // world joint position
  std::optional<models::Vec3> axis;   // world unit axis
  models::JointKind kind = models::JointKind::FIXED;
  std::optional<std::pair<double, double>> limits;
  std::optional<std::string> parent;  // output name of the parent copy
  std::string role;                   // the skeleton link's own name
};

struct Copy {
  const char* tag;
  int side;
};

// The output links in output order: file order, a paired link's left copy
// directly before its right one; a repeated name replaces the earlier record
// in its place.
std::vector<Anchor> place_links(const std::vector<SkeletonLink>& links, const Placement& placement) {
  std::map<std::string, const SkeletonLink*> by_name;
  for (const SkeletonLink& link : links) by_name[link.name] = &link;
  std::vector<Anchor> anchors;
  std::map<std::string, std::size_t> position;
  for (const SkeletonLink& link : links) {
    const models::Vec3 body = abs_origin(link, by_name);
    static constexpr Copy kPaired[] = {{"left", 1}, {"right", -1}};
    static constexpr Copy kSingle[] = {{"", 1}};
    const std::span<const Copy> copies = link.paired ? std::span<const Copy>(kPaired) : std::span<const Copy>(kSingle);
    for (const Copy& copy : copies) {
      Anchor a;
      a.name = out_name(link.name, copy.tag);
      if (link.parent) {
        const auto it = by_name.find(*link.parent);
        a.parent = out_name(*link.parent, it != by_name.end() && it->second->paired ? copy.tag : "");
      }
      a.limits = link.limits;
      if (copy.side == -1 && a.limits && (link.axis == "forward" || link.axis == "vertical")) {
        a.limits = std::pair{-a.limits->second, -a.limits->first};
      }
      a.pos = placement.world_of(body, copy.side);
      a.axis = placement.axis_world(link.axis);
      a.kind = skeleton_kind(link.type).value_or(models::JointKind::FIXED);
      a.role = link.name;
      const auto [it, fresh] = position.try_emplace(a.name, anchors.size());
      if (fresh) {
        anchors.push_back(std::move(a));
      } else {
        anchors[it->second] = std::move(a);
      }
    }
  }
  return anchors;
}

// Each link's registration point: midway between its joint and the mean of
// its children's joints; an end link's own joint.
std::vector<models::Vec3> registration_points(const std::vector<Anchor>& anchors) {
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < anchors.size(); ++i) position.emplace(anchors[i].name, i);
  std::vector<models::Vec3> child_sum(anchors.size(), models::Vec3::Zero());
  std::vector<int> child_count(anchors.size(), 0);
  for (const Anchor& a : anchors) {
    if (!a.parent) continue;
    const auto it = position.find(*a.parent);
    if (it == position.end()) continue;
    child_sum[it->second] += a.pos;
    ++child_count[it->second];
  }
  std::vector<models::Vec3> out;
  out.reserve(anchors.size());
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    out.push_back(child_count[i] ? models::Vec3(0.5 * anchors[i].pos + 0.5 * (child_sum[i] / child_count[i]))
                                 : anchors[i].pos);
  }
  return out;
}

// Per output link, the ascending indices of the parts whose vertex mean lies
// nearest its registration point (the earliest link on ties).
std::vector<std::vector<std::size_t>> register_islands(const Centroids& cents, const std::vector<models::Vec3>& reg) {
  if (reg.empty()) throw std::runtime_error("the skeleton has no links to register the mesh to");
  std::vector<std::vector<std::size_t>> buckets(reg.size());
  for (Eigen::Index i = 0; i < cents.rows(); ++i) {
    const models::Vec3 c = cents.row(i).transpose();
    std::size_t best = 0;
    double best_d = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < reg.size(); ++k) {
      const double d = (reg[k] - c).norm();
      if (d < best_d) {
        best_d = d;
        best = k;
      }
    }
    buckets[best].push_back(static_cast<std::size_t>(i));
  }
  return buckets;
}

// What the islands carried that their mesh alone cannot tell: the colour of
// the first coloured island, and their mass. One island hands over its
// density and explicit mass as they are, islands of one common density that
// density; otherwise the link gets the sum of the islands' masses, each its
// explicit mass or the estimate from its own density.
void carry_island_properties(const Parts& parts, const std::vector<std::size_t>& bucket, models::PartMesh& out) {
  for (std::size_t i : bucket) {
    if (parts[i].mesh.color) {
      out.color = parts[i].mesh.color;
      break;
    }
  }
  bool any = false;
  bool common_density = true;
  for (std::size_t i : bucket) {
    const models::PartMesh& m = parts[i].mesh;
    any = any || m.mass || m.density;
    common_density = common_density && !m.mass && m.density && *m.density == *parts[bucket.front()].mesh.density;
  }
  if (!any) return;
  if (bucket.size() == 1) {
    out.density = parts[bucket.front()].mesh.density;
    out.mass = parts[bucket.front()].mesh.mass;
  } else if (common_density) {
    out.density = parts[bucket.front()].mesh.density;
  } else {
    double mass = 0.0;
    for (std::size_t i : bucket) {
      const models::PartMesh& m = parts[i].mesh;
      mass += m.mass ? *m.mass : inertia::compute_mass_properties(m).mass;
    }
    out.mass = mass;
  }
}

models::AssemblyPart link_part(const Parts& parts, const Anchor& anchor, const std::vector<std::size_t>& bucket) {
  models::AssemblyPart part;
  models::PartMesh& mesh = part.mesh;
  mesh.name = anchor.name;
  mesh.color = role_color(anchor.role);
  if (bucket.empty()) {
    auto [v, f] = placeholder_cube(anchor.pos);
    mesh.vertices = std::move(v);
    mesh.faces = std::move(f);
    return part;
  }
  std::vector<Island> islands;
  islands.reserve(bucket.size());
  for (std::size_t i : bucket) {
    const models::PartMesh& m = parts[i].mesh;
    islands.push_back({&m.vertices, m.faces ? &*m.faces : nullptr});
    mesh.merged_from.push_back(m.name);
  }
  auto [v, f] = merge_islands(islands);
  mesh.vertices = std::move(v);
  mesh.faces = std::move(f);
  carry_island_properties(parts, bucket, mesh);
  return part;
}

models::JointPrediction link_joint(const Anchor& anchor, const std::string& skel_id) {
  models::JointPrediction j;
  j.parent = *anchor.parent;
  j.child = anchor.name;
  j.kind = anchor.kind;
  j.origin_xyz = anchor.pos;
  if (joints::is_movable(anchor.kind)) {
    j.axis = anchor.axis;
    j.limits = anchor.limits;
    j.actuated = true;
    j.confidence = PROPOSAL_CONFIDENCE;
    j.source = "skeleton:" + skel_id + "(" + anchor.role + ")/transplant";
  } else {
    j.source = "skeleton:" + skel_id;
  }
  return j;
}

}  // namespace

std::optional<Transplant> transplant_skeleton(const Parts& parts, const std::string& class_id,
                                              const std::optional<std::filesystem::path>& skeleton_dir) {
  const std::optional<std::string> skel_id = skeleton_for(class_id);
  if (!skel_id || parts.size() < kMinParts) return std::nullopt;
  std::vector<SkeletonLink> links;
  try {
    links = load_skeleton(*skel_id, skeleton_dir).links;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const std::optional<PartBoxes> boxes = part_boxes(parts);
  if (!boxes) return std::nullopt;
  const std::optional<BodyFrame> frame = body_frame_of(*boxes);
  if (!frame) return std::nullopt;
  const Placement placement{right_handed(*frame)};

  const std::vector<Anchor> anchors = place_links(links, placement);
  const std::vector<std::vector<std::size_t>> buckets = register_islands(boxes->cents, registration_points(anchors));

  Transplant out;
  Json empty_links = Json::array();
  std::size_t registered = 0;
  int movable = 0;
  for (std::size_t k = 0; k < anchors.size(); ++k) {
    out.parts.push_back(link_part(parts, anchors[k], buckets[k]));
    if (buckets[k].empty()) empty_links.push_back(anchors[k].name);
    registered += buckets[k].size();
  }
  for (const Anchor& anchor : anchors) {
    if (!anchor.parent) continue;
    out.joints.push_back(link_joint(anchor, *skel_id));
    movable += out.joints.back().kind != models::JointKind::FIXED;
  }
  out.report = Json{{"skeleton", *skel_id},
                    {"links", out.parts.size()},
                    {"movable", movable},
                    {"empty_links", std::move(empty_links)},
                    {"islands_registered", registered},
                    {"guessed",
                     {{"forward", util::vec3_to_json(placement.frame.forward)},
                      {"left", util::vec3_to_json(placement.frame.lateral)}}}};
  return out;
}

}  // namespace vantorel::schema
