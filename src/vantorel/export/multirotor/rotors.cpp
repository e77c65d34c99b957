/*
 * Turns URDF text and the detected joints into the list of rotor stations. rotors_from_urdf
 * gathers the rotor links, parses the text, sums the link masses, and fills a LinkTree while it
 * collects the rotor joints. Only then can airframe_link pick the common link, since it walks
 * chains that must already be complete. The positions are moved into that link's frame, averaged
 * to a centre and passed to assign_spin_directions. LinkTree and RotorJoint hold pointers into the
 * parsed XML, so the root element has to outlive both.
 */
#include "vantorel/export/multirotor/rotors.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <stdexcept>

#include <Eigen/Geometry>

#include "vantorel/joints/rotors.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::exporters {
namespace {

using Triple = std::array<double, 3>;

double parse_number(std::string_view text) {
  const auto value = util::parse_py_float(text);
  if (!value) throw std::invalid_argument("could not convert string to float: '" + std::string(text) + "'");
  return *value;
}

// An origin attribute ("xyz" or "rpy"): absent or empty gives zeros,
// otherwise exactly three numbers.
Triple origin_triple(const xml::Element* origin, std::string_view attribute) {
  const std::string* text = origin != nullptr ? origin->get(attribute) : nullptr;
  if (text == nullptr || text->empty()) return {0.0, 0.0, 0.0};
  const auto pieces = util::py_split(*text);
  if (pieces.size() != 3) {
    throw std::invalid_argument(std::string(attribute) + " must hold three numbers, got '" + *text + "'");
  }
  return {parse_number(pieces[0]), parse_number(pieces[1]), parse_number(pieces[2])};
}

// The first inertial that has a mass element decides, even when that mass has no value attribute
// and so counts as 0. An inertial without a mass element is passed over.
double link_mass(const xml::Element& link) {
  for (const auto& inertial : link.children) {
    if (inertial.tag != "inertial") continue;
    if (const xml::Element* mass = inertial.find("mass")) {
      const std::string* value = mass->get("value");
      return value != nullptr ? parse_number(*value) : 0.0;
    }
  }
  return 0.0;
}

std::string attribute_or_empty(const xml::Element* element, std::string_view name) {
  const std::string* value = element != nullptr ? element->get(name) : nullptr;
  return value != nullptr ? *value : std::string();
}

// The joints of the document as a tree of links, and the link poses at rest
// (every joint at zero) in the frame of the link at the top of each chain.
class LinkTree {
 public:
  void add(const std::string& child, const std::string& parent, const xml::Element* origin) {
    // try_emplace leaves an existing entry alone, so a second joint naming the same child cannot
    // change its parent or origin.
    entering_.try_emplace(child, Entry{parent, origin});
  }

  // The link's parent, its grandparent, ... up to the top (a link met twice
  // ends the walk).
  std::vector<std::string> ancestors_and_self(const std::string& link) const {
    std::vector<std::string> chain = {link};
    std::set<std::string> seen = {link};
    for (auto it = entering_.find(link); it != entering_.end(); it = entering_.find(chain.back())) {
      // The test runs before the push, so a loop such as a under b under a gives the chain a, b
      // and stops; without it the walk would never end.
      if (!seen.insert(it->second.parent).second) break;
      chain.push_back(it->second.parent);
    }
    return chain;
  }

  Eigen::Isometry3d pose(const std::string& link) const {
    // From the top of the chain down: every link below the top entered
    // through the joint that names it as child.
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
    const auto chain = ancestors_and_self(link);
    // The decrement in the condition skips the last element, the top link, whose own joint plays
    // no part. For the chain c, b, a the product is origin(b) * origin(c). Each link below the top
    // was pushed past through its entry, so at() finds it.
    for (std::size_t i = chain.size() - 1; i-- > 0;) pose = pose * origin(entering_.at(chain[i]).origin);
    return pose;
  }

  static Eigen::Isometry3d origin(const xml::Element* origin) {
    const Triple xyz = origin_triple(origin, "xyz");
    const Triple rpy = origin_triple(origin, "rpy");
    Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
    t.translation() = Eigen::Vector3d(xyz[0], xyz[1], xyz[2]);
    // URDF angles are roll, pitch and yaw about fixed axes, so roll is applied first and stands
    // rightmost. Changing the order changes the pose as soon as two angles are nonzero.
    t.linear() = (Eigen::AngleAxisd(rpy[2], Eigen::Vector3d::UnitZ()) *
                  Eigen::AngleAxisd(rpy[1], Eigen::Vector3d::UnitY()) *
                  Eigen::AngleAxisd(rpy[0], Eigen::Vector3d::UnitX()))
                     .toRotationMatrix();
    return t;
  }

 private:
  struct Entry {
    std::string parent;
    const xml::Element* origin;
  };
  std::map<std::string, Entry> entering_;  // child link -> the first joint that names it
};

struct RotorJoint {
  std::string name;
  std::string parent;
  std::string child;
  const xml::Element* origin;
};

// The deepest link below which more than half of the rotor joints hang.
std::string airframe_link(const std::vector<RotorJoint>& rotors, const LinkTree& tree) {
  std::map<std::string, std::size_t> below;  // rotor joints hanging below a link
  std::map<std::string, std::size_t> depth;  // links between it and the top of its chain
  for (const auto& rotor : rotors) {
    const auto chain = tree.ancestors_and_self(rotor.parent);
    for (std::size_t i = 0; i < chain.size(); ++i) {
      ++below[chain[i]];
      depth[chain[i]] = chain.size() - 1 - i;
    }
  }
  std::string best;
  std::size_t best_depth = 0;
  for (const auto& [link, count] : below) {
    // Strictly more than half: an arm with 2 of 4 rotors fails. Two links that both pass must
    // share a rotor, so in a loop-free tree they lie on one chain and their depths differ, which
    // leaves no ties to settle.
    if (2 * count <= rotors.size()) continue;
    if (best.empty() || depth[link] > best_depth) {
      best = link;
      best_depth = depth[link];
    }
  }
  return best;
}

}  // namespace

