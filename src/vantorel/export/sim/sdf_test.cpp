#include "vantorel/export/sim/sdf.h"

#include <gtest/gtest.h>

#include "test_support/sdformat_check.h"
#include "test_support/test_support.h"
#include "vantorel/assemble/build_robot.h"
#include "vantorel/export/fixtures_test.h"
#include "vantorel/export/sim/sdf_link.h"
#include "vantorel/util/files.h"
#include "vantorel/xml/writer.h"

namespace vantorel::exporters {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// The elements appended to a fresh <link>, as compact XML.
template <typename Fn>
std::string link_children(Fn&& fill) {
  xml::Element link("link");
  fill(link);
  std::string out;
  for (const auto& e : link.children) out += xml::to_string(e) + "\n";
  return out;
}

std::string read(const fs::path& p) { return util::read_text_file(p); }

// The names of links, in order.
template <typename Links>
std::vector<std::string> names_of(const Links& links) {
  std::vector<std::string> out;
  for (const auto& l : links) out.push_back(l.name);
  return out;
}

// "<name>:<type>:<parent>-><child>" per joint of the model, in order.
std::vector<std::string> joint_rows(const test_support::SdfModelInfo& model) {
  std::vector<std::string> out;
  for (const auto& j : model.joints) out.push_back(j.name + ":" + j.type + ":" + j.parent + "->" + j.child);
  return out;
}

TEST(SdfModel, DocumentLayoutAndLibsdformatLoadsIt) {
  test_support::TempDir tmp;
  std::vector<AssemblyPart> parts = {box_part("base"), box_part("arm", {0.0, 0.0, 0.3})};
  const fs::path out = export_sdf("bot", parts, {joint("base", "arm", JointKind::REVOLUTE, {0.0, -0.0, 0.2}, Vec3::UnitY())},
                                  tmp.path() / "meshes", tmp.path() / "bot.sdf", {}, fixed_mass);
  EXPECT_EQ(out, tmp.path() / "bot.sdf");
  const std::string text = read(out);
  EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\" ?>\n<sdf version=\"1.9\">\n")) << text;
  EXPECT_TRUE(text.ends_with("\n</sdf>"));
  EXPECT_NE(text.find("<link name=\"arm\">\n      <pose>0 0 0.2 0 0 0</pose>\n"), std::string::npos) << text;
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "meshes/arm_visual.stl"));
  const auto check = test_support::check_sdf_file(out);
  ASSERT_TRUE(check.ok()) << test_support::joined_errors(check);
  ASSERT_EQ(check.models.size(), 1u);
  EXPECT_EQ(check.models[0].name, "bot");
  EXPECT_TRUE(check.models[0].link("arm")->pose_model.translation().isApprox(Vec3(0.0, 0.0, 0.2)));
  EXPECT_TRUE(check.models[0].joint("j_arm")->axes_model.at(0).isApprox(Vec3::UnitY()));
}

TEST(SdfModel, InertialVisualAndCollisionsSitAtWorldPositionMinusTheFrame) {
  test_support::TempDir tmp;
  AssemblyPart part = box_part("p", {0.2, 0.1, 0.3});
  const Vec3 fo(0.1, 0.0, -0.25);
  part.mesh.collision_paths = {"/elsewhere/p_col_0.stl", "p_col_1.stl"};
  const std::string written = link_children([&](xml::Element& link) {
    sdf_detail::emit_inertial(link, part.mesh, fo, [](const models::PartMesh& m) {
      auto mp = fixed_mass(m);
      mp.inertia = engine::InertiaTensor({.ixx = 1e-3, .iyy = 1e-3, .izz = 1e-3, .ixy = -0.0});
      return mp;
    });
    sdf_detail::emit_visual_collision(link, part.mesh, "p", fo, tmp.path());
  });
  EXPECT_EQ(written,
            "<inertial><pose>0.1 0.1 0.55 0 0 0</pose><mass>2</mass><inertia><ixx>0.001</ixx><ixy>-0</ixy><ixz>0</ixz>"
            "<iyy>0.001</iyy><iyz>0</iyz><izz>0.001</izz></inertia></inertial>\n"
            "<visual name=\"p_visual\"><pose>-0.1 0 0.25 0 0 0</pose><geometry><mesh><uri>meshes/p_visual.stl</uri>"
            "</mesh></geometry></visual>\n"
            "<collision name=\"p_collision_0\"><pose>-0.1 0 0.25 0 0 0</pose><geometry><mesh><uri>meshes/p_col_0.stl"
            "</uri></mesh></geometry></collision>\n"
            "<collision name=\"p_collision_1\"><pose>-0.1 0 0.25 0 0 0</pose><geometry><mesh><uri>meshes/p_col_1.stl"
            "</uri></mesh></geometry></collision>\n");
  // The smallest mass of a part without its own: 2700 kg/m^3 x 1e-9 m^3.
  const AssemblyPart speck = box_part("speck", Vec3::Zero(), Vec3(1e-4, 1e-4, 1e-4));
  const std::string tiny = link_children(
      [&](xml::Element& link) { sdf_detail::emit_inertial(link, speck.mesh, Vec3::Zero(), default_mass_properties()); });
  EXPECT_NE(tiny.find("<mass>2.7e-06</mass>"), std::string::npos) << tiny;
}

