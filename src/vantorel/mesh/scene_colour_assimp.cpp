// Mesh colours from Assimp's materials (declared in scene_colour.h). Runs in
// the reader worker: textures come from the untrusted input, so they are
// decoded here, under the worker's memory limit, and only a mean colour
// leaves the process.

#include "vantorel/mesh/scene_colour.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include <assimp/material.h>
#include <assimp/scene.h>
#include <stb/stb_image.h>

namespace vantorel::mesh {

namespace {

constexpr const char* kImporterDefaultName = AI_DEFAULT_MATERIAL_NAME;

std::array<double, 4> pixel(const Image& image, std::int64_t x, std::int64_t y) {
  const std::size_t at = 4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x));
  return {image.rgba[at] / 255.0, image.rgba[at + 1] / 255.0, image.rgba[at + 2] / 255.0, image.rgba[at + 3] / 255.0};
}

// The texel under (u, v): repeating, v up, so the top row is v = 1.
std::array<double, 4> sample(const Image& image, double u, double v) {
  const double fu = u - std::floor(u);
  const double fv = v - std::floor(v);
  const auto x = std::clamp<std::int64_t>(static_cast<std::int64_t>(fu * image.width), 0, image.width - 1);
  const auto y = std::clamp<std::int64_t>(static_cast<std::int64_t>((1.0 - fv) * image.height), 0, image.height - 1);
  return pixel(image, x, y);
}

models::Rgba whole_mean(const Image& image) {
  std::array<double, 4> sum{};
  for (std::int64_t y = 0; y < image.height; ++y) {
    for (std::int64_t x = 0; x < image.width; ++x) {
      const auto p = pixel(image, x, y);
      for (int c = 0; c < 4; ++c) sum[c] += p[c];
    }
  }
  const double n = static_cast<double>(image.width) * static_cast<double>(image.height);
  return {sum[0] / n, sum[1] / n, sum[2] / n, sum[3] / n};
}

double triangle_area(const std::array<float, 3>& a, const std::array<float, 3>& b, const std::array<float, 3>& c) {
  const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
  const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
  const double x = uy * vz - uz * vy, y = uz * vx - ux * vz, z = ux * vy - uy * vx;
  return 0.5 * std::sqrt(x * x + y * y + z * z);
}

bool finite_colour(const aiColor4D& c) {
  return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
}

// The mesh's triangles as index triples, each index checked by the caller's
// structural checks already.
std::vector<std::array<std::uint32_t, 3>> triangles_of(const aiMesh& mesh) {
  std::vector<std::array<std::uint32_t, 3>> out;
  out.reserve(mesh.mNumFaces);
  for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
    const aiFace& face = mesh.mFaces[f];
    if (face.mNumIndices == 3) out.push_back({face.mIndices[0], face.mIndices[1], face.mIndices[2]});
  }
  return out;
}

std::vector<std::array<float, 3>> positions_of(const aiMesh& mesh) {
  std::vector<std::array<float, 3>> out(mesh.mNumVertices);
  for (unsigned i = 0; i < mesh.mNumVertices; ++i) out[i] = {mesh.mVertices[i].x, mesh.mVertices[i].y, mesh.mVertices[i].z};
  return out;
}

// The area-weighted mean of the mesh's first vertex-colour set, each
// triangle taking the mean of its corners; nullopt without one.
std::optional<models::Rgba> mean_vertex_colour(const aiMesh& mesh) {
  if (mesh.mColors[0] == nullptr || mesh.mNumVertices == 0) return std::nullopt;
  const auto positions = positions_of(mesh);
  std::array<double, 4> sum{};
  double total = 0.0;
  for (const auto& t : triangles_of(mesh)) {
    const double w = triangle_area(positions[t[0]], positions[t[1]], positions[t[2]]);
    for (const std::uint32_t i : t) {
      const aiColor4D& c = mesh.mColors[0][i];
      if (!finite_colour(c)) continue;
      sum[0] += w * c.r / 3.0, sum[1] += w * c.g / 3.0, sum[2] += w * c.b / 3.0, sum[3] += w * c.a / 3.0;
    }
    total += w;
  }
  if (!(total > 0.0)) return std::nullopt;
  return models::Rgba{sum[0] / total, sum[1] / total, sum[2] / total, sum[3] / total};
}

