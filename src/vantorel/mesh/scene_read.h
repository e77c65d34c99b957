#pragma once
// The worker's side of load_scene: Assimp import under the reader's caps,
// answered as a reply frame (reader_worker.h). Built into the reader worker
// only (files named *_assimp.cpp), never into libvantorel.
//
// Reply head: {"error": null | <message>, "scene": <is a scene format>,
// "geometries": [[name, vertex rows, face rows, colour], ...],
// "nodes": [[name, geometry index, [16 doubles, row-major world transform]], ...]}
// followed by each geometry's vertices (32-bit floats, the importer's own
// precision) then faces (32-bit indices). A colour is null or [r, g, b, a]
// in 0..1, from the mesh's material, texture and vertex colours
// (scene_colour.h).

#include <string>

#include "vantorel/mesh/reader_worker.h"
#include "vantorel/util/json.h"

namespace vantorel::mesh {

// `request`: {"path": <absolute path>, "max_zip_entry_mb", "max_polygon_corners",
// "max_node_depth"}. Every refusal is carried in the reply's "error" (a
// MeshError text naming the file, never its folder). Writes the reply into
// `sink` and returns its size.
std::size_t read_scene_reply(const Json& request, ReplySink& sink);

}  // namespace vantorel::mesh