TEST(SdfModel, MaterialClampsAndDimsTheAmbient) {
  struct Case {
    std::optional<models::Rgba> color;
    std::string expected;
  };
  const Case cases[] = {
      {models::Rgba{0.8, 0.2, 0.1, 1.0},
       "<material><ambient>0.32 0.08 0.04 1</ambient><diffuse>0.8 0.2 0.1 1</diffuse>"
       "<specular>0.1 0.1 0.1 1</specular></material>\n"},
      {models::Rgba{1.5, -0.2, 0.5, 0.5},
       "<material><ambient>0.4 0 0.2 0.5</ambient><diffuse>1 0 0.5 0.5</diffuse>"
       "<specular>0.1 0.1 0.1 1</specular></material>\n"},
      {std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(link_children([&](xml::Element& v) { sdf_detail::emit_material(v, c.color); }), c.expected);
  }
}

TEST(SdfModel, PrimitivesComeBeforeCollisionFilesAndUnknownShapesFail) {
  test_support::TempDir tmp;
  AssemblyPart part = box_part("p");
  part.mesh.collision_paths = {"a.stl", "b.stl", "c.stl"};
  part.mesh.collision_primitives = {
      {.shape = "box", .dims = {0.1, 0.0, 0.05}, .xyz = {0.1, 0.0, 0.0}, .rpy = {0.0, 0.0, 0.5}},
      {.shape = "cylinder", .dims = {0.02, 0.1}},
      {.shape = "sphere", .dims = {0.03, 9.0}},
  };
  const std::string written = link_children(
      [&](xml::Element& link) { sdf_detail::emit_visual_collision(link, part.mesh, "p", Vec3::Zero(), tmp.path()); });
  EXPECT_NE(written.find("<collision name=\"p_collision_0\"><pose>0.1 0 0 0 0 0.5</pose><geometry><box><size>0.1 0 "
                         "0.05</size></box></geometry></collision>"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find("<cylinder><radius>0.02</radius><length>0.1</length></cylinder>"), std::string::npos);
  EXPECT_NE(written.find("<sphere><radius>0.03</radius></sphere>"), std::string::npos);
  EXPECT_EQ(written.find(".stl</uri></mesh></geometry></collision>"), std::string::npos) << "files were referenced";

  struct Bad {
    models::PrimitiveCollision prim;
    const char* message;
  };
  const Bad bad[] = {
      {{.shape = "capsule", .dims = {0.1, 0.2}}, "unknown primitive shape: 'capsule'"},
      {{.shape = "Box", .dims = {0.1, 0.2, 0.3}}, "unknown primitive shape: 'Box'"},
      {{.shape = "cylinder", .dims = {0.1}}, "a cylinder collision primitive needs its length (dims[1]), got 1 value(s)"},
      {{.shape = "sphere", .dims = {}}, "a sphere collision primitive needs its radius (dims[0]), got 0 value(s)"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.message);
    std::vector<AssemblyPart> parts = {box_part("base")};
    parts[0].mesh.collision_primitives = {b.prim};
    try {
      export_sdf("bot", parts, {}, tmp.path() / "meshes", tmp.path() / "bad.sdf", {}, fixed_mass);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), b.message);
    }
    EXPECT_FALSE(fs::exists(tmp.path() / "bad.sdf"));
  }
}

