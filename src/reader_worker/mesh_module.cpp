// libvantorel_mesh_reader.so: the importer's side of the reader worker. The
// worker opens it on its first scene that is not a plain binary glTF (which
// it reads itself), so such a read never loads Assimp and the libraries it
// brings, whose loading alone would hold up every worker's start.

#include <cstddef>
#include <type_traits>

#include "mesh_module.h"
#include "vantorel/mesh/scene_read.h"

// Checked against the worker's view of the entry.
extern "C" __attribute__((visibility("default"))) std::size_t vantorel_mesh_serve(const vantorel::Json& request,
                                                                                   vantorel::mesh::ReplySink& sink);
static_assert(std::is_same_v<decltype(&vantorel_mesh_serve), MeshServe>);

std::size_t vantorel_mesh_serve(const vantorel::Json& request, vantorel::mesh::ReplySink& sink) {
  return vantorel::mesh::read_assimp_scene_reply(request, sink);
}
