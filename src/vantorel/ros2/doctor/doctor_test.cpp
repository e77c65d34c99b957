#include "vantorel/ros2/doctor/doctor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "test_support/meshes.h"
#include "test_support/mujoco_check.h"
#include "test_support/python_json.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/validate/simulate.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::doctor {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A two-link arm whose only mesh sits in a package folder beside the
// description, with the usual faults: no collision, no inertial, a joint
// without dynamics and with zero effort.
struct Arm {
  test_support::TempDir tmp;
  fs::path urdf;
  explicit Arm(const std::string& root_name = "Arm Mk-II", const std::string& file = "urdf/arm.urdf") {
    fs::create_directories(tmp.path() / "arm_description/meshes");
    mesh::export_stl(test_support::box_mesh({0.1, 0.1, 0.4}, {0, 0, 0.2}), tmp.path() / "arm_description/meshes/link.stl");
    urdf = tmp.write("arm_description/" + file,
                     "<?xml version='1.0'?>\n<!-- written by hand -->\n<robot name='" + root_name + "'>"
                     "<link name='base'><visual><geometry><box size='0.2 0.2 0.1'/></geometry></visual>"
                     "<collision><geometry><box size='0.2 0.2 0.1'/></geometry></collision>"
                     "<inertial><mass value='2'/><inertia ixx='0.01' ixy='0' ixz='0' iyy='0.01' iyz='0' izz='0.01'/>"
                     "</inertial></link>"
                     "<link name='upper'><visual><geometry>"
                     "<mesh filename='package://arm_description/meshes/link.stl'/></geometry></visual></link>"
                     "<joint name='shoulder' type='revolute'><parent link='base'/><child link='upper'/>"
                     "<origin xyz='0 0 0.05'/><axis xyz='0 1 0'/>"
                     "<limit lower='-1' upper='1' effort='0' velocity='1'/></joint></robot>");
  }
  fs::path out() const { return tmp.path() / "out"; }
};

TEST(DoctorRun, WritesASelfContainedFixedFileAndItsReport) {
  Arm arm;
  const DoctorReport report = run_doctor(arm.urdf, arm.out());
  ASSERT_FALSE(report.xacro_error) << *report.xacro_error;
  EXPECT_EQ(report.robot_name, "arm_mk_ii");
  EXPECT_EQ(listing(arm.out()),
            (std::vector<std::string>{"arm_mk_ii.doctor_report.json", "arm_mk_ii.fixed.urdf", "arm_mk_ii_doctor_meshes"}));
  EXPECT_EQ(listing(arm.out() / "arm_mk_ii_doctor_meshes"), (std::vector<std::string>{"link.stl", "upper_hull.stl"}));
  EXPECT_EQ(report.fixed_urdf_path, arm.out() / "arm_mk_ii.fixed.urdf");
  EXPECT_TRUE(report.ok()) << report.summary();

  const std::string text = util::read_text_file(*report.fixed_urdf_path);
  EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\"?>\n<robot name=\"Arm Mk-II\">\n  <mujoco>\n"
                              "    <compiler meshdir=\"arm_mk_ii_doctor_meshes/\" />\n  </mujoco>\n  <link name=\"base\">\n"))
      << text;
  EXPECT_TRUE(text.ends_with("</robot>"));
  EXPECT_EQ(text.find("written by hand"), std::string::npos);
  EXPECT_NE(text.find("filename=\"arm_mk_ii_doctor_meshes/link.stl\""), std::string::npos);
  EXPECT_NE(text.find("filename=\"arm_mk_ii_doctor_meshes/upper_hull.stl\""), std::string::npos);
  EXPECT_EQ(test_support::urdfdom_error(text), "");
  // MuJoCo compiles the file as written and steps it; placed by KDL, every
  // body and collision geom (the hull included) is where the URDF says.
  EXPECT_EQ(test_support::mujoco_run_error(*report.fixed_urdf_path), "");
  EXPECT_EQ(test_support::urdf_in_mujoco_mismatches(*report.fixed_urdf_path), std::vector<std::string>{});

  // The physics screen takes the fixed file where it is, and once the
  // output has been moved elsewhere.
  ASSERT_TRUE(report.sim_check);
  if (validate::simulate_available()) {
    EXPECT_EQ(report.sim_check->at("available"), true) << report.sim_check->dump();
    const fs::path moved = arm.tmp.path() / "elsewhere";
    fs::rename(arm.out(), moved);
    const validate::SimReport again = validate::simulate_urdf(moved / "arm_mk_ii.fixed.urdf");
    EXPECT_TRUE(again.available) << again.error;
    ASSERT_EQ(again.results.size(), 1u);
    EXPECT_TRUE(again.results[0].passed) << again.results[0].reason;
  }
}

