#pragma once
// The shapes of what joint-correcting operations hand back: the joint list to
// continue with, beside a report (a count, the names of the children they
// changed, or name sets and pairs of parts).

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::joints {

using Joints = std::vector<models::JointPrediction>;
using Parts = std::vector<models::AssemblyPart>;
using NameSet = std::set<std::string>;
// An unordered pair of part names, held smaller name first; a pair of one
// name twice stands for a pair that collapsed into one part.
using NamePair = std::pair<std::string, std::string>;
using NamePairs = std::set<NamePair>;

// The unordered pair of two names, smaller first.
inline NamePair name_pair(std::string a, std::string b) {
  return a <= b ? NamePair{std::move(a), std::move(b)} : NamePair{std::move(b), std::move(a)};
}

using JointsAndCount = std::pair<Joints, int>;
using JointsAndNames = std::pair<Joints, std::vector<std::string>>;
using PartsAndJoints = std::pair<Parts, Joints>;

}  // namespace vantorel::joints
