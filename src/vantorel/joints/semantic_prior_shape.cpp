/*
 * Turns three shape descriptors into a bucket name and uses it as the key for type votes and limit
 * ranges in the prior table. Both lookups go from features to bucket to entry, and give no answer
 * as soon as a step has too little to go on. The cache at the end supplies the features, so that
 * one pass does not measure a part again for its second lookup.
 */
#include "vantorel/joints/semantic_prior_shape.h"

#include <array>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "vantorel/joints/prior_table_read.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::joints {
namespace {

// The order must match the parameters of shape_signature, as both overloads below pass the values
// by position.
constexpr std::array<std::string_view, 3> kDescriptors = {"extent_ratio_mid", "extent_ratio_min", "inertia_gap_min"};

}  // namespace

// The order of the tests matters, since a thin rod also has a small min ratio. For example, (1.0,
// 0.1, 0.0) is neither blocky nor rod, falls below 0.2 and gives "disc|sym".
std::string shape_signature(double extent_ratio_mid, double extent_ratio_min, double inertia_gap_min) {
  const bool sym = inertia_gap_min < AXISYM_GAP;
  std::string aspect;
  if (extent_ratio_min >= 0.55) {
    aspect = "blocky";
  } else if (extent_ratio_mid < 0.35) {
    aspect = "rod";
  } else if (extent_ratio_min < 0.2) {
    aspect = sym ? "disc" : "plate";
  } else {
    aspect = "mid";
  }
  return aspect + (sym ? "|sym" : "|asym");
}

std::optional<std::string> shape_signature(const ml::FeatureMap* features) {
  if (features == nullptr) return std::nullopt;
  std::array<double, 3> v{};
  for (std::size_t i = 0; i < kDescriptors.size(); ++i) {
    const auto value = ml::feature_value(*features, kDescriptors[i]);
    if (!value) return std::nullopt;
    v[i] = *value;
  }
  return shape_signature(v[0], v[1], v[2]);
}

std::optional<std::string> shape_signature(const Json& features) {
  if (!features.is_object()) return std::nullopt;
  std::array<double, 3> v{};
  for (std::size_t i = 0; i < kDescriptors.size(); ++i) {
    const auto it = features.find(kDescriptors[i]);
    if (it == features.end()) return std::nullopt;
    const auto value = detail::number_of(*it);
    if (!value) return std::nullopt;
    v[i] = *value;
  }
  return shape_signature(v[0], v[1], v[2]);
}

std::optional<TypeSuggestion> suggest_type_shape(const ml::FeatureMap* features, const Json* priors) {
  // Must stay in scope to the end, since `shapes` and `entry` point into the table it holds.
  const auto table = detail::table_or_shared(priors);
  const Json* shapes = detail::member(table.get(), "shapes");
  if (detail::holds_nothing(shapes)) return std::nullopt;
  auto bucket = shape_signature(features);
  if (!bucket) return std::nullopt;
  const Json* entry = detail::member(shapes, *bucket);
  // "n" and the sum of the votes are checked separately because they can differ: an entry may have
  // an "n" of 40 but only 30 typed votes.
  if (detail::holds_nothing(entry) || detail::count_of(detail::member(entry, "n")) < MIN_SHAPE_SUPPORT) {
    return std::nullopt;
  }
  double total = 0.0;
  double top_count = 0.0;
  std::string top;
  if (const Json* types = detail::member(entry, "types"); !detail::holds_nothing(types)) {
    if (!types->is_object()) throw std::invalid_argument("prior \"types\" is not an object");
    bool first = true;
    // Strictly greater, so among equal counts the type listed first stays.
    for (const auto& [type, votes] : types->items()) {
      const double v = detail::count_of(&votes);
      total += v;
      // `first` lets the opening type in even with zero votes, so `top` is set whenever there is a
      // type.
      if (first || v > top_count) {
        top = type;
        top_count = v;
        first = false;
      }
    }
  }
  // Also keeps a zero total from reaching the division below.
  if (total < MIN_SHAPE_SUPPORT) return std::nullopt;
  const double purity = top_count / total;
  if (purity < MIN_SHAPE_PURITY) return std::nullopt;
  const auto kind = kind_from_str(top);
  if (!kind) return std::nullopt;
  TypeSuggestion out;
  out.type = std::move(top);
  out.kind = *kind;
  // Uses the unrounded purity; rounding to four places applies only to the reported value.
  out.confidence = detail::purity_confidence(purity, MIN_SHAPE_PURITY, 0.23);
  out.purity = util::py_round(purity, 4);
  out.support = static_cast<std::int64_t>(total);
  out.shape = std::move(*bucket);
  return out;
}

std::optional<std::pair<double, double>> suggest_limits_shape(const ml::FeatureMap* features, JointKind kind,
                                                              const Json* priors) {
  // Other kinds have no range to look up, so they leave before the table is read.
  if (kind != JointKind::REVOLUTE && kind != JointKind::PRISMATIC) return std::nullopt;
  const auto table = detail::table_or_shared(priors);
  const Json* shapes = detail::member(table.get(), "shapes");
  if (detail::holds_nothing(shapes)) return std::nullopt;
  const auto bucket = shape_signature(features);
  if (!bucket) return std::nullopt;
  const std::string_view type = kind == JointKind::REVOLUTE ? "revolute" : "prismatic";
  const Json* entry = detail::member(detail::member(detail::member(shapes, *bucket), "limits"), type);
  if (detail::holds_nothing(entry) || detail::count_of(detail::member(entry, "n")) < MIN_LIMIT_SAMPLES) {
    return std::nullopt;
  }
  return detail::range_of(*entry);
}

const ml::FeatureMap* ShapeFeatureCache::get(const models::AssemblyPart* part) {
  if (part == nullptr) return nullptr;
  // Pointers handed out earlier stay valid as more parts are added, since an unordered_map does
  // not move its elements when it grows.
  if (const auto it = features_.find(part); it != features_.end()) return &it->second;
  try {
    // The features are computed before anything is inserted, so a throw leaves no half-made entry
    // behind.
    return &features_.emplace(part, compute_(*part)).first->second;
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace vantorel::joints
