#include "vantorel/corpus/training/build_examples.h"

#include <sstream>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "vantorel/corpus/build.h"
#include "vantorel/corpus/training/build_graphs.h"
#include "vantorel/corpus/training/build_pointclouds.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::corpus::training {
namespace {

namespace fs = std::filesystem;
using models::Vec3;

// A row of `count` vertices along x, optionally with one face.
mesh::TriMesh vertex_row(mesh::Index count, bool with_face) {
  mesh::TriMesh m;
  m.vertices.resize(count, 3);
  for (mesh::Index i = 0; i < count; ++i) m.vertices.row(i) = Vec3(static_cast<double>(i), 0.0, 0.0).transpose();
  if (with_face) {
    m.faces.resize(1, 3);
    m.faces << 0, count - 1, count / 2;
    m.vertices(count / 2, 1) = 1.0;
  }
  return m;
}

TEST(ContactSamples, VerticesUpToTheLimitEvenlySpacedBeyondIt) {
  // With faces: 600 vertices are the points themselves, 601 are sampled.
  const mesh::TriMesh exact = vertex_row(600, true);
  EXPECT_EQ(surface_points(exact, 600), exact.vertices);
  const mesh::Points sampled = surface_points(vertex_row(601, true), 600);
  EXPECT_EQ(sampled.rows(), 600);
  EXPECT_TRUE((sampled.col(2).array() == 0.0).all());
  EXPECT_GT((sampled.col(1).array() > 0.0).count(), 500);  // inside the triangle, not on its corners

  struct Case {
    mesh::Index vertices;
    std::vector<mesh::Index> last_picks;  // the final few indices chosen
  };
  const Case cases[] = {{601, {597, 598, 600}}, {1200, {1192, 1194, 1196, 1199}}};
  for (const Case& c : cases) {
    const mesh::Points picks = surface_points(vertex_row(c.vertices, false), 600);
    ASSERT_EQ(picks.rows(), 600);
    EXPECT_EQ(picks(0, 0), 0.0);
    const std::size_t k = c.last_picks.size();
    for (std::size_t i = 0; i < k; ++i) {
      EXPECT_EQ(picks(600 - static_cast<mesh::Index>(k) + static_cast<mesh::Index>(i), 0),
                static_cast<double>(c.last_picks[i]))
          << c.vertices;
    }
  }
}

TEST(InterfacePoint, ClosestPairMidpointTiesAndEmptySides) {
  const mesh::TriMesh a = test_support::box_mesh(Vec3::Ones(), Vec3(0.5, 0.5, 0.5));
  const mesh::TriMesh b = test_support::box_mesh(Vec3::Ones(), Vec3(1.5, 1.5, 1.5));
  // The boxes share the corner (1, 1, 1).
  EXPECT_TRUE(interface_point(a, b).isApprox(Vec3(1, 1, 1)));
  EXPECT_TRUE(interface_point(b, a).isApprox(Vec3(1, 1, 1)));
  // Corners only: a box touching another's face still meets corner to corner.
  const mesh::TriMesh c = test_support::box_mesh(Vec3::Ones(), Vec3(1.5, 0.25, 0.25));
  const Vec3 corners = interface_point(a, c);
  EXPECT_EQ(corners.x(), 1.0);
  for (int k = 1; k < 3; ++k) EXPECT_TRUE(corners(k) == -0.125 || corners(k) == 0.875) << corners.transpose();

  // Two B points equally near A's only point: the earlier one wins.
  mesh::TriMesh one;
  one.vertices = (mesh::Points(1, 3) << 0, 0, 0).finished();
  mesh::TriMesh two;
  two.vertices = (mesh::Points(2, 3) << 0, 2, 0, 2, 0, 0).finished();
  EXPECT_TRUE(interface_point(one, two).isApprox(Vec3(0, 1, 0)));

  const mesh::TriMesh unit = test_support::box_mesh(Vec3::Ones(), Vec3(0.5, 0.5, 0.5));
  EXPECT_TRUE(interface_point(mesh::TriMesh{}, unit).isApprox(Vec3(0.5, 0.5, 0.5)));
  EXPECT_THROW(interface_point(unit, mesh::TriMesh{}), mesh::MeshError);
}

TEST(InterfacePoint, ChildPointsWithoutCoordinatesFindNoPartner) {
  mesh::TriMesh one;
  one.vertices = (mesh::Points(1, 3) << 0, 0, 0).finished();
  mesh::TriMesh two;
  two.vertices = (mesh::Points(2, 3) << std::nan(""), 0, 0, 0, 2, 0).finished();
  // The point without coordinates has no nearest point; the other one wins.
  EXPECT_TRUE(interface_point(one, two).isApprox(Vec3(0, 1, 0))) << interface_point(one, two).transpose();
  two.vertices(1, 0) = std::nan("");
  EXPECT_THROW(interface_point(one, two), mesh::MeshError);
}

TEST(PartMeshes, LaterPartOfOneNameReplacesAndNothingIsSkipped) {
  std::vector<models::AssemblyPart> parts(3);
  parts[0].mesh.name = "a";
  parts[0].mesh.vertices = test_support::box_mesh().vertices;
  parts[0].mesh.faces = test_support::box_mesh().faces;
  parts[1].mesh.name = "b";
  parts[1].mesh.vertices = mesh::Points::Zero(2, 3);
  parts[2].mesh.name = "a";
  parts[2].mesh.vertices = mesh::Points::Ones(4, 3);
  const PartMeshes meshes = part_meshes(parts);
  ASSERT_EQ(meshes.size(), 2U);
  EXPECT_EQ(meshes[0].first, "a");
  EXPECT_EQ(meshes[0].second.num_vertices(), 4);
  EXPECT_EQ(meshes[0].second.num_faces(), 0);
  EXPECT_EQ(meshes[1].second.num_vertices(), 2);
  EXPECT_TRUE(part_meshes({}).empty());
}

TEST(MakeHandler, ResolvesInsideTheWalkedFolderOnly) {
  const test_support::TempDir root;
  const fs::path urdf = root.write("top/robots/arm/urdf/arm.urdf", "<robot/>");
  const fs::path mesh_file = root.write("top/robots/arm/meshes/a.stl", "solid");
  root.write("outside/arm/meshes/b.stl", "solid");
  root.write("top/robots/arm/urdf/meshes/c.stl", "solid");
  const benchmark::MeshResolver handler = make_handler(urdf, root.path() / "top");
  EXPECT_EQ(handler("package://pkg/robots/arm/meshes/a.stl"), mesh_file);
  EXPECT_TRUE(handler("meshes/c.stl").has_value());
  EXPECT_FALSE(handler("../meshes/a.stl").has_value());
  EXPECT_FALSE(handler((root.path() / "outside/arm/meshes/b.stl").string()).has_value());
  // Found only by climbing above the walked folder: refused.
  EXPECT_FALSE(make_handler(urdf, root.path() / "top" / "robots" / "arm" / "urdf")("package://p/robots/arm/meshes/a.stl"));
  EXPECT_FALSE(handler("").has_value());
}

// Two boxes: base 0.2 m, arm 0.1 x 0.1 x 0.4 on top; a hinge about z and a
// fixed tip, and a floating joint that no table keeps.
std::string arm_urdf(const std::string& name, const std::string& axis) {
  return "<robot name=\"" + name + R"(">
  <link name="base"><visual><geometry><box size="0.2 0.2 0.2"/></geometry></visual></link>
  <link name="arm"><visual><origin xyz="0 0 0.2"/><geometry><box size="0.1 0.1 0.4"/></geometry></visual></link>
  <link name="tip"><visual><geometry><sphere radius="0.03"/></geometry></visual></link>
  <joint name="hinge" type="revolute"><parent link="base"/><child link="arm"/><origin xyz="0 0 0.1"/>
    <axis xyz=")" + axis + R"("/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint>
  <joint name="weld" type="fixed"><parent link="arm"/><child link="tip"/><origin xyz="0 0 0.4"/></joint>
</robot>)";
}

