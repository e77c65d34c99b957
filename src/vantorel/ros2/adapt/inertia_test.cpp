/*
 * Runs recompute_scaled_inertia on small URDF trees whose links point at box meshes written to a
 * temporary directory. The expected masses and moments are not typed in but taken from
 * compute_mass_properties on the same mesh file at the scale in question, so a test compares two
 * routes to one figure. Where a case has a rescale, rescale_urdf must run first, because the
 * recomputation divides the given factors back out of the mesh scale to find the old size.
 */
#include "vantorel/ros2/adapt/inertia.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/inertia/mass_properties.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/ros2/adapt/rescale.h"
#include "vantorel/ros2/model/prepare.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/xml/writer.h"

namespace vantorel::ros2::adapt {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Follows the pointers unchecked, so it may be called only on a link known to have an <inertial>
// with a <mass value>.
double mass_of(const xml::Element& link) {
  return util::py_float(*link.find("inertial")->find("mass")->get("value"));
}

// What the mass-property ladder gives for `file` loaded as the recomputation
// loads it (no processing) at `scale`: the figures the recomputation must
// reproduce, whichever rung the mesh lands on.
inertia::MassProperties props_at(const std::filesystem::path& file, const Eigen::Vector3d& scale) {
  // The scale is applied to the vertex columns about the mesh's own origin, and the faces are kept
  // as they are because they only index vertices. With {2, 1, 1} the x column doubles, and so does
  // the volume.
  const mesh::TriMesh loaded = mesh::load_mesh(file);
  models::PartMesh part;
  part.vertices = loaded.vertices;
  for (int axis = 0; axis < 3; ++axis) part.vertices.col(axis) *= scale[axis];
  part.faces = loaded.faces;
  return inertia::compute_mass_properties(part);
}

// One link holding a box mesh `file` with `scale`, stating `mass` (none when
// empty), optionally under a visual origin.
std::string robot(const std::string& file, const std::string& scale, const std::string& mass,
                  const std::string& origin = "") {
  // The rpy of 0.3 and the unit tensor differ from what the recomputation writes, so an old block
  // left in place shows up in the checks.
  std::string inertial = mass.empty() ? "" : "<inertial><origin xyz=\"0 0 0\" rpy=\"0.3 0 0\"/><mass value=\"" + mass +
                                                 "\"/><inertia ixx=\"1\" ixy=\"0\" ixz=\"0\" iyy=\"1\" iyz=\"0\" izz=\"1\"/></inertial>";
  // An empty `scale` leaves the attribute out altogether, which is not the same input as scale="".
  // The collision shape is a box, so the visual mesh is the link's one possible source of mass.
  return "<robot name=\"r\"><link name=\"body\"><visual>" + origin + "<geometry><mesh filename=\"package://p/" + file +
         "\"" + (scale.empty() ? "" : " scale=\"" + scale + "\"") + "/></geometry></visual>" + inertial +
         "<collision><geometry><box size=\"1 1 1\"/></geometry></collision></link></robot>";
}

// With a stated mass the result is that mass times new volume over old volume: 2 kg on a 0.1 m
// cube doubled on each axis goes from 0.001 to 0.008 m^3, hence about 16 kg. Without a usable mass
// it is 2700 times the new volume, about 21.6 kg.
TEST(RecomputeScaledInertia, MassFollowsTheVolumeAtTheSourceDensity) {
  TempDir dir;
  mesh::export_obj(test_support::box_mesh(mesh::Vec3::Constant(0.1)), dir.path() / "m.obj");
  mesh::export_obj(test_support::box_mesh(mesh::Vec3::Constant(100.0)), dir.path() / "mm.obj");
  const model_from_urdf::MeshSearch search{{dir.path()}, true};
  const fs::path m = dir.path() / "m.obj";
  const double unit = props_at(m, {1, 1, 1}).volume;
  const double along_x = props_at(m, {2, 1, 1}).volume;
  const double doubled = props_at(m, {2, 2, 2}).volume;
  struct Case {
    const char* what;
    std::string file, scale, mass;
    Scale rescale;
    double expected;
  };
  // The millimetre row ends at the same size as the first one: 100 units at 0.001 is 0.1 m, and
  // doubling makes the scale 0.002 and the side 0.2 m. That is why both rows share one expected
  // value though their files differ.
  const Case cases[] = {
      {"doubled on every axis", "m.obj", "", "2", {2, 2, 2}, 2 * doubled / unit},
      {"doubled along x", "m.obj", "", "2", {2, 1, 1}, 2 * along_x / unit},
      {"millimetre mesh doubled", "mm.obj", "0.001 0.001 0.001", "2", {2, 2, 2}, 2 * doubled / unit},
      {"single-number scale", "mm.obj", "0.001", "2", {1, 1, 1}, 2.0},
      {"zero mass: default density", "m.obj", "", "0", {2, 2, 2}, 2700 * doubled},
      {"no mass: default density", "m.obj", "", "", {2, 2, 2}, 2700 * doubled},
  };
  // The ladder's figures stay near the solid's own (0.001 m^3 at unit size).
  EXPECT_NEAR(2 * doubled / unit, 16.0, 0.5);
  for (const Case& c : cases) {
    xml::Element root = xml::parse(robot(c.file, c.scale, c.mass));
    // The single-number row has to bypass rescale_urdf, which accepts a mesh scale of three
    // numbers only and would throw on "0.001". The recomputation itself takes one number.
    if (c.rescale != Scale{1, 1, 1}) rescale_urdf(root, c.rescale);
    recompute_scaled_inertia(root, search, c.rescale);
    const xml::Element& link = root.children[0];
    // The tolerance is relative because the expected masses run from 2 to about 21.6. It leaves
    // room for the rounding of "%.6g".
    EXPECT_NEAR(mass_of(link), c.expected, 1e-4 * c.expected) << c.what;
    const xml::Element& inertial = *link.find("inertial");
    // An assertion that stops the test, since the lines below index the children by position:
    // origin, mass, inertia.
    ASSERT_EQ(inertial.children.size(), 3u) << c.what;
    EXPECT_EQ(*inertial.children[0].get("rpy"), "0 0 0");
    EXPECT_EQ(inertial.children[2].attributes.size(), 6u);
    EXPECT_EQ(inertial.children[2].attributes[1].first, "ixy");
    // The written file is one the consumers take.
    const std::string text = model::urdf_file_text(root);
    EXPECT_EQ(test_support::urdfdom_error(text), "") << c.what;
  }
}

// The bar's centre lies at (0.1, 0, 0) in the mesh frame. The visual origin's quarter turn about z
// takes it to (0, 0.1, 0) and the offset lifts it to (0, 0.1, 0.5), which is the centre of mass
// expected in the link frame.
TEST(RecomputeScaledInertia, OffsetGeometryMovesTheInertialFrame) {
  TempDir dir;
  mesh::export_obj(test_support::box_mesh({0.2, 0.1, 0.1}, {0.1, 0, 0}), dir.path() / "bar.obj");
  xml::Element root = xml::parse(robot("bar.obj", "", "1", R"(<origin xyz="0 0 0.5" rpy="0 0 1.5707963267948966"/>)"));
  const Scale one{1, 1, 1};
  recompute_scaled_inertia(root, {{dir.path()}, true}, one);
  const xml::Element& inertial = *root.children[0].find("inertial");
  std::istringstream com(*inertial.children[0].get("xyz"));
  // The starting values differ from the expected ones, so a text that ends early leaves a number
  // the checks refuse.
  double x = 1, y = 0, z = 0;
  com >> x >> y >> z;
  EXPECT_NEAR(x, 0.0, 1e-12);
  EXPECT_NEAR(y, 0.1, 1e-12);
  EXPECT_NEAR(z, 0.5, 1e-12);
  const xml::Element& tensor = inertial.children[2];
  const double ixx = util::py_float(*tensor.get("ixx")), iyy = util::py_float(*tensor.get("iyy"));
  // A bar along x turned onto y: its moments about x and y trade places.
  const inertia::MassProperties own = props_at(dir.path() / "bar.obj", {1, 1, 1});
  const double scale = 1.0 / own.mass;  // the stated 1 kg at the mesh's own density
  EXPECT_NEAR(ixx, own.inertia.iyy() * scale, 1e-5 * ixx);
  EXPECT_NEAR(iyy, own.inertia.ixx() * scale, 1e-5 * iyy);
  // A solid 1 kg bar of this size has about 0.00417 kg m^2 across its length and 0.00167 along it.
  // After the turn the length lies on y, so iyy must be the smaller one.
  EXPECT_LT(iyy, ixx);
}

// The links are addressed by their position under the root, so a link added to this text must go
// at the end or the indices below shift.
TEST(RecomputeScaledInertia, WhichMeshAndWhichLinks) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "in");
  std::filesystem::create_directories(dir.path() / "out");
  mesh::export_obj(test_support::box_mesh(mesh::Vec3::Constant(0.1)), dir.path() / "in/m.obj");
  mesh::export_obj(test_support::box_mesh(mesh::Vec3::Constant(0.2)), dir.path() / "in/big.obj");
  mesh::export_obj(test_support::box_mesh(mesh::Vec3::Constant(0.1)), dir.path() / "out/o.obj");
  // Only "in" is a search root; the mesh in "out" exists on disk but lies outside it.
  const model_from_urdf::MeshSearch search{{dir.path() / "in"}, true};
  xml::Element root = xml::parse(R"(<robot>
<link name="boxes"><visual><geometry><box size="1 1 1"/></geometry></visual><inertial><mass value="3"/></inertial></link>
<link name="second"><visual><geometry><box size="1 1 1"/></geometry></visual><visual><geometry><mesh filename="big.obj"/></geometry></visual><collision><geometry><mesh filename="m.obj"/></geometry></collision></link>
<link name="collision_only"><visual><geometry><box size="1 1 1"/></geometry></visual><collision><geometry><mesh filename="m.obj"/></geometry></collision><extra/></link>
<link name="missing"><visual><geometry><mesh filename="nope.obj"/></geometry></visual><inertial><mass value="5"/></inertial></link>
<link name="escapes"><visual><geometry><mesh filename=")" + (dir.path() / "out/o.obj").string() + R"("/></geometry></visual><inertial><mass value="5"/></inertial></link>
<link name="knuckle"/>
<group><link name="nested"><visual><geometry><mesh filename="m.obj"/></geometry></visual></link></group>
</robot>)");
  const std::string before = xml::to_string(root);
  const Scale one{1, 1, 1};
  recompute_scaled_inertia(root, search, one);
  EXPECT_EQ(xml::to_string(root.children[0]), xml::to_string(xml::parse(before).children[0]));
  // The link offers big.obj in its second visual and m.obj in its collision. The 0.2 m cube gives
  // about 21.6 kg and the 0.1 m cube about 2.7 kg, so the mass tells which mesh was used.
  EXPECT_NEAR(mass_of(root.children[1]), 2700 * props_at(dir.path() / "in/big.obj", {1, 1, 1}).volume, 1e-3);
  EXPECT_NEAR(mass_of(root.children[2]), 2700 * props_at(dir.path() / "in/m.obj", {1, 1, 1}).volume, 1e-4);
  EXPECT_EQ(root.children[2].children.back().tag, "inertial");  // appended last
  EXPECT_EQ(*root.children[3].find("inertial")->find("mass")->get("value"), "5");
  // The source block holds a mass alone, while a rewritten one has three children, so a count of
  // one proves it was left as it was.
  EXPECT_EQ(root.children[4].find("inertial")->children.size(), 1u);  // not resolved outside its roots
  EXPECT_EQ(root.children[5].find("inertial"), nullptr);
  // Links below another element are not reached, even when their mesh would resolve.
  EXPECT_EQ(root.children[6].children[0].find("inertial"), nullptr);

  xml::Element bad = xml::parse(R"(<robot><link><visual><geometry><mesh filename="m.obj" scale="1 1"/></geometry></visual></link></robot>)");
  EXPECT_THROW(recompute_scaled_inertia(bad, search, one), std::invalid_argument);
}

}  // namespace
}  // namespace vantorel::ros2::adapt
