#include "vantorel/ingest/step/loader.h"

#include <csignal>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <optional>

#include <TopoDS_Shape.hxx>
#include <gtest/gtest.h>

#include "test_support/reply_sink.h"
#include "test_support/step_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/features/brep.h"
#include "vantorel/ingest/step/kernel_detail.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/util/env.h"
#include "vantorel/util/parallel.h"

namespace vantorel::ingest::step {
namespace {

using test_support::FixturePart;
using test_support::FixtureScene;
using test_support::TempDir;

std::vector<std::string> names_of(const std::vector<models::AssemblyPart>& parts) {
  std::vector<std::string> names;
  for (const auto& part : parts) names.push_back(part.mesh.name);
  return names;
}

models::Vec3 centre(const models::PartMesh& mesh) {
  return 0.5 * (mesh.vertices.colwise().minCoeff() + mesh.vertices.colwise().maxCoeff()).transpose();
}

mesh::TriMesh tri(const models::PartMesh& part) { return mesh::TriMesh{part.vertices, *part.faces}; }

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class LoadRobot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    test_support::write_step(test_support::coloured_robot(), dir_->path() / "robot.step");
    parts_ = new std::vector<models::AssemblyPart>(load_step_assembly(dir_->path() / "robot.step"));
  }
  static void TearDownTestSuite() {
    delete parts_;
    delete dir_;
  }
  static TempDir* dir_;
  static std::vector<models::AssemblyPart>* parts_;
};
TempDir* LoadRobot::dir_ = nullptr;
std::vector<models::AssemblyPart>* LoadRobot::parts_ = nullptr;

// Solids that share no topology are meshed side by side in the worker;
// instances of one solid go one after another in file order. The reply is
// the same bytes at any thread count.
TEST_F(LoadRobot, TheReplyIsTheSameAtAnyThreadCount) {
  const Json request{{"path", (dir_->path() / "robot.step").string()}, {"deflection", DEFAULT_DEFLECTION}};
  test_support::StringSink one;
  {
    const util::ConcurrencyLimit serial(1);
    detail::read_step_reply(request, one);
  }
  test_support::StringSink all;
  detail::read_step_reply(request, all);
  EXPECT_EQ(one.bytes, all.bytes);
  EXPECT_GT(one.bytes.size(), 1000u);
}

TEST_F(LoadRobot, OneNamedPartPerLeafInstanceWithRepeatsNumbered) {
  EXPECT_EQ(names_of(*parts_), (std::vector<std::string>{"base", "link", "link_1", "tip", "link_2", "link_3", "tip_1"}));
  // The second instance of the arm is an assembly of its own: one path for
  // both would make one link of the two arms wherever they touched.
  const std::vector<std::vector<std::string>> paths = {
      {"robot"}, {"robot", "arm"}, {"robot", "arm"}, {"robot", "arm", "wrist"},
      {"robot", "arm #2"}, {"robot", "arm #2"}, {"robot", "arm #2", "wrist"}};
  for (std::size_t i = 0; i < parts_->size(); ++i) {
    SCOPED_TRACE((*parts_)[i].mesh.name);
    EXPECT_EQ((*parts_)[i].mesh.assembly_path, paths[i]);
    EXPECT_EQ((*parts_)[i].parent_index, -1);
  }
}

TEST_F(LoadRobot, ColoursAndDensitiesFollowDefinitionThenInstance) {
  const std::vector<std::optional<models::Rgba>> expected = {
      test_support::kRed,   test_support::kBlue, test_support::kBlue, test_support::kGreen,
      test_support::kBlue,  test_support::kBlue, std::nullopt};
  for (std::size_t i = 0; i < parts_->size(); ++i) {
    const models::PartMesh& mesh = (*parts_)[i].mesh;
    SCOPED_TRACE(mesh.name);
    ASSERT_EQ(mesh.color.has_value(), expected[i].has_value());
    if (!mesh.color) continue;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR((*mesh.color)[c], (*expected[i])[c], 1e-6);
    EXPECT_EQ((*mesh.color)[3], 1.0);
  }
  ASSERT_TRUE((*parts_)[0].mesh.density);
  EXPECT_NEAR(*(*parts_)[0].mesh.density, 7850.0, 1e-6);
  for (std::size_t i = 1; i < parts_->size(); ++i) EXPECT_FALSE((*parts_)[i].mesh.density);
}

