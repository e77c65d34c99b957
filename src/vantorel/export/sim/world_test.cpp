#include "vantorel/export/sim/world.h"

#include <gtest/gtest.h>

#include "test_support/sdformat_check.h"
#include "test_support/test_support.h"
#include "vantorel/export/fixtures_test.h"
#include "vantorel/export/sim/sdf.h"
#include "vantorel/util/files.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::exporters {
namespace {

namespace fs = std::filesystem;
using namespace testing;

constexpr const char* kModelFile =
    "<?xml version=\"1.0\" ?>\n<sdf version=\"1.9\">\n<!-- a comment -->\n  <model name=\"bot\">\n"
    "        <link name=\"base\"><pose>0 0 0 0 0 0</pose></link>\n  </model>\n"
    "  <model name=\"second\"><link name=\"x\"/></model>\n</sdf>";

TEST(SdfWorld, DefaultWorldAroundTheModel) {
  test_support::TempDir tmp;
  const fs::path model = tmp.write("bot.sdf", kModelFile);
  const fs::path out = export_world(model, tmp.path() / "new/dir/bot.world.sdf");
  EXPECT_EQ(out, tmp.path() / "new/dir/bot.world.sdf");
  EXPECT_EQ(util::read_text_file(out),
            "<?xml version=\"1.0\" ?>\n"
            "<sdf version=\"1.9\">\n"
            "  <world name=\"default\">\n"
            "    <physics name=\"default\" type=\"ode\">\n"
            "      <max_step_size>0.001</max_step_size>\n"
            "      <real_time_factor>1.0</real_time_factor>\n"
            "    </physics>\n"
            "    <gravity>0 0 -9.81</gravity>\n"
            "    <light name=\"sun\" type=\"directional\">\n"
            "      <direction>-0.5 0.3 -0.9</direction>\n"
            "      <cast_shadows>true</cast_shadows>\n"
            "      <diffuse>0.9 0.9 0.9 1</diffuse>\n"
            "    </light>\n"
            "    <model name=\"ground_plane\">\n"
            "      <static>true</static>\n"
            "      <link name=\"link\">\n"
            "        <collision name=\"collision\">\n"
            "          <geometry>\n"
            "            <plane>\n"
            "              <normal>0 0 1</normal>\n"
            "              <size>50 50</size>\n"
            "            </plane>\n"
            "          </geometry>\n"
            "        </collision>\n"
            "        <visual name=\"visual\">\n"
            "          <geometry>\n"
            "            <plane>\n"
            "              <normal>0 0 1</normal>\n"
            "              <size>50 50</size>\n"
            "            </plane>\n"
            "          </geometry>\n"
            "        </visual>\n"
            "      </link>\n"
            "    </model>\n"
            "    <model name=\"bot\">\n"
            "      <link name=\"base\">\n"
            "        <pose>0 0 0 0 0 0</pose>\n"
            "      </link>\n"
            "    </model>\n"
            "  </world>\n"
            "</sdf>");
  const auto check = test_support::check_sdf_file(out);
  ASSERT_TRUE(check.ok()) << test_support::joined_errors(check);
  EXPECT_EQ(check.world_name, "default");
  ASSERT_EQ(check.models.size(), 2u);
  EXPECT_EQ(check.models[1].name, "bot");
}

TEST(SdfWorld, OptionsSpawnGroundAndObstacles) {
  test_support::TempDir tmp;
  const fs::path model = tmp.write("bot.sdf", kModelFile);
  struct Case {
    const char* label;
    WorldOptions options;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"spawn within 1e-9 adds no pose", {.spawn_xyz = {0.0, 0.0, 1e-9}}, {"<model name=\"bot\">\n      <link"}, {}},
      {"spawn below the ground", {.spawn_xyz = {0.0, 0.0, -0.5}},
       {"<model name=\"bot\">\n      <pose>0 0 -0.5 0 0 0</pose>\n      <link"}, {}},
      {"spawn just beyond 1e-9", {.spawn_xyz = {0.0, 0.0, 2e-9}}, {"<pose>0 0 2e-09 0 0 0</pose>"}, {}},
      {"no ground, other gravity", {.gravity = {0.0, 0.0, -1.62}, .ground = false},
       {"<gravity>0 0 -1.62</gravity>", "<light name=\"sun\""}, {"ground_plane"}},
      {"obstacles",
       {.obstacles = {{.shape = "box", .dims = {1.0, 2.0}},
                      {.shape = "sphere", .dims = {0.25}, .xyz = {1.0, 0.0, 0.5}},
                      {.shape = "cylinder", .dims = {0.1, 0.4, 9.0}, .xyz = {0.0, 2.0, 0.0}, .name = "post"},
                      {.shape = "Box", .dims = {1.0, 1.0, 1.0}, .name = "odd"},
                      {.shape = "box", .dims = {}, .name = "flat"}}},
       {"<model name=\"obstacle\">\n      <static>true</static>\n      <pose>0 0 0 0 0 0</pose>",
        "<box>\n              <size>1 2</size>", "<pose>1 0 0.5 0 0 0</pose>", "<radius>0.25</radius>",
        "<model name=\"post\">", "<radius>0.1</radius>\n              <length>0.4</length>",
        "<collision name=\"collision\">\n          <geometry />", "<size />"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string text = util::read_text_file(export_world(model, tmp.path() / "w.sdf", c.options));
    for (const auto& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
    for (const auto& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << a;
    // Obstacles keep their given names, even when two share one.
    if (!c.options.obstacles.empty()) {
      EXPECT_NE(text.find("<model name=\"obstacle\">", text.find("<model name=\"obstacle\">") + 1), std::string::npos);
    }
  }
}

TEST(SdfWorld, AModelAlreadyPosedKeepsItsPoseAfterTheSpawnPose) {
  test_support::TempDir tmp;
  const fs::path model =
      tmp.write("m.sdf", "<sdf><model name=\"m\"><pose>1 2 3 0 0 0</pose><link name=\"l\"/></model></sdf>");
  const std::string text =
      util::read_text_file(export_world(model, tmp.path() / "w.sdf", {.spawn_xyz = {0.0, 0.5, 0.0}}));
  EXPECT_NE(text.find("<pose>0 0.5 0 0 0 0</pose>\n      <pose>1 2 3 0 0 0</pose>"), std::string::npos) << text;
}

TEST(SdfWorld, FailuresWriteNoWorld) {
  test_support::TempDir tmp;
  const fs::path out = tmp.path() / "out/w.sdf";
  struct Case {
    const char* label;
    std::string model_text;
    WorldOptions options;
    std::string message;  // empty: another error type
  };
  const Case cases[] = {
      {"root is the model", "<model name=\"m\"/>", {}, " has no <model> to place in a world"},
      {"models under a world", "<sdf><world name=\"w\"><model name=\"m\"/></world></sdf>", {},
       " has no <model> to place in a world"},
      {"not XML", "<sdf><model>", {}, ""},
      {"sphere without a radius", "<sdf><model name=\"m\"/></sdf>", {.obstacles = {{.shape = "sphere", .dims = {}}}},
       "obstacle 'obstacle' of shape sphere needs its radius (dims[0]), got 0 value(s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path model = tmp.write("m.sdf", c.model_text);
    try {
      export_world(model, out, c.options);
      ADD_FAILURE() << "no error";
    } catch (const xml::ParseError&) {
      EXPECT_TRUE(c.message.empty());
    } catch (const std::exception& e) {
      const std::string expected = c.message.starts_with(" ") ? model.string() + c.message : c.message;
      EXPECT_EQ(e.what(), expected);
    }
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(fs::is_directory(out.parent_path()));  // made before the model is read
  }
  EXPECT_THROW(export_world(tmp.path() / "missing.sdf", out), fs::filesystem_error);
}

// The shared libsdformat check: strings, model:// includes resolved through
// the given paths, mesh URIs resolved the same way, errors reported.
TEST(SdfWorld, ConsumerCheckResolvesIncludesAndReportsErrors) {
  test_support::TempDir tmp;
  tmp.write("models/bot/model.config",
            "<?xml version=\"1.0\"?><model><name>bot</name><sdf version=\"1.9\">model.sdf</sdf></model>");
  tmp.write("models/bot/model.sdf",
            "<sdf version=\"1.9\"><model name=\"bot\"><link name=\"base\"><pose>0 0 0.5 0 0 0</pose>"
            "<visual name=\"v\"><geometry><mesh><uri>model://bot/meshes/b.stl</uri></mesh></geometry></visual>"
            "</link></model></sdf>");
  const std::string world =
      "<sdf version=\"1.9\"><world name=\"w\"><include><uri>model://bot</uri><pose>1 0 0 0 0 0</pose></include>"
      "</world></sdf>";
  const auto check = test_support::check_sdf_string(world, {.uri_paths = {{"model://", tmp.path() / "models"}}});
  ASSERT_TRUE(check.ok()) << test_support::joined_errors(check);
  EXPECT_EQ(check.world_name, "w");
  const auto* bot = check.model("bot");
  ASSERT_NE(bot, nullptr);
  EXPECT_TRUE(bot->pose_world.translation().isApprox(Vec3(1.0, 0.0, 0.0)));
  EXPECT_TRUE(bot->link("base")->pose_model.translation().isApprox(Vec3(0.0, 0.0, 0.5)));
  EXPECT_EQ(bot->link("base")->visuals.at(0).mesh_file, tmp.path() / "models/bot/meshes/b.stl");

  const auto broken = test_support::check_sdf_string(
      "<sdf version=\"1.9\"><model name=\"m\"><link name=\"a\"/><joint name=\"j\" type=\"revolute\">"
      "<parent>a</parent><child>nowhere</child></joint></model></sdf>");
  EXPECT_FALSE(broken.ok());
  EXPECT_NE(test_support::joined_errors(broken).find("nowhere"), std::string::npos) << test_support::joined_errors(broken);
}

TEST(SdfWorld, OptionsReadBackFromJson) {
  const WorldOptions options{.gravity = {0.0, 0.0, -3.7},
                             .ground = false,
                             .spawn_xyz = {0.0, 0.0, 0.2},
                             .obstacles = {{.shape = "box", .dims = {1.0, 1.0, 1.0}, .xyz = {2.0, 0.0, 0.5}, .name = "crate"}}};
  EXPECT_EQ(Json(options).get<WorldOptions>(), options);
  EXPECT_EQ(Json::parse("{}").get<WorldOptions>(), WorldOptions{});
  EXPECT_EQ(Json::parse(R"({"shape": "sphere", "dims": [0.5]})").get<Obstacle>().name, "obstacle");
}

}  // namespace
}  // namespace vantorel::exporters