TEST(DoctorRun, ARerunOnTheFixedFileAppliesNothing) {
  Arm arm;
  const DoctorReport first = run_doctor(arm.urdf, arm.out(), {.run_sim_check = false});
  ASSERT_TRUE(first.fixed_urdf_path);
  // The fixed file names its controllers by $(find arm_mk_ii_description),
  // a package that exists nowhere: the file is still audited as it stands.
  const DoctorReport second = run_doctor(*first.fixed_urdf_path, arm.tmp.path() / "again", {.run_sim_check = false});
  ASSERT_FALSE(second.xacro_error) << *second.xacro_error;
  EXPECT_FALSE(second.was_xacro);
  EXPECT_TRUE(second.findings.empty()) << second.summary();
  EXPECT_TRUE(second.repairs.empty()) << second.summary();
  EXPECT_NE(util::read_text_file(*second.fixed_urdf_path).find("$(find arm_mk_ii_description)/config/controllers.yaml"),
            std::string::npos);
}

std::vector<Finding> findings_of(const DoctorReport& report, std::string_view code) {
  std::vector<Finding> out;
  for (const Finding& f : report.findings) {
    if (f.code == code) out.push_back(f);
  }
  return out;
}

// A mesh no searched folder holds leaves its link without the geometry its
// author gave it: the fixed file is written, but not called fixed, however
// much else on that link was repaired.
TEST(DoctorRun, AMeshThatIsNowhereKeepsTheReportFromBeingOk) {
  Arm arm;
  fs::remove(arm.tmp.path() / "arm_description/meshes/link.stl");
  const DoctorReport report = run_doctor(arm.urdf, arm.out(), {.run_sim_check = false});
  ASSERT_TRUE(report.fixed_urdf_path);
  const std::vector<Finding> missing = findings_of(report, MISSING_MESH_CODE);
  ASSERT_EQ(missing.size(), 1u) << report.summary();
  EXPECT_EQ(missing[0].severity, "error");
  EXPECT_EQ(missing[0].target, "upper");
  EXPECT_NE(missing[0].message.find("package://arm_description/meshes/link.stl"), std::string::npos) << missing[0].message;
  EXPECT_FALSE(report.ok()) << report.summary();
  EXPECT_EQ(util::json_loads(util::read_text_file(arm.out() / "arm_mk_ii.doctor_report.json")).at("ok"), false);
}

// Two boxes of a kilogram, base and carriage, on one joint 'j' of `type`
// whose inner elements are `joint`.
std::string two_boxes(const std::string& name, const std::string& type, const std::string& joint) {
  const std::string body = "<inertial><mass value='1'/><inertia ixx='0.01' ixy='0' ixz='0' iyy='0.01' iyz='0' "
                           "izz='0.01'/></inertial><collision><geometry><box size='0.1 0.1 0.1'/></geometry>"
                           "</collision>";
  return "<robot name='" + name + "'><link name='base'>" + body + "</link><link name='carriage'>" + body +
         "</link><joint name='j' type='" + type + "'><parent link='base'/><child link='carriage'/>" + joint +
         "</joint></robot>";
}

