#pragma once
// The one entry of the reader worker's mesh module (mesh_module.cpp): the
// worker looks it up by this name after opening the module beside itself.

#include <cstddef>

#include "vantorel/mesh/reader_worker.h"
#include "vantorel/util/json.h"

// The module's file, in the worker's own folder.
inline constexpr const char* kMeshModuleFile = "libvantorel_mesh_reader.so";
inline constexpr const char* kMeshServeSymbol = "vantorel_mesh_serve";

// Answers a "scene" request through the importer into `sink`; returns the
// reply's size. Throws what the readers throw (std::bad_alloc included).
using MeshServe = std::size_t (*)(const vantorel::Json& request, vantorel::mesh::ReplySink& sink);