TEST(SdfModel, VisualFilesAreReusedOnlyFromTheMeshFolder) {
  test_support::TempDir tmp;
  const fs::path mesh_dir = tmp.path() / "meshes";
  fs::create_directories(mesh_dir);
  const fs::path elsewhere = tmp.write("other/p_visual.stl", "not a mesh");
  const fs::path kept = tmp.write("meshes/q_visual_v2.stl", "kept as it is");
  struct Case {
    const char* label;
    std::optional<fs::path> visual_path;
    std::string uri;
    fs::path after;
  };
  const Case cases[] = {
      {"none yet", std::nullopt, "meshes/p_visual.stl", mesh_dir / "p_visual.stl"},
      {"missing file", tmp.path() / "meshes/gone.stl", "meshes/p_visual.stl", mesh_dir / "p_visual.stl"},
      // A file outside the mesh folder would leave the URI dangling: rewritten.
      {"outside the mesh folder", elsewhere, "meshes/p_visual.stl", mesh_dir / "p_visual.stl"},
      {"in the mesh folder", kept, "meshes/q_visual_v2.stl", kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(mesh_dir / "p_visual.stl");
    AssemblyPart part = box_part("p");
    part.mesh.visual_path = c.visual_path;
    EXPECT_EQ(sdf_detail::visual_reference(part.mesh, "p", mesh_dir), c.uri);
    EXPECT_EQ(part.mesh.visual_path, c.after);
    EXPECT_TRUE(fs::is_regular_file(c.after));
  }
  EXPECT_EQ(read(kept), "kept as it is");
  EXPECT_EQ(read(elsewhere), "not a mesh");
}

TEST(SdfModel, UnreachedPartsAreWeldedToTheRootAndLoopsComeLast) {
  test_support::TempDir tmp;
  std::vector<AssemblyPart> parts = {box_part("a"), box_part("b", {1.0, 0.0, 0.0}), box_part("c", {2.0, 0.0, 0.0}),
                                     box_part("d", {0.0, 1.0, 0.0})};
  // b is a second root, so c below it is not reached either; d hangs off a.
  // The URDF welds b, the top of its branch, and keeps c's joint from b.
  const std::vector<JointPrediction> joints = {joint("b", "c", JointKind::REVOLUTE, {1.5, 0.0, 0.0}),
                                               joint("a", "d", JointKind::REVOLUTE, {0.0, 0.5, 0.0})};
  const std::vector<JointPrediction> loops = {joint("c", "d", JointKind::FIXED, {0.0, 1.0, 0.0}),
                                              joint("ghost", "d", JointKind::FIXED)};
  const fs::path with = export_sdf("bot", parts, joints, tmp.path() / "m", tmp.path() / "with.sdf", loops, fixed_mass);
  const auto check = test_support::check_sdf_file(with);
  ASSERT_TRUE(check.ok()) << test_support::joined_errors(check);
  const auto& model = check.models.at(0);
  EXPECT_EQ(names_of(model.links), (std::vector<std::string>{"a", "d", "b", "c"}));
  EXPECT_EQ(joint_rows(model), (std::vector<std::string>{"j_d:revolute:a->d", "j_b:fixed:a->b", "j_c:revolute:b->c",
                                                         "j_d_loop:fixed:c->d"}));
  // A welded top shares the root's frame; a link below it sits at its joint.
  EXPECT_TRUE(model.link("b")->pose_model.translation().isZero());
  EXPECT_TRUE(model.link("c")->pose_model.translation().isApprox(Vec3(1.5, 0.0, 0.0)));
  EXPECT_TRUE(model.link("d")->pose_model.translation().isApprox(Vec3(0.0, 0.5, 0.0)));
  EXPECT_TRUE(model.joint("j_d_loop")->pose_model.translation().isApprox(Vec3(0.0, 1.0, 0.0)));

  // No loops and an empty loop list write the same file.
  std::vector<AssemblyPart> again = parts;
  export_sdf("bot", parts, joints, tmp.path() / "m", tmp.path() / "none.sdf", {}, fixed_mass);
  export_sdf("bot", again, joints, tmp.path() / "m", tmp.path() / "empty.sdf", std::vector<JointPrediction>{},
             fixed_mass);
  EXPECT_EQ(read(tmp.path() / "none.sdf"), read(tmp.path() / "empty.sdf"));
}

TEST(SdfModel, RootSharedNamesAndFailures) {
  test_support::TempDir tmp;
  // Every part a joint's child: the first part is the root and keeps no joint.
  std::vector<AssemblyPart> parts = {box_part("a"), box_part("b")};
  export_sdf("bot", parts, {joint("b", "a", JointKind::REVOLUTE), joint("a", "b", JointKind::FIXED)},
             tmp.path() / "m", tmp.path() / "cycle.sdf", {}, fixed_mass);
  const auto cycle = test_support::check_sdf_file(tmp.path() / "cycle.sdf");
  ASSERT_TRUE(cycle.ok()) << test_support::joined_errors(cycle);
  ASSERT_EQ(cycle.models[0].joints.size(), 1u);
  EXPECT_EQ(cycle.models[0].joints[0].name, "j_b");

  // Two parts of one name: the later one's data.
  std::vector<AssemblyPart> twins = {box_part("a"), box_part("t", {5.0, 0.0, 0.0}), box_part("t", {7.0, 0.0, 0.0})};
  export_sdf("bot", twins, {joint("a", "t")}, tmp.path() / "m", tmp.path() / "twins.sdf", {},
             default_mass_properties());
  const auto tw = test_support::check_sdf_file(tmp.path() / "twins.sdf");
  ASSERT_TRUE(tw.ok()) << test_support::joined_errors(tw);
  EXPECT_EQ(tw.models[0].links.size(), 2u);
  EXPECT_NEAR(tw.models[0].link("t")->com_model.x(), 7.0, 1e-9);

  std::vector<AssemblyPart> none;
  EXPECT_THROW(export_sdf("bot", none, {}, tmp.path() / "m", tmp.path() / "x.sdf"), std::invalid_argument);
  try {
    export_sdf("bot", parts, {joint("a", "missing")}, tmp.path() / "m", tmp.path() / "x.sdf", {}, fixed_mass);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "SDF export: joint j_missing leads to link 'missing', which no part carries");
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "x.sdf"));
}

