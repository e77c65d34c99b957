/*
 * Writes the same bodies twice, as a scene that keeps each apart under its own node name and as
 * one concatenated mesh, with both paths settled before the first file is written.
 */
#include "vantorel/synthetic/assembly_export.h"

#include <cstdio>

#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/paths.h"

namespace vantorel::synthetic {

std::string body_node_name(int label) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "body_%02d", label);
  return buffer;
}

void export_assembly_scene(const std::vector<mesh::TriMesh>& bodies, const std::filesystem::path& path) {
  std::vector<mesh::NamedMesh> nodes;
  nodes.reserve(bodies.size());
  for (std::size_t k = 0; k < bodies.size(); ++k) {
    // A node points into `bodies` rather than holding a mesh of its own, so the vector must stay
    // unchanged until the export returns; bodies[7] goes out as "body_07".
    nodes.push_back({body_node_name(static_cast<int>(k)), &bodies[k], std::nullopt});
  }
  mesh::export_glb(nodes, path);
}

void export_fused_stl(const std::vector<mesh::TriMesh>& bodies, const std::filesystem::path& path) {
  mesh::export_stl(mesh::concatenate(bodies), path);
}

AssemblyFiles write_assembly_files(const std::filesystem::path& out_dir, const std::string& name,
                                   const std::vector<mesh::TriMesh>& bodies) {
  std::filesystem::create_directories(out_dir);
  // A name that contained_path rejects throws here, with the folder created but neither file
  // written.
  AssemblyFiles files{util::contained_path(out_dir, name + ".glb"), util::contained_path(out_dir, name + ".stl")};
  export_assembly_scene(bodies, files.scene);
  export_fused_stl(bodies, files.fused);
  return files;
}

}  // namespace vantorel::synthetic
