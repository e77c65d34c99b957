// What MuJoCo's own URDF import refuses of the inertials, beyond what the
// backend's tensor check catches (MuJoCo 2.2, tried on its URDF reader):
// an <inertia> without all six components; principal moments that break
// the triangle inequality at all (it compares exactly, no slack); and a
// link that moves on its own joint whose body (the link and every link
// fixed to it, which MuJoCo fuses or welds into one) has a mass or a
// principal moment below 1e-15. A link without an inertial counts as
// massless unless it has collision geometry, from which MuJoCo then takes
// the mass itself.

#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include "vantorel/joint_dynamics/gravity_holding.h"
#include "vantorel/ros2/doctor/audit.h"
#include "vantorel/ros2/doctor/number.h"
#include "vantorel/ros2/doctor/tree.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::doctor {
namespace {

constexpr std::array<std::string_view, 6> kComponents = {"ixx", "iyy", "izz", "ixy", "ixz", "iyz"};

Eigen::Matrix3d matrix_of(const std::array<double, 6>& v) {
  Eigen::Matrix3d m;
  m << v[0], v[3], v[4], v[3], v[1], v[5], v[4], v[5], v[2];
  return m;
}

Eigen::Vector3d moments_of(const Eigen::Matrix3d& m) {
  return Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(m, Eigen::EigenvaluesOnly).eigenvalues();
}

std::string moments_text(const Eigen::Vector3d& moments) {
  return "(" + number_text(moments[0]) + ", " + number_text(moments[1]) + ", " + number_text(moments[2]) + ")";
}

Eigen::Vector3d vector_or_zero(const xml::Element* e, std::string_view name) {
  Eigen::Vector3d out = Eigen::Vector3d::Zero();
  if (e == nullptr) return out;
  const std::vector<std::string_view> pieces = util::py_split(attribute_or(*e, name, ""));
  if (pieces.size() != 3) return out;
  for (int i = 0; i < 3; ++i) {
    const std::optional<double> v = read_number(pieces[static_cast<std::size_t>(i)]);
    if (!v || !std::isfinite(*v)) return Eigen::Vector3d::Zero();
    out[i] = *v;
  }
  return out;
}

Eigen::Isometry3d pose_of(const xml::Element* origin) {
  const Eigen::Vector3d rpy = vector_or_zero(origin, "rpy");
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.linear() = joint_dynamics::rpy_to_matrix(rpy);
  pose.translation() = vector_or_zero(origin, "xyz");
  return pose;
}

// One link's mass, centre of mass and tensor about it, in its own frame.
struct Body {
  double mass = 0.0;
  Eigen::Vector3d com = Eigen::Vector3d::Zero();
  Eigen::Matrix3d inertia = Eigen::Matrix3d::Zero();
};

// The body MuJoCo builds from a link: nullopt when MuJoCo would take it from
// the collision geometry instead (no inertial, but a collision).
std::optional<Body> body_of(const xml::Element& link) {
  const xml::Element* inertial = link.find("inertial");
  if (inertial == nullptr) {
    if (has_child(link, "collision")) return std::nullopt;
    return Body{};
  }
  Body body;
  if (const xml::Element* mass = inertial->find("mass")) {
    const double m = number_or_zero(attribute_or(*mass, "value", "0"));
    body.mass = std::isfinite(m) && m > 0 ? m : 0.0;
  }
  const Eigen::Isometry3d frame = pose_of(inertial->find("origin"));
  body.com = frame.translation();
  if (const xml::Element* inertia = inertial->find("inertia")) {
    body.inertia = frame.linear() * matrix_of(parse_inertia_values(*inertia)) * frame.linear().transpose();
  }
  return body;
}

// `part` placed by `pose` and added to `sum` (parallel axes about the sum's
// new centre of mass).
void add_body(Body& sum, const Body& part, const Eigen::Isometry3d& pose) {
  const double mass = sum.mass + part.mass;
  const Eigen::Vector3d part_com = pose * part.com;
  const Eigen::Vector3d com = mass > 0 ? Eigen::Vector3d((sum.mass * sum.com + part.mass * part_com) / mass) : sum.com;
  const auto shifted = [](const Eigen::Matrix3d& about_own, double m, const Eigen::Vector3d& d) {
    return Eigen::Matrix3d(about_own + m * (d.squaredNorm() * Eigen::Matrix3d::Identity() - d * d.transpose()));
  };
  sum.inertia = shifted(sum.inertia, sum.mass, sum.com - com) +
                shifted(pose.linear() * part.inertia * pose.linear().transpose(), part.mass, part_com - com);
  sum.mass = mass;
  sum.com = com;
}

}  // namespace

