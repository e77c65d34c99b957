#pragma once
// Motor sizing of a multirotor from its own measured mass. A CAD file
// carries no motor datasheet, so each rotor's motor constant is chosen such
// that all rotors together lift `thrust_to_weight` times the weight at the
// maximal rotor speed (thrust = motor_constant * w^2). With the default
// ratio 2 the aircraft hovers at 1/sqrt(2), about 71 % of full speed.

#include "vantorel/joints/rotors.h"
#include "vantorel/util/json.h"

namespace vantorel::exporters {

inline constexpr double DEFAULT_THRUST_TO_WEIGHT = 2.0;
inline constexpr double DEFAULT_MAX_ROT_VELOCITY = joints::ROTOR_MAX_VELOCITY;  // rad/s
inline constexpr double DEFAULT_MOMENT_CONSTANT = 0.016;
// Gravity of the sizing and the hover speed, m/s^2 (as the flight world's).
inline constexpr double SIZING_GRAVITY = 9.8066;

struct MultirotorSizing {
  double mass = 0.0;              // the aircraft's total mass, kg
  int n_rotors = 0;
  double motor_constant = 0.0;    // N per (rad/s)^2
  double max_rot_velocity = 0.0;  // rad/s
  double moment_constant = 0.0;
  double thrust_to_weight = 0.0;  // the ratio the motors were sized for
  // The rotor speed that exactly carries the weight, rad/s.
  double hover_velocity() const;
  // hover_velocity() as a fraction of the maximal speed.
  double hover_throttle() const;
  bool operator==(const MultirotorSizing&) const = default;
};
void to_json(Json& j, const MultirotorSizing& v);
void from_json(const Json& j, MultirotorSizing& v);

struct SizingOptions {
  double thrust_to_weight = DEFAULT_THRUST_TO_WEIGHT;
  double max_rot_velocity = DEFAULT_MAX_ROT_VELOCITY;
  double moment_constant = DEFAULT_MOMENT_CONSTANT;
};

// The sizing for `mass` kg on `n_rotors` rotors; every input is carried
// into the record unchanged. Throws std::invalid_argument "mass and n_rotors
// must be positive" (a mass that is not a finite positive number, or no
// rotor), and "max_rot_velocity and thrust_to_weight must be positive" when
// either is not a finite positive number (no motor could then be sized).
MultirotorSizing size_motors(double mass, int n_rotors, const SizingOptions& options = {});

}  // namespace vantorel::exporters
