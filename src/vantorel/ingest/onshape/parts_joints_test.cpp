#include "vantorel/ingest/onshape/parts_joints.h"

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/onshape_documents.h"

namespace vantorel::ingest::onshape {
namespace {

using models::JointKind;
using test_support::OnshapeDocumentBuilder;

Eigen::Matrix4d translation(double x, double y, double z) {
  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  t.block<3, 1>(0, 3) = Eigen::Vector3d(x, y, z);
  return t;
}

// Loaders that answer per part id and record who asked.
struct Loaders {
  std::map<std::string, std::optional<mesh::TriMesh>> meshes;  // missing: a unit box
  std::map<std::string, std::optional<double>> masses;         // missing: none
  std::vector<std::string> mesh_calls, mass_calls;

  MeshLoader mesh() {
    return [this](const Json& instance) -> std::optional<mesh::TriMesh> {
      const std::string id = instance["partId"];
      mesh_calls.push_back(id);
      const auto found = meshes.find(id);
      return found != meshes.end() ? found->second : test_support::box_mesh();
    };
  }
  MassLoader mass() {
    return [this](const Json& instance) -> std::optional<double> {
      const std::string id = instance["partId"];
      mass_calls.push_back(id);
      const auto found = masses.find(id);
      return found != masses.end() ? found->second : std::nullopt;
    };
  }
};

TEST(OnshapePartsAndJoints, PartsPerBodyWithPlacedMeshesAndMasses) {
  OnshapeDocumentBuilder doc;
  doc.part("A", "Base <1>").part("B", "arm", translation(1, 0, 0)).part("C", "bolt").part("D", "washer");
  doc.part("S", "gone", Eigen::Matrix4d::Identity(), {{"suppressed", true}});
  doc.part("E", "no id", Eigen::Matrix4d::Identity(), {{"partId", ""}});
  doc.part("F", "no id at all");
  Json assembly;
  doc.mate("dof_elbow", "REVOLUTE", "B", "A", translation(0, 0, 0.5)).mate("glue", "FASTENED", "B", "C");
  doc.mate("glue2", "FASTENED", "B", "D").mate("glue3", "FASTENED", "A", "S").mate("glue4", "FASTENED", "A", "E");
  doc.mate("glue5", "FASTENED", "A", "F");
  assembly = doc.assembly();
  assembly["rootAssembly"]["instances"][6].erase("partId");
  const OnshapeAssembly model(assembly);

  Loaders loaders;
  loaders.meshes["PD"] = mesh::TriMesh{};  // no vertices: skipped, no mass asked
  loaders.masses = {{"PA", 2.0}, {"PB", 1.5}, {"PC", 0.25}};
  const PartsAndJoints out = build_parts_and_joints(model, loaders.mesh(), loaders.mass());
  EXPECT_EQ(loaders.mesh_calls, (std::vector<std::string>{"PA", "PB", "PC", "PD"}));
  EXPECT_EQ(loaders.mass_calls, (std::vector<std::string>{"PA", "PB", "PC"}));
  ASSERT_EQ(out.parts.size(), 2u);
  EXPECT_EQ(out.parts[0].mesh.name, "base");
  EXPECT_EQ(out.parts[0].mesh.mass, 2.0);
  EXPECT_EQ(out.parts[0].mesh.vertices, test_support::box_mesh().vertices);  // identity keeps the coordinates
  EXPECT_EQ(out.parts[0].mesh.is_watertight, true);
  EXPECT_EQ(out.parts[0].parent_index, -1);
  // B (at x = 1) and C: one mesh of both boxes, masses summed.
  EXPECT_EQ(out.parts[1].mesh.name, "arm");
  EXPECT_EQ(out.parts[1].mesh.vertices.rows(), 16);
  EXPECT_EQ(out.parts[1].mesh.faces->rows(), 24);
  EXPECT_EQ(out.parts[1].mesh.vertices.row(0), test_support::box_mesh().vertices.row(0) + Eigen::RowVector3d(1, 0, 0));
  EXPECT_EQ(out.parts[1].mesh.mass, 1.75);
  EXPECT_EQ(out.parts[1].parent_index, 0);
  EXPECT_EQ(out.parts[1].mesh.visual_path, std::nullopt);
  EXPECT_TRUE(out.parts[1].mesh.merged_from.empty());

  ASSERT_EQ(out.joints.size(), 1u);
  const models::JointPrediction& joint = out.joints[0];
  EXPECT_EQ(joint.parent, "base");
  EXPECT_EQ(joint.child, "arm");
  EXPECT_EQ(joint.kind, JointKind::REVOLUTE);
  EXPECT_EQ(joint.axis, models::Vec3(0, 0, 1));
  EXPECT_EQ(joint.origin_xyz, models::Vec3(1, 0, 0.5));
  EXPECT_EQ(joint.origin_rpy, models::Vec3::Zero());
  EXPECT_EQ(joint.limits, std::nullopt);
  EXPECT_EQ(joint.confidence, 1.0);
  EXPECT_EQ(joint.source, "onshape:mate-revolute");
  EXPECT_EQ(joint.actuated, std::nullopt);
  EXPECT_FALSE(joint.is_loop);
}

TEST(OnshapePartsAndJoints, MassesOnlyWhenGivenAndPositive) {
  OnshapeDocumentBuilder doc;
  doc.part("A", "a").part("B", "b").part("C", "c").part("D", "d").part("E", "e");
  doc.mate("glue", "FASTENED", "A", "B").mate("glue2", "FASTENED", "D", "E");
  const OnshapeAssembly model(doc.assembly());
  Loaders loaders;
  loaders.masses = {{"PA", 2.0}, {"PB", std::nullopt}, {"PD", 1.0}, {"PE", -1.0}};
  const PartsAndJoints out = build_parts_and_joints(model, loaders.mesh(), loaders.mass());
  ASSERT_EQ(out.parts.size(), 3u);
  EXPECT_EQ(out.parts[0].mesh.mass, 2.0);           // 2.0 and none
  EXPECT_EQ(out.parts[1].mesh.mass, std::nullopt);  // none at all
  EXPECT_EQ(out.parts[2].mesh.mass, std::nullopt);  // a sum of 0
  EXPECT_EQ(build_parts_and_joints(model, loaders.mesh()).parts[0].mesh.mass, std::nullopt);  // no mass loader
}

// A body whose meshes carry no area (vertices alone, or triangles collapsed
// onto a line) makes no part, as a body with no mesh; beside a real mesh
// such a mesh is harmless and the body stays.
TEST(OnshapePartsAndJoints, MeshesWithoutAreaMakeNoPart) {
  OnshapeDocumentBuilder doc;
  doc.part("A", "a").part("B", "b").part("C", "c").part("D", "d");
  doc.mate("glue", "FASTENED", "C", "D");
  const OnshapeAssembly model(doc.assembly());
  mesh::TriMesh points = test_support::box_mesh();
  points.faces.resize(0, 3);
  mesh::TriMesh line;
  line.vertices = (Eigen::Matrix3d() << 0, 0, 0, 1, 0, 0, 2, 0, 0).finished();
  line.faces = (models::Faces(1, 3) << 0, 1, 2).finished();
  Loaders loaders;
  loaders.meshes = {{"PB", points}, {"PC", line}};
  const PartsAndJoints out = build_parts_and_joints(model, loaders.mesh());
  std::vector<std::string> names;
  for (const auto& part : out.parts) names.push_back(part.mesh.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "c"}));  // c and d are one body
  EXPECT_EQ(out.parts[1].mesh.faces->rows(), 12);
}

