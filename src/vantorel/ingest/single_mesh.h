#pragma once
// One mesh file as one triangle mesh, as the readers of declared assemblies
// (the assembly contract, the SolidWorks package) take their meshes: every
// body of the file merged in the place the file gives it, coincident vertices
// welded, in the file's own units.

#include <filesystem>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::ingest {

// A ".3dxml" file (any case) through our own 3D XML reader, every other
// format through the mesh core; then mesh::process (non-finite vertices
// dropped, coincident vertices welded). Throws mesh::MeshError when the file
// cannot be read; the message names the file, never its folder.
mesh::TriMesh load_single_mesh(const std::filesystem::path& path);

// Whether some face of `m` encloses area. A mesh of vertices alone, or of
// faces all collapsed onto points or lines, has neither volume nor hull and
// is no part: every loader leaves it out, or refuses it, as it does an empty
// mesh.
bool has_area(const mesh::TriMesh& m);

}  // namespace vantorel::ingest
