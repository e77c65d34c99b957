#pragma once
// The standard-part catalogue: a JSON file listing catalogue hardware
// (servos, steppers, motors, bearings, fasteners, hinges, sensors), each with
// how to recognise it (lower-case name patterns, key dimensions in
// millimetres) and what it implies (joint and sensor parameters); its path,
// its process-wide cache and `identify`, which recognises one part.
//
// Everything here fails soft: a missing or invalid catalogue is an empty one.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::library {

// "One catalog part: how to recognise it and what joint it implies."
struct CatalogEntry {
  std::optional<std::string> name;  // nullopt: the file gave null
  std::optional<std::string> cls;   // "unknown" when the file gives no "class"; nullopt for null
  std::vector<std::string> name_patterns = {};  // lower-cased
  std::optional<std::vector<double>> key_dims_mm = std::nullopt;  // largest first
  double dim_tol = 0.2;  // relative to the catalogue value, inclusive
  Json joint = Json::object();   // implied joint parameters
  Json sensor = Json::object();  // sensor parameters
  bool operator==(const CatalogEntry&) const = default;

  // One entry from its JSON object, keys as the catalogue file holds them.
  // Throws std::invalid_argument or nlohmann::json::exception on a value the
  // file must not hold (no "name", null "dim_tol", a pattern that is no
  // string, ...).
  static CatalogEntry from_dict(const Json& d);
};

// Entries are shared read-only by every caller and by the cache.
using CatalogEntryPtr = std::shared_ptr<const CatalogEntry>;
using Catalog = std::vector<CatalogEntryPtr>;

// Confidence floor of a joint decided by an authoritative entry.
inline constexpr double kLibraryConfidence = 0.95;
// Default snap angle of actuator axis priors, degrees.
inline constexpr double kAxisPriorSnapDeg = 20.0;
// Default bounds of a servo driving a joint: distance from its centre to
// the joint origin (metres) and angle to its principal axes (degrees).
inline constexpr double kServoDriveMaxDistM = 0.03;
inline constexpr double kServoDriveMaxAngleDeg = 30.0;
// Catalogues kept parsed at once.
inline constexpr std::size_t kCatalogCacheSize = 4;

// Revolute, continuous and prismatic: kinds that take an axis and limits.
bool is_articulated(models::JointKind kind);
// "servo", "stepper", "motor", "gear" (exact, case-sensitive): never
// recognised by dimensions alone.
bool is_actuator_class(const std::optional<std::string>& cls);
// "hinge": name-only entries allowed to decide a weakly read fixed joint.
bool is_name_only_fallback_class(const std::optional<std::string>& cls);
// The class as text in a source tag ("None" for a null class, as the
// catalogue's reference tooling prints it).
std::string class_text(const CatalogEntry& entry);

// The catalogue file to use: `explicit_path` when given and not empty, else
// VANTOREL_CATALOG when set and not empty (read at every call), else the
// packaged "library/catalog.json".
std::string catalog_path(const std::optional<std::string>& explicit_path = std::nullopt);

// The entries of the catalogue at catalog_path(path), in file order; empty
// when the file is missing or invalid (one bad entry empties it). Never
// throws for a file problem. Parsed files are cached by path text (4 paths,
// successes only); an edited file is not seen while its path stays cached.
Catalog load_catalog(const std::optional<std::string>& path = std::nullopt);

// The catalogue entry the part is, or null. Name and dimensions beat name
// alone beat dimensions alone; the first of equal rank wins; an actuator is
// never recognised by dimensions alone. Computes the part's oriented box at
// most once per call, and only where some entry's dimensions could decide
// and lie within the reach its cheaper bounds leave (never for an empty
// catalogue).
CatalogEntryPtr identify(const models::AssemblyPart& part, const Catalog& catalog);
// The same against load_catalog().
CatalogEntryPtr identify(const models::AssemblyPart& part);
// identify(part, catalog) of every part, in part order, the parts measured
// side by side on the shared pool (each part's box is then kept for the rest
// of a conversion: see mesh::MeasureScope).
std::vector<CatalogEntryPtr> identify_all(const std::vector<models::AssemblyPart>& parts, const Catalog& catalog);

namespace detail {

// The part's oriented-box edge lengths in millimetres, largest first;
// (0, 0, 0) without vertices; the axis-aligned extents when no oriented box
// can be had (flat or too few points).
std::array<double, 3> extents_mm(const models::AssemblyPart& part);
// What a few widths of the points say of the oriented box's extents (mm)
// before it is measured: the points' diameter is at least `diameter_min`, the
// largest extent at least `largest_min`, none more than `any_max`, none less
// than `smallest_min` (0 until narrow_smallest_mm raised it). Not `known`
// without vertices or with a coordinate that is not finite.
struct ExtentBounds {
  bool known = false;
  double diameter_min = 0.0;
  double largest_min = 0.0;
  double any_max = 0.0;
  double smallest_min = 0.0;
};
ExtentBounds extent_bounds_mm(const models::AssemblyPart& part);
// Raises bounds.smallest_min towards `target_mm` by the points' least width
// (mesh::least_width_bound), kept for the rest of a conversion like the box.
void narrow_smallest_mm(ExtentBounds& bounds, const models::AssemblyPart& part, double target_mm);
// False only when no extents within `bounds` can pass dim_match for `entry`
// (and for an entry without three key dimensions, which never match).
bool dims_within_reach(const CatalogEntry& entry, const ExtentBounds& bounds);
// Any of the entry's patterns is a substring of the lower-cased name.
bool name_match(const CatalogEntry& entry, std::string_view name);
// Three positive key dimensions, each within dim_tol (relative, inclusive)
// of the extent of the same rank.
bool dim_match(const CatalogEntry& entry, const std::array<double, 3>& extents_mm);

}  // namespace detail
}  // namespace vantorel::library