TEST(BuildExamples, RowsMetaAndCommandOverASmallRoot) {
  const test_support::TempDir root;
  root.write("Quadruped-main/urdf/arm.urdf", arm_urdf("arm", "0 0 1"));
  root.write("Quadruped-main/urdf/one_link.urdf",
             "<robot name='lonely'><link name='a'><visual><geometry><box size='1 1 1'/></geometry></visual></link>"
             "<link name='b'/><joint name='j' type='fixed'><parent link='a'/><child link='b'/></joint></robot>");
  root.write("urdf_files_dataset-main/README.md",
             "<table><tr><td>Arm</td><td>v</td><td><a href=\"urdf_files/G/arm2.urdf\">x</a></td><td>arm</td><td>M</td></tr></table>\n");
  root.write("urdf_files_dataset-main/urdf_files/G/arm2.urdf", arm_urdf("arm2", "0.0523 0 0.9986"));
  const fs::path out = root.path() / "out";
  std::ostringstream text, err;
  ASSERT_EQ(examples_main({"--datasets", root.path().string(), "--out", out.string()}, text, err), 0) << err.str();
  EXPECT_EQ(text.str(), "[OK] 4 examples from 2 robots (1 failed to load).\n     by type: {'revolute': 2, 'fixed': 2}\n");
  const std::string rows = util::read_text_file(out / "examples.jsonl");
  std::vector<Json> parsed;
  std::istringstream lines(rows);
  for (std::string line; std::getline(lines, line);) parsed.push_back(Json::parse(line));
  ASSERT_EQ(parsed.size(), 4U);
  // Folders in discovery order: Quadruped-main before urdf_files_dataset-main.
  const Json& hinge = parsed[0];
  std::vector<std::string> keys;
  for (const auto& item : hinge.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"robot", "source", "robot_type", "parent", "child", "features", "type",
                                            "axis_canonical", "axis_deviation_deg", "world_axis", "has_limits", "limits"}));
  EXPECT_EQ(hinge["robot"], "arm");
  EXPECT_EQ(hinge["source"], "Quadruped-main");
  EXPECT_TRUE(hinge["robot_type"].is_null());
  EXPECT_EQ(hinge["features"].size(), 10U);
  EXPECT_EQ(hinge["features"].begin().key(), "log_volume");
  EXPECT_EQ(hinge["axis_canonical"], "+Z");
  EXPECT_EQ(util::json_dumps(hinge["limits"]), "[-1.0, 1.0]");
  // Eight corners per box: the contact is the midpoint of a base corner and
  // the nearest arm corner, (+-0.075, +-0.075, 0.1), and the offset is taken
  // from the arm's centre of mass at z = 0.3.
  EXPECT_NEAR(hinge["features"]["interface_offset"].get<double>(),
              std::sqrt(2 * 0.075 * 0.075 + 0.2 * 0.2) / (std::sqrt(0.01 + 0.01 + 0.16) / 2.0), 1e-12);
  const Json& weld = parsed[1];
  EXPECT_EQ(weld["type"], "fixed");
  EXPECT_TRUE(weld["world_axis"].is_null() && weld["axis_canonical"].is_null() && weld["axis_deviation_deg"].is_null());
  EXPECT_FALSE(weld["has_limits"].get<bool>());
  const Json& tilted = parsed[2];
  EXPECT_EQ(tilted["source"], "G");
  EXPECT_EQ(tilted["robot_type"], "arm");
  EXPECT_EQ(tilted["axis_canonical"], "+Z");
  EXPECT_NEAR(tilted["axis_deviation_deg"].get<double>(), 3.0, 0.01);
  EXPECT_EQ(util::read_text_file(out / "examples_meta.json").rfind("{\n  \"feature_names\": [\n    \"log_volume\",", 0),
            0U);

  // A second run writes the same bytes.
  std::ostringstream again, again_err;
  ASSERT_EQ(examples_main({"--datasets", root.path().string(), "--out", out.string()}, again, again_err), 0);
  EXPECT_EQ(util::read_text_file(out / "examples.jsonl"), rows);
}

