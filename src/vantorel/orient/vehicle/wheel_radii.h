#pragma once
// Wheels' rolling radii and the preference for a world axis over a fitted
// ground-plane normal when the world axis already puts the wheels on one
// floor. World frame, metres; reads the records only.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/pipeline/shared/options.h"

namespace vantorel::orient {

// Rolling radius of every part named in `wheel_names` that has vertices: the
// farthest vertex's distance from the axle line through the vertex mean
// (the joint axis of the last joint whose child it is), or from the mean
// itself without a usable axis. A later part of the same name overwrites.
std::map<std::string, double> wheel_radii(const std::vector<models::AssemblyPart>& parts,
                                          const std::vector<models::JointPrediction>& joints,
                                          const std::set<std::string>& wheel_names);

// Largest minus smallest contact height c.u - r of the named wheels along the
// unit direction of `up`; +infinity for a zero direction or fewer than two
// wheels with vertices.
double wheel_contact_spread(const std::vector<models::AssemblyPart>& parts,
                            const std::vector<models::JointPrediction>& joints,
                            const std::set<std::string>& wheel_names, const models::Vec3& up);

// The signed world axis within 25 degrees of `up` unless `up` puts the
// wheels on one floor strictly better and the world axis does not already
// do so within a quarter of the largest wheel diameter; otherwise `up`.
models::Vec3 prefer_canonical_up(const models::Vec3& up, const std::vector<models::AssemblyPart>& parts,
                                 const std::vector<models::JointPrediction>& joints,
                                 const std::set<std::string>& wheel_names);

}  // namespace vantorel::orient
