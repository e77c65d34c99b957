#include "test_support/colour_fixtures.h"

#include <stb/stb_image_write.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "test_support/meshes.h"
#include "vantorel/util/files.h"

namespace vantorel::test_support {

namespace {

std::string two_tone_png() {
  std::vector<unsigned char> pixels;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      const bool left = x < 2;
      pixels.insert(pixels.end(), {static_cast<unsigned char>(left ? 255 : 0), 0,
                                   static_cast<unsigned char>(left ? 0 : 255), 255});
    }
  }
  std::string bytes;
  const auto collect = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  if (stbi_write_png_to_func(collect, &bytes, 4, 2, 4, pixels.data(), 4 * 4) == 0) {
    throw std::runtime_error("cannot encode the test texture");
  }
  return bytes;
}

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t chunk = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(chunk >> 18) & 63];
    out += kAlphabet[(chunk >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[chunk & 63] : '=';
  }
  return out;
}

std::string numbers(const Eigen::MatrixXd& values) {
  std::string out;
  for (Eigen::Index r = 0; r < values.rows(); ++r) {
    for (Eigen::Index c = 0; c < values.cols(); ++c) out += (out.empty() ? "" : " ") + std::to_string(values(r, c));
  }
  return out;
}

// One Collada geometry of a unit box at x = `x`, texture coordinates per
// corner running from u0 to u1 along x (v from 0.2 to 0.8 along y).
std::string box_geometry(const std::string& id, double x, double u0, double u1) {
  const mesh::TriMesh box = box_mesh(mesh::Vec3::Ones(), mesh::Vec3(x, 0, 0));
  Eigen::MatrixXd uv(box.vertices.rows(), 2);
  for (Eigen::Index v = 0; v < box.vertices.rows(); ++v) {
    const double along = box.vertices(v, 0) - x + 0.5;
    uv(v, 0) = u0 + (u1 - u0) * along;
    uv(v, 1) = 0.2 + 0.6 * (box.vertices(v, 1) + 0.5);
  }
  std::string indices;
  for (Eigen::Index f = 0; f < box.faces.rows(); ++f) {
    for (int k = 0; k < 3; ++k) {
      const std::string i = std::to_string(box.faces(f, k));
      indices += (indices.empty() ? "" : " ") + i + " " + i;
    }
  }
  const std::string n = std::to_string(box.vertices.rows());
  return "<geometry id=\"" + id + "\" name=\"" + id + "\"><mesh>"
         "<source id=\"" + id + "-pos\"><float_array id=\"" + id + "-pos-a\" count=\"" + std::to_string(3 * box.vertices.rows()) +
         "\">" + numbers(box.vertices) + "</float_array><technique_common><accessor source=\"#" + id + "-pos-a\" count=\"" + n +
         "\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" "
         "type=\"float\"/></accessor></technique_common></source>"
         "<source id=\"" + id + "-uv\"><float_array id=\"" + id + "-uv-a\" count=\"" + std::to_string(2 * uv.rows()) + "\">" +
         numbers(uv) + "</float_array><technique_common><accessor source=\"#" + id + "-uv-a\" count=\"" + n +
         "\" stride=\"2\"><param name=\"S\" type=\"float\"/><param name=\"T\" type=\"float\"/></accessor>"
         "</technique_common></source>"
         "<vertices id=\"" + id + "-v\"><input semantic=\"POSITION\" source=\"#" + id + "-pos\"/></vertices>"
         "<triangles material=\"paint\" count=\"" + std::to_string(box.faces.rows()) +
         "\"><input semantic=\"VERTEX\" source=\"#" + id + "-v\" offset=\"0\"/><input semantic=\"TEXCOORD\" source=\"#" + id +
         "-uv\" offset=\"1\" set=\"0\"/><p>" + indices + "</p></triangles></mesh></geometry>";
}

std::string box_node(const std::string& id) {
  return "<node id=\"" + id + "\" name=\"" + id + "\"><instance_geometry url=\"#" + id +
         "\"><bind_material><technique_common><instance_material symbol=\"paint\" target=\"#paint\">"
         "<bind_vertex_input semantic=\"UVSET0\" input_semantic=\"TEXCOORD\" input_set=\"0\"/>"
         "</instance_material></technique_common></bind_material></instance_geometry></node>";
}

std::string collada(const std::string& images, const std::string& effect_body, const std::string& geometries,
                    const std::string& nodes) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
         "<asset><unit name=\"meter\" meter=\"1\"/><up_axis>Z_UP</up_axis></asset>" +
         images + "<library_effects><effect id=\"paint-fx\"><profile_COMMON>" + effect_body +
         "</profile_COMMON></effect></library_effects>"
         "<library_materials><material id=\"paint\" name=\"paint\"><instance_effect url=\"#paint-fx\"/></material>"
         "</library_materials><library_geometries>" + geometries + "</library_geometries>"
         "<library_visual_scenes><visual_scene id=\"scene\">" + nodes + "</visual_scene></library_visual_scenes>"
         "<scene><instance_visual_scene url=\"#scene\"/></scene></COLLADA>\n";
}