// libsdformat reserves "world"; such a part takes the URDF's link name for
// it, in its link, its joints and its visual file.
TEST(SdfModel, APartNamedWorldTakesTheLinkNameTheUrdfGivesIt) {
  test_support::TempDir tmp;
  std::vector<AssemblyPart> parts = {box_part("base"), box_part("world", {0.0, 0.0, 0.3}),
                                     box_part("world_part", {0.0, 0.0, 0.6})};
  const std::vector<JointPrediction> joints = {
      joint("base", "world", JointKind::REVOLUTE, {0.0, 0.0, 0.2}, Vec3::UnitY()),
      joint("world", "world_part", JointKind::PRISMATIC, {0.0, 0.0, 0.5}, Vec3::UnitZ())};
  const std::vector<JointPrediction> loops = {joint("base", "world", JointKind::SPHERICAL, {0.0, 0.0, 0.25})};
  std::vector<AssemblyPart> urdf_parts = parts;
  const auto rb = assemble::build_robot("bot", urdf_parts, joints, tmp.path() / "urdf_meshes", {.static_base = false});

  const fs::path out = export_sdf("bot", parts, joints, tmp.path() / "meshes", tmp.path() / "bot.sdf", loops, fixed_mass);
  const auto check = test_support::check_sdf_file(out);
  ASSERT_TRUE(check.ok()) << test_support::joined_errors(check);
  const auto& model = check.models.at(0);
  EXPECT_EQ(names_of(model.links), names_of(rb.robot().links));
  EXPECT_EQ(names_of(model.links), (std::vector<std::string>{"base", "world_part_2", "world_part"}));
  EXPECT_EQ(joint_rows(model), (std::vector<std::string>{"j_world_part_2:revolute:base->world_part_2",
                                                         "j_world_part:prismatic:world_part_2->world_part",
                                                         "j_world_part_2_loop:ball:base->world_part_2"}));
  EXPECT_TRUE(model.link("world_part_2")->pose_model.translation().isApprox(Vec3(0.0, 0.0, 0.2)));
  EXPECT_EQ(model.link("world_part_2")->visuals.at(0).mesh_uri, "meshes/world_part_2_visual.stl");
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "meshes/world_part_2_visual.stl"));
  EXPECT_EQ(parts[1].mesh.name, "world");  // the caller's part keeps its name
}

