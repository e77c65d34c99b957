// The rest-pose scene of a description places each link mesh at the unit
// its file declares, as the ROS viewers do, then the description's own
// scale: a leg whose Collada files are in inches is a leg, not 11 m of calf.

#include <gtest/gtest.h>

#include <string>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "vantorel/benchmark/robot_scene.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/scene_io.h"

namespace vantorel::benchmark {
namespace {

TEST(RobotSceneUnits, LinkMeshesArePlacedAtTheUnitTheirFilesDeclare) {
  test_support::TempDir dir;
  const mesh::TriMesh cube = test_support::box_mesh({10, 10, 10}, {0, 0, 5});
  dir.write("leg/meshes/thigh.dae", test_support::collada_text(cube, "<unit name=\"inch\" meter=\"0.0254\"/>"));
  dir.write("leg/meshes/calf.dae", test_support::collada_text(cube, "<unit name=\"centimeter\" meter=\"0.01\"/>"));
  mesh::export_stl(cube, dir.path() / "leg/meshes/foot.stl");
  const auto link = [](const std::string& name, const std::string& mesh, const std::string& scale) {
    return "<link name='" + name + "'><visual><geometry><mesh filename='package://leg/meshes/" + mesh + "'" + scale +
           "/></geometry></visual></link>";
  };
  const auto joint = [](const std::string& name, const std::string& parent, const std::string& child, double z) {
    return "<joint name='" + name + "' type='revolute'><parent link='" + parent + "'/><child link='" + child +
           "'/><origin xyz='0 0 " + std::to_string(z) + "'/><axis xyz='0 1 0'/>"
           "<limit lower='-1' upper='1' effort='1' velocity='1'/></joint>";
  };
  dir.write("leg/package.xml", "<package><name>leg</name></package>");
  const auto urdf = dir.write("leg/urdf/leg.urdf",
                              "<robot name='leg'>" + link("thigh", "thigh.dae", "") +
                                  link("calf", "calf.dae", " scale='2 2 2'") + link("foot", "foot.stl", " scale='0.01 0.01 0.01'") +
                                  joint("knee", "thigh", "calf", 0.254) + joint("ankle", "calf", "foot", 0.2) + "</robot>");
  const RobotScene scene = build_robot_scene(urdf, dir.path());
  ASSERT_EQ(scene.links.size(), 3u);
  // The inch cube is 0.254 m, the centimetre one 0.1 m scaled twice, the
  // STL, which declares nothing, only the description's scale.
  const double expected[] = {0.254, 0.2, 0.1};
  for (std::size_t i = 0; i < scene.links.size(); ++i) {
    SCOPED_TRACE(scene.links[i].first);
    const auto box = mesh::bounds(scene.links[i].second);
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->extents().maxCoeff(), expected[i], 1e-9);
  }
}

}  // namespace
}  // namespace vantorel::benchmark
