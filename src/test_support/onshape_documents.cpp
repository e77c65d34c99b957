#include "test_support/onshape_documents.h"

namespace vantorel::test_support {

Json onshape_cs(const Eigen::Matrix4d& frame) {
  const auto column = [&](int c) { return Json::array({frame(0, c), frame(1, c), frame(2, c)}); };
  return {{"xAxis", column(0)}, {"yAxis", column(1)}, {"zAxis", column(2)}, {"origin", column(3)}};
}

Json onshape_transform(const Eigen::Matrix4d& pose) {
  Json out = Json::array();
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) out.push_back(pose(r, c));
  }
  return out;
}

OnshapeDocumentBuilder& OnshapeDocumentBuilder::part(const std::string& id, const std::string& name,
                                                     const Eigen::Matrix4d& pose, const Json& extra) {
  Json instance = {{"id", id}, {"name", name}, {"type", "Part"}, {"partId", "P" + id}, {"documentId", "DOC"},
                   {"documentMicroversion", "MV"}, {"elementId", "PS"}};
  for (const auto& [key, value] : extra.items()) instance[key] = value;
  instances_.push_back(instance);
  occurrences_.push_back({{"path", Json::array({id})}, {"transform", onshape_transform(pose)}});
  return *this;
}

OnshapeDocumentBuilder& OnshapeDocumentBuilder::subassembly(const std::string& id, const std::string& name,
                                                            const std::string& inner_id) {
  instances_.push_back({{"id", id}, {"name", name}, {"type", "Assembly"}});
  occurrences_.push_back({{"path", Json::array({id})}, {"transform", onshape_transform(Eigen::Matrix4d::Identity())}});
  occurrences_.push_back({{"path", Json::array({id, inner_id})}, {"transform", onshape_transform(Eigen::Matrix4d::Identity())}});
  return *this;
}

OnshapeDocumentBuilder& OnshapeDocumentBuilder::mate(const std::string& name, const std::string& type,
                                                     const std::string& first, const std::string& second,
                                                     const Eigen::Matrix4d& frame, bool suppressed) {
  const Json entities = Json::array({{{"matedOccurrence", Json::array({first})}, {"matedCS", onshape_cs(frame)}},
                                     {{"matedOccurrence", Json::array({second})},
                                      {"matedCS", onshape_cs(Eigen::Matrix4d::Identity())}}});
  mates_.push_back({{"featureType", "mate"},
                    {"suppressed", suppressed},
                    {"featureData", {{"name", name}, {"mateType", type}, {"matedEntities", entities}}}});
  return *this;
}

OnshapeDocumentBuilder& OnshapeDocumentBuilder::connector(const std::string& name, const std::string& instance,
                                                          bool suppressed) {
  mates_.push_back({{"featureType", "mateConnector"},
                    {"suppressed", suppressed},
                    {"featureData", {{"name", name}, {"occurrence", Json::array({instance})}}}});
  return *this;
}

OnshapeDocumentBuilder& OnshapeDocumentBuilder::limits(const std::string& name, bool enabled,
                                                       const std::vector<std::pair<std::string, Json>>& quantities) {
  Json parameters = Json::array({{{"message", {{"parameterId", "limitsEnabled"}, {"value", enabled}}}}});
  for (const auto& [id, message] : quantities) {
    Json entry = {{"parameterId", id}};
    for (const auto& [key, value] : message.items()) entry[key] = value;
    parameters.push_back({{"message", entry}});
  }
  records_.push_back({{"message", {{"name", name}, {"parameters", parameters}}}});
  return *this;
}

Json OnshapeDocumentBuilder::assembly() const {
  return {{"rootAssembly", {{"instances", instances_}, {"features", mates_}, {"occurrences", occurrences_}}}};
}

Json OnshapeDocumentBuilder::features() const { return {{"features", records_}}; }

}  // namespace vantorel::test_support