void append_floats(std::string& buffer, std::initializer_list<float> values) {
  for (const float v : values) buffer.append(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace

void write_two_tone_png(const std::filesystem::path& path) { util::write_text_file(path, two_tone_png()); }

std::string coloured_dae(const models::Rgba& colour) {
  const std::string rgba = std::to_string(colour[0]) + " " + std::to_string(colour[1]) + " " +
                           std::to_string(colour[2]) + " " + std::to_string(colour[3]);
  return collada("", "<technique sid=\"common\"><lambert><diffuse><color>" + rgba +
                         "</color></diffuse></lambert></technique>",
                 box_geometry("solid_block", 0, 0, 1), box_node("solid_block"));
}

std::string textured_dae(const std::string& texture) {
  const std::string images =
      "<library_images><image id=\"paint-image\" name=\"paint-image\"><init_from>" + texture +
      "</init_from></image></library_images>";
  const std::string effect =
      "<newparam sid=\"paint-surface\"><surface type=\"2D\"><init_from>paint-image</init_from></surface></newparam>"
      "<newparam sid=\"paint-sampler\"><sampler2D><source>paint-surface</source></sampler2D></newparam>"
      "<technique sid=\"common\"><lambert><diffuse><texture texture=\"paint-sampler\" texcoord=\"UVSET0\"/>"
      "</diffuse></lambert></technique>";
  return collada(images, effect,
                 box_geometry("left_block", 0, 0.05, 0.45) + box_geometry("right_block", 2, 0.55, 0.95) +
                     box_geometry("across_block", 4, 0.25, 0.75),
                 box_node("left_block") + box_node("right_block") + box_node("across_block"));
}

std::string textured_gltf_with_embedded_png(double alpha, const std::string& alpha_mode) {
  const mesh::TriMesh box = box_mesh();
  std::string buffer;
  for (Eigen::Index v = 0; v < box.vertices.rows(); ++v) {
    append_floats(buffer, {static_cast<float>(box.vertices(v, 0)), static_cast<float>(box.vertices(v, 1)),
                           static_cast<float>(box.vertices(v, 2))});
  }
  const std::size_t uv_offset = buffer.size();
  for (Eigen::Index v = 0; v < box.vertices.rows(); ++v) {
    append_floats(buffer, {static_cast<float>(0.6 + 0.3 * (box.vertices(v, 0) + 0.5)), 0.5f});
  }
  const std::size_t index_offset = buffer.size();
  for (Eigen::Index f = 0; f < box.faces.rows(); ++f) {
    for (int k = 0; k < 3; ++k) {
      const auto i = static_cast<std::uint32_t>(box.faces(f, k));
      buffer.append(reinterpret_cast<const char*>(&i), sizeof i);
    }
  }
  const std::string n = std::to_string(box.vertices.rows());
  return std::string("{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],") +
         "\"nodes\":[{\"name\":\"tinted_block\",\"mesh\":0}],"
         "\"meshes\":[{\"name\":\"tinted_block\",\"primitives\":[{\"attributes\":{\"POSITION\":0,\"TEXCOORD_0\":1},"
         "\"indices\":2,\"material\":0}]}],"
         "\"materials\":[{\"name\":\"tint\"," +
         (alpha_mode.empty() ? std::string() : "\"alphaMode\":\"" + alpha_mode + "\",") +
         "\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.5,1,1," + std::to_string(alpha) +
         "],\"baseColorTexture\":{\"index\":0}}}],"
         "\"textures\":[{\"source\":0}],"
         "\"images\":[{\"uri\":\"data:image/png;base64," + base64(two_tone_png()) + "\"}],"
         "\"buffers\":[{\"byteLength\":" + std::to_string(buffer.size()) +
         ",\"uri\":\"data:application/octet-stream;base64," + base64(buffer) + "\"}],"
         "\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":" + std::to_string(uv_offset) +
         "},{\"buffer\":0,\"byteOffset\":" + std::to_string(uv_offset) + ",\"byteLength\":" +
         std::to_string(index_offset - uv_offset) + "},{\"buffer\":0,\"byteOffset\":" + std::to_string(index_offset) +
         ",\"byteLength\":" + std::to_string(buffer.size() - index_offset) + "}],"
         "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":" + n +
         ",\"type\":\"VEC3\",\"min\":[-0.5,-0.5,-0.5],\"max\":[0.5,0.5,0.5]},"
         "{\"bufferView\":1,\"componentType\":5126,\"count\":" + n + ",\"type\":\"VEC2\"},"
         "{\"bufferView\":2,\"componentType\":5125,\"count\":" + std::to_string(3 * box.faces.rows()) +
         ",\"type\":\"SCALAR\"}]}\n";
}

}  // namespace vantorel::test_support
