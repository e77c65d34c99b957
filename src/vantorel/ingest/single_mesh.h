#pragma once
// One mesh file as one triangle mesh, as the readers of declared assemblies
// (the assembly contract, the SolidWorks package) take their meshes: every
// body of the file merged in the place the file gives it, coincident vertices
// welded, in the file's own units.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "vantorel/ceilings.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::ingest {

// The ceilings a declared assembly is read under, those of every other
// conversion: its part count, and the size of each file it names.
struct DeclaredReadOptions {
  std::int64_t max_parts = ceilings::DEFAULT_MAX_PARTS;
  double max_file_mb = ceilings::DEFAULT_MAX_FILE_MB;
  // A package link whose mesh cannot be read is left out with a warning
  // instead of failing the load.
  bool skip_unreadable_meshes = false;
};

// The file `reference` names (relative to `base`, or absolute) when it stays
// inside `root`, both as written and with every link followed; nullopt with
// the reason in `why` otherwise ("it lies outside ...", "it leads out of ...
// through a link", a NUL character). `what` names `root` in the reasons.
std::optional<std::filesystem::path> file_inside(const std::filesystem::path& root, const std::filesystem::path& base,
                                                 const std::string& reference, const std::string& what,
                                                 std::string& why);

// A ".3dxml" file (any case) through our own 3D XML reader, every other
// format through the mesh core; then mesh::process (non-finite vertices
// dropped, coincident vertices welded). Only a regular file of at most
// `max_file_mb` is read (errors::InputTooLargeError beyond). Throws
// mesh::MeshError when the file cannot be read; the message names the file,
// never its folder.
mesh::TriMesh load_single_mesh(const std::filesystem::path& path,
                               double max_file_mb = ceilings::DEFAULT_MAX_FILE_MB);

// Whether some face of `m` encloses area. A mesh of vertices alone, or of
// faces all collapsed onto points or lines, has neither volume nor hull and
// is no part: every loader leaves it out, or refuses it, as it does an empty
// mesh.
bool has_area(const mesh::TriMesh& m);

}  // namespace vantorel::ingest
