// Mesh files through Assimp, inside the reader worker (declared in
// scene_read.h). The importers trust their input; everything they hand back
// is checked here before it is read, and the file system they see holds only
// the input and plain relative names beside it.

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include <Eigen/Core>
#include <assimp/DefaultIOSystem.h>
#include <assimp/IOStream.hpp>
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "vantorel/mesh/reader_worker.h"
#include "vantorel/mesh/scene_colour.h"
#include "vantorel/mesh/scene_read.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/utf8.h"

namespace vantorel::mesh {
namespace {

namespace fs = std::filesystem;

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Opens the input itself and regular files named by a plain relative path
// inside its folder: no "..", no absolute names, no devices or pipes, no
// symbolic link that leads out of the folder. Nothing is ever written.
class ConfinedIOSystem : public Assimp::DefaultIOSystem {
 public:
  explicit ConfinedIOSystem(const fs::path& input) : input_(input.string()), folder_(input.parent_path().string()) {
    folder_real_ = util::real_path(folder_).value_or(folder_);
  }

  bool Exists(const char* file) const override { return file != nullptr && resolve(file).has_value(); }

  Assimp::IOStream* Open(const char* file, const char* mode) override {
    if (file == nullptr || mode == nullptr || std::string_view(mode).find_first_of("wa+") != std::string_view::npos) {
      return nullptr;
    }
    const std::optional<std::string> path = resolve(file);
    return path ? DefaultIOSystem::Open(path->c_str(), mode) : nullptr;
  }

 private:
  std::optional<std::string> resolve(const std::string& name) const {
    if (name == input_) return is_regular_file(name) ? std::optional(name) : std::nullopt;
    // Importers join the input's folder and the reference they found.
    std::string relative = name;
    const std::string prefix = folder_ + "/";
    if (relative.compare(0, prefix.size(), prefix) == 0) relative.erase(0, prefix.size());
    if (relative.empty() || relative.front() == '/' || relative.front() == '\\') return std::nullopt;
    std::size_t start = 0;
    while (start <= relative.size()) {
      const std::size_t end = std::min(relative.find_first_of("/\\", start), relative.size());
      if (relative.compare(start, end - start, "..") == 0 && end - start == 2) return std::nullopt;
      start = end + 1;
    }
    const std::string candidate = folder_ + "/" + relative;
    if (!is_regular_file(candidate)) return std::nullopt;
    const std::optional<std::string> real = util::real_path(candidate);
    if (!real || real->compare(0, folder_real_.size() + 1, folder_real_ + "/") != 0) return std::nullopt;
    return candidate;
  }