// A table built without some of the descriptions says which and why: a
// count alone leaves the user to hunt for the file, and a URDF that does not
// parse was counted nowhere by the training tables.
TEST(BuildExamples, EveryTableBuilderNamesTheDescriptionsItLeftOut) {
  const test_support::TempDir root;
  root.write("robots/urdf/arm.urdf", arm_urdf("arm", "0 0 1"));
  root.write("robots/urdf/broken.urdf", "<robot name='broken'><link name='a'>");
  root.write("robots/urdf/lonely.urdf",
             "<robot name='lonely'><link name='a'/><link name='b'/>"
             "<joint name='j' type='fixed'><parent link='a'/><child link='b'/></joint></robot>");
  root.write("robots/urdf/block.urdf",
             "<robot name='block'><link name='a'><visual><geometry><box size='1 1 1'/></geometry></visual></link></robot>");
  using Main = int (*)(const std::vector<std::string>&, std::ostream&, std::ostream&);
  struct Case {
    const char* program;
    Main main;
    bool loads;  // whether the builder loads meshes, and so can fail to
  };
  const Case cases[] = {{"vantorel-corpus", corpus_main, false},
                        {"vantorel-corpus-examples", examples_main, true},
                        {"vantorel-pointclouds", pointclouds_main, true},
                        {"vantorel-graphs", graphs_main, true}};
  for (const Case& c : cases) {
    std::ostringstream text, err;
    ASSERT_EQ(c.main({"--datasets", root.path().string(), "--out", (root.path() / "out" / c.program).string()}, text,
                     err),
              0)
        << c.program << err.str();
    EXPECT_NE(err.str().find("skipped robots/urdf/broken.urdf: not parsed: xml parse error"), std::string::npos)
        << c.program << err.str();
    EXPECT_EQ(err.str().find("arm.urdf"), std::string::npos) << c.program << err.str();
    EXPECT_EQ(err.str().find("skipped robots/urdf/lonely.urdf: not loaded: ") != std::string::npos, c.loads)
        << c.program << err.str();
    // A single link is kept by the description corpus, and named by the
    // tables of joints, which have nothing of it to hold.
    EXPECT_EQ(err.str().find("skipped robots/urdf/block.urdf: no joints") != std::string::npos, c.loads)
        << c.program << err.str();
  }
}

