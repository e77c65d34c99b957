#pragma once
// An Onshape document made from a robot description at rest, for the
// loopback Onshape fake: one part instance per link with geometry (its STL in
// the link's frame, its occurrence at the link's rest pose, its mass), a
// "dof_<child>" mate per joint between two such links with the joint's frame
// and limits in the feature list, and a "link_<name>" connector per link, so
// a load must give back the description's own links and joints.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "test_support/onshape_fake.h"
#include "vantorel/benchmark/samples.h"
#include "vantorel/util/json.h"

namespace vantorel::test_support {

// A description's joint as a CAD user mates it: between the nearest links
// that have geometry (links without any are passed through), its kind the
// first movable joint's on the way up from the child (revolute, continuous,
// prismatic with an axis), else "fixed"; axis and origin in the world at
// rest (a fixed joint at the child link's origin), limits as written.
struct RestJoint {
  std::string parent;
  std::string child;
  std::string kind;
  std::optional<Eigen::Vector3d> world_axis;
  Eigen::Vector3d world_origin = Eigen::Vector3d::Zero();
  std::optional<std::pair<double, double>> limits;
};

// One per link with geometry that hangs below another, parents first (roots
// in the sample's order, then breadth first).
std::vector<RestJoint> rest_joints(const benchmark::Description& description, const benchmark::RobotSample& sample);

struct OnshapeRobotDocument {
  std::string document_id;
  std::string workspace_id = "W0rkspace0000000000000001";
  std::string element_id = "E1ement00000000000000001";
  // Raw request paths and their answers.
  std::vector<std::pair<std::string, std::string>> json_routes;
  std::vector<std::pair<std::string, std::string>> byte_routes;
  std::map<std::string, double> masses;  // link name -> mass served, kilograms
  int mates = 0;
  int limited_mates = 0;

  // "<base>/documents/<id>", with "/w/<workspace>/e/<element>" when `full`.
  std::string url(const std::string& base, bool full) const;
};

// The document of a description and its rest-pose sample; `masses` are the
// links' masses to serve (links without one get no mass answer).
OnshapeRobotDocument onshape_robot_document(const benchmark::Description& description,
                                            const benchmark::RobotSample& sample,
                                            const std::map<std::string, double>& masses);

// Scripts every route of the document on the fake.
void serve_onshape_document(FakeOnshape& fake, const OnshapeRobotDocument& document);

}  // namespace vantorel::test_support
