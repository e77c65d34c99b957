#pragma once
// Onshape assembly definitions and feature lists built in code, shaped as the
// REST API returns them, for tests of the Onshape model and loader.

#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "vantorel/util/json.h"

namespace vantorel::test_support {

// A mate connector's coordinate system map of a 4x4 frame.
Json onshape_cs(const Eigen::Matrix4d& frame);

// The 16 numbers of an occurrence transform, row by row.
Json onshape_transform(const Eigen::Matrix4d& pose);

class OnshapeDocumentBuilder {
 public:
  // A top-level part instance and its occurrence at `pose`; `extra` entries
  // are added to the instance (documentVersion, configuration, ...).
  OnshapeDocumentBuilder& part(const std::string& id, const std::string& name,
                               const Eigen::Matrix4d& pose = Eigen::Matrix4d::Identity(), const Json& extra = Json::object());
  // A top-level sub-assembly instance whose part `inner_id` sits one level
  // down (an occurrence path of two).
  OnshapeDocumentBuilder& subassembly(const std::string& id, const std::string& name, const std::string& inner_id);
  // A mate between two top-level instances; `frame` is the first entity's
  // connector in that instance's frame.
  OnshapeDocumentBuilder& mate(const std::string& name, const std::string& type, const std::string& first,
                               const std::string& second, const Eigen::Matrix4d& frame = Eigen::Matrix4d::Identity(),
                               bool suppressed = false);
  OnshapeDocumentBuilder& connector(const std::string& name, const std::string& instance, bool suppressed = false);
  // The feature-list record of the mate `name`: "limitsEnabled" and the
  // given quantity parameters (id, message entries such as "value" or
  // "expression").
  OnshapeDocumentBuilder& limits(const std::string& name, bool enabled,
                                 const std::vector<std::pair<std::string, Json>>& quantities);

  Json assembly() const;
  Json features() const;

 private:
  Json instances_ = Json::array();
  Json occurrences_ = Json::array();
  Json mates_ = Json::array();
  Json records_ = Json::array();
};

}  // namespace vantorel::test_support