TEST(BuildExamples, EmptyRootWritesEmptyTables) {
  const test_support::TempDir root;
  std::ostringstream text, err;
  ASSERT_EQ(examples_main({"--datasets", root.path().string(), "--out", (root.path() / "o").string()}, text, err), 0);
  EXPECT_EQ(text.str(), "0 examples from 0 robots (0 failed to load): the tables are empty.\n     by type: {}\n");
  EXPECT_EQ(util::read_text_file(root.path() / "o" / "examples.jsonl"), "");
  EXPECT_EQ(util::read_text_file(root.path() / "o" / "examples_meta.json").substr(
                util::read_text_file(root.path() / "o" / "examples_meta.json").find("\"robots\"")),
            "\"robots\": 0,\n  \"robots_failed\": 0,\n  \"examples\": 0,\n  \"by_type\": {}\n}");
  std::ostringstream bad, bad_err;
  EXPECT_EQ(examples_main({"--out", "x"}, bad, bad_err), 2);
  // A root that is not there is no empty root: refused, no table written.
  std::ostringstream gone, gone_err;
  EXPECT_EQ(examples_main({"--datasets", (root.path() / "none").string(), "--out", (root.path() / "p").string()}, gone,
                          gone_err),
            2);
  EXPECT_EQ(gone.str(), "");
  EXPECT_FALSE(std::filesystem::exists(root.path() / "p"));
}

}  // namespace
}  // namespace vantorel::corpus::training
