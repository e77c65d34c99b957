#include "vantorel/ingest/onshape/model.h"

#include <gtest/gtest.h>

#include <functional>

#include <Eigen/Geometry>

#include "test_support/onshape_documents.h"
#include "test_support/test_support.h"

namespace vantorel::ingest::onshape {
namespace {

using models::JointKind;
using test_support::OnshapeDocumentBuilder;

using test_support::error_of;

Eigen::Vector3d column(const Eigen::Matrix4d& m, int c) { return m.col(c).head<3>(); }

Eigen::Matrix4d translation(double x, double y, double z) {
  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  t.block<3, 1>(0, 3) = Eigen::Vector3d(x, y, z);
  return t;
}

TEST(OnshapeModel, LinkNamesAndSlugs) {
  const struct {
    std::optional<std::string> name;
    const char* link;
  } cases[] = {
      {"Base link <1>", "base_link"}, {"Wheel <12>", "wheel"},     {"Part 1", "part_1"},
      {"<1>", "1"},                   {"Arm  <3>", "arm"},          {"Motor-Mount (left)", "motor_mount_left"},
      {"Base link <1> copy", "base_link_1_copy"},                  {"<>", "part"},
      {std::nullopt, "part"},         {"\xC3\x84RM \xE2\x85\xA0", "\xC3\xA4rm_\xE2\x85\xB0"},  // Unicode letters and numbers
      {"Tab\there", "tab_here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    Json instance = {{"id", "x"}};
    if (c.name) instance["name"] = *c.name;
    EXPECT_EQ(link_name(instance), c.link);
  }
  EXPECT_EQ(slug("  A--b  "), "A_b");
  EXPECT_EQ(slug("___"), "");
  EXPECT_EQ(slug("x_y"), "x_y");
}

TEST(OnshapeModel, FramesFromConnectorsAndOccurrences) {
  const Json cs = {{"xAxis", {0, 1, 0}}, {"yAxis", {-1, 0, 0}}, {"zAxis", {0, 0, 1}}, {"origin", {0.5, 0, 0}}};
  Eigen::Matrix4d expected = Eigen::Matrix4d::Identity();
  expected.block<3, 3>(0, 0) << 0, -1, 0, 1, 0, 0, 0, 0, 1;
  expected(0, 3) = 0.5;
  EXPECT_EQ(cs_to_T(cs), expected);
  EXPECT_THROW(cs_to_T({{"xAxis", {1, 0}}}), OnshapeDataError);

  OnshapeDocumentBuilder doc;
  doc.part("A", "a", translation(0.1, 0.2, 0.3)).subassembly("S", "sub", "inner");
  const OnshapeAssembly model(doc.assembly());
  EXPECT_EQ(model.occurrence_T("A"), translation(0.1, 0.2, 0.3));
  EXPECT_EQ(model.occurrence_T("inner"), Eigen::Matrix4d::Identity());  // only deeper occurrences
  EXPECT_EQ(model.occurrence_T("nobody"), Eigen::Matrix4d::Identity());
  // Only top-level parts: never the sub-assembly, never a deeper occurrence.
  const auto occurrences = model.body_part_occurrences(model.instance_body.at("A"));
  ASSERT_EQ(occurrences.size(), 1u);
  EXPECT_EQ((*occurrences[0].instance)["id"], "A");
  EXPECT_TRUE(model.body_part_occurrences(model.instance_body.at("S")).empty());
  EXPECT_EQ(model.warnings(),
            std::vector<std::string>{"[WARNING] Onshape sub-assembly 'sub' is not read: only top-level parts become "
                                     "links, so its parts are left out"});
}

// Instances A, B, C; "dof_j" (revolute, B then C) and "glue" (fastened, A
// then B): A and B become body 0, C is body 2, body 1 is gone.
TEST(OnshapeModel, TheAbcExample) {
  OnshapeDocumentBuilder doc;
  doc.part("A", "A").part("B", "B").part("C", "C").mate("dof_j", "REVOLUTE", "B", "C").mate("glue", "FASTENED", "A", "B");
  const OnshapeAssembly model(doc.assembly());
  EXPECT_EQ(model.instance_body, (std::map<std::string, int>{{"A", 0}, {"B", 0}, {"C", 2}}));
  ASSERT_EQ(model.dofs.size(), 1u);
  EXPECT_EQ(model.dofs[0].body1, 0);  // the tree flipped it: 0 is the parent end now
  EXPECT_EQ(model.dofs[0].body2, 2);
  EXPECT_EQ(model.root_nodes, std::vector<int>{0});
  EXPECT_EQ(model.children_of(0), std::vector<int>{2});
  EXPECT_EQ(model.next_body, 3);
  EXPECT_EQ(model.body_link_name(0), "a");
  EXPECT_EQ(model.body_link_name(1), "link_1");  // merged away: no instance left
  EXPECT_EQ(model.body_link_name(2), "c");
}

TEST(OnshapeModel, TreesAndTheirOrder) {
  // dof with body1 = 1 (the child) and body2 = 0: not flipped.
  OnshapeDocumentBuilder forward;
  forward.part("R", "r").part("K", "k").part("L", "l").mate("dof_a", "REVOLUTE", "K", "R");
  const OnshapeAssembly unflipped(forward.assembly());
  EXPECT_EQ(unflipped.root_nodes, (std::vector<int>{0, 2}));
  EXPECT_EQ(unflipped.tree_children,
            (std::vector<std::pair<int, std::vector<int>>>{{0, {1}}, {1, {}}, {2, {}}}));
  EXPECT_EQ(unflipped.dofs[0].T_world_mate, Eigen::Matrix4d::Identity());

  // The other way round: the same trees, the DOF flipped once (axis
  // reversed, limits kept).
  OnshapeDocumentBuilder backward;
  backward.part("R", "r").part("K", "k").part("L", "l").mate("dof_a", "REVOLUTE", "R", "K");
  backward.limits("dof_a", true, {{"limitAxialZMin", {{"value", -0.5}}}, {"limitAxialZMax", {{"value", 1.2}}}});
  const OnshapeAssembly flipped(backward.assembly(), backward.features());
  EXPECT_EQ(flipped.tree_children, unflipped.tree_children);
  EXPECT_EQ(column(flipped.dofs[0].T_world_mate, 2), Eigen::Vector3d(0, 0, -1));
  EXPECT_EQ(column(flipped.dofs[0].T_world_mate, 0), Eigen::Vector3d(1, 0, 0));
  EXPECT_EQ(flipped.dofs[0].limits, (std::pair{-0.5, 1.2}));

  // Expansion is last in, first out, and joints come in expansion order.
  OnshapeDocumentBuilder fan;
  fan.part("R", "r").part("A", "a").part("B", "b").part("C", "c");
  fan.mate("dof_1", "REVOLUTE", "A", "R").mate("dof_2", "REVOLUTE", "B", "R").mate("dof_3", "REVOLUTE", "C", "A");
  const OnshapeAssembly tree(fan.assembly());
  EXPECT_EQ(tree.tree_children,
            (std::vector<std::pair<int, std::vector<int>>>{{0, {1, 2}}, {2, {}}, {1, {3}}, {3, {}}}));

  OnshapeDocumentBuilder empty;
  const OnshapeAssembly nothing(empty.assembly());
  EXPECT_TRUE(nothing.instance_body.empty());
  EXPECT_TRUE(nothing.root_nodes.empty());
  EXPECT_TRUE(nothing.tree_children.empty());
}

TEST(OnshapeModel, LoopsAreRefused) {
  const std::string loop = "DOF graph has a loop; not a tree";
  const struct {
    const char* name;
    std::function<void(OnshapeDocumentBuilder&)> mates;
  } cases[] = {
      {"a ring of three",
       [](OnshapeDocumentBuilder& d) {
         d.mate("dof_a", "REVOLUTE", "B", "A").mate("dof_b", "REVOLUTE", "C", "B").mate("dof_c", "REVOLUTE", "A", "C");
       }},
      {"two on one pair",
       [](OnshapeDocumentBuilder& d) { d.mate("dof_a", "REVOLUTE", "B", "A").mate("dof_b", "SLIDER", "B", "A"); }},
      {"a joint inside a rigid body",
       [](OnshapeDocumentBuilder& d) { d.mate("dof_a", "REVOLUTE", "B", "A").mate("bolted", "FASTENED", "A", "B"); }},
      {"a fix_ merge after the joint",
       [](OnshapeDocumentBuilder& d) { d.mate("fix_x", "REVOLUTE", "A", "B").mate("dof_a", "REVOLUTE", "B", "A"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OnshapeDocumentBuilder doc;
    doc.part("A", "a").part("B", "b").part("C", "c");
    c.mates(doc);
    EXPECT_EQ(error_of([&] { OnshapeAssembly model(doc.assembly()); }), loop);
  }
}

TEST(OnshapeModel, MergesKeepTheLowerNumber) {
  OnshapeDocumentBuilder doc;
  for (const char* id : {"I0", "I1", "I2", "I3", "I4", "I5"}) doc.part(id, id);
  doc.mate("dof_a", "REVOLUTE", "I2", "I0").mate("dof_b", "REVOLUTE", "I5", "I1");
  OnshapeAssembly model(doc.assembly());
  // I2 is body 1 and I5 body 2 (numbered by the DOFs), I1 body 3.
  ASSERT_EQ(model.instance_body.at("I2"), 1);
  ASSERT_EQ(model.instance_body.at("I5"), 2);
  model.merge("I2", "I5");
  EXPECT_EQ(model.instance_body.at("I5"), 1);
  for (const Dof& dof : model.dofs) EXPECT_TRUE(dof.body1 != 2 && dof.body2 != 2);
  const int next = model.next_body;
  model.make_body("new");
  EXPECT_EQ(model.instance_body.at("new"), next);
  model.merge("I0", "I0");  // one body already: nothing changes
  EXPECT_EQ(model.instance_body.at("I0"), 0);
}

TEST(OnshapeModel, LinkNamesAreUniqueAndExplained) {
  OnshapeDocumentBuilder doc;
  doc.part("A", "Wheel <1>").part("B", "Wheel <2>").part("C", "arm").part("D", "x").part("E", "y");
  doc.part("S", "ghost", Eigen::Matrix4d::Identity(), {{"suppressed", true}});
  doc.mate("dof_a", "REVOLUTE", "B", "A").mate("dof_b", "REVOLUTE", "C", "A").mate("dof_c", "REVOLUTE", "D", "A");
  doc.mate("dof_d", "REVOLUTE", "E", "A");
  doc.connector("link_arm", "D").connector("link_arm", "E").connector("link_", "C").connector("link_base plate", "A");
  doc.connector("link_later", "A", /*suppressed=*/true).connector("link_nobody", "S");
  const OnshapeAssembly model(doc.assembly());
  const auto name = [&](const char* id) { return model.body_link_name(model.instance_body.at(id)); };
  EXPECT_EQ(name("A"), "later");       // the later connector wins, suppressed or not
  EXPECT_EQ(name("B"), "wheel");
  EXPECT_EQ(name("C"), "arm_3");       // an empty "link_" keeps the derived name, made unique
  EXPECT_EQ(name("D"), "arm");         // names the designer gave come first
  EXPECT_EQ(name("E"), "arm_2");
  EXPECT_FALSE(model.instance_body.contains("S"));  // suppressed, in no joint: no body
  EXPECT_EQ(model.warnings(),
            (std::vector<std::string>{
                "[WARNING] Onshape mate connector 'link_' names no link; the body keeps its derived name",
                "[WARNING] Onshape link name 'arm' is given to more than one body; this one is named 'arm_2'"}));

  OnshapeDocumentBuilder twins;
  twins.part("A", "Wheel <1>").part("B", "Wheel <2>");
  const OnshapeAssembly two(twins.assembly());
  EXPECT_EQ(two.body_link_name(0), "wheel");
  EXPECT_EQ(two.body_link_name(1), "wheel_2");
  EXPECT_TRUE(two.warnings().empty());
}

TEST(OnshapeModel, DofOperations) {
  Dof dof{0, 2, "j", JointKind::REVOLUTE, Eigen::Matrix4d::Identity(), std::pair{-0.5, 1.2}};
  dof.T_world_mate.block<3, 3>(0, 0) = Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
  dof.T_world_mate.block<3, 1>(0, 3) = Eigen::Vector3d(1, 2, 3);
  const Dof original = dof;
  dof.flip();
  EXPECT_EQ(dof.limits, (std::pair{-1.2, 0.5}));
  EXPECT_EQ(column(dof.T_world_mate, 2), -column(original.T_world_mate, 2));
  EXPECT_EQ(column(dof.T_world_mate, 0), column(original.T_world_mate, 0));
  EXPECT_NEAR((dof.T_world_mate.topLeftCorner<3, 3>().determinant()), 1.0, 1e-12);
  dof.flip();
  EXPECT_EQ(dof.T_world_mate, original.T_world_mate);
  EXPECT_EQ(dof.limits, original.limits);
  dof.flip(/*flip_limits=*/false);
  EXPECT_EQ(dof.limits, original.limits);
  EXPECT_EQ(column(dof.T_world_mate, 2), -column(original.T_world_mate, 2));
  EXPECT_EQ(dof.other(0), 2);
  EXPECT_EQ(dof.other(2), 0);
  EXPECT_EQ(dof.other(7), 0);

  OnshapeDocumentBuilder doc;
  doc.part("A", "a").part("B", "b").part("C", "c").mate("dof_j", "REVOLUTE", "A", "C");
  const OnshapeAssembly model(doc.assembly());
  ASSERT_EQ(model.instance_body.at("C"), 1);  // numbered by the DOF before B
  EXPECT_EQ(&model.get_dof(1, 0), &model.dofs[0]);
  EXPECT_EQ(&model.get_dof(0, 1), &model.dofs[0]);
  EXPECT_EQ(error_of([&] { model.get_dof(0, 5); }), "No DOF between bodies 0 and 5");
}

TEST(OnshapeModel, MissingEntriesAreDataErrors) {
  OnshapeDocumentBuilder doc;
  doc.part("A", "a");
  Json no_root = {{"x", 1}};
  Json no_transform = doc.assembly();
  no_transform["rootAssembly"]["occurrences"][0].erase("transform");
  no_transform["rootAssembly"]["features"] = Json::array({{{"featureType", "mate"}, {"featureData",
      {{"name", "dof_a"}, {"mateType", "REVOLUTE"},
       {"matedEntities", {{{"matedOccurrence", {"A"}}, {"matedCS", test_support::onshape_cs(Eigen::Matrix4d::Identity())}},
                          {{"matedOccurrence", {"A"}}}}}}}}});
  Json short_transform = doc.assembly();
  short_transform["rootAssembly"]["occurrences"][0]["transform"] = Json::array({1, 0, 0});
  Json no_id = doc.assembly();
  no_id["rootAssembly"]["instances"][0].erase("id");
  EXPECT_EQ(error_of([&] { OnshapeAssembly m(no_root); }), "Onshape assembly definition has no 'rootAssembly'");
  EXPECT_EQ(error_of([&] { OnshapeAssembly m(no_transform); }), "Onshape occurrence has no 'transform'");
  EXPECT_EQ(error_of([&] { OnshapeAssembly m(no_id); }), "Onshape instance has no 'id'");
  EXPECT_THROW(OnshapeAssembly m(no_transform), OnshapeDataError);
  OnshapeAssembly fine(short_transform);  // the transform is read only where it is used
  EXPECT_THROW(fine.occurrence_T("A"), OnshapeDataError);
}

}  // namespace
}  // namespace vantorel::ingest::onshape
