// Adaptive tessellation of one solid through the kernel's mesher.
//
// The kernel triangulates each B-Rep face on its own, so shared edges come
// out as coincident but distinct vertices: the raw result is a soup that the
// repair welds into a shell. Deflection scales with the solid's size so that
// small parts keep their shape without large parts exploding in size.

#include "vantorel/ingest/step/tessellate.h"

#include <BRepBndLib.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <Poly_Triangulation.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "vantorel/ingest/step/kernel_detail.h"
#include "vantorel/ingest/step/loader.h"

namespace vantorel::ingest::step {

double adaptive_deflection_for_diagonal(double diagonal_mm, double ceiling_mm) {
  return std::min(ceiling_mm, std::max(MIN_DEFLECTION, diagonal_mm * RELATIVE_DEFLECTION_FACTOR));
}

namespace detail {
namespace {

struct FaceMesh {
  Handle(Poly_Triangulation) triangulation;
  gp_Trsf transform;
  bool reversed;
};

// The triangulated faces of a meshed solid, in exploration order; faces the
// mesher left without a triangulation are skipped.
std::vector<FaceMesh> triangulated_faces(const TopoDS_Shape& solid, mesh::Index& nodes, mesh::Index& triangles) {
  std::vector<FaceMesh> faces;
  nodes = 0;
  triangles = 0;
  for (TopExp_Explorer explorer(solid, TopAbs_FACE); explorer.More(); explorer.Next()) {
    const TopoDS_Face& face = TopoDS::Face(explorer.Current());
    TopLoc_Location location;
    Handle(Poly_Triangulation) triangulation = BRep_Tool::Triangulation(face, location);
    if (triangulation.IsNull()) continue;
    nodes += triangulation->NbNodes();
    triangles += triangulation->NbTriangles();
    faces.push_back({triangulation, location.Transformation(), face.Orientation() == TopAbs_REVERSED});
  }
  return faces;
}

}  // namespace

double solid_bbox_diagonal_mm(const TopoDS_Shape& solid) {
  Bnd_Box box;
  BRepBndLib::Add(solid, box);
  double xmin = 0, ymin = 0, zmin = 0, xmax = 0, ymax = 0, zmax = 0;
  box.Get(xmin, ymin, zmin, xmax, ymax, zmax);
  return std::sqrt((xmax - xmin) * (xmax - xmin) + (ymax - ymin) * (ymax - ymin) + (zmax - zmin) * (zmax - zmin));
}

double adaptive_deflection(const TopoDS_Shape& solid, double ceiling) {
  try {
    return adaptive_deflection_for_diagonal(solid_bbox_diagonal_mm(solid), ceiling);
  } catch (const Standard_Failure&) {
    // A void box (no geometry) cannot be read; the ceiling still meshes.
  } catch (const std::exception&) {
  }
  return ceiling;
}

mesh::TriMesh tessellate(const TopoDS_Shape& solid, double deflection_mm) {
  BRepMesh_IncrementalMesh(solid, deflection_mm, false, DEFAULT_ANGULAR_DEFLECTION, true);

  mesh::Index node_count = 0;
  mesh::Index triangle_count = 0;
  const std::vector<FaceMesh> faces = triangulated_faces(solid, node_count, triangle_count);
  if (node_count == 0 || triangle_count == 0) {
    throw StepIngestError("solid produced no triangles after tessellation");
  }

  // One block of vertices per face, in one pass; the raw faces never link
  // two kernel faces.
  mesh::TriMesh raw;
  raw.vertices.resize(node_count, 3);
  raw.faces.resize(triangle_count, 3);
  mesh::Index base = 0;
  mesh::Index row = 0;
  for (const FaceMesh& face : faces) {
    const Poly_Triangulation& tri = *face.triangulation;
    for (int i = 1; i <= tri.NbNodes(); ++i) {
      const gp_Pnt p = tri.Node(i).Transformed(face.transform);
      raw.vertices.row(base + i - 1) << p.X() * MM_TO_M, p.Y() * MM_TO_M, p.Z() * MM_TO_M;
    }
    for (int i = 1; i <= tri.NbTriangles(); ++i) {
      int a = 0, b = 0, c = 0;
      tri.Triangle(i).Get(a, b, c);
      if (face.reversed) std::swap(a, c);
      raw.faces.row(row++) << base + a - 1, base + b - 1, base + c - 1;
    }
    base += tri.NbNodes();
  }
  return weld_and_repair(std::move(raw));
}

}  // namespace detail
}  // namespace vantorel::ingest::step