TEST_F(LoadRobot, PlacementsComposeDownTheTreeInMetres) {
  const auto& p = *parts_;
  EXPECT_TRUE(centre(p[0].mesh).isApprox(models::Vec3(0.05, 0.04, 0.01), 1e-9));
  // The first arm is turned +90 degrees about x: its links run along -y.
  EXPECT_TRUE(centre(p[1].mesh).isApprox(models::Vec3(0.0, -0.03, 0.02), 1e-3));
  EXPECT_TRUE(centre(p[2].mesh).isApprox(models::Vec3(0.0, -0.09, 0.02), 1e-3));
  EXPECT_LT((centre(p[3].mesh) - models::Vec3(0.0, -0.13, 0.02)).norm(), 1e-4);
  EXPECT_LT((centre(p[6].mesh) - models::Vec3(0.05, 0.0, 0.15)).norm(), 1e-4);
  // B-Rep features sit where the mesh does.
  const auto& link = p[1].mesh;
  ASSERT_TRUE(link.brep);
  ASSERT_EQ(link.brep->cylinders.size(), 1u);
  EXPECT_NEAR(link.brep->cylinders[0].radius, 0.01, 1e-12);
  EXPECT_NEAR(std::abs(link.brep->cylinders[0].axis_dir.y()), 1.0, 1e-12);
  ASSERT_TRUE(p[3].mesh.brep);
  ASSERT_EQ(p[3].mesh.brep->spheres.size(), 1u);
  EXPECT_LT((p[3].mesh.brep->spheres[0].center - models::Vec3(0.0, -0.13, 0.02)).norm(), 1e-9);
}

TEST_F(LoadRobot, MeshesAreClosedAndWoundOutward) {
  const double pi = 3.141592653589793;
  const double plate = 0.1 * 0.08 * 0.02;
  const double rod = pi * 1e-4 * 0.06;
  const double ball = 4.0 / 3.0 * pi * 0.008 * 0.008 * 0.008;
  const std::vector<double> volumes = {plate, rod, rod, ball, rod, rod, ball};
  for (std::size_t i = 0; i < parts_->size(); ++i) {
    const models::PartMesh& mesh = (*parts_)[i].mesh;
    SCOPED_TRACE(mesh.name);
    EXPECT_EQ(mesh.is_watertight, true);
    EXPECT_TRUE(mesh::is_watertight(tri(mesh)));
    EXPECT_NEAR(mesh::signed_volume(tri(mesh)), volumes[i], 0.01 * volumes[i]);
  }
}

TEST(LoadStepAssembly, SinglePartFileKeepsItsOwnAttributes) {
  TempDir dir;
  FixtureScene scene;
  scene.roots = {std::make_shared<const FixturePart>(
      FixturePart{"Motor-Mount #3", test_support::box({30, 20, 10}, {0, 0, 100}), test_support::kBlue, 2.7})};
  test_support::write_step(scene, dir.path() / "mount.step");
  const auto parts = load_step_assembly(dir.path() / "mount.step");
  ASSERT_EQ(parts.size(), 1u);
  const models::PartMesh& mesh = parts[0].mesh;
  EXPECT_EQ(mesh.name, "Motor-Mount__3");
  EXPECT_TRUE(mesh.assembly_path.empty());
  ASSERT_TRUE(mesh.color && mesh.density);
  EXPECT_NEAR((*mesh.color)[2], test_support::kBlue[2], 1e-6);
  EXPECT_NEAR(*mesh.density, 2700.0, 1e-6);
  EXPECT_TRUE(centre(mesh).isApprox(models::Vec3(0.015, 0.01, 0.105), 1e-9));
}

TEST(LoadStepAssembly, UnnamedDefinitionsTakeTheInstanceNameElseTheirLeafNumber) {
  TempDir dir;
  const auto named = test_support::fixture_part("bolt", test_support::box({5, 5, 5}));
  const auto unnamed = test_support::fixture_part("nameless", test_support::cylinder(2, 10));
  test_support::FixtureInstance first{unnamed, {{20, 0, 0}}};
  first.name = "left pin";
  // An instance without a name of its own carries the kernel's label
  // reference, which counts as no name.
  test_support::FixtureInstance second{unnamed, {{40, 0, 0}}};
  second.name = "=>[0:1:1:9]";
  FixtureScene scene;
  scene.roots = {std::make_shared<const test_support::FixtureAssembly>(
      test_support::FixtureAssembly{"rig", {{named}, first, second, first}})};
  test_support::write_step(scene, dir.path() / "rig.step");
  std::string text = read_text(dir.path() / "rig.step");
  const std::string product = "PRODUCT('nameless','nameless'";
  const std::size_t at = text.find(product);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, product.size(), "PRODUCT('',''");
  const auto parts = load_step_assembly(dir.write("unnamed.step", text));
  EXPECT_EQ(names_of(parts), (std::vector<std::string>{"bolt", "left_pin", "part_002", "left_pin_1"}));
}

