#pragma once
// Domain-randomisation ranges of one finished conversion: how far a simulator
// may move each value the conversion derived, wider where the value is less
// certain. Joint limits widen by where they came from (a corpus prior is a
// guess, a self-collision sweep a measurement) and by the joint's
// confidence; link masses scale by the method that computed them (exact
// integration of a watertight mesh is trusted, a convex-hull fallback is
// not); friction and restitution, which geometry cannot tell, get one
// standard sweep to narrow to the real hardware.
//
// The record is engine-neutral; the environment scaffold renders it into
// events and writes its document as "randomization.json".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::rl {

inline constexpr std::string_view RANDOMIZATION_SCHEMA = "vantorel.rl.randomization/1";

// The ranges of one robot. Every range is a JSON array [low, high].
struct RandomizationSpec {
  std::string robot_name;
  // One entry per revolute, continuous or prismatic joint, in the result's
  // joint order: "joint" ("j_<child>"), "kind", "confidence" (3 decimals),
  // "limits_source" (the joint's limits source when set and non-empty, else
  // its deciding stage); with limits on a non-continuous joint also
  // "nominal_limits", "lower_range", "upper_range" (6 decimals) and
  // "uncertainty_frac".
  std::vector<Json> joints = {};
  // One entry per link some joint names, in ascending name order: "link",
  // "mass_method" ("mirtich" when none is recorded), "mass_scale_range".
  std::vector<Json> links = {};
  // "friction_range", "restitution_range".
  Json physics = Json::object();

  // The randomisation document: "schema", "robot_name", "note", "joints",
  // "links", "physics".
  Json to_dict() const;
};

// The ranges of `result`, read from its robot name, joints and inertia
// quality rows; nothing is changed or written. Throws std::invalid_argument
// for an inertia quality row without "name".
RandomizationSpec build_randomization(const models::ConversionResult& result);

// The half-width, as a fraction of a joint's limit span, by which each limit
// may move: a base from the limits source (0.25 for prior and placeholder
// words, 0.05 for measured ones, 0.12 otherwise; matched without case),
// widened by 0.1 per unit of missing confidence (clamped to [0, 1], a NaN
// counting as full confidence), capped at 0.3 and rounded to 4 decimals.
double limit_uncertainty(const std::optional<std::string>& source, double confidence);

// The mass-scale range of a mass-properties method; (0.95, 1.05) for a
// method the table lacks.
std::pair<double, double> mass_scale_range(std::string_view method);

}  // namespace vantorel::rl
