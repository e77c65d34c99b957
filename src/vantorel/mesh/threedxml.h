#pragma once
// Our own reader of the tessellated variant of 3D XML, the format the
// SolidWorks exporter writes its link meshes in (docs/formats/3dxml.md says
// what is read and what is refused). A 3D XML file is a ZIP archive: the
// manifest names the product structure, whose references, instances and
// representations place tessellated representation files. The reader runs in
// the calling process: it is our code on plain XML, so there is no importer
// to contain, and every count and index is checked before it is used.

#include <filesystem>

#include "vantorel/mesh/reader_worker.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::mesh {

// Every triangle, strip and fan of every polygonal representation the product
// structure places, each representation's vertices moved by the product of
// the instance matrices from the root down, concatenated in traversal order
// (no welding), in the file's own units (millimetres for SolidWorks). An
// archive without any polygonal representation gives an empty mesh.
//
// Caps (`limits`): no archive member inflates beyond max_zip_entry_mb, the
// instance nesting stays within max_node_depth, and the vertex and face
// arrays of the result, counted before they are made, stay within
// max_vertices and max_faces and fit in memory_mb.
//
// Throws MeshError "cannot read 3D XML file '<file name>': <why>" for a file
// that is no readable ZIP archive, a missing manifest or member, malformed
// XML, a representation that is not tessellated (another format, an outside
// reference, a representation type other than polygonal and bag), positions
// that are not whole points, an index outside its representation's vertices,
// a strip or fan of fewer than three indices, an instance cycle, or a cap.
TriMesh read_3dxml(const std::filesystem::path& path, const ReaderLimits& limits = reader_limits());

}  // namespace vantorel::mesh