models::Rgba times(const models::Rgba& a, const models::Rgba& b) { return {a[0] * b[0], a[1] * b[1], a[2] * b[2], a[3] * b[3]}; }

}  // namespace

std::optional<Image> decode_image(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int size = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  if (stbi_info_from_memory(data, size, &width, &height, &channels) == 0 || width <= 0 || height <= 0 ||
      static_cast<std::int64_t>(width) * height > kMaxTexturePixels) {
    return std::nullopt;
  }
  stbi_uc* pixels = stbi_load_from_memory(data, size, &width, &height, &channels, 4);
  if (pixels == nullptr) return std::nullopt;
  Image image{.width = width, .height = height, .rgba = {}};
  image.rgba.assign(pixels, pixels + 4 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  stbi_image_free(pixels);
  return image;
}

models::Rgba mean_over_uvs(const Image& image, const std::vector<std::array<float, 2>>& uv,
                           const std::vector<std::array<float, 3>>& vertices,
                           const std::vector<std::array<std::uint32_t, 3>>& triangles) {
  // Four samples a triangle (its centre and halfway from there to each
  // corner), so a large triangle over a varied region counts what it covers.
  static constexpr double kAt[4][3] = {{1.0 / 3, 1.0 / 3, 1.0 / 3},
                                       {2.0 / 3, 1.0 / 6, 1.0 / 6},
                                       {1.0 / 6, 2.0 / 3, 1.0 / 6},
                                       {1.0 / 6, 1.0 / 6, 2.0 / 3}};
  std::array<double, 4> sum{};
  double total = 0.0;
  for (const auto& t : triangles) {
    if (t[0] >= uv.size() || t[1] >= uv.size() || t[2] >= uv.size() || t[0] >= vertices.size() ||
        t[1] >= vertices.size() || t[2] >= vertices.size()) {
      continue;
    }
    const double w = triangle_area(vertices[t[0]], vertices[t[1]], vertices[t[2]]);
    if (!(w > 0.0) || !std::isfinite(w)) continue;
    for (const auto& at : kAt) {
      const double u = at[0] * uv[t[0]][0] + at[1] * uv[t[1]][0] + at[2] * uv[t[2]][0];
      const double v = at[0] * uv[t[0]][1] + at[1] * uv[t[1]][1] + at[2] * uv[t[2]][1];
      if (!std::isfinite(u) || !std::isfinite(v)) continue;
      const auto p = sample(image, u, v);
      for (int c = 0; c < 4; ++c) sum[c] += 0.25 * w * p[c];
    }
    total += w;
  }
  if (!(total > 0.0)) return whole_mean(image);
  return {sum[0] / total, sum[1] / total, sum[2] / total, sum[3] / total};
}

SceneColours::SceneColours(const aiScene& scene, std::string suffix,
                           std::function<std::optional<std::string>(const std::string&)> read_file)
    : scene_(scene), suffix_(std::move(suffix)), read_file_(std::move(read_file)) {}

const Image* SceneColours::texture(const std::string& reference) {
  const auto cached = textures_.find(reference);
  if (cached != textures_.end()) return cached->second ? &*cached->second : nullptr;
  std::optional<Image> image;
  if (const aiTexture* embedded = scene_.GetEmbeddedTexture(reference.c_str())) {
    if (embedded->mHeight == 0 && embedded->pcData != nullptr) {
      // Compressed: mWidth is the byte count of the file held in pcData.
      image = decode_image(std::string_view(reinterpret_cast<const char*>(embedded->pcData), embedded->mWidth));
    } else if (embedded->pcData != nullptr && embedded->mWidth > 0 &&
               static_cast<std::int64_t>(embedded->mWidth) * embedded->mHeight <= kMaxTexturePixels) {
      Image raw{.width = static_cast<int>(embedded->mWidth), .height = static_cast<int>(embedded->mHeight), .rgba = {}};
      const std::size_t n = static_cast<std::size_t>(embedded->mWidth) * embedded->mHeight;
      raw.rgba.reserve(4 * n);
      for (std::size_t i = 0; i < n; ++i) {
        const aiTexel& t = embedded->pcData[i];
        raw.rgba.insert(raw.rgba.end(), {t.r, t.g, t.b, t.a});
      }
      image = std::move(raw);
    }
  } else if (!reference.empty() && reference.front() != '*') {
    if (const std::optional<std::string> bytes = read_file_(reference)) image = decode_image(*bytes);
  }
  const auto [slot, inserted] = textures_.emplace(reference, std::move(image));
  return slot->second ? &*slot->second : nullptr;
}

std::optional<models::Rgba> SceneColours::of_mesh(unsigned index) {
  const aiMesh& mesh = *scene_.mMeshes[index];
  const std::optional<models::Rgba> vertex_mean = mean_vertex_colour(mesh);
  const aiMaterial* material =
      scene_.mMaterials != nullptr && mesh.mMaterialIndex < scene_.mNumMaterials ? scene_.mMaterials[mesh.mMaterialIndex] : nullptr;
  // The importer's own stand-in says nothing of the part: its name, or for
  // glTF the material it appends after the file's own.
  bool given = material != nullptr;
  if (given) {
    aiString name;
    const bool named = material->Get(AI_MATKEY_NAME, name) == AI_SUCCESS && name.length > 0;
    if (suffix_ == ".glb" || suffix_ == ".gltf") {
      given = mesh.mMaterialIndex + 1 < scene_.mNumMaterials;
    } else {
      given = named && std::strcmp(name.C_Str(), kImporterDefaultName) != 0;
    }
  }
  if (!given) return vertex_mean;

  models::Rgba colour{1.0, 1.0, 1.0, 1.0};
  aiColor4D base(1.0f, 1.0f, 1.0f, 1.0f);
  if ((material->Get(AI_MATKEY_BASE_COLOR, base) == AI_SUCCESS ||
       material->Get(AI_MATKEY_COLOR_DIFFUSE, base) == AI_SUCCESS) &&
      finite_colour(base)) {
    colour = {as_written(base.r), as_written(base.g), as_written(base.b), as_written(base.a)};
  }
  // Formats keep transparency in the colour's alpha (glTF) or apart from it
  // (MTL "d", Collada transparency); the smaller never counts twice.
  float opacity = 1.0f;
  if (material->Get(AI_MATKEY_OPACITY, opacity) == AI_SUCCESS && std::isfinite(opacity)) {
    colour[3] = std::min(colour[3], as_written(opacity));
  }
  // A glTF material drawn opaque ignores its alpha.
  aiString alpha_mode;
  if (material->Get("$mat.gltf.alphaMode", 0, 0, alpha_mode) == AI_SUCCESS && std::strcmp(alpha_mode.C_Str(), "OPAQUE") == 0) {
    colour[3] = 1.0;
  }
  for (const aiTextureType type : {aiTextureType_BASE_COLOR, aiTextureType_DIFFUSE}) {
    aiString path;
    if (material->GetTextureCount(type) == 0 || material->GetTexture(type, 0, &path) != AI_SUCCESS) continue;
    const Image* image = texture(path.C_Str());
    if (image == nullptr) break;
    unsigned channel = 0;
    material->Get(AI_MATKEY_UVWSRC(type, 0), channel);
    std::vector<std::array<float, 2>> uv;
    if (channel < AI_MAX_NUMBER_OF_TEXTURECOORDS && mesh.mTextureCoords[channel] != nullptr) {
      uv.resize(mesh.mNumVertices);
      for (unsigned i = 0; i < mesh.mNumVertices; ++i) {
        uv[i] = {mesh.mTextureCoords[channel][i].x, mesh.mTextureCoords[channel][i].y};
      }
    }
    const models::Rgba texture_mean =
        uv.empty() ? whole_mean(*image) : mean_over_uvs(*image, uv, positions_of(mesh), triangles_of(mesh));
    colour = times(colour, texture_mean);
    break;
  }
  if (vertex_mean) colour = times(colour, *vertex_mean);
  for (double& c : colour) c = std::clamp(c, 0.0, 1.0);
  return colour;
}

}  // namespace vantorel::mesh
