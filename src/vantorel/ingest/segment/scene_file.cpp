#include "vantorel/ingest/segment/scene_file.h"

#include "vantorel/mesh/scene_io.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::ingest::segment {

std::filesystem::path write_parts_as_scene(const std::vector<models::AssemblyPart>& parts,
                                           const std::filesystem::path& path) {
  std::vector<mesh::TriMesh> meshes;
  meshes.reserve(parts.size());
  for (const auto& part : parts) meshes.push_back(mesh::part_trimesh(part.mesh));
  std::vector<mesh::NamedMesh> named;
  named.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) named.push_back({parts[i].mesh.name, &meshes[i], parts[i].mesh.color});
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  mesh::export_glb(named, path);
  return path;
}

}  // namespace vantorel::ingest::segment