TEST(LoadStepAssembly, UpperCaseSuffixTakesTheAssemblyPath) {
  TempDir dir;
  test_support::write_step(test_support::coloured_robot(), dir.path() / "ROBOT.STEP");
  test_support::write_step(test_support::coloured_robot(), dir.path() / "robot.Stp");
  for (const char* name : {"ROBOT.STEP", "robot.Stp"}) {
    SCOPED_TRACE(name);
    const auto parts = load_step_assembly(dir.path() / name);
    EXPECT_EQ(parts.front().mesh.name, "base");
    EXPECT_EQ(parts.front().mesh.assembly_path, std::vector<std::string>{"robot"});
  }
}

TEST(LoadStepAssembly, IgesIsReadFlatOnePartPerSolid) {
  TempDir dir;
  test_support::write_iges(test_support::coloured_robot(), dir.path() / "robot.IGS");
  test_support::write_step(test_support::coloured_robot(), dir.path() / "robot.step");
  const auto iges = load_step_assembly(dir.path() / "robot.IGS");
  const auto step = load_step_assembly(dir.path() / "robot.step");
  EXPECT_EQ(names_of(iges), (std::vector<std::string>{"robot_part_000", "robot_part_001", "robot_part_002",
                                                       "robot_part_003", "robot_part_004", "robot_part_005",
                                                       "robot_part_006"}));
  ASSERT_EQ(iges.size(), step.size());
  for (std::size_t i = 0; i < iges.size(); ++i) {
    SCOPED_TRACE(iges[i].mesh.name);
    EXPECT_FALSE(iges[i].mesh.color);
    EXPECT_FALSE(iges[i].mesh.density);
    EXPECT_TRUE(iges[i].mesh.assembly_path.empty());
    EXPECT_TRUE(iges[i].mesh.brep);
    EXPECT_LT((centre(iges[i].mesh) - centre(step[i].mesh)).norm(), 1e-6);
  }
}

TEST(LoadStepAssembly, IgesFacesWithoutSolidsBecomeOnePart) {
  TempDir dir;
  test_support::write_iges(test_support::coloured_robot(), dir.path() / "shell.iges", false);
  const auto parts = load_step_assembly(dir.path() / "shell.iges");
  EXPECT_EQ(names_of(parts), std::vector<std::string>{"shell_part_000"});
}

TEST(LoadStepAssembly, DeclaredLengthUnitIsHonoured) {
  TempDir dir;
  test_support::write_step(test_support::coloured_robot(), dir.path() / "mm.step");
  const auto reference = load_step_assembly(dir.path() / "mm.step");
  const std::vector<std::pair<std::string, std::string>> units = {
      {"INCH", "CONVERSION_BASED_UNIT('INCH'"}, {"M", "SI_UNIT($,.METRE.)"}, {"CM", "SI_UNIT(.CENTI.,.METRE.)"}};
  for (const auto& [unit, declaration] : units) {
    SCOPED_TRACE(unit);
    FixtureScene scene = test_support::coloured_robot();
    scene.length_unit = unit;
    const auto path = dir.path() / (unit + ".step");
    test_support::write_step(scene, path);
    ASSERT_NE(read_text(path).find(declaration), std::string::npos);
    const auto parts = load_step_assembly(path);
    ASSERT_EQ(parts.size(), reference.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_LT((centre(parts[i].mesh) - centre(reference[i].mesh)).norm(), 1e-9);
    }
  }
}

