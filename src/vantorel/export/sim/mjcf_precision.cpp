#include "vantorel/export/sim/mjcf_precision.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/corpus/values.h"
#include "vantorel/export/number_text.h"

namespace vantorel::exporters::detail {
namespace {

using xml::Element;
using Values = std::vector<double>;

// MuJoCo 2.2.2 saves a whole number beyond the range of a 32-bit int, of
// either sign, as this one: the usual "no bound" joint range of +-1e16
// comes out as "-2147483648 -2147483648", which MuJoCo itself then refuses
// to load.
constexpr double kSavedIntOverflow = -2147483648.0;

bool overflowed(double written, double exact) {
  return written == kSavedIntOverflow && std::abs(exact) >= -kSavedIntOverflow && exact == std::trunc(exact);
}

// Numbers MuJoCo wrote with six significant digits agree with `exact` when
// each lies within six digits of the larger magnitude of the two vectors (a
// component near zero carries the noise of MuJoCo's own arithmetic), or is
// the saver's overflow of that very number.
bool agrees(const Values& written, const Values& exact) {
  double scale = 0.0;
  for (std::size_t i = 0; i < exact.size(); ++i) {
    if (!overflowed(written[i], exact[i])) scale = std::max({scale, std::abs(written[i]), std::abs(exact[i])});
  }
  for (std::size_t i = 0; i < exact.size(); ++i) {
    if (overflowed(written[i], exact[i])) continue;
    if (!(std::abs(written[i] - exact[i]) <= 1e-5 * scale + 1e-15)) return false;
  }
  return true;
}

std::optional<Values> written_values(const Element& element, std::string_view name) {
  const std::string* text = element.get(name);
  if (text == nullptr) return std::nullopt;
  Values out;
  std::size_t at = 0;
  while (at < text->size()) {
    const std::size_t end = std::min(text->find(' ', at), text->size());
    if (end > at) {
      const std::optional<double> value = corpus::read_number(std::string_view(*text).substr(at, end - at));
      if (!value) return std::nullopt;
      out.push_back(*value);
    }
    at = end + 1;
  }
  return out;
}

void set_values(Element& element, std::string_view name, const Values& values) {
  std::string text;
  for (const double v : values) text += (text.empty() ? "" : " ") + shortest_double(v == 0.0 ? 0.0 : v);
  for (auto& [key, value] : element.attributes) {
    if (key == name) value = text;
  }
}

// Replaces the attribute's numbers by `exact` when MuJoCo's agree with them.
void restore(Element& element, std::string_view name, const Values& exact) {
  const std::optional<Values> written = written_values(element, name);
  if (!written || written->size() != exact.size() || !agrees(*written, exact)) return;
  set_values(element, name, exact);
}

// Puts `exact` in place of only those numbers the saver overflowed, when
// the others agree: for numbers MuJoCo computed from the URDF's, whose
// other digits are its own.
void restore_overflowed(Element& element, std::string_view name, const Values& exact) {
  std::optional<Values> written = written_values(element, name);
  if (!written || written->size() != exact.size() || !agrees(*written, exact)) return;
  bool any = false;
  for (std::size_t i = 0; i < exact.size(); ++i) {
    if (!overflowed((*written)[i], exact[i])) continue;
    (*written)[i] = exact[i];
    any = true;
  }
  if (any) set_values(element, name, *written);
}

// A quaternion (w, x, y, z) agrees with its negation too.
void restore_quat(Element& element, const Values& quat) {
  const std::optional<Values> written = written_values(element, "quat");
  if (!written || written->size() != 4) return;
  restore(element, "quat", (*written)[0] * quat[0] + (*written)[1] * quat[1] + (*written)[2] * quat[2] +
                                       (*written)[3] * quat[3] < 0
                               ? Values{-quat[0], -quat[1], -quat[2], -quat[3]}
                               : quat);
}

Values quat_of_rpy(const corpus::Triple& rpy) {
  const Eigen::Quaterniond q = Eigen::AngleAxisd(rpy[2], Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(rpy[1], Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(rpy[0], Eigen::Vector3d::UnitX());
  return {q.w(), q.x(), q.y(), q.z()};
}

Values values(const corpus::Triple& t) { return {t[0], t[1], t[2]}; }

// The principal moments of the URDF's inertia in the order MuJoCo's
// saved quaternion (w, x, y, z; none for the identity) gives its axes: each
// of the tensor's eigenvalues taken where the diagonal of the tensor turned
// by that quaternion lies nearest.
std::optional<Values> principal_moments(const corpus::Inertial& inertial, const std::optional<Values>& quat) {
  if (!inertial.inertia) return std::nullopt;
  const auto& [ixx, ixy, ixz, iyy, iyz, izz] = *inertial.inertia;
  Eigen::Matrix3d tensor;
  tensor << ixx, ixy, ixz, ixy, iyy, iyz, ixz, iyz, izz;
  if (!tensor.allFinite()) return std::nullopt;
  const Values q = quat_of_rpy(inertial.origin_rpy);
  const Eigen::Matrix3d frame = Eigen::Quaterniond(q[0], q[1], q[2], q[3]).toRotationMatrix();
  const Eigen::Matrix3d in_body = frame * tensor * frame.transpose();
  Eigen::Matrix3d axes = Eigen::Matrix3d::Identity();
  if (quat) {
    if (quat->size() != 4) return std::nullopt;
    axes = Eigen::Quaterniond((*quat)[0], (*quat)[1], (*quat)[2], (*quat)[3]).normalized().toRotationMatrix();
  }
  const Eigen::Vector3d turned = (axes.transpose() * in_body * axes).diagonal();
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(in_body, Eigen::EigenvaluesOnly);
  if (solver.info() != Eigen::Success) return std::nullopt;
  Values out;
  for (int i = 0; i < 3; ++i) {
    int nearest = 0;
    for (int k = 1; k < 3; ++k) {
      if (std::abs(solver.eigenvalues()[k] - turned[i]) < std::abs(solver.eigenvalues()[nearest] - turned[i])) {
        nearest = k;
      }
    }
    out.push_back(solver.eigenvalues()[nearest]);
  }
  return out;
}

// An inertial's mass and principal moments.
void restore_inertial(Element& element, const corpus::Inertial& inertial) {
  restore(element, "pos", values(inertial.origin_xyz));
  if (inertial.mass) restore(element, "mass", {*inertial.mass});
  if (const auto moments = principal_moments(inertial, written_values(element, "quat"))) {
    restore_overflowed(element, "diaginertia", *moments);
  }
}

// An origin element's xyz and rpy.
void restore_pose(Element& element, const Element* origin) {
  const std::string* xyz = origin ? origin->get("xyz") : nullptr;
  const std::string* rpy = origin ? origin->get("rpy") : nullptr;
  const std::vector<double> p = corpus::floats(xyz, 3);
  const std::vector<double> r = corpus::floats(rpy, 3);
  restore(element, "pos", p);
  restore_quat(element, quat_of_rpy({r[0], r[1], r[2]}));
}

void restore_size(Element& geom, const Element& geometry) {
  if (const Element* box = geometry.find("box")) {
    const std::vector<double> size = corpus::floats(box->get("size"), 3);
    restore(geom, "size", {size[0] / 2, size[1] / 2, size[2] / 2});
  } else if (const Element* cylinder = geometry.find("cylinder")) {
    const std::vector<double> radius = corpus::floats(cylinder->get("radius"), 1);
    const std::vector<double> length = corpus::floats(cylinder->get("length"), 1);
    restore(geom, "size", {radius[0], length[0] / 2});
  } else if (const Element* sphere = geometry.find("sphere")) {
    restore(geom, "size", corpus::floats(sphere->get("radius"), 1));
  }
}

struct Urdf {
  std::map<std::string, const Element*> links;         // by name
  std::map<std::string, corpus::Joint> joint_by_child;  // by child link
  std::map<std::string, corpus::Joint> joint_by_name;
};

void restore_body(Element& body, const Urdf& urdf) {
  const std::string* name = body.get("name");
  if (name == nullptr) return;
  if (const auto in = urdf.joint_by_child.find(*name); in != urdf.joint_by_child.end()) {
    restore(body, "pos", values(in->second.origin_xyz));
    restore_quat(body, quat_of_rpy(in->second.origin_rpy));
  }
  const auto link = urdf.links.find(*name);
  std::vector<const Element*> collisions;
  if (link != urdf.links.end()) {
    for (const Element& child : link->second->children) {
      if (child.tag == "collision" && child.find("geometry") != nullptr) collisions.push_back(&child);
    }
  }
  std::size_t geom_index = 0;
  for (Element& child : body.children) {
    if (child.tag == "inertial" && link != urdf.links.end()) {
      if (const auto inertial = corpus::parse_inertial(*link->second)) restore_inertial(child, *inertial);
    } else if (child.tag == "joint") {
      const std::string* joint_name = child.get("name");
      const auto joint = joint_name ? urdf.joint_by_name.find(*joint_name) : urdf.joint_by_name.end();
      if (joint == urdf.joint_by_name.end()) continue;
      if (joint->second.axis) {
        const Eigen::Vector3d axis = Eigen::Vector3d(joint->second.axis->data()).normalized();
        if (axis.allFinite()) restore(child, "axis", {axis.x(), axis.y(), axis.z()});
      }
      if (const auto& limit = joint->second.limit) restore(child, "range", {limit->lower.value_or(0.0), limit->upper.value_or(0.0)});
      if (const auto& dynamics = joint->second.dynamics) {
        if (dynamics->damping) restore(child, "damping", {*dynamics->damping});
        if (dynamics->friction) restore(child, "frictionloss", {*dynamics->friction});
      }
    } else if (child.tag == "geom") {
      // MuJoCo keeps a link's collisions as the body's geoms, in order.
      if (geom_index < collisions.size()) {
        const Element& collision = *collisions[geom_index];
        restore_pose(child, collision.find("origin"));
        restore_size(child, *collision.find("geometry"));
      }
      ++geom_index;
    }
  }
}

}  // namespace

void restore_urdf_precision(Element& mjcf_root, const Element& robot) {
  Urdf urdf;
  for (const Element& child : robot.children) {
    if (child.tag == "link") {
      if (const std::string* name = child.get("name")) urdf.links.emplace(*name, &child);
    } else if (child.tag == "joint") {
      corpus::Joint joint = corpus::parse_joint(child);
      urdf.joint_by_child.emplace(joint.child, joint);
      urdf.joint_by_name.emplace(joint.name, std::move(joint));
    }
  }
  // Every body below the world body, without recursion.
  std::vector<Element*> pending;
  for (Element& child : mjcf_root.children) {
    if (child.tag == "worldbody") pending.push_back(&child);
  }
  while (!pending.empty()) {
    Element* element = pending.back();
    pending.pop_back();
    if (element->tag == "body") restore_body(*element, urdf);
    for (Element& child : element->children) {
      if (child.tag == "body") pending.push_back(&child);
    }
  }
}

}  // namespace vantorel::exporters::detail
