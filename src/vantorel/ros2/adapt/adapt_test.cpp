/*
 * Runs adapt_retrieved_urdf on small robots written to a temporary folder and judges the file it
 * leaves, both as text and parsed again, in places also by loading it with urdfdom and MuJoCo.
 * Three of the tests share one car with a wheelbase of 0.5, a track of 0.4 and a height of 0.18
 * (chassis top at 0.05, wheel bottom at -0.13), so expected scale factors can be worked out by
 * hand. The others cover a robot whose mesh cannot be found, and the file names and errors.
 */
#include "vantorel/ros2/adapt/adapt.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/errors.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/ros2/model_from_urdf/wheels.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::adapt {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// A four-wheel car: a millimetre chassis mesh (2 kg) and cylinder wheels.
std::string car() {
  // The mesh scale turns the 600 x 300 x 100 box of the fixture into 0.6 x 0.3 x 0.1 m, the same
  // size as the collision box.
  std::string s = R"(<robot name="car"><link name="chassis"><visual><geometry><mesh filename="package://car/meshes/body.stl" scale="0.001 0.001 0.001"/></geometry></visual>
<collision><geometry><box size="0.6 0.3 0.1"/></geometry></collision>
<inertial><mass value="2"/><inertia ixx="0.02" ixy="0" ixz="0" iyy="0.06" iyz="0" izz="0.07"/></inertial></link>)";
  const char* wheels[][3] = {{"fl_wheel", "0.25", "0.2"}, {"fr_wheel", "0.25", "-0.2"}, {"rl_wheel", "-0.25", "0.2"}, {"rr_wheel", "-0.25", "-0.2"}};
  for (const auto& w : wheels) {
    // The quarter turn about x lays the cylinder, whose axis is z in URDF, along y, the axis its
    // joint spins about. Joint names end in "_axle" here, so that the renaming to "j_" plus the
    // child link is visible in the output.
    s += std::string("<link name=\"") + w[0] +
         "\"><collision><origin rpy=\"1.5707963 0 0\"/><geometry><cylinder radius=\"0.08\" length=\"0.04\"/></geometry>"
         "</collision><inertial><mass value=\"0.5\"/><inertia ixx=\"0.001\" ixy=\"0\" ixz=\"0\" iyy=\"0.002\" iyz=\"0\" "
         "izz=\"0.001\"/></inertial></link><joint name=\"" + w[0] + "_axle\" type=\"continuous\"><parent link=\"chassis\"/>"
         "<child link=\"" + w[0] + "\"/><origin xyz=\"" + w[1] + " " + w[2] + " -0.05\"/><axis xyz=\"0 1 0\"/></joint>";
  }
  return s + "</robot>";
}

// The mesh goes into a sibling of the URDF's folder. Meshes are searched only in that folder and
// its parent, so car/meshes is within reach through the parent; moving it higher would leave the
// box unmeasured and undo the scaling the tests expect.
struct Fixture {
  TempDir dir;
  fs::path source;
  Fixture() {
    fs::create_directories(dir.path() / "car/meshes");
    mesh::export_stl(test_support::box_mesh({600.0, 300.0, 100.0}), dir.path() / "car/meshes/body.stl");
    source = dir.write("car/urdf/car.urdf", car());
  }
};

// Returns -1 for a link that is not there, which no expected mass equals. The link asked for must
// have an inertial with a mass, because the lookups are dereferenced directly.
double mass_of(const xml::Element& root, const std::string& link) {
  for (const auto& c : root.children)
    if (c.tag == "link" && *c.get("name") == link) return util::py_float(*c.find("inertial")->find("mass")->get("value"));
  return -1;
}

