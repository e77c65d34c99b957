#pragma once
// The kinematic pairs a STEP (ISO 10303-21) file declares, read straight from
// its text: one native mate per recognised pair entity, with the joint kind,
// a point on the joint axis and the axis direction. Which parts a pair joins
// is not read: joint inference ties each mate to a contact edge by distance.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantorel/ingest/step/mate_units.h"
#include "vantorel/models.h"

namespace vantorel::ingest::step {

// One declared kinematic pair, world frame.
struct NativeMate {
  models::JointKind kind;
  std::optional<models::Vec3> world_origin;  // metres
  std::optional<models::Vec3> world_axis;    // unit length
  std::string pair_type;                     // lower-case entity type, e.g. "revolute_pair"
  bool operator==(const NativeMate&) const = default;
};

// Pair entity type (lower case) to joint kind, in lookup order. A spherical
// pair is a ball joint and a planar pair a planar joint (its axis being the
// plane's normal); screw, cylindrical and universal pairs reduce to their
// rotation.
inline constexpr std::array<std::pair<std::string_view, models::JointKind>, 7> PAIR_KIND = {{
    {"revolute_pair", models::JointKind::REVOLUTE},
    {"prismatic_pair", models::JointKind::PRISMATIC},
    {"cylindrical_pair", models::JointKind::REVOLUTE},
    {"screw_pair", models::JointKind::REVOLUTE},
    {"spherical_pair", models::JointKind::SPHERICAL},
    {"planar_pair", models::JointKind::PLANAR},
    {"universal_pair", models::JointKind::REVOLUTE},
}};

// The pairs of the file, in the order their instance numbers first appear.
// Empty for a suffix other than ".step"/".stp" (any case; the file is then
// not opened), an unreadable file, or a file without pairs. Coordinates are
// converted from the file's declared length unit to metres. Never throws for
// any file content; runs in time linear in the file size.
std::vector<NativeMate> scan_step_mates(const std::filesystem::path& path);

// The length unit a STEP or IGES file declares, in metres: a STEP file's
// unit context (millimetres where it declares none that can be read, as the
// kernel takes it), an IGES file's global section (iges_units.h); nullopt
// for another suffix, a file that cannot be read or an IGES unit that
// cannot.
std::optional<double> declared_length_metres(const std::filesystem::path& path);

namespace detail {

// One simple entity record: its lower-case type name and its raw parameter
// text (a view into the scanned text).
struct Entity {
  std::string type;
  std::string_view params;
};

// Instance number to record, keeping the order in which numbers first
// appear; a repeated number takes the later record at the earlier place.
class EntityMap {
 public:
  void put(std::int64_t id, Entity entity);
  const Entity* find(std::int64_t id) const;
  const std::vector<std::int64_t>& order() const { return order_; }

 private:
  std::vector<std::int64_t> order_;
  std::unordered_map<std::int64_t, Entity> by_id_;
};

// Every simple record "#<n> = <TYPE>(<params>);" of the text, found left to
// right without overlap; the parameters end at the first ")" that is followed
// (after optional blanks) by ";". Complex instances are not records.
EntityMap parse_entities(std::string_view text);

// The first parenthesised list of exactly three numbers in the text.
std::optional<models::Vec3> triple(std::string_view params);

struct Placement {
  std::optional<models::Vec3> origin;     // metres
  std::optional<models::Vec3> direction;  // as written
};

// Placement lookups over one entity map. Each record's references, parsed
// point or direction and placement are worked out once, however many pairs
// reach it, so that pairs sharing records cost no more than the records.
class PlacementSearch {
 public:
  PlacementSearch(const EntityMap& entities, double metres_per_unit)
      : entities_(entities), metres_per_unit_(metres_per_unit) {}

  // The first point (scaled by `metres_per_unit`) and the first direction
  // that an axis placement record references; both absent for any other
  // record.
  const Placement& resolve(std::int64_t id);

  // Breadth-first over references, max(1, depth) levels: the first placement
  // that gives a point or a direction.
  Placement find(const std::vector<std::int64_t>& refs, int depth);

 private:
  // What a record's type name contains: "axis2_placement", "cartesian_point"
  // and "direction" as bits 1, 2 and 4 (a name may hold several).
  enum : unsigned { kPlacement = 1, kPoint = 2, kDirection = 4 };
  unsigned kind_of(std::int64_t id, const Entity& entity);
  const std::vector<std::int64_t>& references_of(std::int64_t id, const Entity& entity);
  const std::optional<models::Vec3>& triple_of(std::int64_t id, const Entity& entity);
  // The first placement among the records that `id` references.
  const Placement& first_referenced(std::int64_t id, const Entity& entity);

  const EntityMap& entities_;
  double metres_per_unit_;
  std::unordered_map<std::int64_t, unsigned> kinds_;
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> references_;
  std::unordered_map<std::int64_t, std::optional<models::Vec3>> triples_;
  std::unordered_map<std::int64_t, Placement> resolved_;
  std::unordered_map<std::int64_t, Placement> first_referenced_;
};

}  // namespace detail
}  // namespace vantorel::ingest::step
