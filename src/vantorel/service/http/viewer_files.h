#pragma once
// The in-browser 3D viewer's files: one output file of a job at a time (its
// URDF and the meshes that URDF names), confined to the job's output folder
// and to the file types the viewer reads.

#include <string>
#include <utility>
#include <vector>

namespace vantorel::service::http {

// Suffix (lower case) to media type, the only files the viewer route serves:
// .urdf application/xml, .stl model/stl, .obj text/plain, .dae
// model/vnd.collada+xml, .ply application/octet-stream, .gltf
// model/gltf+json, .glb model/gltf-binary.
const std::vector<std::pair<std::string, std::string>>& viewer_media();

}  // namespace vantorel::service::http
