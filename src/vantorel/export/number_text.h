#pragma once
// Number texts of the simulator formats, all through util::format_general
// (printf's "%.<p>g", locale-free) or the shortest round-trip form, so one
// value is written the same way wherever it appears:
//   - the SDF model: single values in the nine-digit general form (a
//     negative zero keeps its sign: "-0"); vectors and poses joined by single
//     spaces with a zero of either sign written "0", and so a component that
//     rounds to nothing at nine digits of the vector's largest;
//   - colours: the four-digit general form;
//   - the SDF world: the six-digit general form;
//   - USD text: the shortest text that reads back to the same float or
//     double ("0.1", "1e-07", "inf", "nan").

#include <span>
#include <string>

#include "vantorel/models.h"

namespace vantorel::exporters {

// "%.9g": 0.1 -> "0.1", 1.0/3 -> "0.333333333", 1e16 -> "1e+16", -0.0 -> "-0".
std::string general9(double x);

// "0" for a nonzero `x` that rounds to nothing at nine digits of `scale`
// (under 5e-10 of it: an inertia's product beside its diagonal), else
// general9(x).
std::string general9_beside(double x, double scale);

// Vector text: each value in the nine-digit form, a zero of either sign
// and a value under 5e-10 of the largest magnitude (or of `unit` when that
// is larger) as "0", joined by single spaces; empty for no values.
std::string vector_text(std::span<const double> values, double unit = 0.0);
std::string vector_text(const models::Vec3& v, double unit = 0.0);

// Pose text: vector_text(xyz), a space, vector_text(rpy), each at a unit
// of one (metre, radian): the 3e-18 m a sum leaves of a zero offset is 0.
std::string pose_text(const models::Vec3& xyz, const models::Vec3& rpy = models::Vec3::Zero());

// "%.4g", for colour components.
std::string general4(double x);

// "%.6g" of each value joined by single spaces (the world file's numbers;
// "-0" keeps its sign here).
std::string general6_text(std::span<const double> values);
std::string general6_text(const models::Vec3& v);

// Shortest round-trip texts: of the value as a single-precision float, and
// as a double.
std::string shortest_float(double x);
std::string shortest_double(double x);

}  // namespace vantorel::exporters
