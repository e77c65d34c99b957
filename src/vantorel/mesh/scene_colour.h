#pragma once
// The display colour of each mesh of an imported scene, from its material:
// the base colour (glTF baseColorFactor, Collada diffuse, MTL Kd) and its
// opacity, times the mean colour of its base-colour texture over the mesh's
// texture coordinates, times the mean of its vertex colours. Built into the
// reader worker only (scene_colour_assimp.cpp), where textures from the input
// are decoded; the caller sees four numbers per mesh.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/models.h"

struct aiScene;
struct aiMesh;

namespace vantorel::mesh {

// A decoded picture: `rgba` holds width x height pixels of four bytes, the
// top row first.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// The most pixels a texture may decode to; a larger one is left out.
inline constexpr std::int64_t kMaxTexturePixels = std::int64_t{1} << 26;

// A PNG or JPEG (or any format the decoder reads) held in `bytes`; nullopt
// when it cannot be decoded or exceeds kMaxTexturePixels.
std::optional<Image> decode_image(std::string_view bytes);

// The mean colour (0..1) of `image` sampled where the triangles of `uv`
// (texture coordinates per vertex, u right, v up, repeating) lie, each
// triangle weighted by its area in `vertices`; the whole picture's mean when
// there are no triangles with area.
models::Rgba mean_over_uvs(const Image& image, const std::vector<std::array<float, 2>>& uv,
                           const std::vector<std::array<float, 3>>& vertices,
                           const std::vector<std::array<std::uint32_t, 3>>& triangles);

// The importer holds a material's numbers as 32-bit floats; the file wrote
// them as decimals (glTF's JSON, an MTL's text), and the shortest decimal
// that gives the same float is that text: 0.3, not 0.30000001192.
double as_written(float value);

// The colours of one imported scene's meshes.
class SceneColours {
 public:
  // `suffix`: the input's lower-case suffix (the glTF importer adds a
  // default material of its own that the file never named). `read_file`:
  // the bytes of a file a material names, under the reader's confinement,
  // nullopt when refused or missing.
  SceneColours(const aiScene& scene, std::string suffix,
               std::function<std::optional<std::string>(const std::string&)> read_file);

  // The colour of scene.mMeshes[index]; nullopt when neither its material
  // (a material the file gave, not the importer's default) nor vertex
  // colours say anything. A texture that cannot be read or decoded leaves
  // the material's own colour.
  std::optional<models::Rgba> of_mesh(unsigned index);

 private:
  const Image* texture(const std::string& reference);

  const aiScene& scene_;
  std::string suffix_;
  std::function<std::optional<std::string>(const std::string&)> read_file_;
  std::map<std::string, std::optional<Image>> textures_;
};

}  // namespace vantorel::mesh
