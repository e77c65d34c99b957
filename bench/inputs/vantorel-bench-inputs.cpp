// Writes the generated assemblies the whole-process timings convert, as GLB
// files a user could have exported:
//
//   vantorel-bench-inputs chain N OUT.glb      N touching subdivided cubes
//                                              (2028 triangles each) folded
//                                              along a serpentine
//   vantorel-bench-inputs links N OUT.glb      N touching cubes of 20172
//                                              triangles each (50: a robot
//                                              of a million triangles)
//   vantorel-bench-inputs separate N OUT.glb   N unit tetrahedra on a grid,
//                                              none touching another
//   vantorel-bench-inputs stl N OUT.stl        the chain of N cubes as one
//                                              binary STL (one body per cube)
//   vantorel-bench-inputs spheres N OUT.stl    N spheres of 5000 triangles
//                                              apart on a grid, as one binary
//                                              STL (200: a million triangles)
//   vantorel-bench-inputs memory FILE          loads FILE and infers its
//                                              joints, then prints the peak
//                                              resident memory over the mesh
//                                              data (parts' vertex and face
//                                              arrays) as "peak_over_mesh"
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>

#include "../assemblies.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/joints/inference.h"
#include "vantorel/mesh/scene_io.h"

namespace {

// Resident set size now and at its peak, bytes (Linux: from /proc).
std::size_t resident_bytes(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  std::size_t kib = 0;
  const std::size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, field, n) == 0) kib = std::strtoull(line + n, nullptr, 10);
  }
  std::fclose(status);
  return kib * 1024;
}

int measure_memory(const char* file) {
  const std::size_t before = resident_bytes("VmRSS:");
  std::vector<vantorel::models::AssemblyPart> parts =
      vantorel::ingest::load_assembly(file, true, nullptr, std::numeric_limits<std::int64_t>::max());
  std::size_t mesh_bytes = 0;
  for (const auto& p : parts) {
    mesh_bytes += sizeof(double) * static_cast<std::size_t>(p.mesh.vertices.size());
    if (p.mesh.faces) mesh_bytes += sizeof(std::int64_t) * static_cast<std::size_t>(p.mesh.faces->size());
  }
  const std::size_t after_load = resident_bytes("VmHWM:");
  const auto joints = vantorel::joints::infer_joints(parts, nullptr, nullptr, vantorel::joints::default_learned_services(),
                                                     std::numeric_limits<std::int64_t>::max());
  const std::size_t peak = resident_bytes("VmHWM:");
  std::printf("parts %zu joints %zu mesh_MB %.1f load_peak_MB %.1f peak_MB %.1f baseline_MB %.1f peak_over_mesh %.2f\n",
              parts.size(), joints.size(), mesh_bytes / 1e6, after_load / 1e6, peak / 1e6, before / 1e6,
              static_cast<double>(peak - before) / static_cast<double>(std::max<std::size_t>(mesh_bytes, 1)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "memory") {
    try {
      return measure_memory(argv[2]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vantorel-bench-inputs: %s\n", e.what());
      return 1;
    }
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: vantorel-bench-inputs chain|links|separate|stl|spheres N OUT | memory FILE\n");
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
  if (kind == "spheres") {
    // Radius 20 at a pitch of 50, 20 a row: the sizes of a part in millimetres.
    std::vector<vantorel::mesh::TriMesh> spheres;
    for (int i = 0; i < n; ++i) {
      spheres.push_back(bench_shapes::sphere(vantorel::mesh::Vec3(50.0 * (i % 20), 50.0 * (i / 20), 0.0), 20.0, 51, 50));
    }
    try {
      vantorel::mesh::export_stl(vantorel::mesh::concatenate(spheres), argv[3]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vantorel-bench-inputs: %s\n", e.what());
      return 1;
    }
    return 0;
  }
  std::vector<vantorel::models::AssemblyPart> parts;
  if (kind == "chain" || kind == "stl") {
    parts = bench_shapes::box_chain(n);
  } else if (kind == "links") {
    parts = bench_shapes::dense_chain(n);
  } else if (kind == "separate") {
    parts = bench_shapes::separate_tetrahedra(n);
  } else {
    std::fprintf(stderr, "vantorel-bench-inputs: unknown kind '%s' (chain, links, separate, stl, spheres)\n", argv[1]);
    return 2;
  }
  std::vector<vantorel::mesh::TriMesh> meshes;
  meshes.reserve(parts.size());
  for (const auto& p : parts) meshes.push_back(vantorel::mesh::part_trimesh(p.mesh));
  std::vector<vantorel::mesh::NamedMesh> named;
  for (std::size_t i = 0; i < parts.size(); ++i) named.push_back({parts[i].mesh.name, &meshes[i], {}});
  try {
    if (kind == "stl") {
      vantorel::mesh::export_stl(vantorel::mesh::concatenate(meshes), argv[3]);
      return 0;
    }
    vantorel::mesh::export_glb(named, argv[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantorel-bench-inputs: %s\n", e.what());
    return 1;
  }
  return 0;
}
