// The mate naming convention of an Onshape assembly and its joint limits.
#include <gtest/gtest.h>

#include <functional>
#include <numbers>

#include "test_support/onshape_documents.h"
#include "test_support/test_support.h"
#include "vantorel/ingest/onshape/model.h"

namespace vantorel::ingest::onshape {
namespace {

using models::JointKind;
using test_support::OnshapeDocumentBuilder;

using test_support::error_of;

Eigen::Vector3d column(const Eigen::Matrix4d& m, int c) { return m.col(c).head<3>(); }

// Two parts A (body 0) and B joined by one mate of the given name and type.
OnshapeAssembly two_parts(const std::string& mate, const std::string& type, bool suppressed = false,
                          const std::optional<Json>& features = std::nullopt) {
  OnshapeDocumentBuilder doc;
  doc.part("A", "a").part("B", "b").mate(mate, type, "B", "A", Eigen::Matrix4d::Identity(), suppressed);
  return OnshapeAssembly(doc.assembly(), features);
}

TEST(OnshapeMates, NamingConvention) {
  struct Case {
    const char* mate;
    const char* type;
    std::optional<JointKind> kind;  // none: no DOF
    const char* joint = "";
    bool inverted = false;
    bool merged = false;  // A and B one body
  };
  const Case cases[] = {
      {"dof_elbow", "REVOLUTE", JointKind::REVOLUTE, "elbow"},
      {"dof_left_elbow", "REVOLUTE", JointKind::REVOLUTE, "left_elbow"},
      {"dof_elbow_inv", "REVOLUTE", JointKind::REVOLUTE, "elbow", true},
      {"dof_elbow_inverted", "REVOLUTE", JointKind::REVOLUTE, "elbow", true},
      {"dof_elbow_INV", "REVOLUTE", JointKind::REVOLUTE, "elbow_INV"},
      {"dof_front_wheel", "REVOLUTE", JointKind::CONTINUOUS, "front_wheel"},
      {"dof_continuous_x", "CYLINDRICAL", JointKind::CONTINUOUS, "continuous_x"},
      {"dof_wheels", "REVOLUTE", JointKind::REVOLUTE, "wheels"},
      {"dof_frontwheel", "REVOLUTE", JointKind::REVOLUTE, "frontwheel"},
      {"dof_wheel_inv", "REVOLUTE", JointKind::CONTINUOUS, "wheel", true},
      {"dof_wheel_slide", "SLIDER", JointKind::PRISMATIC, "wheel_slide"},
      {"dof_turn", "CYLINDRICAL", JointKind::REVOLUTE, "turn"},
      {"dof_mount", "FASTENED", JointKind::FIXED, "mount"},
      {"bracket bolt", "FASTENED", std::nullopt, "", false, true},
      {"closing_loop", "FASTENED", std::nullopt},
      {"frame_tool", "FASTENED", std::nullopt},
      {"fix_hinge", "REVOLUTE", std::nullopt, "", false, true},
      {"fix_anything", "PLANAR", std::nullopt, "", false, true},
      {"hinge", "REVOLUTE", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mate);
    const OnshapeAssembly model = two_parts(c.mate, c.type);
    EXPECT_EQ(model.instance_body.at("A") == model.instance_body.at("B"), c.merged);
    if (!c.kind) {
      EXPECT_TRUE(model.dofs.empty());
      continue;
    }
    ASSERT_EQ(model.dofs.size(), 1u);
    const Dof& dof = model.dofs[0];
    EXPECT_EQ(dof.kind, *c.kind);
    EXPECT_EQ(dof.name, c.joint);
    // B is the first entity and the child: the tree leaves the frame alone,
    // so only an inversion reverses the axis.
    EXPECT_EQ(dof.T_world_mate(2, 2), c.inverted ? -1.0 : 1.0);
    EXPECT_EQ(dof.limits, std::nullopt);
  }
  // A suppressed mate, or one with one, three or empty entities, is ignored.
  EXPECT_TRUE(two_parts("dof_x", "REVOLUTE", /*suppressed=*/true).dofs.empty());
  for (const Json& entities :
       {Json::array({{{"matedOccurrence", {"A"}}}}),
        Json::array({{{"matedOccurrence", {"A"}}}, {{"matedOccurrence", {"B"}}}, {{"matedOccurrence", {"B"}}}}),
        Json::array({{{"matedOccurrence", Json::array()}}, {{"matedOccurrence", {"B"}}}})}) {
    OnshapeDocumentBuilder doc;
    doc.part("A", "a").part("B", "b").mate("dof_x", "REVOLUTE", "A", "B");
    Json assembly = doc.assembly();
    assembly["rootAssembly"]["features"][0]["featureData"]["matedEntities"] = entities;
    EXPECT_TRUE(OnshapeAssembly(assembly).dofs.empty()) << entities.dump();
  }
}

TEST(OnshapeMates, ConventionErrors) {
  EXPECT_EQ(error_of([] { two_parts("dof_", "REVOLUTE"); }), "DOF 'dof_' must have a name");
  EXPECT_EQ(error_of([] { two_parts("dof_inv", "PLANAR"); }), "DOF 'dof_inv' must have a name");
  EXPECT_EQ(error_of([] { two_parts("dof_table_inv", "PLANAR"); }),
            "DOF 'table' has unsupported mate type PLANAR (only REVOLUTE, CYLINDRICAL, SLIDER, FASTENED)");
  EXPECT_THROW(two_parts("dof_ball", "BALL"), OnshapeIngestError);
}

TEST(OnshapeMates, FrameIsTheFirstEntitysConnectorInTheWorld) {
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose.block<3, 3>(0, 0) << 0, -1, 0, 1, 0, 0, 0, 0, 1;  // a quarter turn about z
  pose.block<3, 1>(0, 3) << 1, 2, 3;
  Eigen::Matrix4d connector = Eigen::Matrix4d::Identity();
  connector.block<3, 3>(0, 0) << 1, 0, 0, 0, 0, -1, 0, 1, 0;  // z along -y of the part
  connector.block<3, 1>(0, 3) << 0.5, 0, 0;
  OnshapeDocumentBuilder doc;
  doc.part("A", "a").part("B", "b", pose).mate("dof_j", "REVOLUTE", "B", "A", connector);
  const OnshapeAssembly model(doc.assembly());
  EXPECT_TRUE(model.dofs[0].T_world_mate.isApprox(pose * connector, 0.0));
  EXPECT_EQ(column(model.dofs[0].T_world_mate, 3), Eigen::Vector3d(1, 2.5, 3));
}

TEST(OnshapeMates, Limits) {
  const auto limits_of = [](const std::string& mate, const std::string& type, bool enabled,
                            const std::vector<std::pair<std::string, Json>>& quantities, bool ignore = false) {
    OnshapeDocumentBuilder doc;
    doc.part("A", "a").part("B", "b").mate(mate, type, "B", "A").limits(mate, enabled, quantities);
    return OnshapeAssembly(doc.assembly(), doc.features(), ignore).dofs.at(0).limits;
  };
  using Limits = std::optional<std::pair<double, double>>;
  const Json minus = {{"value", -0.5}};
  const Json plus = {{"value", 1.2}};
  EXPECT_EQ(limits_of("dof_a", "REVOLUTE", true, {{"limitAxialZMin", minus}, {"limitAxialZMax", plus}}),
            (Limits{{-0.5, 1.2}}));
  EXPECT_EQ(limits_of("dof_a_inv", "REVOLUTE", true, {{"limitAxialZMin", minus}, {"limitAxialZMax", plus}}),
            (Limits{{-1.2, 0.5}}));
  EXPECT_EQ(limits_of("dof_a", "CYLINDRICAL", true, {{"limitAxialZMin", minus}, {"limitAxialZMax", plus}}),
            (Limits{{-0.5, 1.2}}));
  EXPECT_EQ(limits_of("dof_s", "SLIDER", true, {{"limitZMin", minus}, {"limitZMax", {{"expression", "25 mm"}}},
                                                {"limitAxialZMin", {{"value", 9}}}}),
            (Limits{{-0.5, 25.0}}));
  EXPECT_EQ(limits_of("dof_a", "REVOLUTE", false, {{"limitAxialZMin", minus}}), std::nullopt);
  EXPECT_EQ(limits_of("dof_a", "REVOLUTE", true, {}), (Limits{{0.0, 0.0}}));
  EXPECT_EQ(limits_of("dof_a", "REVOLUTE", true, {{"limitAxialZMax", {{"expression", "90 deg"}}}}),
            (Limits{{0.0, 1.5707963267948966}}));
  EXPECT_EQ(limits_of("dof_a", "REVOLUTE", true, {{"limitAxialZMax", plus}, {"limitAxialZMax", {{"value", 2.0}}}}),
            (Limits{{0.0, 2.0}}));  // a later parameter wins
  EXPECT_EQ(limits_of("dof_a", "REVOLUTE", true, {{"limitAxialZMin", minus}}, /*ignore=*/true), std::nullopt);
  EXPECT_EQ(limits_of("dof_wheel", "REVOLUTE", true, {{"limitAxialZMin", minus}}), std::nullopt);
  EXPECT_EQ(limits_of("dof_m", "FASTENED", true, {{"limitAxialZMin", minus}}), std::nullopt);
  // No feature list, or no record for the mate: no limits.
  EXPECT_EQ(two_parts("dof_a", "REVOLUTE").dofs[0].limits, std::nullopt);
  EXPECT_EQ(two_parts("dof_a", "REVOLUTE", false, Json::object()).dofs[0].limits, std::nullopt);
  OnshapeDocumentBuilder other;
  other.limits("dof_other", true, {{"limitAxialZMin", minus}});
  EXPECT_EQ(two_parts("dof_a", "REVOLUTE", false, other.features()).dofs[0].limits, std::nullopt);
}

TEST(OnshapeMates, Quantities) {
  const struct {
    Json message;
    double value;
  } cases[] = {
      {{{"expression", "90 deg"}}, 1.5707963267948966},
      {{{"expression", "-45deg"}}, -0.7853981633974483},
      {{{"expression", " 30 deg "}}, 0.5235987755982988},
      {{{"expression", "30 DEG"}}, 30.0},
      {{{"expression", "0.25 m"}}, 0.25},
      {{{"expression", "0.5 rad"}}, 0.5},
      {{{"expression", "12"}}, 12.0},
      {{{"expression", "1e+3"}}, 1000.0},
      {{{"expression", ""}, {"value", 7.0}}, 7.0},
      {{{"expression", "1e-3 m"}, {"value", 0.001}}, 0.001},
      {{{"expression", "#travel"}, {"value", 0.2}}, 0.2},
      {{{"expression", "2 deg"}, {"value", 99.0}}, 2.0 * (std::numbers::pi / 180.0)},
      {{{"value", "0.75"}}, 0.75},
      {Json::object(), 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.dump());
    EXPECT_EQ(read_quantity({{"message", c.message}}), c.value);
  }
  EXPECT_THROW(read_quantity({{"message", {{"expression", "1.2.3"}}}}), std::invalid_argument);
  EXPECT_THROW(read_quantity({{"message", {{"expression", "5+"}}}}), std::invalid_argument);
  EXPECT_THROW(read_quantity({{"nothing", 1}}), OnshapeDataError);
}

}  // namespace
}  // namespace vantorel::ingest::onshape
