// Weld and repair of the kernel's per-face triangle soup. Every mesh
// operation comes from the mesh core; this file only decides their order and
// what to fall back to.

#include <exception>
#include <utility>

#include "vantorel/ingest/step/tessellate.h"
#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::ingest::step {

bool orient_outward(mesh::TriMesh& mesh) {
  if (mesh.faces.rows() == 0 || !(mesh::signed_volume(mesh) < 0.0)) return false;
  mesh.faces.col(1).swap(mesh.faces.col(2));
  return true;
}

mesh::TriMesh weld_and_repair(mesh::TriMesh raw) {
  try {
    mesh::TriMesh welded = raw;
    mesh::merge_vertices(welded);
    mesh::remove_degenerate_faces(welded);
    mesh::remove_unreferenced_vertices(welded);
    // Some kernel solids come out consistently wound inward; a closed,
    // consistent shell can be turned outward as a whole.
    if (mesh::is_winding_consistent(welded) && mesh::is_watertight(welded)) mesh::fix_normals(welded);
    if (welded.faces.rows() > 0) {
      orient_outward(welded);
      return welded;
    }
  } catch (const std::exception&) {
    // The unwelded soup is still a usable mesh.
  }
  orient_outward(raw);
  return raw;
}

}  // namespace vantorel::ingest::step