// The three stated dimensions ask for the same factor: 1.0 / 0.5, 0.8 / 0.4 and 0.36 / 0.18 are
// all 2. The mesh scale thus goes from 0.001 to 0.002, and the chassis mass from 2 to 2 x 8 = 16
// kg. The Ackermann drive adds the two steering knuckles, since the front wheels of the source
// have none.
TEST(AdaptRetrievedUrdf, DoubledAckermannCar) {
  Fixture f;
  schema::RobotSpec spec;
  spec.drive = "ackermann";
  spec.dimensions = Json{{"wheelbase_m", 1.0}, {"track_m", 0.8}, {"height_m", 0.36}};
  const Json row{{"resolved_path", f.source.string()}, {"repo", "lab__car"}};
  const fs::path out = adapt_retrieved_urdf(row, spec, f.dir.path() / "out");
  EXPECT_EQ(out, f.dir.path() / "out" / "lab__car_car.adapted.urdf");
  const std::string text = util::read_text_file(out);
  EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\"?>\n<robot name=\"car\">\n  <link"));
  const xml::Element root = xml::parse(text);
  EXPECT_NE(text.find("name=\"j_fl_wheel\""), std::string::npos);
  EXPECT_NE(text.find("scale=\"0.002 0.002 0.002\""), std::string::npos);
  EXPECT_NE(text.find("front_left_steer_knuckle_joint"), std::string::npos);
  EXPECT_NE(text.find("front_right_steer_knuckle_joint"), std::string::npos);
  // Density kept, volume eight times (the unwelded STL lands on the voxel rung,
  // a few per cent from the solid's own figure; a density taken from the raw
  // millimetre vertices would leave it near 1.6e-8 kg).
  EXPECT_NEAR(mass_of(root, "chassis"), 16.0, 0.5);
  EXPECT_EQ(mass_of(root, "fl_wheel"), 0.5);                // primitives only: block kept
  EXPECT_EQ(test_support::urdfdom_error(text), "");
  EXPECT_EQ(test_support::mujoco_run_error(out), "");
}

// Without stated dimensions the factors stay 1, so the inertia step is skipped and the mass can be
// compared exactly; a recomputed one would only come close. The four wheels would qualify for
// knuckles, but those are added for an Ackermann drive only. The row has no `repo`, hence
// "retrieved" in the file name.
TEST(AdaptRetrievedUrdf, FittingCandidateIsOnlyRenamedAndReindented) {
  Fixture f;
  schema::RobotSpec spec;
  spec.drive = "diff_drive";
  const fs::path out = adapt_retrieved_urdf(Json{{"resolved_path", f.source.string()}}, spec, f.dir.path() / "out");
  EXPECT_EQ(out.filename(), "retrieved_car.adapted.urdf");
  const xml::Element root = xml::parse(util::read_text_file(out));
  EXPECT_EQ(mass_of(root, "chassis"), 2.0);
  EXPECT_EQ(util::read_text_file(out).find("knuckle"), std::string::npos);
  EXPECT_EQ(util::read_text_file(out).find("scale=\"0.001 0.001 0.001\"") != std::string::npos, true);
}

// A mesh the search cannot find leaves the box partial: a stated height is
// then no reason to stretch the robot.
TEST(AdaptRetrievedUrdf, PartialBoxIsNoScale) {
  TempDir dir;
  const fs::path source = dir.write("arm/urdf/arm.urdf", R"(<robot name="arm">
<link name="base"><collision><geometry><box size="0.2 0.2 0.1"/></geometry></collision></link>
<link name="upper"><collision><geometry><mesh filename="package://elsewhere/meshes/upper.stl"/></geometry></collision></link>
<joint name="shoulder" type="revolute"><parent link="base"/><child link="upper"/><origin xyz="0 0 0.1"/>
<axis xyz="0 0 1"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint></robot>)");
  schema::RobotSpec spec;
  // The base box alone is 0.1 high, so scaling that partial measure to 1.0 would stretch the robot
  // tenfold; the unchanged box size and joint origin show that this did not happen.
  spec.dimensions = Json{{"height_m", 1.0}};
  const fs::path out = adapt_retrieved_urdf(Json{{"resolved_path", source.string()}}, spec, dir.path() / "out");
  const std::string text = util::read_text_file(out);
  EXPECT_NE(text.find("size=\"0.2 0.2 0.1\""), std::string::npos) << text;
  EXPECT_NE(text.find("xyz=\"0 0 0.1\""), std::string::npos) << text;
}

