#include "vantorel/util/pytext.h"
#include "vantorel/schema/archetypes.h"

namespace vantorel::schema {

Json empty_schema_report() {
  return Json{{"matched", nullptr}, {"score", 0.0}, {"tier", nullptr}, {"candidates", Json::array()}};
}

std::pair<Joints, Json> apply_schema(const Parts& /*parts*/, Joints joints, const std::optional<std::string>& robot_class,
                                     bool enabled) {
  Json report = empty_schema_report();
  if (!enabled || util::py_strip(robot_class.value_or("")).empty()) return {std::move(joints), std::move(report)};
  try {
    auto [best, ranked] = match_archetype(robot_class);
    for (std::size_t i = 0; i < ranked.size() && i < 5; ++i) report["candidates"].push_back(ranked[i].to_dict());
    if (!best) return {std::move(joints), std::move(report)};
    report["matched"] = best->archetype.id;
    report["score"] = util::py_round(best->score, 4);
    report["tier"] = best->tier;
    report["confident"] = best->confident();
  } catch (const std::exception& error) {
    report["error"] = error.what();
  }
  return {std::move(joints), std::move(report)};
}

}  // namespace vantorel::schema