  std::string input_;
  std::string folder_;
  std::string folder_real_;
};

// --- Zip packages ----------------------------------------------------------

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}
std::uint32_t u16_at(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

std::string read_range(const fs::path& path, std::uint64_t offset, std::uint64_t size) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(size, '\0');
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// The zip reader allocates each entry at the size its directory declares, so
// the declared sizes are checked before it runs. A file that is no zip
// package is left to the importer to refuse.
void check_zip_entries(const fs::path& path, std::uint64_t cap_bytes, const std::string& file_name) {
  std::error_code error;
  const std::uint64_t size = fs::file_size(path, error);
  if (error || size < 22) return;
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, 22 + 0xFFFF);
  const std::string tail = read_range(path, size - tail_size, tail_size);
  std::size_t end_record = std::string::npos;
  for (std::size_t at = tail.size() >= 22 ? tail.size() - 22 : 0; at != std::string::npos; --at) {
    if (u32_at(tail, at) == 0x06054b50) {
      end_record = at;
      break;
    }
    if (at == 0) break;
  }
  if (end_record == std::string::npos) return;
  const std::uint64_t directory_size = u32_at(tail, end_record + 12);
  const std::uint64_t directory_offset = u32_at(tail, end_record + 16);
  if (directory_offset + directory_size > size) return;
  const std::string directory = read_range(path, directory_offset, directory_size);
  for (std::size_t at = 0; at + 46 <= directory.size() && u32_at(directory, at) == 0x02014b50;) {
    const std::uint64_t inflated = u32_at(directory, at + 24);
    const std::size_t name_size = u16_at(directory, at + 28);
    const std::string name = directory.substr(at + 46, name_size);
    if (inflated > cap_bytes) {
      throw MeshError("cannot read mesh file '" + file_name + "': zip entry '" + name + "' inflates to " +
                      std::to_string(inflated) + " bytes, above the cap of " + std::to_string(cap_bytes >> 20) +
                      " MiB");
    }
    at += 46 + name_size + u16_at(directory, at + 30) + u16_at(directory, at + 32);
  }
}

// --- The import --------------------------------------------------------

// Assimp's messages often quote the path it was given; callers see the
// file's name only.
std::string without_folder(std::string message, const fs::path& path) {
  for (const std::string& long_form : {path.string(), path.parent_path().string() + "/"}) {
    if (long_form.size() < 2) continue;
    const std::string short_form = long_form == path.string() ? path.filename().string() : "";
    for (std::size_t at = message.find(long_form); at != std::string::npos;
         at = message.find(long_form, at + short_form.size())) {
      message.replace(at, long_form.size(), short_form);
    }
  }
  return message;
}

// Validation failures that only say a mesh, or the scene, holds nothing.
bool only_empty_geometry(const std::string& message) {
  if (message.rfind("Validation failed: ", 0) != 0) return false;
  for (const char* empty : {"contains no vertices", "contains no faces", "mNumMeshes is 0"}) {
    if (message.find(empty) != std::string::npos) return true;
  }
  return false;
}

struct Caps {
  std::uint64_t max_zip_entry_bytes;
  std::uint32_t max_polygon_corners;
  std::uint32_t max_node_depth;
};

// Validation refuses the whole file when one name holds a NUL byte (glTF
// allows "\u0000" inside a name string).
bool name_holds_nul(const std::string& message) {
  return message.rfind("Validation failed: ", 0) == 0 && message.find("terminal zero") != std::string::npos;
}

// A NUL byte inside a name becomes "_", so the name reads whole.
void clean_name(aiString& name) {
  if (name.length >= MAXLEN) return;  // validation refuses it as too long
  std::replace(name.data, name.data + name.length, '\0', '_');
}

// Every name validation reads, on a scene it has not checked yet: arrays
// and nodes are tested for presence before they are read, and the node walk
// stops at the depth cap (validation then refuses what is wrong).
void clean_names(aiScene& scene, std::uint32_t max_depth) {
  std::vector<std::pair<aiNode*, std::uint32_t>> stack;
  if (scene.mRootNode != nullptr) stack.emplace_back(scene.mRootNode, 0);
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    clean_name(node->mName);
    if (depth >= max_depth || node->mChildren == nullptr) continue;
    for (unsigned c = 0; c < node->mNumChildren; ++c) {
      if (node->mChildren[c] != nullptr) stack.emplace_back(node->mChildren[c], depth + 1);
    }
  }
  for (unsigned m = 0; scene.mMeshes != nullptr && m < scene.mNumMeshes; ++m) {
    aiMesh* mesh = scene.mMeshes[m];
    if (mesh == nullptr) continue;
    clean_name(mesh->mName);
    for (unsigned b = 0; mesh->mBones != nullptr && b < mesh->mNumBones; ++b) {
      if (mesh->mBones[b] != nullptr) clean_name(mesh->mBones[b]->mName);
    }
  }
  for (unsigned a = 0; scene.mAnimations != nullptr && a < scene.mNumAnimations; ++a) {
    aiAnimation* animation = scene.mAnimations[a];
    if (animation == nullptr) continue;
    clean_name(animation->mName);
    for (unsigned c = 0; animation->mChannels != nullptr && c < animation->mNumChannels; ++c) {
      if (animation->mChannels[c] != nullptr) clean_name(animation->mChannels[c]->mNodeName);
    }
  }
  for (unsigned c = 0; scene.mCameras != nullptr && c < scene.mNumCameras; ++c) {
    if (scene.mCameras[c] != nullptr) clean_name(scene.mCameras[c]->mName);
  }
  for (unsigned l = 0; scene.mLights != nullptr && l < scene.mNumLights; ++l) {
    if (scene.mLights[l] != nullptr) clean_name(scene.mLights[l]->mName);
  }
}

