#pragma once
// 3D XML files written by hand for the tests, laid out as the format's
// published documentation (Dassault Systèmes' 3D XML User's Guide) describes
// the tessellated variant: a ZIP archive whose Manifest.xml names the product
// structure document, whose Reference3D, Instance3D (with a 12-number
// RelativeMatrix: the rotation's three columns, then the translation),
// ReferenceRep and InstanceRep elements place ".3DRep" representation files,
// each an XMLRepresentation holding PolygonalRep elements inside a bag.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::test_support {

// A PolygonalRep element: "x y z,x y z,..." positions and one Face whose
// attributes (triangles="...", strips="...", fans="...") are given as text.
std::string polygonal_rep(const std::string& positions, const std::string& face_attributes,
                          const std::string& type = "PolygonalRepType");

// A ".3DRep" document holding the given Rep elements in its root bag.
std::string rep_document(const std::string& reps);

// The positions text of a mesh's vertices and the triangles text of its faces.
std::string positions_text(const mesh::TriMesh& mesh);
std::string triangles_text(const mesh::TriMesh& mesh);

// The cube [0, edge]^3 as one representation: its eight corners and twelve
// outward triangles, as a triangle list, or as one strip round its sides
// and two fans for its bottom and top.
std::string cube_rep_triangles(double edge);
std::string cube_rep_strips_and_fans(double edge);

// One placed instance of a part reference in the product structure.
struct PartInstance {
  std::string part;    // the Reference3D's name; its representation is "<part>.3DRep"
  std::string matrix;  // 12 numbers, or empty for none
};

// A product document: a root assembly reference holding one Instance3D per
// entry, each of a part reference (made once per distinct name) whose
// ReferenceRep names "urn:3DXML:<part>.3DRep" in `format`.
std::string product_document(const std::vector<PartInstance>& instances, const std::string& format = "TESSELLATED");

// Writes the archive: Manifest.xml naming "Product.3dxml", then the members.
void write_3dxml(const std::filesystem::path& path,
                 const std::vector<std::pair<std::string, std::string>>& members);

// A whole file holding one mesh as one part (its representation "Part.3DRep").
void write_mesh_3dxml(const std::filesystem::path& path, const mesh::TriMesh& mesh);

}  // namespace vantorel::test_support
