/*
 * Judges a part as a wheel in two independent ways: by the words in its name, and by measurements
 * of its mesh about an axis. The radius and width take that axis as an argument, so a caller can
 * pass the one found by wheel_axle, or first compare it with another through is_plausible_axle.
 * Parts that cannot be measured yield a sentinel value or nullopt, which callers have to test for.
 */
#include "vantorel/parts/wheels.h"

#include <algorithm>
#include <array>
#include <string>
#include <cmath>
#include <limits>

#include "vantorel/parts/semantic_prior.h"
#include "vantorel/mesh/measure_cache.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::parts {
namespace {

constexpr std::array<std::string_view, 9> kWheelWords = {"wheel", "tyre",  "tire",    "caster", "castor",
                                                         "roller", "omni", "mecanum", "hub"};

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
// Letters of other scripts stay inside their token.
bool is_letter(char c) { return is_lower(c) || is_upper(c) || static_cast<unsigned char>(c) >= 0x80; }

// A token names a wheel when it is one of the words, its plural, or a
// compound ending in "wheel" (omniwheel, mecanumwheel).
bool is_wheel_token(const std::string& t) {
  for (const auto w : kWheelWords) {
    if (t == w || t == std::string(w) + "s" || t == std::string(w) + "es") return true;
  }
  // Only the ending counts here: "omniwheel" passes, "wheelbase" does not.
  return t.ends_with("wheel") || t.ends_with("wheels");
}

}  // namespace

bool is_wheel_name(std::string_view name) {
  // Tokens are runs of letters, split at any other character and where a
  // lower-case letter meets an upper-case one (FrontWheel).
  std::string token;
  char prev = '\0';
  for (const char c : name) {
    // Upper case after upper case does not split, so "HUBCap" stays one token, "hubcap", and is no
    // wheel name.
    const bool boundary = !is_letter(c) || (is_upper(c) && is_lower(prev));
    if (boundary && !token.empty()) {
      if (is_wheel_token(token)) return true;
      token.clear();
    }
    if (is_letter(c)) token.push_back(is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c);
    prev = c;
  }
  return !token.empty() && is_wheel_token(token);
}

namespace {

// A zero axis comes back unchanged, which avoids dividing by 0; wheel_radius then measures plain
// distance from the centroid, and axis_width gives 0.
models::Vec3 unit_or_zero(const models::Vec3& axis) {
  const double n = axis.norm();
  return n != 0.0 ? models::Vec3(axis / n) : axis;
}

}  // namespace

double revolution_ratio(const models::AssemblyPart& part) {
  const auto& pm = part.mesh;
  if (pm.vertices.rows() < 4 || pm.num_triangles() < 4) return 1.0;
  Eigen::Vector3d m;
  try {
    const auto props = mesh::shared_mass_properties_lenient(mesh::part_trimesh(pm));
    m = mesh::principal_axes(props.inertia).moments.cwiseAbs();
  } catch (const std::exception&) {
    return 1.0;
  }
  std::sort(m.data(), m.data() + 3);
  // Non-finite moments cannot be judged either.
  if (!m.allFinite() || m[2] <= 0.0) return 1.0;
  // The two gaps add up to at most the largest moment, so the smaller is at most half of it.
  // Moments 1, 1, 2 (a thin disc) and 0.1, 2, 2 (a rod) both give 0: the ratio does not tell thin
  // from long.
  return std::min(m[1] - m[0], m[2] - m[1]) / m[2];
}

std::optional<models::Vec3> wheel_axle(const models::AssemblyPart& part) {
  try {
    return derive_axis(part);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

double wheel_radius(const models::AssemblyPart& part, const models::Vec3& axis) {
  const auto& v = part.mesh.vertices;
  if (v.rows() == 0) return 0.0;
  const models::Vec3 a = unit_or_zero(axis);
  // The mean counts vertices, not area, so a densely meshed side pulls the centre towards it.
  const models::Vec3 c = v.colwise().mean().transpose();
  double best = 0.0;
  for (Eigen::Index i = 0; i < v.rows(); ++i) {
    const models::Vec3 d = v.row(i).transpose() - c;
    const models::Vec3 perp = d - d.dot(a) * a;
    best = std::max(best, perp.norm());
  }
  return best;
}

double axis_width(const models::AssemblyPart& part, const models::Vec3& axis) {
  const auto& v = part.mesh.vertices;
  if (v.rows() == 0) return 0.0;
  const models::Vec3 a = unit_or_zero(axis);
  const Eigen::VectorXd t = v * a;
  return t.maxCoeff() - t.minCoeff();
}

bool is_plausible_axle(const models::Vec3& current, const models::Vec3& axle) {
  const double na = current.norm();
  const double nb = axle.norm();
  if (na < 1e-9 || nb < 1e-9) return false;
  return std::abs(current.dot(axle)) / (na * nb) > 0.906;
}

}  // namespace vantorel::parts
