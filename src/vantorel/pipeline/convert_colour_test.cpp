// Colours of mesh input through a whole conversion: a coloured GLB and a
// textured Collada file come out as URDF materials on the right links, and
// the description loads in urdfdom and MuJoCo as written.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <functional>
#include <map>
#include <string>

#include "test_support/colour_fixtures.h"
#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/util/files.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
using models::Rgba;
using test_support::TempDir;

// Each link's first visual material name, and each material's colour text.
struct Materials {
  std::map<std::string, std::string> of_link;
  std::map<std::string, std::string> rgba;
};

// EXPECT rather than ASSERT because the function returns a value. Text that does not parse leaves
// both maps empty, and the caller's check that the link is present then fails with the URDF
// printed.
Materials read_materials(const std::string& urdf) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(urdf.c_str()));
  Materials out;
  const pugi::xml_node robot = doc.child("robot");
  for (const pugi::xml_node material : robot.children("material")) {
    out.rgba[material.attribute("name").value()] = material.child("color").attribute("rgba").value();
  }
  for (const pugi::xml_node link : robot.children("link")) {
    const pugi::xml_node material = link.child("visual").child("material");
    // A link without a visual or without a material gets no entry, so a lookup needs contains()
    // first. With several visuals, child() takes the first.
    if (material) out.of_link[link.attribute("name").value()] = material.attribute("name").value();
  }
  return out;
}

TEST(ConvertColours, GlbAndColladaColoursBecomeTheLinksMaterials) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> write_input;
    std::map<std::string, std::string> materials;  // link -> material
  };
  const std::vector<Case> cases = {
      {"two coloured GLB nodes",
       [](const fs::path& dir) {
         const mesh::TriMesh a = test_support::box_mesh(mesh::Vec3(0.1, 0.1, 0.1), mesh::Vec3(0, 0, 0.05));
         const mesh::TriMesh b = test_support::box_mesh(mesh::Vec3(0.1, 0.1, 0.1), mesh::Vec3(0.3, 0, 0.05));
         // The scene entries point at a and b, so both must live until the export returns. The
         // expected name mat_4c80b280 comes from 0.3, 0.5 and 0.7 of 255, that is 76.5, 127.5 and
         // 178.5, with halves going to the even number: 76, 128, 178, or 4c, 80, b2 in hex.
         mesh::export_glb({{"red_block", &a, Rgba{1, 0, 0, 1}}, {"teal_block", &b, Rgba{0.3, 0.5, 0.7, 0.5}}},
                          dir / "painted.glb");
         return dir / "painted.glb";
       },
       {{"red_block", "mat_ff0000ff"}, {"teal_block", "mat_4c80b280"}}},
      {"a textured Collada file",
       [](const fs::path& dir) {
         // The Collada file refers to the image by its bare name, so the PNG has to lie in the
         // same folder as the .dae.
         test_support::write_two_tone_png(dir / "paint.png");
         util::write_text_file(dir / "textured.dae", test_support::textured_dae("paint.png"));
         return dir / "textured.dae";
       },
       {{"left_block", "mat_ff0000ff"}, {"right_block", "mat_0000ffff"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path input = c.write_input(tmp.path());
    PipelineOptions options;
    options.log_dataset = false;
    const models::ConversionResult result = convert(input, tmp.path() / "out", options);
    const std::string urdf = util::read_text_file(result.urdf_path);
    EXPECT_EQ(test_support::urdfdom_error(urdf), "");
    EXPECT_EQ(test_support::mujoco_run_error(result.urdf_path), "");
    const Materials materials = read_materials(urdf);
    for (const auto& [link, material] : c.materials) {
      SCOPED_TRACE(link);
      // ASSERT stops the test here, since at() on the next line would throw for a link that is not
      // in the map.
      ASSERT_TRUE(materials.of_link.contains(link)) << urdf;
      EXPECT_EQ(materials.of_link.at(link), material);
      EXPECT_TRUE(materials.rgba.contains(material));
    }
    // Applies to the GLB case alone. The colour text keeps the 0.3 given, not the 76/255 = 0.298
    // that reading the rounded name back would give.
    if (materials.rgba.contains("mat_4c80b280")) {
      EXPECT_EQ(materials.rgba.at("mat_4c80b280"), "0.3 0.5 0.7 0.5");
    }
  }
}

}  // namespace
}  // namespace vantorel::pipeline
