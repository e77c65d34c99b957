/*
 * Checks what a freshly built record holds, when two records compare equal and what survives a
 * trip through JSON. Records are built positionally with aggregate braces, so the declaration
 * order of their fields matters to every such line. The round-trip tests write a record, read it
 * back and let its own operator== judge the result, so a field that equality skips could be lost
 * unnoticed. Only the format path test touches the disk, inside a temporary directory.
 */
#include "vantorel/models.h"

#include <fstream>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/util/pytext.h"

namespace vantorel::models {
namespace {

// One right triangle in the z = 0 plane. Only the first three fields are given, so the rest keep
// their declared defaults.
PartMesh tiny_mesh(const std::string& name) {
  Vertices v(3, 3);
  v << 0, 0, 0, 1, 0, 0, 0, 1, 0;
  Faces f(1, 3);
  f << 0, 1, 2;
  return PartMesh{name, v, f};
}

TEST(PartMesh, DefaultsFromNameVerticesFaces) {
  const PartMesh m = tiny_mesh("a");
  EXPECT_FALSE(m.visual_path);
  EXPECT_FALSE(m.visual_vertices);
  EXPECT_FALSE(m.visual_faces);
  EXPECT_FALSE(m.color);
  EXPECT_FALSE(m.density);
  EXPECT_FALSE(m.mass);
  EXPECT_FALSE(m.is_watertight);
  EXPECT_FALSE(m.brep);
  EXPECT_TRUE(m.visual_components.empty());
  EXPECT_TRUE(m.collision_paths.empty());
  EXPECT_TRUE(m.collision_primitives.empty());
  EXPECT_TRUE(m.merged_from.empty());
  EXPECT_TRUE(m.assembly_path.empty());
}

TEST(PartMesh, ListsAreNotShared) {
  PartMesh a = tiny_mesh("a");
  PartMesh b = tiny_mesh("b");
  a.collision_paths.emplace_back("a.stl");
  EXPECT_TRUE(b.collision_paths.empty());
  BRepFeatures fa, fb;
  fa.cylinders.push_back({Vec3::Zero(), Vec3::UnitZ(), 1.0, 2.0});
  fa.planes.push_back({Vec3::Zero(), Vec3::UnitZ(), 1.0});
  EXPECT_TRUE(fb.cylinders.empty());
  EXPECT_TRUE(fb.planes.empty());
}

TEST(PartMesh, NumTriangles) {
  PartMesh m = tiny_mesh("a");
  EXPECT_EQ(m.num_triangles(), 1);
  // The five rows are never filled in; only the row count matters, and it must not leak into the
  // result, which stays 1.
  m.visual_faces = Faces(5, 3);
  EXPECT_EQ(m.num_triangles(), 1);
  // Faces that are present with zero rows and faces that are absent are different states, yet both
  // count 0 triangles.
  m.faces = Faces(0, 3);
  EXPECT_EQ(m.num_triangles(), 0);
  m.faces.reset();
  EXPECT_EQ(m.num_triangles(), 0);
}

TEST(Records, PoseDefaultsAndEquality) {
  const AssemblyPart part{tiny_mesh("a")};
  EXPECT_EQ(part.parent_index, -1);
  const PrimitiveCollision box{"box", {1, 2, 3}};
  EXPECT_EQ(box.xyz, Vec3::Zero());
  EXPECT_EQ(box.rpy, Vec3::Zero());
  const PortFrame port{"tool", "arm"};
  EXPECT_EQ(port.xyz, Vec3::Zero());
  const CylinderFeature c1{Vec3(1, 2, 3), Vec3(0, 0, 1), 0.5, 2.0};
  const CylinderFeature c2{Vec3(1, 2, 3), Vec3(0, 0, 1), 0.5, 2.0};
  // Describes the same cylinder as c1 with the axis reversed. Equality goes field by field, so the
  // two differ although the sign has no geometric meaning.
  const CylinderFeature c3{Vec3(1, 2, 3), Vec3(0, 0, -1), 0.5, 2.0};
  EXPECT_EQ(c1, c2);
  EXPECT_NE(c1, c3);
  // Arrays of different shapes are unequal rather than an error.
  PartMesh m1 = tiny_mesh("a");
  PartMesh m2 = tiny_mesh("a");
  EXPECT_EQ(m1, m2);
  // Keeps the first three rows and leaves the fourth uninitialised, hence the assignment that
  // follows. Those three rows still match m1, so the row count alone, 4 against 3, makes the
  // meshes unequal.
  m2.vertices.conservativeResize(4, 3);
  m2.vertices.row(3) << 1, 1, 1;
  EXPECT_NE(m1, m2);
}

TEST(JointKind, TextRoundTripAndOrder) {
  EXPECT_EQ(joint_kind_from_string("revolute"), JointKind::REVOLUTE);
  EXPECT_TRUE(JointKind::REVOLUTE == "revolute");
  EXPECT_THROW(joint_kind_from_string("ball"), std::invalid_argument);
  const std::vector<std::string> expected = {"fixed",     "revolute", "continuous", "prismatic",
                                             "spherical", "planar",   "screw"};
  std::vector<std::string> got;
  // Walking the array in its own order makes this check both the spelling of each kind and its
  // position.
  for (JointKind k : kAllJointKinds) got.emplace_back(to_string(k));
  EXPECT_EQ(got, expected);
  for (JointKind k : kAllJointKinds) EXPECT_EQ(joint_kind_from_string(to_string(k)), k);
}

TEST(JointPrediction, DefaultsAndJsonKeyOrder) {
  const JointPrediction j{"base", "arm"};
  EXPECT_EQ(j.kind, JointKind::FIXED);
  EXPECT_FALSE(j.axis);
  EXPECT_EQ(j.origin_xyz, Vec3::Zero());
  EXPECT_FALSE(j.limits);
  EXPECT_FALSE(j.actuated);
  EXPECT_EQ(j.confidence, 1.0);
  EXPECT_EQ(j.source, "default");
  EXPECT_FALSE(j.is_loop);
  // Pins the exact text: keys in declaration order, absent values as null and whole doubles with
  // their ".0". An empty swayed_by leaves no key at all, so the text ends at is_loop.
  EXPECT_EQ(util::json_dumps(Json(j)),
            "{\"parent\": \"base\", \"child\": \"arm\", \"kind\": \"fixed\", \"axis\": null, "
            "\"origin_xyz\": [0.0, 0.0, 0.0], \"origin_rpy\": [0.0, 0.0, 0.0], \"limits\": null, "
            "\"limits_source\": null, \"actuated\": null, \"confidence\": 1.0, \"source\": \"default\", "
            "\"mimic\": null, \"screw_lead\": null, \"is_loop\": false}");
}

TEST(JointPrediction, JsonRoundTrip) {
  JointPrediction j{"base", "arm", JointKind::SCREW};
  j.axis = Vec3(0, 0, 1);
  j.origin_xyz = Vec3(0.1, 0.2, 0.3);
  // The outer braces fill the optional, the inner ones the pair of lower and upper limit.
  j.limits = {{-1.5, 2.5}};
  j.limits_source = "sim:self-collision-sweep";
  j.actuated = true;
  j.confidence = 0.75;
  j.source = "brep:coaxial-pair";
  j.mimic = {{"other", -1.0}};
  j.screw_lead = 0.002;
  j.is_loop = true;
  j.swayed_by = {"ml:gnn"};
  const Json text = j;
  EXPECT_EQ(text.at("kind"), "screw");
  // A model that swayed the joint is the last key, there only when one did.
  EXPECT_EQ(text.at("swayed_by"), Json::array({"ml:gnn"}));
  EXPECT_EQ(text.get<JointPrediction>(), j);
  Json bad = text;
  // Changing a copy of a valid document leaves the kind as the sole cause of the throw.
  bad["kind"] = "ball";
  EXPECT_THROW((void)bad.get<JointPrediction>(), std::invalid_argument);
}

TEST(PartMesh, JsonRoundTrip) {
  PartMesh m = tiny_mesh("bracket");
  m.color = Rgba{1, 0, 0, 1};
  m.density = 2700.0;
  m.is_watertight = false;
  // One cylinder, no planes and one sphere: the empty list in the middle has to come back empty
  // without shifting its neighbours.
  m.brep = BRepFeatures{{{Vec3(0, 0, 0), Vec3(0, 0, 1), 0.01, 0.002}}, {}, {{Vec3(1, 1, 1), 0.5, 3.0}}};
  m.collision_primitives.push_back({"cylinder", {0.1, 0.5}, Vec3(1, 2, 3)});
  m.assembly_path = {"root", "sub"};
  // A parent index of 3 differs from the default -1, so losing the field would show up as
  // inequality.
  const AssemblyPart part{m, 3};
  EXPECT_EQ(Json(part).get<AssemblyPart>(), part);
  // Absent faces must return as absent, since same_array treats nullopt and a zero-row matrix as
  // unequal.
  PartMesh no_faces{"empty", Vertices(0, 3), std::nullopt};
  EXPECT_EQ(Json(no_faces).get<PartMesh>(), no_faces);
}

TEST(ConversionResult, FormatPaths) {
  test_support::TempDir tmp;
  ConversionResult r{"bot", tmp.path() / "missing.urdf", tmp.path() / "meshes", 2, 1};
  auto keys = [](const ConversionResult& res) {
    std::vector<std::string> out;
    for (const auto& [k, p] : res.format_paths()) out.push_back(k);
    return out;
  };
  // The URDF was never written, yet it is listed, because its path is not looked up on disk.
  EXPECT_EQ(keys(r), std::vector<std::string>{"urdf"});
  r.sdf_path = tmp.write("bot.sdf", "x");
  r.usd_path = tmp.write("bot.usda", "x");
  r.mjcf_path = tmp.write("bot.xml", "x");
  // This path is set but nothing exists there, so "drake" must stay out of the list.
  r.drake_path = tmp.path() / "never_written.yaml";
  std::filesystem::create_directories(tmp.path() / "bot_description");
  r.ros2_package_path = tmp.path() / "bot_description";
  // The order is the function's own, not that of the assignments: "mjcf" precedes "usd" though it
  // was set later. A directory counts as existing, which lets "ros2" in.
  EXPECT_EQ(keys(r), (std::vector<std::string>{"urdf", "sdf", "mjcf", "usd", "ros2"}));
  std::filesystem::remove(*r.sdf_path);
  // The path in sdf_path is still set; existence is checked anew on each call, so deleting the
  // file drops the entry.
  EXPECT_EQ(keys(r), (std::vector<std::string>{"urdf", "mjcf", "usd", "ros2"}));
}

TEST(ConversionResult, ListsAreNotSharedAndJsonRoundTrips) {
  ConversionResult a{"a", "a.urdf", "meshes", 1, 0};
  ConversionResult b{"b", "b.urdf", "meshes", 1, 0};
  a.validation_warnings.push_back("[WARNING] x");
  EXPECT_TRUE(b.validation_warnings.empty());
  a.sim_report = Json{{"ok", true}};
  a.joints.push_back(JointPrediction{"a", "b", JointKind::REVOLUTE});
  a.dropped_parts.push_back(Json{{"name", "s"}, {"reason", "r"}});
  a.orientation = Json{{"turn_deg", 90.0}, {"summary", "turned 90° about X to put +Z up"}};
  a.renamed.push_back(Json{{"from", "arm link"}, {"to", "Arm_Link"}});
  // Covers plain strings, optional Json, lists of Json, a nested joint and non-ASCII text at once.
  // The record holds one joint while num_joints is 0, which passes because counts are not
  // cross-checked.
  EXPECT_EQ(Json(a).get<ConversionResult>(), a);
}

}  // namespace
}  // namespace vantorel::models
