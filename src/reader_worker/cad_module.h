#pragma once
// The one entry of the reader worker's CAD module (cad_module.cpp): the
// worker looks it up by this name after opening the module beside itself.

#include <cstddef>

#include "vantorel/mesh/reader_worker.h"
#include "vantorel/util/json.h"

// The module's file, in the worker's own folder.
inline constexpr const char* kCadModuleFile = "libvantorel_cad_reader.so";
inline constexpr const char* kCadServeSymbol = "vantorel_cad_serve";

// Answers a "step" or "step_assembly" request into `sink`; returns the
// reply's size. Throws what the readers throw (std::bad_alloc included).
using CadServe = std::size_t (*)(const vantorel::Json& request, vantorel::mesh::ReplySink& sink);