std::optional<std::string> missing_components(const xml::Element& inertia) {
  std::string missing;
  for (std::string_view name : kComponents) {
    if (inertia.get(name) == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(name);
  }
  if (missing.empty()) return std::nullopt;
  return "<inertia> lacks " + missing + ", which MuJoCo requires";
}

std::optional<std::string> strict_triangle_refusal(const std::array<double, 6>& tensor) {
  const Eigen::Vector3d moments = moments_of(matrix_of(tensor));
  if (!moments.allFinite() || !(moments[2] > moments[0] + moments[1])) return std::nullopt;
  return "principal moments " + moments_text(moments) +
         " break the triangle inequality, which MuJoCo checks without tolerance";
}

std::vector<Finding> audit_moving_bodies(const xml::Element& root, const std::set<std::string>& already) {
  std::map<std::string, const xml::Element*> links;
  for (const xml::Element* link : children(root, "link")) {
    const std::string* name = link->get("name");
    if (name != nullptr) links.emplace(*name, link);
  }
  // Joints by parent link, and the links that move on a joint of their own.
  std::map<std::string, std::vector<const xml::Element*>> below;
  std::vector<std::string> moving;
  for (const xml::Element* joint : children(root, "joint")) {
    const xml::Element* parent = joint->find("parent");
    const xml::Element* child = joint->find("child");
    if (parent == nullptr || child == nullptr) continue;
    const std::string child_name = attribute_or(*child, "link", "");
    below[attribute_or(*parent, "link", "")].push_back(joint);
    if (attribute_or(*joint, "type", "fixed") != "fixed" && links.contains(child_name)) moving.push_back(child_name);
  }
  std::vector<Finding> out;
  std::set<std::string> judged = already;
  for (const std::string& name : moving) {
    if (!judged.insert(name).second) continue;
    // The link and every link fixed to it, each once.
    Body sum;
    bool from_geometry = false;
    std::set<std::string> seen;
    std::vector<std::pair<std::string, Eigen::Isometry3d>> pending = {{name, Eigen::Isometry3d::Identity()}};
    while (!pending.empty() && !from_geometry) {
      const auto [at, pose] = pending.back();
      pending.pop_back();
      const auto link = links.find(at);
      if (link == links.end() || !seen.insert(at).second) continue;
      const std::optional<Body> body = body_of(*link->second);
      if (!body) {
        from_geometry = true;
        continue;
      }
      add_body(sum, *body, pose);
      for (const xml::Element* joint : below[at]) {
        if (attribute_or(*joint, "type", "fixed") != "fixed") continue;
        pending.emplace_back(attribute_or(*joint->find("child"), "link", ""), pose * pose_of(joint->find("origin")));
      }
    }
    if (from_geometry) continue;
    const Eigen::Vector3d moments = moments_of(sum.inertia);
    if (sum.mass >= MUJOCO_MIN_VALUE && moments.allFinite() && moments[0] >= MUJOCO_MIN_VALUE) continue;
    out.push_back({"error", "physical", "invalid_inertia_tensor", name,
                   "link '" + name + "' inertia tensor is unphysical: it moves, and with the links fixed to it has " +
                       "mass " + number_text(sum.mass) + " and principal moments " + moments_text(moments) +
                       "; MuJoCo needs both above " + number_text(MUJOCO_MIN_VALUE)});
  }
  return out;
}

}  // namespace vantorel::ros2::doctor