TEST(OnshapePartsAndJoints, TreesOverBodiesWithParts) {
  Eigen::Matrix4d scaled_z = Eigen::Matrix4d::Identity();
  scaled_z(2, 2) = 2.0;
  Eigen::Matrix4d flat = Eigen::Matrix4d::Identity();
  flat.block<3, 1>(0, 2).setZero();
  OnshapeDocumentBuilder doc;
  doc.part("A", "a").part("B", "b").part("C", "c").part("D", "d").part("E", "e").part("F", "f");
  doc.mate("dof_x", "REVOLUTE", "B", "A", scaled_z).mate("dof_y", "SLIDER", "C", "B", flat);
  doc.mate("dof_fixed", "FASTENED", "D", "A", translation(0, 1, 0));
  doc.mate("dof_lost", "REVOLUTE", "F", "E");  // E gets no mesh: F becomes a root
  doc.limits("dof_y", true, {{"limitZMax", {{"value", 0.1}}}});
  const OnshapeAssembly model(doc.assembly(), doc.features());
  Loaders loaders;
  loaders.meshes["PE"] = std::nullopt;
  const PartsAndJoints out = build_parts_and_joints(model, loaders.mesh());
  ASSERT_EQ(out.parts.size(), 5u);
  std::vector<int> parents;
  for (const auto& part : out.parts) parents.push_back(part.parent_index);
  EXPECT_EQ(parents, (std::vector<int>{-1, 0, 1, 0, -1}));
  ASSERT_EQ(out.joints.size(), 3u);
  // In tree order: A's children in DOF order, then depth first.
  EXPECT_EQ(out.joints[0].child, "b");
  EXPECT_EQ(out.joints[0].axis, models::Vec3(0, 0, 1));  // a Z column of (0, 0, 2), normalised
  EXPECT_EQ(out.joints[1].child, "d");
  EXPECT_EQ(out.joints[1].kind, JointKind::FIXED);
  EXPECT_EQ(out.joints[1].axis, std::nullopt);
  EXPECT_EQ(out.joints[1].origin_xyz, models::Vec3(0, 1, 0));
  EXPECT_EQ(out.joints[1].source, "onshape:mate-fixed");
  EXPECT_EQ(out.joints[2].child, "c");
  EXPECT_EQ(out.joints[2].axis, models::Vec3::Zero());  // a zero Z column stays zero
  EXPECT_EQ(out.joints[2].limits, (std::pair{0.0, 0.1}));
  EXPECT_EQ(out.joints[2].source, "onshape:mate-prismatic");

  // Nothing loads: nothing comes out, and that is not an error.
  const PartsAndJoints none =
      build_parts_and_joints(model, [](const Json&) -> std::optional<mesh::TriMesh> { return std::nullopt; });
  EXPECT_TRUE(none.parts.empty());
  EXPECT_TRUE(none.joints.empty());
}

}  // namespace
}  // namespace vantorel::ingest::onshape
