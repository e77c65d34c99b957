/*
 * Builds 3D XML text from the inside out and packs it into an archive. Position and index texts go
 * into a Rep, Reps into a representation document, and part instances into a product document.
 * `write_3dxml` zips these under a manifest, and `write_mesh_3dxml` runs the whole chain for one
 * mesh. Nothing is escaped or checked on the way, so names and attribute texts must already be
 * valid inside XML. The pieces are tied together by names alone: an instance's part name has to
 * match the ".3DRep" member passed to the archive.
 */
#include "test_support/threedxml_fixtures.h"

#include <set>

#include "vantorel/util/npz.h"
#include "vantorel/util/pytext.h"

namespace vantorel::test_support {
namespace {

// Both document kinds put this on their root element because they use `xsi:type`; a
// namespace-aware parser rejects that prefix when it is not declared.
constexpr const char* kNamespaces =
    "xmlns=\"http://www.3ds.com/xsd/3DXML\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";

std::string number(double value) { return util::float_repr(value); }

// The cube's corners: bottom square 0-3 counter-clockwise from the origin,
// top square 4-7 above them.
std::string cube_positions(double edge) {
  const std::string e = number(edge);
  // Corner i + 4 lies directly above corner i, and the index texts of both cube builders rely on
  // this order. With E for the formatted edge, corner 2 is "E E 0" and corner 6 is "E E E".
  return "0 0 0," + e + " 0 0," + e + " " + e + " 0,0 " + e + " 0,0 0 " + e + "," + e + " 0 " + e + "," + e + " " +
         e + " " + e + ",0 " + e + " " + e;
}

}  // namespace

std::string polygonal_rep(const std::string& positions, const std::string& face_attributes, const std::string& type) {
  return "<Rep xsi:type=\"" + type + "\" id=\"2\" accuracy=\"0.1\" solid=\"1\"><Faces><Face " + face_attributes +
         "><SurfaceAttributes><Color xsi:type=\"RGBAColorType\" red=\"0.8\" green=\"0.8\" blue=\"0.8\" alpha=\"1\"/>"
         "</SurfaceAttributes></Face></Faces><VertexBuffer><Positions>" +
         positions + "</Positions></VertexBuffer></Rep>";
}

std::string rep_document(const std::string& reps) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XMLRepresentation version=\"1.2\" ") + kNamespaces +
         "><Root xsi:type=\"BagRepType\" id=\"1\">" + reps + "</Root></XMLRepresentation>";
}

std::string positions_text(const mesh::TriMesh& mesh) {
  std::string out;
  out.reserve(static_cast<std::size_t>(mesh.vertices.rows()) * 36);
  for (mesh::Index v = 0; v < mesh.vertices.rows(); ++v) {
    // The comma goes before every vertex but the first, so there is no trailing separator and a
    // mesh without vertices gives an empty text.
    if (v > 0) out += ',';
    out += number(mesh.vertices(v, 0)) + ' ' + number(mesh.vertices(v, 1)) + ' ' + number(mesh.vertices(v, 2));
  }
  return out;
}

std::string triangles_text(const mesh::TriMesh& mesh) {
  std::string out;
  out.reserve(static_cast<std::size_t>(mesh.faces.rows()) * 24);
  for (mesh::Index f = 0; f < mesh.faces.rows(); ++f) {
    for (int c = 0; c < 3; ++c) {
      // Triangles are not separated from each other: (0 1 2) and (0 2 3) become "0 1 2 0 2 3", and
      // a reader has to cut the list in threes.
      if (f > 0 || c > 0) out += ' ';
      out += std::to_string(mesh.faces(f, c));
    }
  }
  return out;
}

std::string cube_rep_triangles(double edge) {
  return rep_document(polygonal_rep(cube_positions(edge),
                                    "triangles=\"0 2 1 0 3 2 4 5 6 4 6 7 0 1 5 0 5 4 1 2 6 1 6 5 2 3 7 2 7 6 3 0 4 3 4 7\""));
}

std::string cube_rep_strips_and_fans(double edge) {
  // The strip walks the four sides (eight triangles, winding alternating);
  // the fans close the bottom and the top.
  return rep_document(polygonal_rep(cube_positions(edge), "strips=\"4 0 5 1 6 2 7 3 4 0\" fans=\"0 3 2 1,4 5 6 7\""));
}

std::string product_document(const std::vector<PartInstance>& instances, const std::string& format) {
  std::string structure = "<Reference3D xsi:type=\"Reference3DType\" id=\"1\" name=\"Assembly\"/>";
  std::set<std::string> made;
  // Instances and representation links draw from one counter, clear of the root's id 1. Two
  // instances of one part take 100 for the InstanceRep, then 101 and 102 for the Instance3D
  // elements.
  int id = 100;
  std::string parts;
  for (const PartInstance& instance : instances) {
    const std::string ref_id = "ref_" + instance.part;
    // `insert` reports true the first time a name is seen, so repeated parts share one reference
    // and one representation.
    if (made.insert(instance.part).second) {
      const std::string rep_id = "rep_" + instance.part;
      parts += "<Reference3D xsi:type=\"Reference3DType\" id=\"" + ref_id + "\" name=\"" + instance.part + "\"/>";
      parts += "<ReferenceRep xsi:type=\"ReferenceRepType\" id=\"" + rep_id + "\" name=\"" + instance.part +
               "\" format=\"" + format + "\" version=\"1.2\" associatedFile=\"urn:3DXML:" + instance.part + ".3DRep\"/>";
      parts += "<InstanceRep xsi:type=\"InstanceRepType\" id=\"" + std::to_string(id++) +
               "\"><IsAggregatedBy>" + ref_id + "</IsAggregatedBy><IsInstanceOf>" + rep_id + "</IsInstanceOf></InstanceRep>";
    }
    // The ".1" suffix is fixed: instances of the same part share a name and are told apart by id
    // and matrix.
    structure += "<Instance3D xsi:type=\"Instance3DType\" id=\"" + std::to_string(id++) + "\" name=\"" + instance.part +
                 ".1\"><IsAggregatedBy>1</IsAggregatedBy><IsInstanceOf>" + ref_id + "</IsInstanceOf>" +
                 (instance.matrix.empty() ? "" : "<RelativeMatrix>" + instance.matrix + "</RelativeMatrix>") +
                 "</Instance3D>";
  }
  // Instances come before the parts they point to, so a reader must resolve ids after reading the
  // whole structure.
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Model_3dxml ") + kNamespaces +
         "><Header><SchemaVersion>4.0</SchemaVersion><Title>fixture</Title></Header>"
         "<ProductStructure root=\"1\">" +
         structure + parts + "</ProductStructure></Model_3dxml>";
}

void write_3dxml(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& members) {
  util::npz::Files files{{"Manifest.xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Manifest><Root>Product.3dxml</Root></Manifest>"}};
  files.insert(files.end(), members.begin(), members.end());
  // A bare file name has an empty parent path, which is no directory to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  util::npz::write_zip(path, files);
}

void write_mesh_3dxml(const std::filesystem::path& path, const mesh::TriMesh& mesh) {
  write_3dxml(path, {{"Product.3dxml", product_document({{"Part", ""}})},
                     {"Part.3DRep", rep_document(polygonal_rep(positions_text(mesh),
                                                               "triangles=\"" + triangles_text(mesh) + "\""))}});
}

}  // namespace vantorel::test_support