class Refusal {
 public:
  explicit Refusal(std::string file_name) : file_name_(std::move(file_name)) {}
  [[noreturn]] void operator()(const std::string& why) const { refuse_read(file_name_, why); }

 private:
  std::string file_name_;
};

// Every array of the mesh that will be read is there and consistent.
void check_mesh(const aiMesh* mesh, unsigned index, const Refusal& refuse) {
  const std::string which = "mesh " + std::to_string(index);
  if (mesh == nullptr) refuse(which + " is missing");
  if (mesh->mNumVertices > 0 && mesh->mVertices == nullptr) refuse(which + " has no vertex array");
  if (mesh->mNumFaces > 0 && mesh->mFaces == nullptr) refuse(which + " has no face array");
  for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
    const aiFace& face = mesh->mFaces[f];
    if (face.mNumIndices > 0 && face.mIndices == nullptr) refuse(which + " has a face without indices");
    for (unsigned k = 0; k < face.mNumIndices; ++k) {
      if (face.mIndices[k] >= mesh->mNumVertices) refuse(which + " has a face index past its vertices");
    }
  }
}

void check_meshes(const aiScene& scene, const Refusal& refuse) {
  if (scene.mNumMeshes > 0 && scene.mMeshes == nullptr) refuse("the scene has no mesh array");
  for (unsigned m = 0; m < scene.mNumMeshes; ++m) check_mesh(scene.mMeshes[m], m, refuse);
}

void check_polygons(const aiScene& scene, std::uint32_t cap, const Refusal& refuse) {
  for (unsigned m = 0; m < scene.mNumMeshes; ++m) {
    const aiMesh& mesh = *scene.mMeshes[m];
    if ((mesh.mPrimitiveTypes & aiPrimitiveType_POLYGON) == 0) continue;
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
      if (mesh.mFaces[f].mNumIndices > cap) {
        refuse("a polygon of " + std::to_string(mesh.mFaces[f].mNumIndices) + " corners exceeds the cap of " +
               std::to_string(cap));
      }
    }
  }
}

Eigen::Matrix4d to_eigen(const aiMatrix4x4& m) {
  Eigen::Matrix4d out;
  for (unsigned r = 0; r < 4; ++r) {
    for (unsigned c = 0; c < 4; ++c) out(r, c) = m[r][c];
  }
  return out;
}

Index triangle_count(const aiMesh& mesh) {
  Index n = 0;
  for (unsigned f = 0; f < mesh.mNumFaces; ++f) n += mesh.mFaces[f].mNumIndices == 3;
  return n;
}