// A revolute or prismatic joint without a <limit> makes the whole file one
// ROS cannot read (urdfdom refuses it), and no repair knows the travel its
// author meant: the fixed file is written, but not called fixed, however
// much else on that joint was repaired.
TEST(DoctorRun, AJointWithoutALimitKeepsTheReportFromBeingOk) {
  for (const std::string type : {"revolute", "prismatic"}) {
    SCOPED_TRACE(type);
    test_support::TempDir tmp;
    const fs::path urdf = tmp.write("slide.urdf", two_boxes("slide", type, "<axis xyz='1 0 0'/>"));
    const DoctorReport report = run_doctor(urdf, tmp.path() / "out", {.run_sim_check = false});
    ASSERT_TRUE(report.fixed_urdf_path);
    EXPECT_NE(test_support::urdfdom_error(util::read_text_file(*report.fixed_urdf_path)), "");
    const std::vector<Finding> missing = findings_of(report, MISSING_LIMIT_CODE);
    ASSERT_EQ(missing.size(), 1u) << report.summary();
    EXPECT_EQ(missing[0].severity, "error");
    EXPECT_EQ(missing[0].target, "j");
    // The joint's dynamics were seeded: that answers nothing about its travel.
    EXPECT_TRUE(std::any_of(report.repairs.begin(), report.repairs.end(),
                            [](const RepairAction& r) { return r.applied && r.target == "j"; }))
        << report.summary();
    EXPECT_FALSE(report.ok()) << report.summary();
    EXPECT_EQ(util::json_loads(util::read_text_file(tmp.path() / "out/slide.doctor_report.json")).at("ok"), false);
  }
}