// An assembly whose one component is the STEP file `file`, referenced by
// name and read from there.
std::string assembly_referring_to(const std::string& file) {
  return R"(ISO-10303-21;
HEADER;
FILE_DESCRIPTION(('x'),'2;1');
FILE_NAME('main','',(''),(''),'','','');
FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));
ENDSEC;
DATA;
#2=APPLICATION_CONTEXT('core data for automotive mechanical design processes');
#3=SHAPE_DEFINITION_REPRESENTATION(#4,#10);
#4=PRODUCT_DEFINITION_SHAPE('','',#5);
#5=PRODUCT_DEFINITION('design','',#6,#9);
#6=PRODUCT_DEFINITION_FORMATION('','',#7);
#7=PRODUCT('asm','asm','',(#8));
#8=PRODUCT_CONTEXT('',#2,'mechanical');
#9=PRODUCT_DEFINITION_CONTEXT('part definition',#2,'design');
#10=SHAPE_REPRESENTATION('',(#11),#19);
#11=AXIS2_PLACEMENT_3D('',#12,#13,#14);
#12=CARTESIAN_POINT('',(0.,0.,0.));
#13=DIRECTION('',(0.,0.,1.));
#14=DIRECTION('',(1.,0.,0.));
#19=(GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#23))
GLOBAL_UNIT_ASSIGNED_CONTEXT((#20,#21,#22)) REPRESENTATION_CONTEXT('',''));
#20=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.));
#21=(NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.));
#22=(NAMED_UNIT(*) SI_UNIT($,.STERADIAN.) SOLID_ANGLE_UNIT());
#23=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-07),#20,'distance_accuracy_value','');
#25=SHAPE_DEFINITION_REPRESENTATION(#26,#32);
#26=PRODUCT_DEFINITION_SHAPE('','',#27);
#27=PRODUCT_DEFINITION('design','',#28,#9);
#28=PRODUCT_DEFINITION_FORMATION('','',#29);
#29=PRODUCT('part','part','',(#8));
#32=SHAPE_REPRESENTATION('',(#11),#19);
#38=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#39,#41);
#39=(REPRESENTATION_RELATIONSHIP('','',#32,#10) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#40)
SHAPE_REPRESENTATION_RELATIONSHIP());
#40=ITEM_DEFINED_TRANSFORMATION('','',#11,#11);
#41=PRODUCT_DEFINITION_SHAPE('','',#42);
#42=NEXT_ASSEMBLY_USAGE_OCCURRENCE('1','part','',#5,#27,$);
#44=DOCUMENT_PRODUCT_EQUIVALENCE('equivalence',$,#45,#47);
#45=DOCUMENT('','',$,#46);
#46=DOCUMENT_TYPE('configuration controlled document version');
#47=PRODUCT_DEFINITION_FORMATION('1','',#48);
#48=PRODUCT('20001','doc','',(#49));
#49=PRODUCT_CONTEXT('',#50,'');
#50=APPLICATION_CONTEXT('');
#51=PRODUCT_DEFINITION_WITH_ASSOCIATED_DOCUMENTS('1','',#47,#52,(#53));
#52=PRODUCT_DEFINITION_CONTEXT('digital document definition',#50,'');
#53=DOCUMENT_FILE(')" + file + R"(','',$,#54,'',$);
#54=DOCUMENT_TYPE('');
#55=APPLIED_EXTERNAL_IDENTIFICATION_ASSIGNMENT(')" + file + R"(',#56,#57,(#53));
#56=IDENTIFICATION_ROLE('external document id and location',$);
#57=EXTERNAL_SOURCE(IDENTIFIER(')" + file + R"('));
#58=ROLE_ASSOCIATION(#59,#60);
#59=OBJECT_ROLE('mandatory',$);
#60=APPLIED_DOCUMENT_REFERENCE(#45,'',(#27));
#61=PROPERTY_DEFINITION_REPRESENTATION(#62,#63);
#62=PROPERTY_DEFINITION('document property','',#53);
#63=REPRESENTATION('document format',(#64),#65);
#64=DESCRIPTIVE_REPRESENTATION_ITEM('data format','STEP AP214');
#65=REPRESENTATION_CONTEXT('','document parameters');
ENDSEC;
END-ISO-10303-21;
)";
}

// Components in other files are read only from inside the assembly's folder.
TEST(LoadStepAssembly, ReferencedFilesLeaveNoFolderButTheAssemblys) {
  TempDir outside;
  const std::filesystem::path dir = outside.path() / "upload";
  std::filesystem::create_directories(dir);
  FixtureScene component;
  component.roots = {std::make_shared<const FixturePart>(FixturePart{"part", test_support::box({10, 10, 10})})};
  test_support::write_step(component, outside.path() / "part.step");
  test_support::write_step(component, dir / "part.step");
  std::filesystem::create_symlink(outside.path() / "part.step", dir / "link.step");
  struct Case {
    std::string file;
    bool read;
  };
  const std::vector<Case> cases = {
      {"part.step", true},
      {"../part.step", false},
      {(outside.path() / "part.step").string(), false},
      {"link.step", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    outside.write("upload/main.step", assembly_referring_to(c.file));
    if (c.read) {
      EXPECT_EQ(load_step_assembly(dir / "main.step").size(), 1u);
      continue;
    }
    // The assembly tree is given up (its solids are read without it) and
    // the reason kept.
    std::vector<Json> dropped;
    EXPECT_THROW(load_step_assembly(dir / "main.step", DEFAULT_DEFLECTION, &dropped), StepIngestError);
    ASSERT_FALSE(dropped.empty());
    EXPECT_NE(dropped[0].at("reason").get<std::string>().find(
                  "'main.step' refers to the file '" + c.file + "', which is not inside its folder"),
              std::string::npos)
        << dropped[0];
  }
}

TEST(LoadStepAssembly, SolidsWithoutTrianglesAreDroppedWithTrace) {
  TempDir dir;
  FixtureScene mixed;
  mixed.roots = {test_support::fixture_part("plate", test_support::box({10, 10, 2})),
                 test_support::fixture_part("wire", test_support::segment({0, 0, 0}, {10, 0, 0}))};
  test_support::write_step(mixed, dir.path() / "mixed.step");
  std::vector<Json> dropped;
  const auto parts = load_step_assembly(dir.path() / "mixed.step", DEFAULT_DEFLECTION, &dropped);
  EXPECT_EQ(names_of(parts), std::vector<std::string>{"plate"});
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0], (Json{{"name", "wire"}, {"reason", "solid produced no triangles after tessellation"}}));
  EXPECT_EQ(names_of(load_step_assembly(dir.path() / "mixed.step")), std::vector<std::string>{"plate"});

  FixtureScene wires;
  wires.roots = {test_support::fixture_part("wire", test_support::segment({0, 0, 0}, {10, 0, 0})),
                 test_support::fixture_part("wire", test_support::segment({0, 5, 0}, {10, 5, 0}))};
  test_support::write_step(wires, dir.path() / "wires.step");
  dropped.clear();
  try {
    load_step_assembly(dir.path() / "wires.step", DEFAULT_DEFLECTION, &dropped);
    FAIL() << "expected StepIngestError";
  } catch (const StepIngestError& error) {
    EXPECT_STREQ(error.what(), "No usable solids in 'wires.step'");
  }
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[1]["name"], "wire");  // the reader's name, before any suffix
}