// The node tree depth-first in file order, without recursion, as
// [name, mesh index, world transform, names of the nodes above, root first]
// per (node, mesh) pair; `node_of_row` gets the ordinal of each row's node,
// shared by the rows of one node's meshes.
Json node_table(const aiScene& scene, bool raw_root, const Caps& caps, const Refusal& refuse, Json& node_of_row) {
  Json nodes = Json::array();
  node_of_row = Json::array();
  if (scene.mRootNode == nullptr) return nodes;
  std::size_t visited = 0;
  struct Pending {
    const aiNode* node;
    Eigen::Matrix4d world;
    std::uint32_t depth;
    std::size_t above;
  };
  NodeAncestry ancestry;
  std::vector<std::size_t> above_row;
  // Assimp folds a Collada file's unit into the root transform (the root of
  // a Collada scene has no transform of its own); coordinates stay raw.
  std::vector<Pending> stack{{scene.mRootNode,
                              raw_root ? Eigen::Matrix4d::Identity() : to_eigen(scene.mRootNode->mTransformation), 0,
                              NodeAncestry::kTop}};
  while (!stack.empty()) {
    const Pending top = stack.back();
    stack.pop_back();
    const aiNode& node = *top.node;
    if (top.depth > caps.max_node_depth) {
      refuse("its node tree is deeper than the cap of " + std::to_string(caps.max_node_depth));
    }
    if (node.mNumMeshes > 0 && node.mMeshes == nullptr) refuse("a node has no mesh list");
    Json transform = Json::array();
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) transform.push_back(top.world(r, c));
    }
    for (unsigned i = 0; i < node.mNumMeshes; ++i) {
      if (node.mMeshes[i] >= scene.mNumMeshes) refuse("a node refers to a mesh that does not exist");
      nodes.push_back(Json::array({node.mName.C_Str(), node.mMeshes[i], transform}));
      node_of_row.push_back(visited);
      above_row.push_back(top.above);
    }
    ++visited;
    if (node.mNumChildren > 0 && node.mChildren == nullptr) refuse("a node has no child list");
    const std::size_t above = node.mNumChildren > 0 ? ancestry.below(top.above, node.mName.C_Str(), node.mNumMeshes == 0) : top.above;
    for (unsigned c = 0; c < node.mNumChildren; ++c) {
      const aiNode* child = node.mChildren[c];
      if (child == nullptr) refuse("a node has a missing child");
      if (child->mNumMeshes > 0) ancestry.body_under(above, child->mName.C_Str());
    }
    for (unsigned c = node.mNumChildren; c-- > 0;) {
      const aiNode* child = node.mChildren[c];
      stack.push_back({child, top.world * to_eigen(child->mTransformation), top.depth + 1, above});
    }
  }
  ancestry.attach(nodes, above_row);
  return nodes;
}

static_assert(std::is_same_v<ai_real, float> && sizeof(aiVector3D) == 3 * sizeof(float),
              "vertices travel as the importer's 32-bit floats");

// The mesh's vertices as floats, then its triangles as 32-bit indices,
// written in place at the end of the reply.
void append_geometry(const aiMesh& mesh, Index triangles, ReplyWriter& writer) {
  std::memcpy(writer.extend(sizeof(aiVector3D) * mesh.mNumVertices), mesh.mVertices,
              sizeof(aiVector3D) * mesh.mNumVertices);
  char* f = writer.extend(3 * sizeof(unsigned) * static_cast<std::size_t>(triangles));
  for (unsigned i = 0; i < mesh.mNumFaces; ++i) {
    const aiFace& face = mesh.mFaces[i];
    if (face.mNumIndices != 3) continue;
    std::memcpy(f, face.mIndices, 3 * sizeof(unsigned));
    f += 3 * sizeof(unsigned);
  }
}

// The bytes of a file a material names, through the importer's confined
// file system; nullopt when it is refused, missing or above `cap` bytes.
std::optional<std::string> read_confined(Assimp::IOSystem& files, const std::string& name, std::uint64_t cap) {
  Assimp::IOStream* stream = files.Open(name.c_str(), "rb");
  if (stream == nullptr) return std::nullopt;
  std::optional<std::string> bytes;
  const std::size_t size = stream->FileSize();
  if (size > 0 && size <= cap) {
    bytes.emplace(size, '\0');
    if (stream->Read(bytes->data(), 1, size) != size) bytes.reset();
  }
  files.Close(stream);
  return bytes;
}

Json colour_json(const std::optional<models::Rgba>& colour) {
  if (!colour) return nullptr;
  return Json::array({(*colour)[0], (*colour)[1], (*colour)[2], (*colour)[3]});
}