// A joint its limit holds still is said, whatever else the file holds; a
// joint that moves, or one the limit checks leave alone, is not.
TEST(DoctorRun, AJointItsLimitHoldsStillIsWarnedOf) {
  const struct {
    std::string joint;
    std::vector<std::string> said;
  } cases[] = {
      {"<joint name='j' type='revolute'><limit lower='0' upper='0' effort='1' velocity='1'/></joint>",
       {"warning: joint 'j' (revolute) cannot move: its <limit> gives lower = upper (0.0)"}},
      {"<joint name='s' type='prismatic'><limit lower='0.25' upper=' 0.25' effort='1' velocity='1'/></joint>",
       {"warning: joint 's' (prismatic) cannot move: its <limit> gives lower = upper (0.25)"}},
      // URDF readers take left-out bounds as 0.
      {"<joint type='revolute'><limit effort='1' velocity='1'/></joint>",
       {"warning: joint '<unnamed>' (revolute) cannot move: its <limit> gives lower = upper (0.0)"}},
      {"<joint name='j' type='revolute'><limit lower='-1' upper='1' effort='1' velocity='1'/></joint>", {}},
      {"<joint name='j' type='revolute'><limit lower='x' upper='0' effort='1' velocity='1'/></joint>", {}},
      {"<joint name='j' type='continuous'><limit lower='0' upper='0' effort='1' velocity='1'/></joint>", {}},
      {"<joint name='j' type='fixed'><limit lower='0' upper='0'/></joint>", {}},
      {"<joint name='j' type='revolute'/>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.joint);
    EXPECT_EQ(immovable_joint_warnings(xml::parse("<robot name='r'>" + c.joint + "</robot>")), c.said);
  }
  // The run says it of the fixed file and leaves the audit and the verdict
  // as they were: such files load and are used.
  test_support::TempDir tmp;
  const fs::path urdf = tmp.write("held.urdf", two_boxes("held", "revolute",
                                                         "<axis xyz='0 0 1'/><limit lower='0' upper='0' effort='1' "
                                                         "velocity='1'/><dynamics damping='0.1'/>"));
  const DoctorReport report = run_doctor(urdf, tmp.path() / "out", {.run_sim_check = false});
  EXPECT_EQ(report.warnings,
            std::vector<std::string>{"warning: joint 'j' (revolute) cannot move: its <limit> gives lower = upper (0.0)"});
  EXPECT_TRUE(report.ok()) << report.summary();
  for (const Finding& f : report.findings) EXPECT_EQ(f.target.value_or("") == "j", false) << f.message;
}

// Collision primitives MuJoCo refuses for their size are said, one line a
// link; a primitive with a size, a visual and a number that does not read
// are not.
TEST(DoctorRun, ACollisionOfNoSizeIsWarnedOf) {
  const std::string said = " <collision> primitive(s) of zero or negative size (";
  const std::string refused = ", the first): MuJoCo refuses the file, so no MJCF is made of it and the MuJoCo "
                              "screen cannot run";
  const auto collision = [](const std::string& shape) {
    return "<collision><geometry>" + shape + "</geometry></collision>";
  };
  const struct {
    std::string link;
    std::vector<std::string> warned;
  } cases[] = {
      {collision("<sphere radius='0.0'/>") + collision("<sphere radius='0.01'/>") + collision("<sphere radius='0'/>"),
       {"warning: link 'foot' has 2" + said + "sphere radius 0.0" + refused}},
      {collision("<box size='0.1 0 0.1'/>"), {"warning: link 'foot' has 1" + said + "box size 0.0" + refused}},
      {collision("<cylinder radius='0.1' length='-1'/>"),
       {"warning: link 'foot' has 1" + said + "cylinder length -1.0" + refused}},
      {collision("<sphere radius='0.01'/>") + collision("<box size='1 1 1'/>"), {}},
      {"<visual><geometry><sphere radius='0'/></geometry></visual>", {}},
      {collision("<sphere radius='x'/>") + collision("<mesh filename='m.stl'/>"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(unsized_collision_warnings(xml::parse("<robot name='r'><link name='foot'>" + c.link + "</link></robot>")),
              c.warned);
  }
  // The run says it beside an audit that stays as it was.
  test_support::TempDir tmp;
  const fs::path urdf = tmp.write(
      "points.urdf", "<robot name='points'><link name='base'><inertial><mass value='1'/><inertia ixx='0.01' ixy='0' "
                     "ixz='0' iyy='0.01' iyz='0' izz='0.01'/></inertial>" +
                         collision("<sphere radius='0'/>") + "</link></robot>");
  const DoctorReport report = run_doctor(urdf, tmp.path() / "out", {.run_sim_check = false});
  EXPECT_EQ(report.warnings, std::vector<std::string>{"warning: link 'base' has 1" + said + "sphere radius 0.0" + refused});
  EXPECT_TRUE(report.ok()) << report.summary();
}

TEST(DoctorRun, NamesAndEarlyStops) {
  struct Case {
    std::string file, text;
    std::string robot;          // "" when the run stops early
    std::string error_prefix;   // "" when it does not
    bool was_xacro = false;
  };
  const std::vector<Case> cases = {
      {"arm.urdf.xacro",
       "<robot name='Arm Mk-II' xmlns:xacro='http://www.ros.org/wiki/xacro'><xacro:property name='n' value='a'/>"
       "<link name='${n}'/></robot>",
       "arm_mk_ii", "", true},
      {"2wheel.urdf", "<robot><link name='a'/></robot>", "robot_2wheel", ""},
      {"___.urdf", "<robot name=''><link name='a'/></robot>", "robot", ""},
      {"arm.xacro", "<robot><link name='a'/></robot>", "arm", "", true},
      {"model.sdf.urdf", "<sdf><model name='m'/></sdf>", "model_sdf", ""},
      {"bad.urdf", "<robot><link name='a'></robot>", "", "URDF does not parse: mismatched tag: line 1, column"},
      {"bad.xacro", "<robot><xacro:nope/></robot>", "", "xacro expansion failed: XacroException: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    test_support::TempDir tmp;
    const DoctorReport report = run_doctor(tmp.write("in/" + c.file, c.text), tmp.path() / "out", {.run_sim_check = false});
    EXPECT_EQ(report.robot_name, c.robot);
    EXPECT_EQ(report.was_xacro, c.was_xacro);
    if (c.error_prefix.empty()) {
      ASSERT_FALSE(report.xacro_error) << *report.xacro_error;
      EXPECT_EQ(listing(tmp.path() / "out"),
                (std::vector<std::string>{c.robot + ".doctor_report.json", c.robot + ".fixed.urdf"}));
      EXPECT_FALSE(report.sim_check);
    } else {
      ASSERT_TRUE(report.xacro_error);
      EXPECT_TRUE(report.xacro_error->starts_with(c.error_prefix)) << *report.xacro_error;
      EXPECT_TRUE(report.findings.empty());
      EXPECT_TRUE(listing(tmp.path() / "out").empty());
    }
  }
  test_support::TempDir tmp;
  const DoctorReport missing = run_doctor(tmp.path() / "missing.xacro", tmp.path() / "made/out");
  EXPECT_TRUE(fs::is_directory(tmp.path() / "made/out"));
  EXPECT_FALSE(missing.was_xacro);
  ASSERT_TRUE(missing.xacro_error);
  EXPECT_TRUE(missing.xacro_error->starts_with("could not read ")) << *missing.xacro_error;
  EXPECT_FALSE(missing.ok());
  // Bytes that are not UTF-8 are no report but an error.
  EXPECT_ANY_THROW(run_doctor(tmp.write("latin.urdf", "<robot name='\xe9'/>"), tmp.path() / "out"));
}

// An SDF or MJCF file under a URDF name, or a <robot> without a link, is
// written out as it came (the run refuses nothing it can parse), but it is
// no robot any URDF reader takes: the report says which, and is not ok, and
// its root is given no name (a name makes none of them a robot).
TEST(DoctorRun, ADocumentNoUrdfReaderTakesIsNotOk) {
  struct Case {
    std::string text, code;  // code "" when nothing is wrong
  };
  const std::vector<Case> cases = {
      {"<sdf version='1.7'><model name='m'><link name='a'/></model></sdf>", "not_a_robot"},
      {"<mujoco model='m'><worldbody><body name='a'/></worldbody></mujoco>", "not_a_robot"},
      {"<robot/>", "no_links"},
      {"<robot name='r'><joint name='j' type='fixed'/></robot>", "no_links"},
      {"<robot><link name='a'/></robot>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    test_support::TempDir tmp;
    const DoctorReport report = run_doctor(tmp.write("in.urdf", c.text), tmp.path() / "out", {.run_sim_check = false});
    ASSERT_TRUE(report.fixed_urdf_path);
    EXPECT_EQ(report.ok(), c.code.empty()) << report.summary();
    const bool named = std::ranges::any_of(report.repairs, [](const RepairAction& r) { return r.action == "set_robot_name"; });
    const std::string written = util::read_text_file(*report.fixed_urdf_path);
    // Only the document without a name of its own and with a robot in it.
    const bool unnamed = c.text.find("name='r'") == std::string::npos;
    EXPECT_EQ(named, c.code.empty() && unnamed) << written;
    EXPECT_EQ(written.find("name=\"in\"") != std::string::npos, named) << written;
    if (c.code.empty()) continue;
    EXPECT_NE(test_support::urdfdom_error(util::read_text_file(*report.fixed_urdf_path)), "");
    const std::vector<Finding> found = findings_of(report, c.code);
    ASSERT_EQ(found.size(), 1u) << report.summary();
    EXPECT_EQ(found[0].severity, "error");
    EXPECT_EQ(found[0].target, std::string(ROBOT_TARGET));
  }
}

TEST(DoctorRun, TheScreenIsSkippedOnUnsafeStructureAndKeptStrictJson) {
  test_support::TempDir tmp;
  const fs::path urdf = tmp.write("r.urdf",
                                  "<robot name='r'><link name='a'/><link name='a'/><link name='b'/>"
                                  "<joint name='j' type='fixed'><parent link='a'/><child link='a'/></joint>"
                                  "<joint name='k' type='fixed'><parent link='b'/><child link='b'/></joint></robot>");
  int screened = 0;
  DoctorServices services = default_doctor_services();
  services.simulate = [&](const fs::path&) {
    ++screened;
    validate::SimReport r{.available = true, .engine = "mujoco"};
    r.results.push_back({.joint_name = "j", .motion = std::nan("")});
    return r;
  };
  const DoctorReport report = run_doctor(urdf, tmp.path() / "out", {}, services);
  EXPECT_EQ(screened, 0);
  ASSERT_TRUE(report.sim_check);
  EXPECT_EQ(*report.sim_check,
            (Json{{"available", false},
                  {"engine", "skipped-unsafe-structure"},
                  {"error", "skipped: unresolved structural finding(s) ['duplicate_link', 'no_root'] can crash the "
                            "MuJoCo URDF importer; resolve them (see repairs) before simulating."}}));
  EXPECT_TRUE(fs::exists(tmp.path() / "out/r.fixed.urdf"));
  EXPECT_FALSE(report.ok());
  EXPECT_FALSE(run_doctor(urdf, tmp.path() / "quiet", {.run_sim_check = false}, services).sim_check);

  const fs::path sound = tmp.write("s.urdf", "<robot name='s'><link name='a'/></robot>");
  const DoctorReport measured = run_doctor(sound, tmp.path() / "measured", {}, services);
  EXPECT_EQ(screened, 1);
  const Json& result = measured.sim_check->at("results").at(0);
  EXPECT_TRUE(result.at("motion").is_null());
  EXPECT_EQ(result.at("motion_text"), "nan");
  if (test_support::python3_available()) {
    EXPECT_EQ(test_support::python_json_problem(tmp.path() / "measured/s.doctor_report.json"), "");
  }
}

// A description MuJoCo cannot be handed is told once, from the fixed tree,
// for the screen and for the formats written from the fixed file.
TEST(DoctorRun, TooBigForMujocoIsToldAndNotScreened) {
  const auto robot = [](std::size_t links, bool chain) {
    std::string text = "<robot name='big'>";
    for (std::size_t i = 0; i < links; ++i) text += "<link name='l" + std::to_string(i) + "'/>";
    for (std::size_t i = 1; i < links; ++i) {
      text += "<joint name='j" + std::to_string(i) + "' type='fixed'><parent link='l" +
              std::to_string(chain ? i - 1 : 0) + "'/><child link='l" + std::to_string(i) + "'/></joint>";
    }
    return text + "</robot>";
  };
  const struct {
    std::size_t links;
    bool chain;
    std::optional<std::string> refusal;
  } cases[] = {
      {MUJOCO_MAX_DEPTH, true, std::nullopt},
      {MUJOCO_MAX_DEPTH + 1, true, "its links nest 97 deep; MuJoCo reads bodies nested at most 96 deep"},
      {MUJOCO_MAX_LINKS, false, std::nullopt},
      {MUJOCO_MAX_LINKS + 1, false,
       "the description has 1001 links; MuJoCo is handed at most 1000 (its URDF import takes minutes on more)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.links) + (c.chain ? " in a chain" : " on one root"));
    test_support::TempDir tmp;
    int screened = 0;
    DoctorServices services = default_doctor_services();
    services.simulate = [&](const fs::path&) {
      ++screened;
      return validate::SimReport{.available = true, .engine = "mujoco"};
    };
    const DoctorReport report = run_doctor(tmp.write("big.urdf", robot(c.links, c.chain)), tmp.path() / "out", {}, services);
    EXPECT_EQ(report.mujoco_refusal, c.refusal);
    ASSERT_TRUE(report.sim_check);
    EXPECT_EQ(screened, c.refusal ? 0 : 1);
    if (c.refusal) {
      EXPECT_EQ(*report.sim_check,
                (Json{{"available", false}, {"engine", "skipped-too-large"}, {"error", "skipped: " + *c.refusal}}));
    }
  }
}

}  // namespace
}  // namespace vantorel::ros2::doctor

namespace vantorel::ros2::doctor {
namespace {

// The doctor searches the package's parent folder for meshes and packages;
// the xacro it expands still reads nothing of that folder but what its own
// package declares: the sibling's text reaches neither the fixed file nor
// the report.
TEST(DoctorRun, AXacroReadsNothingOutsideItsPackage) {
  const std::string open = "<robot name='r' xmlns:xacro='http://www.ros.org/wiki/xacro'><link name='a'/>";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"include", "<xacro:include filename='../../outside/secret.xacro'/>"},
      {"load_yaml", "<link name='${xacro.load_yaml(\"../../outside/secret.yaml\")[\"name\"]}'/>"},
  };
  for (const auto& [what, body] : cases) {
    SCOPED_TRACE(what);
    test_support::TempDir tmp;
    tmp.write("ws/outside/secret.xacro", "<robot><link name='SECRET_LINK'/></robot>");
    tmp.write("ws/outside/secret.yaml", "name: SECRET_LINK\n");
    tmp.write("ws/arm/package.xml", "<package><name>arm</name></package>");
    const fs::path input = tmp.write("ws/arm/urdf/arm.urdf.xacro", open + body + "</robot>");
    const DoctorReport report = run_doctor(input, tmp.path() / "out",
                                           {.mesh_search_paths = {tmp.path() / "ws"}, .run_sim_check = false});
    ASSERT_TRUE(report.xacro_error);
    EXPECT_NE(report.xacro_error->find("refused to read"), std::string::npos) << *report.xacro_error;
    EXPECT_FALSE(report.ok());
    EXPECT_EQ(util::json_dumps(report.to_dict()).find("SECRET_LINK"), std::string::npos);
    EXPECT_FALSE(fs::exists(tmp.path() / "out" / "r.fixed.urdf"));
  }
}

}  // namespace
}  // namespace vantorel::ros2::doctor

namespace vantorel::ros2::doctor {
namespace {

// A binary glTF of one mesh placed at `nodes` nodes, side by side.
std::string placed_glb(const mesh::TriMesh& m, int nodes) {
  std::string bin;
  for (Eigen::Index v = 0; v < m.num_vertices(); ++v) {
    for (int k = 0; k < 3; ++k) {
      const auto x = static_cast<float>(m.vertices(v, k));
      bin.append(reinterpret_cast<const char*>(&x), 4);
    }
  }
  const std::size_t vertex_bytes = bin.size();
  for (Eigen::Index i = 0; i < m.faces.size(); ++i) {
    const auto x = static_cast<std::uint32_t>(m.faces.data()[i]);
    bin.append(reinterpret_cast<const char*>(&x), 4);
  }
  Json json{{"asset", {{"version", "2.0"}}},
            {"scene", 0},
            {"scenes", Json::array({Json{{"nodes", Json::array()}}})},
            {"nodes", Json::array()},
            {"meshes", Json::array({Json{{"primitives", Json::array({Json{{"attributes", {{"POSITION", 0}}}, {"indices", 1}}})}}})},
            {"accessors",
             Json::array({Json{{"bufferView", 0}, {"componentType", 5126}, {"count", m.num_vertices()}, {"type", "VEC3"}},
                          Json{{"bufferView", 1}, {"componentType", 5125}, {"count", m.faces.size()}, {"type", "SCALAR"}}})},
            {"bufferViews", Json::array({Json{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", vertex_bytes}},
                                         Json{{"buffer", 0}, {"byteOffset", vertex_bytes}, {"byteLength", bin.size() - vertex_bytes}}})},
            {"buffers", Json::array({Json{{"byteLength", bin.size()}}})}};
  for (int n = 0; n < nodes; ++n) {
    json["nodes"].push_back(Json{{"mesh", 0}, {"translation", {0.1 * n, 0.0, 0.0}}});
    json["scenes"][0]["nodes"].push_back(n);
  }
  std::string text = json.dump();
  text.append((4 - text.size() % 4) % 4, ' ');
  std::string out;
  const auto u32 = [&out](std::size_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    out.append(reinterpret_cast<const char*>(&v), 4);
  };
  u32(0x46546C67), u32(2), u32(28 + text.size() + bin.size());
  u32(text.size()), u32(0x4E4F534A), out += text;
  u32(bin.size()), u32(0x004E4942), out += bin;
  return out;
}

// A link mesh whose file places one part thousands of times is read through
// the reader's budget: the doctor refuses to repair from it, naming why,
// where it held every placed copy before.
TEST(DoctorRun, AMeshThatPlacesPastTheBudgetIsRefusedNotHeld) {
  test_support::TempDir tmp;
  const mesh::TriMesh ring = test_support::torus_mesh(0.02, 0.005, 50, 40);  // 2,000 vertices
  tmp.write("balls/meshes/ball.glb", placed_glb(ring, 3000));
  const fs::path urdf = tmp.write("balls/urdf/balls.urdf",
                                  "<robot name='balls'><link name='base'><visual><geometry>"
                                  "<mesh filename='../meshes/ball.glb'/></geometry></visual></link></robot>");
  const DoctorReport report = run_doctor(urdf, tmp.path() / "out", {.run_sim_check = false});
  bool refused = false;
  for (const RepairAction& r : report.repairs) {
    if (r.target != "base" || r.action != "recompute_inertia") continue;
    EXPECT_FALSE(r.applied);
    refused = r.detail.find("its nodes place 6000000 vertices and 12000000 triangles, above the reader's budget of "
                            "4194304") != std::string::npos;
    EXPECT_TRUE(refused) << r.detail;
  }
  EXPECT_TRUE(refused);
  EXPECT_FALSE(report.ok());
}

}  // namespace
}  // namespace vantorel::ros2::doctor

namespace vantorel::ros2::doctor {
namespace {

// A fender: a thick half-arch, closed, whose convex hull encloses twenty
// times its own volume.
mesh::TriMesh fender_mesh(double inner, double outer, double width, int segments) {
  mesh::TriMesh m;
  m.vertices.resize(4 * (segments + 1), 3);
  for (int i = 0; i <= segments; ++i) {
    const double t = std::numbers::pi * i / segments;
    for (int k = 0; k < 4; ++k) {
      const double r = k < 2 ? outer : inner;
      m.vertices.row(4 * i + k) << r * std::cos(t), k % 2 == 0 ? 0.0 : width, r * std::sin(t);
    }
  }
  std::vector<std::array<mesh::Index, 3>> faces;
  const auto quad = [&](mesh::Index a, mesh::Index b, mesh::Index c, mesh::Index d) {
    faces.push_back({a, b, c});
    faces.push_back({a, c, d});
  };
  for (int i = 0; i < segments; ++i) {
    const mesh::Index o0 = 4 * i, o1 = o0 + 1, i0 = o0 + 2, i1 = o0 + 3;
    const mesh::Index p0 = o0 + 4, p1 = o1 + 4, q0 = i0 + 4, q1 = i1 + 4;
    quad(o0, p0, p1, o1);  // outside
    quad(i0, i1, q1, q0);  // inside
    quad(o0, i0, q0, p0);  // y = 0
    quad(o1, p1, q1, i1);  // y = width
  }
  quad(0, 1, 3, 2);
  const mesh::Index e = 4 * segments;
  quad(e, e + 2, e + 3, e + 1);
  m.faces.resize(static_cast<mesh::Index>(faces.size()), 3);
  for (std::size_t f = 0; f < faces.size(); ++f) {
    for (int k = 0; k < 3; ++k) m.faces(static_cast<mesh::Index>(f), k) = faces[f][static_cast<std::size_t>(k)];
  }
  mesh::fix_normals(m);
  return m;
}

// A link whose only mesh is closed weighs its own volume at the default
// density, though the doctor gives it a hull to collide with: a hull is no
// body (a fender came out at fifty times its mass before).
TEST(DoctorRun, AClosedMeshWeighsItsOwnVolumeNotItsHull) {
  const mesh::TriMesh fender = fender_mesh(0.2, 0.205, 0.4, 24);
  ASSERT_TRUE(mesh::is_watertight(fender));
  const double volume = mesh::signed_volume(fender);
  ASSERT_GT(volume, 0.0);
  ASSERT_GT(mesh::signed_volume(mesh::convex_hull(fender)), 10 * volume);
  test_support::TempDir tmp;
  fs::create_directories(tmp.path() / "rover/meshes");
  mesh::export_stl(fender, tmp.path() / "rover/meshes/fender.stl");
  const fs::path urdf = tmp.write("rover/urdf/rover.urdf",
                                  "<robot name='rover'><link name='fender'><visual><geometry>"
                                  "<mesh filename='../meshes/fender.stl'/></geometry></visual></link></robot>");
  const DoctorReport report = run_doctor(urdf, tmp.path() / "out", {.run_sim_check = false});
  std::vector<std::string> actions;
  for (const RepairAction& r : report.repairs) {
    if (r.target == "fender") actions.push_back(r.action + (r.applied ? "" : " (not applied)"));
  }
  EXPECT_EQ(actions, (std::vector<std::string>{"add_collision_hull", "recompute_inertia"}));
  const xml::Element fixed = xml::parse(util::read_text_file(tmp.path() / "out" / "rover.fixed.urdf"));
  const xml::Element* mass = fixed.find("link")->find("inertial")->find("mass");
  ASSERT_NE(mass, nullptr);
  EXPECT_NEAR(std::stod(*mass->get("value")), 2700.0 * volume, 1e-5 * 2700.0 * volume);
}

}  // namespace
}  // namespace vantorel::ros2::doctor