// A track twice the measured one scales y by 2 and x by 1, which would give
// each wheel 1.5 times its radius; a stated radius is met as stated, by the
// wheels the model stage reads for the mission's drive.
TEST(AdaptRetrievedUrdf, StatedWheelRadiusIsMetExactly) {
  struct Case {
    std::string drive;
    Json dims;
    double radius;  // what the model stage reads back
  };
  // In the first two cases the per-axis step alone gives 0.08 x 1.5 = 0.12, which must then be
  // brought to 0.1. The last case leaves that 0.12 in place and so pins down the rule the others
  // correct.
  const std::vector<Case> cases = {
      {"diff_drive", Json{{"track_m", 0.8}, {"wheel_radius_m", 0.1}}, 0.1},
      {"ackermann", Json{{"track_m", 0.8}, {"wheel_radius_m", 0.1}}, 0.1},
      {"diff_drive", Json{{"wheel_radius_m", 0.05}}, 0.05},     // nothing else stated: only the wheels change
      {"diff_drive", Json{{"track_m", 0.8}}, 0.12},            // no radius stated: the per-axis rule's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drive + " " + c.dims.dump());
    Fixture f;
    schema::RobotSpec spec;
    spec.drive = c.drive;
    spec.dimensions = c.dims;
    const fs::path out = adapt_retrieved_urdf(Json{{"resolved_path", f.source.string()}}, spec, f.dir.path() / "out");
    const xml::Element root = xml::parse(util::read_text_file(out));
    const auto joints = model_from_urdf::joints_from_urdf(root);
    // Reads the radius with the detector that belongs to the drive. For the Ackermann case this
    // also shows that the wheels are still recognised once the knuckles sit between them and the
    // chassis.
    const double read = c.drive == "ackermann" ? model_from_urdf::detect_ackermann_axles(root, joints)->wheel_radius
                                               : model_from_urdf::detect_diff_drive_wheels(root, joints)->radius;
    EXPECT_DOUBLE_EQ(read, c.radius);
    // A detector reports one radius for the whole base, so each wheel is checked on its own as
    // well.
    for (const char* wheel : {"fl_wheel", "fr_wheel", "rl_wheel", "rr_wheel"}) {
      EXPECT_EQ(model_from_urdf::cylinder_radius(root, wheel), c.radius) << wheel;
    }
    // The axles stay where the per-axis factors put them, the tyre width too.
    EXPECT_NE(util::read_text_file(out).find(c.dims.contains("track_m") ? "xyz=\"0.25 0.4 -0.05\"" : "xyz=\"0.25 0.2 -0.05\""),
              std::string::npos);
    EXPECT_NE(util::read_text_file(out).find("length=\"0.04\""), std::string::npos);
    EXPECT_EQ(test_support::urdfdom_error(util::read_text_file(out)), "");
  }
}

TEST(AdaptRetrievedUrdf, FileNamesAndRefusals) {
  const fs::path rover = "/x/rover.urdf", xacro = "/x/rover.urdf.xacro";
  EXPECT_EQ(adapted_file_name(Json{{"repo", "lab__rover"}}, rover), "lab__rover_rover.adapted.urdf");
  // Only the last extension is dropped, so ".urdf" survives in the stem of a ".urdf.xacro" source.
  EXPECT_EQ(adapted_file_name(Json{{"repo", "lab__rover"}}, xacro), "lab__rover_rover.urdf.adapted.urdf");
  EXPECT_EQ(adapted_file_name(Json::object(), rover), "retrieved_rover.adapted.urdf");
  EXPECT_EQ(adapted_file_name(Json{{"repo", ""}}, rover), "_rover.adapted.urdf");
  // Each of the six characters in "../../" becomes an underscore, so a repo field cannot lead the
  // output path out of its folder.
  EXPECT_EQ(adapted_file_name(Json{{"repo", "../../etc"}}, rover), "______etc_rover.adapted.urdf");

  TempDir dir;
  const fs::path out = dir.path() / "out";
  const schema::RobotSpec spec;
  EXPECT_ANY_THROW(adapt_retrieved_urdf(Json::object(), spec, out));
  // The folder exists even though the call threw, because it is created before the row is read.
  EXPECT_TRUE(fs::is_directory(out));
  const fs::path missing = dir.path() / "none.urdf";
  // Finding the text at position 0 makes this a prefix check; the rest of the message comes from
  // the failing read or parse and is left open.
  EXPECT_EQ(test_support::error_of([&] { adapt_retrieved_urdf(Json{{"resolved_path", missing.string()}}, spec, out); })
                .rfind("could not adapt retrieved candidate " + missing.string() + ": could not read ", 0),
            0u);
  const fs::path broken = dir.write("b.urdf", "<robot>");
  EXPECT_EQ(test_support::error_of([&] { adapt_retrieved_urdf(Json{{"resolved_path", broken.string()}}, spec, out); })
                .rfind("retrieved candidate " + broken.string() + " does not parse as URDF: ", 0),
            0u);
  EXPECT_THROW(adapt_retrieved_urdf(Json{{"resolved_path", broken.string()}}, spec, out), errors::ModelFromUrdfError);
  // Writing is the last step of the adaptation, so none of the refused rows above leaves a file
  // behind.
  EXPECT_TRUE(fs::is_empty(out));
}

}  // namespace
}  // namespace vantorel::ros2::adapt