std::size_t read_scene(const fs::path& path, const Caps& caps, ReplySink& sink) {
  const std::string suffix = util::lower_suffix(path);
  const Refusal refuse(path.filename().string());
  if (suffix == ".3mf") check_zip_entries(path, caps.max_zip_entry_bytes, path.filename().string());

  Assimp::Importer importer;
  importer.SetIOHandler(new ConfinedIOSystem(path));
  importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_IGNORE_UP_DIRECTION, true);
  const aiScene* scene = importer.ReadFile(path.string(), aiProcess_ValidateDataStructure);
  if (scene == nullptr && name_holds_nul(importer.GetErrorString())) {
    // One bad name does not cost the file: read it again unchecked, clean
    // the names, then validate as before.
    aiScene* unchecked = const_cast<aiScene*>(importer.ReadFile(path.string(), 0));
    if (unchecked != nullptr) {
      clean_names(*unchecked, caps.max_node_depth);
      scene = importer.ApplyPostProcessing(aiProcess_ValidateDataStructure);
    }
  }
  if (scene == nullptr && only_empty_geometry(importer.GetErrorString())) {
    // Validation also refuses a scene with an empty mesh or none at all,
    // which is no hazard: such a file loads (its empty parts make no part)
    // with the checks below standing in for the validation.
    scene = importer.ReadFile(path.string(), 0);
  }
  if (scene == nullptr) refuse(without_folder(importer.GetErrorString(), path));
  check_meshes(*scene, refuse);
  // Only polygons need work; triangles, points and lines pass as they are.
  bool polygons = false;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    polygons = polygons || (scene->mMeshes[m]->mPrimitiveTypes & aiPrimitiveType_POLYGON) != 0;
  }
  if (polygons) {
    check_polygons(*scene, caps.max_polygon_corners, refuse);
    scene = importer.ApplyPostProcessing(aiProcess_Triangulate);
    if (scene == nullptr) refuse("cannot triangulate: " + without_folder(importer.GetErrorString(), path));
    check_meshes(*scene, refuse);
  }

  Json head{{"error", nullptr},
            {"scene", suffix == ".glb" || suffix == ".gltf" || suffix == ".dae" || suffix == ".3mf"}};
  Json geometries = Json::array();
  std::vector<Index> triangles;
  std::size_t body_bytes = 0;
  SceneColours colours(*scene, suffix, [&](const std::string& name) {
    return read_confined(*importer.GetIOHandler(), name, caps.max_zip_entry_bytes);
  });
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh& mesh = *scene->mMeshes[m];
    triangles.push_back(triangle_count(mesh));
    geometries.push_back(
        Json::array({mesh.mName.C_Str(), mesh.mNumVertices, triangles.back(), colour_json(colours.of_mesh(m))}));
    body_bytes += sizeof(aiVector3D) * mesh.mNumVertices + 3 * sizeof(unsigned) * static_cast<std::size_t>(triangles.back());
  }
  head["geometries"] = std::move(geometries);
  Json node_of_row;
  head["nodes"] = node_table(*scene, suffix == ".dae", caps, refuse, node_of_row);
  head["node_of_row"] = std::move(node_of_row);
  ReplyWriter writer(head, body_bytes, sink);
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) append_geometry(*scene->mMeshes[m], triangles[m], writer);
  return writer.finish();
}

}  // namespace

std::size_t read_scene_reply(const Json& request, ReplySink& sink) {
  if (const std::optional<std::size_t> plain = read_plain_glb_reply(request, sink)) return *plain;
  return read_assimp_scene_reply(request, sink);
}

std::size_t read_assimp_scene_reply(const Json& request, ReplySink& sink) {
  const fs::path path = request.at("path").get<std::string>();
  const Caps caps{request.at("max_zip_entry_mb").get<std::uint64_t>() << 20,
                  request.at("max_polygon_corners").get<std::uint32_t>(),
                  request.at("max_node_depth").get<std::uint32_t>()};
  try {
    return read_scene(path, caps, sink);
  } catch (const MeshError& error) {
    return ReplyWriter(Json{{"error", error.what()}}, 0, sink).finish();
  }
}

}  // namespace vantorel::mesh
