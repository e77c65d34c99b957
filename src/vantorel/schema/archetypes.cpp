#include "vantorel/schema/archetypes.h"

// placeholder until schema/archetypes lands: the archetype library is empty.

namespace vantorel::schema {

std::pair<std::optional<ArchetypeMatch>, std::vector<ArchetypeMatch>> match_archetype(
    const std::optional<std::string>& /*text*/, const std::optional<std::filesystem::path>& /*path*/) {
  return {std::nullopt, {}};
}

std::optional<Archetype> get_archetype(const std::string& /*archetype_id*/,
                                       const std::optional<std::filesystem::path>& /*path*/) {
  return std::nullopt;
}

Json empty_schema_report() {
  return Json{{"matched", nullptr}, {"score", 0.0}, {"tier", nullptr}, {"candidates", Json::array()}};
}

std::pair<Joints, Json> apply_schema(const Parts& /*parts*/, Joints joints,
                                     const std::optional<std::string>& /*robot_class*/, bool /*enabled*/) {
  return {std::move(joints), empty_schema_report()};
}

}  // namespace vantorel::schema
