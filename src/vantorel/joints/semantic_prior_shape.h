#pragma once
// Shape-based joint priors for parts whose names say nothing: a coarse
// bucket of the part's shape (how elongated or flat it is, and whether it is
// a body of revolution) keys the same type and limit statistics in the prior
// table that name tokens key. The three descriptors come from the learned
// models' part features (ml::part_features), so the table builder and this
// reader bucket a part alike.

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "vantorel/joints/semantic_prior_table.h"
#include "vantorel/ml/features.h"
#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::joints {

// A part counts as a body of revolution below this inertia gap.
inline constexpr double AXISYM_GAP = 0.1;
// Least "n" of a shape entry, and least sum of its type counts.
inline constexpr double MIN_SHAPE_SUPPORT = 20;
// Least share of the top type among a shape entry's typed joints.
inline constexpr double MIN_SHAPE_PURITY = 0.6;

// The bucket "<aspect>|<sym|asym>" of the three descriptors: aspect "blocky"
// (min ratio >= 0.55), else "rod" (mid ratio < 0.35), else "plate" (min
// ratio < 0.2, "disc" when symmetric), else "mid"; symmetric when the gap
// is < AXISYM_GAP. A NaN fails every test ("mid", "asym").
std::string shape_signature(double extent_ratio_mid, double extent_ratio_min, double inertia_gap_min);

// The bucket of a part-feature map; nullopt when absent or a descriptor is
// missing.
std::optional<std::string> shape_signature(const ml::FeatureMap* features);

// The bucket of a JSON feature object whose descriptors are numbers or
// numeric texts; nullopt when not an object, a key is missing or a value
// cannot be read as a number.
std::optional<std::string> shape_signature(const Json& features);

// The joint type the table's entry for the features' bucket votes for, with
// a confidence from 0.55 (purity MIN_SHAPE_PURITY) to 0.78 (purity 1.0) and
// `shape` set to the bucket; nullopt for absent features, a missing or thin
// entry, a low purity or a type the priors cannot suggest. `priors` as in
// suggest_type. Throws for counts that are no numbers.
std::optional<TypeSuggestion> suggest_type_shape(const ml::FeatureMap* features, const Json* priors = nullptr);

// The bucket's median (lower, upper) range of a revolute or prismatic joint
// (radians or metres as the table stores them) when its limit entry holds
// at least MIN_LIMIT_SAMPLES samples and upper > lower; nullopt otherwise.
// Throws for a chosen entry without numeric bounds.
std::optional<std::pair<double, double>> suggest_limits_shape(const ml::FeatureMap* features, JointKind kind,
                                                              const Json* priors = nullptr);

// The shape features of the parts one pass looks at, each part measured
// once (a triangle-mesh inertia integral). Keyed by the part record's
// address, so the cache must not outlive the part list or see it change.
class ShapeFeatureCache {
 public:
  using Compute = std::function<ml::FeatureMap(const models::AssemblyPart&)>;
  explicit ShapeFeatureCache(Compute compute = ml::part_features) : compute_(std::move(compute)) {}

  // The part's features, computed on the first successful call and kept;
  // nullptr for a null part or when the computation throws (a part without
  // a usable mesh), in which case the next call tries again.
  const ml::FeatureMap* get(const models::AssemblyPart* part);

 private:
  Compute compute_;
  std::unordered_map<const models::AssemblyPart*, ml::FeatureMap> features_;
};

}  // namespace vantorel::joints