// Links whose names differ only by letter case: the SDF's own merged visual
// files take the stems the URDF gave, so no file of one link is written
// over another's, in any letter case.
TEST(SdfModel, MergedVisualFilesKeepTheUrdfsCaseBlindStems) {
  test_support::TempDir tmp;
  std::vector<AssemblyPart> parts = {box_part("arm_1"), box_part("Arm_1", {0.0, 0.0, 0.3}),
                                     box_part("Arm_1_2", {0.0, 0.0, 0.6})};
  // The third link's URDF visuals are its components, so the SDF writes its
  // merged file itself.
  parts[2].mesh.visual_components = {{.name = "shell", .vertices = parts[2].mesh.vertices,
                                      .faces = *parts[2].mesh.faces}};
  const fs::path mesh_dir = tmp.path() / "meshes";
  assemble::build_robot("bot", parts, {}, mesh_dir, {.static_base = false});
  const std::string urdf_arm = read(mesh_dir / "Arm_1_2_visual.stl");  // "Arm_1", second of its case-blind name
  const fs::path out = export_sdf("bot", parts, {}, mesh_dir, tmp.path() / "bot.sdf", {}, fixed_mass);
  const auto check = test_support::check_sdf_file(out);
  ASSERT_TRUE(check.ok()) << test_support::joined_errors(check);
  const auto& model = check.models.at(0);
  EXPECT_EQ(model.link("arm_1")->visuals.at(0).mesh_uri, "meshes/arm_1_visual.stl");
  EXPECT_EQ(model.link("Arm_1")->visuals.at(0).mesh_uri, "meshes/Arm_1_2_visual.stl");
  EXPECT_EQ(model.link("Arm_1_2")->visuals.at(0).mesh_uri, "meshes/Arm_1_2_2_visual.stl");
  EXPECT_EQ(read(mesh_dir / "Arm_1_2_visual.stl"), urdf_arm);
  EXPECT_TRUE(fs::is_regular_file(mesh_dir / "Arm_1_2_2_visual.stl"));
}

TEST(SdfModel, NamesFromInputStayInsideTheDocumentAndTheMeshFolder) {
  test_support::TempDir tmp;
  std::vector<AssemblyPart> parts = {box_part("base"), box_part("../../evil\"<x>&\x01", {0.0, 0.0, 1.0})};
  export_sdf("r\"<&", parts, {joint("base", parts[1].mesh.name)}, tmp.path() / "out/meshes", tmp.path() / "out/r.sdf",
             {}, fixed_mass);
  const auto check = test_support::check_sdf_file(tmp.path() / "out/r.sdf");
  ASSERT_TRUE(check.ok()) << test_support::joined_errors(check);
  EXPECT_EQ(check.models[0].name, "r\"<&");
  // The control character cannot be carried by XML and becomes U+FFFD.
  EXPECT_NE(check.models[0].link("../../evil\"<x>&\xEF\xBF\xBD"), nullptr);
  for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
    EXPECT_EQ(entry.path().string().rfind((tmp.path() / "out").string(), 0), 0u) << entry.path();
  }
}

// White space inside a name (a line feed from a part name written over two
// lines) reaches libsdformat as one name, in the link and in the joints
// naming it: written as the reader takes element text, collapsed.
TEST(SdfModel, NamesHoldingLineBreaksLoadInLibsdformat) {
  const std::pair<std::string, std::string> names[] = {
      {"upper\narm", "upper arm"}, {"cr\r\nlf", "cr lf"}, {"tab\tbed", "tab bed"}, {" two  spaces\n", "two spaces"}};
  for (const auto& [name, read] : names) {
    SCOPED_TRACE(name);
    test_support::TempDir tmp;
    std::vector<AssemblyPart> parts = {box_part("base"), box_part(name, {0.0, 0.0, 0.3})};
    const fs::path out = export_sdf("bot", parts, {joint("base", name, JointKind::REVOLUTE, {0.0, 0.0, 0.2}, Vec3::UnitZ())},
                                    tmp.path() / "meshes", tmp.path() / "bot.sdf", {}, fixed_mass);
    const auto check = test_support::check_sdf_file(out);
    ASSERT_TRUE(check.ok()) << test_support::joined_errors(check);
    const auto& model = check.models.at(0);
    ASSERT_EQ(model.links.size(), 2u);
    ASSERT_EQ(model.joints.size(), 1u);
    EXPECT_EQ(model.links[1].name, read);
    EXPECT_EQ(model.joints[0].child, read);
    EXPECT_EQ(model.joints[0].parent, "base");
  }
  // Two parts that differ only there would be one link to the reader.
  test_support::TempDir tmp;
  std::vector<AssemblyPart> parts = {box_part("base"), box_part("upper\narm"), box_part("upper arm")};
  try {
    export_sdf("bot", parts, {}, tmp.path() / "meshes", tmp.path() / "bot.sdf", {}, fixed_mass);
    FAIL() << "expected std::invalid_argument";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "SDF export: links 'upper\\narm' and 'upper arm' differ only in white space (line "
                           "breaks, tabs, repeated spaces), which an SDF reader does not tell apart; rename one of "
                           "the parts");
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "bot.sdf"));
}

}  // namespace
}  // namespace vantorel::exporters