void to_json(Json& j, const Rotor& v) {
  j = Json{{"joint", v.joint}, {"link", v.link}, {"xyz", v.xyz}, {"direction", v.direction}};
}

// Every key is required, as at() throws for a missing one; fields read before the throw have
// already been overwritten.
void from_json(const Json& j, Rotor& v) {
  v.joint = j.at("joint").get<std::string>();
  v.link = j.at("link").get<std::string>();
  v.xyz = j.at("xyz").get<Triple>();
  v.direction = j.at("direction").get<int>();
}

// Indices are sorted rather than positions, so each sign can be written back to its rotor's own
// slot. For (1,1), (-1,1), (-1,-1), (1,-1) about the origin the azimuths are 45, 135, -135 and -45
// degrees, the order is 2, 3, 0, 1, and the result is +1, -1, +1, -1: diagonal rotors turn alike.
std::vector<int> assign_spin_directions(const std::vector<Triple>& positions, const Triple& centre) {
  std::vector<double> azimuth(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    azimuth[i] = std::atan2(positions[i][1] - centre[1], positions[i][0] - centre[0]);
  }
  std::vector<std::size_t> order(positions.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return azimuth[a] < azimuth[b]; });
  std::vector<int> directions(positions.size(), 1);
  for (std::size_t rank = 0; rank < order.size(); ++rank) directions[order[rank]] = rank % 2 == 0 ? 1 : -1;
  return directions;
}

RotorLayout rotors_from_urdf(std::string_view urdf_text, const std::vector<models::JointPrediction>& joints) {
  std::set<std::string> rotor_links;
  for (const auto& joint : joints) {
    if (joint.source == joints::ROTOR_SOURCE) rotor_links.insert(joint.child);
  }
  RotorLayout layout;
  // Leaving before the parse means that malformed text does not throw when no joint is a rotor;
  // the mass then stays 0.
  if (rotor_links.empty()) return layout;

  const xml::Element root = xml::parse(urdf_text);
  for (const auto& link : root.children) {
    if (link.tag == "link") layout.mass += link_mass(link);
  }

  LinkTree tree;
  std::vector<RotorJoint> found;
  for (const auto& joint : root.children) {
    if (joint.tag != "joint") continue;
    const std::string name = attribute_or_empty(&joint, "name");
    const xml::Element* child = joint.find("child");
    // This applies to every joint, not just rotor joints, whereas a child element without a link
    // attribute merely skips the joint.
    if (child == nullptr) throw std::invalid_argument("URDF joint '" + name + "' has no <child> element");
    const std::string* child_link = child->get("link");
    const xml::Element* parent = joint.find("parent");
    if (child_link == nullptr) continue;
    // Must come before the rotor filters below: ordinary joints, such as those that carry arms,
    // are links in the chains from a rotor to the airframe.
    if (parent != nullptr) tree.add(*child_link, attribute_or_empty(parent, "link"), joint.find("origin"));
    if (rotor_links.count(*child_link) == 0) continue;
    if (parent == nullptr) throw std::invalid_argument("URDF rotor joint '" + name + "' has no <parent> element");
    const std::string parent_link = attribute_or_empty(parent, "link");
    if (rotor_links.count(parent_link) != 0) continue;  // welded onto a rotor, not a rotor itself
    found.push_back({name, parent_link, *child_link, joint.find("origin")});
  }
  // The mass summed above is still returned here. The return also keeps the averaging below from
  // dividing by zero.
  if (found.empty()) return layout;

  layout.base_link = airframe_link(found, tree);
  // Poses are relative to the top of a chain, so multiplying by this inverse cancels the part that
  // the airframe and a rotor's parent share.
  const Eigen::Isometry3d airframe_inverse = tree.pose(layout.base_link).inverse();
  std::vector<Triple> positions;
  positions.reserve(found.size());
  Triple centre = {0.0, 0.0, 0.0};
  for (const auto& rotor : found) {
    Triple xyz = origin_triple(rotor.origin, "xyz");
    // A rotor directly on the airframe keeps the numbers of its origin exactly, free of the
    // rounding that the matrix product would add. Otherwise, an unrotated arm at x = 0.2 with a
    // rotor at x = 0.1 on it gives about 0.3.
    if (rotor.parent != layout.base_link) {
      const Eigen::Vector3d p = airframe_inverse * tree.pose(rotor.parent) * Eigen::Vector3d(xyz[0], xyz[1], xyz[2]);
      xyz = {p.x(), p.y(), p.z()};
    }
    positions.push_back(xyz);
    for (int k = 0; k < 3; ++k) centre[k] += xyz[k];
  }
  // Azimuths are taken about the mean rotor position, so an airframe frame that lies off to one
  // side does not upset the alternation.
  for (int k = 0; k < 3; ++k) centre[k] /= static_cast<double>(found.size());
  const std::vector<int> directions = assign_spin_directions(positions, centre);
  for (std::size_t i = 0; i < found.size(); ++i) {
    layout.rotors.push_back({found[i].name, found[i].child, positions[i], directions[i]});
  }
  return layout;
}

}  // namespace vantorel::exporters