// Turns the usage "<parent> uses <child>" into "<parent> uses <new child>"
// in the file's text, by the products' entity numbers.
std::string redirect_usage(std::string text, const std::string& parent, const std::string& child,
                           const std::string& new_child) {
  const std::string from = "," + parent + "," + child + ",$);";
  const std::size_t at = text.find(from);
  if (at == std::string::npos || text.rfind("NEXT_ASSEMBLY_USAGE_OCCURRENCE", at) < text.rfind('\n', at)) return {};
  return text.replace(at, from.size(), "," + parent + "," + new_child + ",$);");
}

// The entity number ("#5") of the product definition of the product named `name`.
std::string definition_of(const std::string& text, const std::string& name) {
  const std::size_t product = text.find("= PRODUCT('" + name + "'");
  const std::size_t formation = text.rfind("\n#", text.rfind("PRODUCT_DEFINITION_FORMATION(", product));
  const std::size_t definition = text.rfind("\n#", formation - 1);
  return text.substr(definition + 1, text.find(' ', definition + 1) - definition - 1);
}

TEST(LoadStepAssembly, AssembliesUsingEachOtherInACycleAreReported) {
  TempDir dir;
  auto inner = std::make_shared<const test_support::FixtureAssembly>(
      test_support::FixtureAssembly{"inner", {{test_support::fixture_part("pin", test_support::box({5, 5, 5}))}}});
  auto outer = std::make_shared<const test_support::FixtureAssembly>(test_support::FixtureAssembly{
      "outer", {{test_support::fixture_part("plate", test_support::box({10, 10, 2}))}, {inner, {{20, 0, 0}}}}});
  auto top = std::make_shared<const test_support::FixtureAssembly>(test_support::FixtureAssembly{"top", {{outer}}});
  struct Case {
    std::string label;
    std::shared_ptr<const test_support::FixtureAssembly> root;
    std::vector<std::string> parts;
    std::vector<std::string> left_out;
    std::string reason_part;
  };
  // In both, inner uses outer instead of the pin: outer -> inner -> outer.
  // Without a top the cycle has no top-level product; with one, the kernel
  // drops the use that closes it. The pin, no longer used, stands alone.
  const std::vector<Case> cases = {
      {"no top", outer, {"pin"}, {"outer", "plate", "inner"}, "no top-level product reaches it"},
      {"under top", top, {"plate", "pin"}, {"outer"}, "assembly 'inner' uses 'outer', which contains it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FixtureScene scene;
    scene.roots = {c.root};
    test_support::write_step(scene, dir.path() / "tree.step");
    const std::string text = read_text(dir.path() / "tree.step");
    const std::string cyclic =
        redirect_usage(text, definition_of(text, "inner"), definition_of(text, "pin"), definition_of(text, "outer"));
    ASSERT_FALSE(cyclic.empty());
    dir.write("cycle.step", cyclic);

    std::vector<Json> dropped;
    EXPECT_EQ(names_of(load_step_assembly(dir.path() / "cycle.step", DEFAULT_DEFLECTION, &dropped)), c.parts);
    std::vector<std::string> left_out;
    for (const Json& entry : dropped) {
      left_out.push_back(entry["name"]);
      EXPECT_NE(entry["reason"].get<std::string>().find(c.reason_part), std::string::npos) << entry.dump();
      EXPECT_EQ(entry["cause"], "cycle") << entry.dump();
    }
    EXPECT_EQ(left_out, c.left_out);
    dropped.clear();
    load_step_assembly(dir.path() / "tree.step", DEFAULT_DEFLECTION, &dropped);
    EXPECT_TRUE(dropped.empty());
  }
}

TEST(LoadStepAssembly, RepeatedNamesAreNumberedAndStayUnique) {
  TempDir dir;
  FixtureScene scene;
  for (const char* name : {"bracket", "bracket", "bracket_1", "bracket", "", "2"}) {
    scene.roots.push_back(test_support::fixture_part(name, test_support::box({5, 5, 5}, {10.0 * scene.roots.size(), 0, 0})));
  }
  test_support::write_step(scene, dir.path() / "brackets.step");
  // The writer names an unnamed product after its shape type.
  EXPECT_EQ(names_of(load_step_assembly(dir.path() / "brackets.step")),
            (std::vector<std::string>{"bracket", "bracket_1", "bracket_1_1", "bracket_2", "SOLID", "part_2"}));
}

TEST(LoadStepAssembly, UnreadableInputGivesTheReadersErrors) {
  TempDir dir;
  test_support::write_step(test_support::coloured_robot(), dir.path() / "robot.step");
  test_support::write_iges(test_support::coloured_robot(), dir.path() / "robot.iges");
  const std::string step_text = read_text(dir.path() / "robot.step");
  const std::string iges_text = read_text(dir.path() / "robot.iges");
  std::string garbage;
  for (int i = 0; i < 20000; ++i) garbage += static_cast<char>((i * 7919 + 13) % 256);
  dir.write("truncated.step", step_text.substr(0, step_text.size() / 2));
  dir.write("header_only.step", step_text.substr(0, 400));
  dir.write("truncated.iges", iges_text.substr(0, iges_text.size() / 2));
  dir.write("garbage.step", garbage);
  dir.write("garbage.igs", garbage);
  dir.write("empty.stp", "");
  std::filesystem::create_directory(dir.path() / "folder.step");

  struct Case {
    std::filesystem::path path;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {dir.path() / "model.obj", "Unsupported B-Rep suffix '.obj'"},
      {dir.path() / "model.step.gz", "Unsupported B-Rep suffix '.gz'"},
      {dir.path() / "Model.\xC3\x96" "BJ", "Unsupported B-Rep suffix '.\xC3\xB6" "bj'"},  // .ÖBJ, lower-cased whole
      {dir.path() / "model", "Unsupported B-Rep suffix ''"},
      {dir.path() / "model.", "Unsupported B-Rep suffix ''"},
      {dir.path() / "missing.step", "OCCT failed to read 'missing.step' (status IFSelect_Ret"},
      {dir.path() / "missing.iges", "OCCT failed to read 'missing.iges' (status IFSelect_Ret"},
      {dir.path() / "truncated.step", "OCCT failed to read 'truncated.step' (status IFSelect_Ret"},
      {dir.path() / "header_only.step", "OCCT failed to read 'header_only.step' (status IFSelect_Ret"},
      {dir.path() / "garbage.step", "OCCT failed to read 'garbage.step' (status IFSelect_Ret"},
      {dir.path() / "garbage.igs", "OCCT failed to read 'garbage.igs' (status IFSelect_Ret"},
      {dir.path() / "empty.stp", "OCCT failed to read 'empty.stp' (status IFSelect_Ret"},
      {dir.path() / "folder.step", "OCCT failed to read 'folder.step' (status IFSelect_Ret"},
      {dir.path() / "truncated.iges", "No usable solids in 'truncated.iges'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    try {
      load_step_assembly(c.path);
      ADD_FAILURE() << "expected StepIngestError";
    } catch (const StepIngestError& error) {
      EXPECT_EQ(std::string(error.what()).substr(0, c.message_start.size()), c.message_start) << error.what();
    }
  }
}

// The kernel's transfer follows a vector's direction without checking it:
// emptying that reference ("$") crashes it in-process.
std::string with_empty_vector_direction(std::string step_text) {
  const std::size_t vector = step_text.find("= VECTOR('',#");
  if (vector == std::string::npos) return {};
  const std::size_t ref = step_text.find('#', vector);
  const std::size_t end = step_text.find(',', ref);
  return step_text.replace(ref, end - ref, "$");
}

// Everything the loader asks of the kernel, in this process.
void read_unisolated(const std::filesystem::path& path) {
  for (const auto& named : detail::read_xcaf(path)) detail::tessellate(*named.shape, DEFAULT_DEFLECTION);
  for (const auto& solid : detail::iter_solids(detail::read_shape(path))) {
    detail::tessellate(solid, DEFAULT_DEFLECTION);
  }
}

TEST(LoadStepAssembly, KernelCrashBecomesAReadErrorAndSparesTheProcess) {
  // The crashing child runs this body again from its start and dies without
  // cleaning up: it writes into the parent's folder, named to it here, so it
  // leaves no folder of its own behind.
  constexpr const char* kShared = "VANTOREL_TEST_CRASH_FOLDER";
  const auto inherited = util::get_env(kShared);
  std::optional<TempDir> own;
  if (!inherited) own.emplace();
  const std::filesystem::path folder = inherited ? std::filesystem::path(*inherited) : own->path();
  const test_support::ScopedEnv share(kShared, folder.string());
  FixtureScene scene;
  scene.roots = {test_support::fixture_part("block", test_support::box({10, 10, 10}))};
  test_support::write_step(scene, folder / "block.step");
  const std::string crashing = with_empty_vector_direction(read_text(folder / "block.step"));
  ASSERT_FALSE(crashing.empty());
  std::ofstream(folder / "crash.step", std::ios::binary) << crashing;

  // Without a child process this file takes the whole process down.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(read_unisolated(folder / "crash.step"), ::testing::KilledBySignal(SIGSEGV), "");
  GTEST_FLAG_SET(death_test_style, style);

  try {
    load_step_assembly(folder / "crash.step");
    FAIL() << "expected StepIngestError";
  } catch (const StepIngestError& error) {
    EXPECT_STREQ(error.what(), "OCCT failed to read 'crash.step' (the reader worker crashed: signal 11)");
  }
  const auto parts = load_step_assembly(folder / "block.step");
  ASSERT_EQ(names_of(parts), std::vector<std::string>{"block"});
  EXPECT_EQ(parts[0].mesh.num_triangles(), 12);
  EXPECT_EQ(parts[0].mesh.is_watertight, true);
  EXPECT_TRUE(parts[0].mesh.brep.has_value());
}

TEST(LoadStepAssembly, RefusalsKeepTheirExactTypeAndMessage) {
  TempDir dir;
  std::string garbage;
  for (int i = 0; i < 20000; ++i) garbage += static_cast<char>((i * 7919 + 13) % 256);
  dir.write("garbage.step", garbage);
  dir.write("garbage.igs", garbage);
  FixtureScene wires;
  wires.roots = {test_support::fixture_part("wire", test_support::segment({0, 0, 0}, {10, 0, 0}))};
  test_support::write_step(wires, dir.path() / "wire.step");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"garbage.step", "OCCT failed to read 'garbage.step' (status IFSelect_RetFail)"},
      {"garbage.igs", "OCCT failed to read 'garbage.igs' (status IFSelect_RetError)"},
      {"missing.stp", "OCCT failed to read 'missing.stp' (status IFSelect_RetError)"},
      {"model.obj", "Unsupported B-Rep suffix '.obj'"},
      {"wire.step", "No usable solids in 'wire.step'"},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    std::vector<Json> dropped;
    try {
      load_step_assembly(dir.path() / name, DEFAULT_DEFLECTION, &dropped);
      ADD_FAILURE() << "expected StepIngestError";
    } catch (const StepIngestError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
    // What the kernel dropped before refusing still reaches the caller.
    EXPECT_EQ(dropped.size(), name == "wire.step" ? 1u : 0u);
    // The kernel read in this process refuses with the same words.
    if (message.rfind("OCCT", 0) == 0) {
      EXPECT_THROW(
          {
            try {
              detail::read_shape(dir.path() / name);
            } catch (const StepIngestError& error) {
              EXPECT_EQ(std::string(error.what()), message);
              throw;
            }
          },
          StepIngestError);
    }
  }
}

