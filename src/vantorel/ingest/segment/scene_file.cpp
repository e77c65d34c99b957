#include "vantorel/ingest/segment/scene_file.h"

#include "vantorel/mesh/scene_io.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::ingest::segment {

std::filesystem::path write_parts_as_scene(const std::vector<models::AssemblyPart>& parts,
                                           const std::filesystem::path& path) {
  // The parts' own arrays are read where they are, not copied.
  std::vector<mesh::NamedArrays> named;
  named.reserve(parts.size());
  for (const auto& part : parts) {
    const auto& m = part.mesh;
    named.push_back({m.name, &m.vertices, m.faces ? &*m.faces : nullptr, m.color});
  }
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  mesh::export_glb_arrays(named, path);
  return path;
}

}  // namespace vantorel::ingest::segment
