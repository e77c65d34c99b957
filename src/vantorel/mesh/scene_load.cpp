// Reading mesh files through Assimp (declared in scene_io.h).

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>
#include <string>

#include <Eigen/LU>
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/paths.h"

namespace vantorel::mesh {

namespace {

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

// Writes the mesh's vertices (through `transform` unless it is the identity)
// and triangles into `out` from the given row offsets.
void write_mesh(const aiMesh& mesh, const Eigen::Matrix4d& transform, TriMesh& out, Index vertex_row, Index face_row) {
  const Eigen::Matrix3d linear = transform.topLeftCorner<3, 3>();
  const Eigen::Vector3d offset = transform.topRightCorner<3, 1>();
  double* v = out.vertices.data() + 3 * vertex_row;
  if (transform.isIdentity(0.0)) {
    auto copy = [&mesh, v](unsigned begin, unsigned end) {
      for (unsigned i = begin; i < end; ++i) {
        const aiVector3D& p = mesh.mVertices[i];
        v[3 * i] = p.x;
        v[3 * i + 1] = p.y;
        v[3 * i + 2] = p.z;
      }
    };
    const unsigned n = mesh.mNumVertices;
    // Most of the cost is the first touch of fresh pages, which the kernel
    // serves in parallel: a large mesh is copied by four threads.
    if (n > (1u << 20)) {
      std::vector<std::jthread> workers;
      for (unsigned t = 1; t < 4; ++t) workers.emplace_back(copy, n / 4 * t, t == 3 ? n : n / 4 * (t + 1));
      copy(0, n / 4);
    } else {
      copy(0, n);
    }
    v += 3 * n;
  } else {
    for (unsigned i = 0; i < mesh.mNumVertices; ++i, v += 3) {
      const aiVector3D& p = mesh.mVertices[i];
      Eigen::Map<Eigen::Vector3d> out_row(v);
      out_row = linear * Eigen::Vector3d(p.x, p.y, p.z) + offset;
    }
  }
  // A mirroring transform turns the faces inside out unless they are reversed.
  const int first = linear.determinant() < 0.0 ? 2 : 0;
  const int step = first == 0 ? 1 : -1;
  Index* f = out.faces.data() + 3 * face_row;
  for (unsigned i = 0; i < mesh.mNumFaces; ++i) {
    const aiFace& face = mesh.mFaces[i];
    if (face.mNumIndices != 3) continue;
    for (int k = 0; k < 3; ++k) f[first + step * k] = vertex_row + face.mIndices[k];
    f += 3;
  }
}

// Owns the importer for one read; the scene lives as long as this object.
class AssimpRead {
 public:
  explicit AssimpRead(const std::filesystem::path& path) : suffix_(util::lower_suffix(path)) {
    importer_.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_IGNORE_UP_DIRECTION, true);
    scene_ = importer_.ReadFile(path.string(), 0);
    if (scene_ == nullptr) {
      throw MeshError("cannot read mesh file '" + path.string() + "': " + importer_.GetErrorString());
    }
    // Only polygons need work; triangles, points and lines pass as they are.
    bool polygons = false;
    for (unsigned m = 0; m < scene_->mNumMeshes; ++m) {
      polygons = polygons || (scene_->mMeshes[m]->mPrimitiveTypes & aiPrimitiveType_POLYGON) != 0;
    }
    if (polygons) {
      scene_ = importer_.ApplyPostProcessing(aiProcess_Triangulate);
      if (scene_ == nullptr) {
        throw MeshError("cannot triangulate mesh file '" + path.string() + "': " + importer_.GetErrorString());
      }
    }
  }

  const aiScene& scene() const { return *scene_; }
  const std::string& suffix() const { return suffix_; }

  // Calls visit(node, mesh index, world transform) depth-first in file order.
  void for_each_instance(const std::function<void(const aiNode&, unsigned, const Eigen::Matrix4d&)>& visit) const {
    if (scene_->mRootNode == nullptr) return;
    Eigen::Matrix4d root = to_eigen(scene_->mRootNode->mTransformation);
    // Assimp folds a Collada file's unit into the root transform (the root of
    // a Collada scene has no transform of its own); coordinates stay raw.
    if (suffix_ == ".dae") root = Eigen::Matrix4d::Identity();
    walk(*scene_->mRootNode, root, visit);
  }

 private:
  void walk(const aiNode& node, const Eigen::Matrix4d& world,
            const std::function<void(const aiNode&, unsigned, const Eigen::Matrix4d&)>& visit) const {
    for (unsigned i = 0; i < node.mNumMeshes; ++i) visit(node, node.mMeshes[i], world);
    for (unsigned c = 0; c < node.mNumChildren; ++c) {
      const aiNode& child = *node.mChildren[c];
      walk(child, world * to_eigen(child.mTransformation), visit);
    }
  }

  Assimp::Importer importer_;
  const aiScene* scene_ = nullptr;
  std::string suffix_;
};

}  // namespace

TriMesh SceneNode::world_mesh() const { return geometry ? transformed(*geometry, world_transform) : TriMesh{}; }

LoadedScene load_scene(const std::filesystem::path& path) {
  const AssimpRead read(path);
  const aiScene& scene = read.scene();
  LoadedScene out;
  const std::string& s = read.suffix();
  out.is_scene_format = s == ".glb" || s == ".gltf" || s == ".dae" || s == ".3mf";
  for (unsigned m = 0; m < scene.mNumMeshes; ++m) {
    const aiMesh& mesh = *scene.mMeshes[m];
    auto geometry = std::make_shared<TriMesh>();
    geometry->vertices.resize(mesh.mNumVertices, 3);
    geometry->faces.resize(triangle_count(mesh), 3);
    write_mesh(mesh, Eigen::Matrix4d::Identity(), *geometry, 0, 0);
    out.geometries.push_back({mesh.mName.C_Str(), std::move(geometry)});
  }
  read.for_each_instance([&](const aiNode& node, unsigned mesh, const Eigen::Matrix4d& world) {
    SceneNode n;
    n.node_name = node.mName.C_Str();
    n.geometry_name = out.geometries.at(mesh).name;
    n.geometry_index = mesh;
    n.geometry = out.geometries[mesh].mesh;
    n.world_transform = world;
    n.world_from_node = Eigen::Isometry3d(world);
    out.nodes.push_back(std::move(n));
  });
  return out;
}

TriMesh load_mesh(const std::filesystem::path& path) {
  const AssimpRead read(path);
  const aiScene& scene = read.scene();
  Index nv = 0;
  Index nf = 0;
  read.for_each_instance([&](const aiNode&, unsigned mesh, const Eigen::Matrix4d&) {
    nv += scene.mMeshes[mesh]->mNumVertices;
    nf += triangle_count(*scene.mMeshes[mesh]);
  });
  TriMesh out;
  out.vertices.resize(nv, 3);
  out.faces.resize(nf, 3);
  Index v0 = 0;
  Index f0 = 0;
  read.for_each_instance([&](const aiNode&, unsigned mesh, const Eigen::Matrix4d& world) {
    const aiMesh& m = *scene.mMeshes[mesh];
    write_mesh(m, world, out, v0, f0);
    v0 += m.mNumVertices;
    f0 += triangle_count(m);
  });
  return out;
}

}  // namespace vantorel::mesh
