/*
 * Picks a motor constant that gives the wanted thrust reserve, and derives the hover speed from
 * the finished record. size_motors checks its input and fills the record; the hover methods invert
 * the same thrust law, so both sides must keep using the same gravity.
 */
#include "vantorel/export/multirotor/sizing.h"

#include <cmath>
#include <stdexcept>

namespace vantorel::exporters {
namespace {

// NaN already fails the comparison; isfinite is what rejects infinity.
bool finite_positive(double x) { return std::isfinite(x) && x > 0.0; }

}  // namespace

// Solves n_rotors * motor_constant * w^2 = mass * gravity for w. The product is a double before
// the division, so the integer rotor count truncates nothing.
double MultirotorSizing::hover_velocity() const {
  return std::sqrt(mass * SIZING_GRAVITY / n_rotors / motor_constant);
}

// For a record from size_motors this comes to 1/sqrt(thrust_to_weight), whatever the mass or rotor
// count: a ratio of 4 gives 0.5.
double MultirotorSizing::hover_throttle() const { return hover_velocity() / max_rot_velocity; }

void to_json(Json& j, const MultirotorSizing& v) {
  j = Json{{"mass", v.mass},
           {"n_rotors", v.n_rotors},
           {"motor_constant", v.motor_constant},
           {"max_rot_velocity", v.max_rot_velocity},
           {"moment_constant", v.moment_constant},
           {"thrust_to_weight", v.thrust_to_weight}};
}

void from_json(const Json& j, MultirotorSizing& v) {
  v.mass = j.at("mass").get<double>();
  v.n_rotors = j.at("n_rotors").get<int>();
  v.motor_constant = j.at("motor_constant").get<double>();
  v.max_rot_velocity = j.at("max_rot_velocity").get<double>();
  v.moment_constant = j.at("moment_constant").get<double>();
  v.thrust_to_weight = j.at("thrust_to_weight").get<double>();
}

MultirotorSizing size_motors(double mass, int n_rotors, const SizingOptions& options) {
  if (!finite_positive(mass) || n_rotors <= 0) throw std::invalid_argument("mass and n_rotors must be positive");
  if (!finite_positive(options.max_rot_velocity) || !finite_positive(options.thrust_to_weight)) {
    throw std::invalid_argument("max_rot_velocity and thrust_to_weight must be positive");
  }
  // Full-speed thrust per rotor, in N. For 2 kg, 4 rotors and a ratio of 2 it is 9.8066; at 1000
  // rad/s the motor constant becomes 9.8066e-6.
  const double f_max = options.thrust_to_weight * mass * SIZING_GRAVITY / n_rotors;
  return MultirotorSizing{.mass = mass,
                          .n_rotors = n_rotors,
                          .motor_constant = f_max / (options.max_rot_velocity * options.max_rot_velocity),
                          .max_rot_velocity = options.max_rot_velocity,
                          .moment_constant = options.moment_constant,
                          .thrust_to_weight = options.thrust_to_weight};
}

}  // namespace vantorel::exporters