TEST(LoadStepAssembly, RejectsAMeaninglessDeflection) {
  TempDir dir;
  test_support::write_step(test_support::pressed_pin(), dir.path() / "pin.step");
  for (double deflection : {0.0, -0.5, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(deflection);
    EXPECT_THROW(load_step_assembly(dir.path() / "pin.step", deflection), std::invalid_argument);
  }
  // A coarse ceiling is honoured: fewer triangles than with the default.
  const auto coarse = load_step_assembly(dir.path() / "pin.step", 5.0);
  const auto fine = load_step_assembly(dir.path() / "pin.step", 0.001);
  EXPECT_LT(coarse[0].mesh.num_triangles(), fine[0].mesh.num_triangles());
}

TEST(LoadStepAssembly, ShaftInBoreAndPressedPinShareTheirAxes) {
  TempDir dir;
  struct Case {
    std::string what;
    FixtureScene scene;
    double bore_radius, shaft_radius;
  };
  const std::vector<Case> cases = {{"shaft in bore", test_support::shaft_in_bore(0.5), 0.010, 0.0095},
                                   {"pressed pin", test_support::pressed_pin(), 0.003, 0.003}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::write_step(c.scene, dir.path() / "pair.step");
    const auto parts = load_step_assembly(dir.path() / "pair.step");
    ASSERT_EQ(parts.size(), 2u);
    ASSERT_TRUE(parts[0].mesh.brep && parts[1].mesh.brep);
    ASSERT_EQ(parts[0].mesh.brep->cylinders.size(), 1u);
    const auto shaft = features::dominant_cylinder_axis(*parts[1].mesh.brep);
    ASSERT_TRUE(shaft);
    const models::CylinderFeature& bore = parts[0].mesh.brep->cylinders[0];
    EXPECT_NEAR(bore.radius, c.bore_radius, 1e-12);
    EXPECT_NEAR(shaft->radius, c.shaft_radius, 1e-12);
    EXPECT_TRUE(features::axes_are_coaxial(bore, *shaft));
    EXPECT_TRUE(features::axes_are_coaxial(*shaft, bore));
    EXPECT_TRUE(parts[0].mesh.is_watertight.value_or(false));
  }
}

TEST(LoadStepAssembly, SliderWallsFaceTheChannelWalls) {
  TempDir dir;
  test_support::write_step(test_support::slider_in_channel(), dir.path() / "rail.step");
  const auto parts = load_step_assembly(dir.path() / "rail.step");
  ASSERT_EQ(names_of(parts), (std::vector<std::string>{"channel", "slider"}));
  const auto walls_at = [](const models::BRepFeatures& brep) {
    std::vector<double> ys;
    for (const auto& plane : brep.planes) {
      if (std::abs(plane.normal.y()) > 0.999) ys.push_back(plane.point.y());
    }
    std::sort(ys.begin(), ys.end());
    return ys;
  };
  // Channel: outer walls at y 0 and 0.04, inner walls at 0.01 and 0.03; the
  // slider's sides lie on the inner walls.
  const std::vector<double> channel = walls_at(*parts[0].mesh.brep);
  const std::vector<double> slider = walls_at(*parts[1].mesh.brep);
  ASSERT_EQ(channel.size(), 4u);
  ASSERT_EQ(slider.size(), 2u);
  EXPECT_NEAR(channel[1], 0.01, 1e-9);
  EXPECT_NEAR(channel[2], 0.03, 1e-9);
  EXPECT_NEAR(slider[0], 0.01, 1e-9);
  EXPECT_NEAR(slider[1], 0.03, 1e-9);
}

TEST(LoadStepAssembly, ConcurrentLoadsMatchSequentialOnes) {
  TempDir dir;
  test_support::write_step(test_support::coloured_robot(), dir.path() / "robot.step");
  test_support::write_iges(test_support::shaft_in_bore(), dir.path() / "shaft.iges");
  const auto robot = load_step_assembly(dir.path() / "robot.step");
  const auto shaft = load_step_assembly(dir.path() / "shaft.iges");
  std::vector<std::future<bool>> runs;
  for (int i = 0; i < 4; ++i) {
    runs.push_back(std::async(std::launch::async, [&, i] {
      return i % 2 == 0 ? load_step_assembly(dir.path() / "robot.step") == robot
                        : load_step_assembly(dir.path() / "shaft.iges") == shaft;
    }));
  }
  for (auto& run : runs) EXPECT_TRUE(run.get());
}

TEST(LoadStepAssembly, ReadsTheKernelSampleFiles) {
  const std::filesystem::path data = "/usr/share/opencascade/data";
  if (!std::filesystem::exists(data / "step" / "screw.step")) GTEST_SKIP() << "occt-misc is not installed";
  struct Case {
    std::filesystem::path path;
    std::string first_name;
  };
  const std::vector<Case> cases = {{data / "step" / "screw.step", "the_product_name"},
                                   {data / "step" / "linkrods.step", "the_product_name"},
                                   {data / "iges" / "bearing.iges", "bearing_part_000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    const auto parts = load_step_assembly(c.path);
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(parts.front().mesh.name, c.first_name);
    for (const auto& p : parts) {
      EXPECT_GT(p.mesh.num_triangles(), 0);
      EXPECT_TRUE(p.mesh.vertices.allFinite());
      EXPECT_TRUE(p.mesh.brep);
    }
  }
}

}  // namespace
}  // namespace vantorel::ingest::step
