// Colours of mesh input: each format's material, texture and vertex colours
// reach the loaded parts (read by the real importer in the reader worker).

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_support/colour_fixtures.h"
#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/mesh/scene_colour.h"
#include "vantorel/mesh/scene_io.h"

namespace vantorel::ingest {
namespace {

namespace fs = std::filesystem;
using models::Rgba;
using test_support::TempDir;

std::map<std::string, std::optional<Rgba>> colours_by_name(const fs::path& file) {
  std::map<std::string, std::optional<Rgba>> out;
  for (const auto& part : load_assembly(file, false, nullptr)) out[part.mesh.name] = part.mesh.color;
  return out;
}

void expect_colour(const std::optional<Rgba>& got, const std::optional<Rgba>& want, double tolerance = 1e-6) {
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!want) return;
  for (int c = 0; c < 4; ++c) EXPECT_NEAR((*got)[c], (*want)[c], tolerance) << "component " << c;
}

std::string box_obj(const std::string& material_line) {
  std::string text = material_line;
  const mesh::TriMesh box = test_support::box_mesh();
  for (Eigen::Index v = 0; v < box.vertices.rows(); ++v) {
    text += "v " + std::to_string(box.vertices(v, 0)) + " " + std::to_string(box.vertices(v, 1)) + " " +
            std::to_string(box.vertices(v, 2)) + "\n";
  }
  if (!material_line.empty()) text += "usemtl paint\n";
  for (Eigen::Index f = 0; f < box.faces.rows(); ++f) {
    text += "f " + std::to_string(box.faces(f, 0) + 1) + " " + std::to_string(box.faces(f, 1) + 1) + " " +
            std::to_string(box.faces(f, 2) + 1) + "\n";
  }
  return text;
}

// A box whose corners are coloured: half of them (by the corner's x) red,
// the other half blue, so the area-weighted mean is the plain mean.
std::string coloured_ply() {
  const mesh::TriMesh box = test_support::box_mesh();
  std::string text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(box.vertices.rows()) +
                     "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\n"
                     "property uchar green\nproperty uchar blue\nelement face " +
                     std::to_string(box.faces.rows()) + "\nproperty list uchar int vertex_indices\nend_header\n";
  for (Eigen::Index v = 0; v < box.vertices.rows(); ++v) {
    const bool red = box.vertices(v, 0) > 0;
    text += std::to_string(box.vertices(v, 0)) + " " + std::to_string(box.vertices(v, 1)) + " " +
            std::to_string(box.vertices(v, 2)) + (red ? " 255 0 0\n" : " 0 0 255\n");
  }
  for (Eigen::Index f = 0; f < box.faces.rows(); ++f) {
    text += "3 " + std::to_string(box.faces(f, 0)) + " " + std::to_string(box.faces(f, 1)) + " " +
            std::to_string(box.faces(f, 2)) + "\n";
  }
  return text;
}

TEST(LoaderColours, CarryTheMaterialColourOfEachNode) {
  TempDir tmp;
  const mesh::TriMesh a = test_support::box_mesh(mesh::Vec3::Ones(), mesh::Vec3(0, 0, 0));
  const mesh::TriMesh b = test_support::box_mesh(mesh::Vec3::Ones(), mesh::Vec3(3, 0, 0));
  const mesh::TriMesh c = test_support::box_mesh(mesh::Vec3::Ones(), mesh::Vec3(6, 0, 0));
  const fs::path glb = tmp.path() / "two.glb";
  mesh::export_glb({{"red_block", &a, Rgba{1, 0, 0, 1}}, {"teal_block", &b, Rgba{0.3, 0.5, 0.7, 0.5}},
                    {"plain_block", &c, std::nullopt}},
                   glb);
  auto by_name = colours_by_name(glb);
  ASSERT_EQ(by_name.size(), 3u);
  expect_colour(by_name["red_block"], Rgba{1, 0, 0, 1});
  expect_colour(by_name["teal_block"], Rgba{0.3, 0.5, 0.7, 0.5});
  expect_colour(by_name["plain_block"], std::nullopt);  // the importer's stand-in says nothing

  struct Case {
    const char* name;
    std::string input;
    std::map<std::string, std::string> files;
    std::optional<Rgba> colour;
  };
  const std::vector<Case> cases = {
      {"an MTL's diffuse colour and opacity",
       "painted.obj",
       {{"painted.obj", box_obj("mtllib paint.mtl\n")}, {"paint.mtl", "newmtl paint\nKd 0.8 0.1 0.2\nd 0.5\n"}},
       Rgba{0.8, 0.1, 0.2, 0.5}},
      {"an OBJ without materials", "bare.obj", {{"bare.obj", box_obj("")}}, std::nullopt},
      // The importer makes the named material with its own grey.
      {"an MTL the OBJ names but that is missing", "lost.obj", {{"lost.obj", box_obj("mtllib gone.mtl\n")}},
       Rgba{0.6, 0.6, 0.6, 1}},
      {"PLY vertex colours, their mean", "corners.ply", {{"corners.ply", coloured_ply()}}, Rgba{0.5, 0, 0.5, 1}},
      {"Collada's diffuse colour", "solid.dae", {{"solid.dae", test_support::coloured_dae(Rgba{0.2, 0.6, 0.4, 1.0})}},
       Rgba{0.2, 0.6, 0.4, 1.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, text] : c.files) dir.write(name, text);
    const auto parts = load_assembly(dir.path() / c.input, false, nullptr);
    ASSERT_EQ(parts.size(), 1u);
    expect_colour(parts.front().mesh.color, c.colour, 1e-3);
  }
}

// A texture of two halves, red on the left and blue on the right: each
// node's colour is the mean over where its texture coordinates fall.
TEST(LoaderColours, TextureColourIsItsMeanOverTheNodesCoordinates) {
  TempDir tmp;
  test_support::write_two_tone_png(tmp.path() / "paint.png");
  const fs::path dae = tmp.write("textured.dae", test_support::textured_dae("paint.png"));
  auto by_name = colours_by_name(dae);
  ASSERT_EQ(by_name.size(), 3u);
  expect_colour(by_name["left_block"], Rgba{1, 0, 0, 1});
  expect_colour(by_name["right_block"], Rgba{0, 0, 1, 1});
  // Half on each side: the even mix.
  expect_colour(by_name["across_block"], Rgba{0.5, 0, 0.5, 1}, 0.05);

  // A texture that cannot be read leaves the material's own colour.
  TempDir missing;
  const fs::path lost = missing.write("textured.dae", test_support::textured_dae("paint.png"));
  for (const auto& [name, colour] : colours_by_name(lost)) {
    SCOPED_TRACE(name);
    expect_colour(colour, Rgba{1, 1, 1, 1});
  }
  // Nor is one outside the input's folder opened.
  TempDir outside;
  test_support::write_two_tone_png(outside.path() / "paint.png");
  const fs::path escaped = outside.write("in/textured.dae", test_support::textured_dae("../paint.png"));
  for (const auto& [name, colour] : colours_by_name(escaped)) {
    SCOPED_TRACE(name);
    expect_colour(colour, Rgba{1, 1, 1, 1});
  }
}

TEST(LoaderColours, EmbeddedTexturesOfGltfAreDecoded) {
  struct Case {
    const char* name;
    double alpha;
    std::string mode;
    double expected_alpha;
  };
  // baseColorFactor (0.5, 1, 1, alpha) times the blue half; an opaque
  // material (glTF's default mode) drops its alpha.
  for (const Case& c : {Case{"opaque", 1.0, "", 1.0}, Case{"blended", 0.25, "BLEND", 0.25},
                        Case{"alpha of an opaque material", 0.25, "OPAQUE", 1.0}}) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path gltf = tmp.write("embedded.gltf", test_support::textured_gltf_with_embedded_png(c.alpha, c.mode));
    auto by_name = colours_by_name(gltf);
    ASSERT_EQ(by_name.size(), 1u);
    expect_colour(by_name.begin()->second, Rgba{0, 0, 1, c.expected_alpha});
  }
}

TEST(MeanOverUvs, WeighsTrianglesByAreaAndWrapsCoordinates) {
  mesh::Image image{.width = 2, .height = 1, .rgba = {255, 0, 0, 255, 0, 0, 255, 255}};
  const std::vector<std::array<float, 3>> vertices = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}};
  // The big triangle on the left (red) half, the small one on the right
  // half one period further on (u 1.6..1.9): 4:1 by area.
  const std::vector<std::array<float, 2>> uv = {{0.1f, 0.5f}, {0.2f, 0.5f}, {0.1f, 0.6f},
                                                {1.6f, 0.5f}, {1.9f, 0.5f}, {1.6f, 0.6f}};
  const Rgba mean = mesh::mean_over_uvs(image, uv, vertices, {{0, 1, 2}, {3, 4, 5}});
  expect_colour(mean, Rgba{0.8, 0, 0.2, 1});
  // No triangle with area: the picture's own mean.
  expect_colour(mesh::mean_over_uvs(image, uv, vertices, {}), Rgba{0.5, 0, 0.5, 1});
  EXPECT_FALSE(mesh::decode_image("not a picture").has_value());
}

}  // namespace
}  // namespace vantorel::ingest
