// Writes the generated assemblies the whole-process timings convert, as GLB
// files a user could have exported:
//
//   vantorel-bench-inputs chain N OUT.glb      N touching subdivided cubes
//                                              (2028 triangles each) folded
//                                              along a serpentine
//   vantorel-bench-inputs separate N OUT.glb   N unit tetrahedra on a grid,
//                                              none touching another
#include <charconv>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "../assemblies.h"
#include "vantorel/mesh/scene_io.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vantorel-bench-inputs chain|separate N OUT.glb\n");
    return 2;
  }
  const std::string_view kind = argv[1];
  const std::string_view count = argv[2];
  int n = 0;
  const auto parsed = std::from_chars(count.data(), count.data() + count.size(), n);
  if (parsed.ec != std::errc() || parsed.ptr != count.data() + count.size() || n < 1) {
    std::fprintf(stderr, "vantorel-bench-inputs: N must be a positive whole number, not '%s'\n", argv[2]);
    return 2;
  }
  std::vector<vantorel::models::AssemblyPart> parts;
  if (kind == "chain") {
    parts = bench_shapes::box_chain(n);
  } else if (kind == "separate") {
    parts = bench_shapes::separate_tetrahedra(n);
  } else {
    std::fprintf(stderr, "vantorel-bench-inputs: unknown kind '%s' (chain or separate)\n", argv[1]);
    return 2;
  }
  std::vector<vantorel::mesh::TriMesh> meshes;
  meshes.reserve(parts.size());
  for (const auto& p : parts) meshes.push_back(vantorel::mesh::part_trimesh(p.mesh));
  std::vector<vantorel::mesh::NamedMesh> named;
  for (std::size_t i = 0; i < parts.size(); ++i) named.push_back({parts[i].mesh.name, &meshes[i], {}});
  try {
    vantorel::mesh::export_glb(named, argv[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantorel-bench-inputs: %s\n", e.what());
    return 1;
  }
  return 0;
}
