#include "vantorel/ingest/single_mesh.h"

#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/mesh/threedxml.h"
#include "vantorel/util/paths.h"

namespace vantorel::ingest {

mesh::TriMesh load_single_mesh(const std::filesystem::path& path) {
  mesh::TriMesh loaded = util::lower_suffix(path) == ".3dxml" ? mesh::read_3dxml(path) : mesh::load_mesh(path);
  mesh::process(loaded);
  return loaded;
}

bool has_area(const mesh::TriMesh& m) { return !m.empty() && mesh::area(m) > 0.0; }

}  // namespace vantorel::ingest
