#pragma once
// Files of a synthetic assembly: a scene with one named node per body, which
// ingest reads back as one part per body, and the fused single mesh of all
// bodies, the kind of upload the segmentation has to cut apart again.

#include <filesystem>
#include <string>
#include <vector>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::synthetic {

// The node name of body `label`: "body_<label>", zero-padded to two digits.
std::string body_node_name(int label);

// A GLB scene with one node per body, in label order, named body_node_name.
// Throws mesh::MeshError when the file cannot be written.
void export_assembly_scene(const std::vector<mesh::TriMesh>& bodies, const std::filesystem::path& path);

// All bodies concatenated (nothing welded) into one binary STL.
void export_fused_stl(const std::vector<mesh::TriMesh>& bodies, const std::filesystem::path& path);

struct AssemblyFiles {
  std::filesystem::path scene;  // <out_dir>/<name>.glb
  std::filesystem::path fused;  // <out_dir>/<name>.stl
};

// Both files of one assembly under `out_dir` (created when missing); the
// file names pass util::contained_path.
AssemblyFiles write_assembly_files(const std::filesystem::path& out_dir, const std::string& name,
                                   const std::vector<mesh::TriMesh>& bodies);

}  // namespace vantorel::synthetic
