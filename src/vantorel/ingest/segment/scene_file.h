#pragma once
// Confirmed parts kept as one scene file that the loader reads back as
// exactly those parts: one node per part, named after it, never split again.
// A conversion's input scene (<robot>.original.glb) and the confirmed and
// painted parts of the segmentation front doors are written here.

#include <filesystem>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::ingest::segment {

// Writes the parts as a binary glTF scene at `path` (its folder created with
// its parents; a file there is replaced) and returns the path: one root node
// per part, in order, node and mesh named after the part, identity
// transforms, the part's vertices and faces as stored (nothing welded or
// dropped; positions at glTF's 32-bit precision) and its display colour when
// it has one. Throws what creating the folder or writing throws
// (mesh::MeshError when the file cannot be written).
std::filesystem::path write_parts_as_scene(const std::vector<models::AssemblyPart>& parts,
                                           const std::filesystem::path& path);

}  // namespace vantorel::ingest::segment
