#pragma once
// Internal to the STEP/IGES reader (and its tests): the operations that take
// or return CAD-kernel types. Only the kernel's class names appear here; its
// headers stay in the .cpp files that use them. These are built into the
// reader worker (files named *_occt.cpp), never into libvantorel.

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "vantorel/mesh/reader_worker.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/models.h"
#include "vantorel/util/json.h"

class Standard_Failure;
class TopoDS_Shape;
class TDF_Label;
class XCAFDoc_ColorTool;
class XCAFDoc_MaterialTool;

namespace vantorel::ingest::step::detail {

// One future part as a reader hands it to the loader.
struct NamedShape {
  std::shared_ptr<const TopoDS_Shape> shape;  // placed in the world frame, mm
  std::string name;
  std::optional<double> density;          // kg/m^3
  std::vector<std::string> asm_path;      // enclosing assemblies, outermost first
  std::optional<models::Rgba> color;      // sRGB, alpha 1
};

// --- The reader worker's STEP/IGES request ------------------------------

// `request`: {"path": <absolute path>, "deflection": <mm>}. The reply frame,
// written into `sink` (its size returned), carries the parts, the dropped
// solids and the reader's error by type.
std::size_t read_step_reply(const Json& request, mesh::ReplySink& sink);

// --- Kernel access -------------------------------------------------------

// The kernel's file readers and transfers share global state that is not
// reliably thread-safe: every read, transfer and write holds this lock. The
// first call also silences the kernel's console printers.
std::unique_lock<std::mutex> lock_kernel();

// Throws StepIngestError when the kernel cannot be used.
void require_ocp();

// The whole file as one shape (no assembly structure), in millimetres.
// Throws StepIngestError for an unsupported suffix or a failed read.
TopoDS_Shape read_shape(const std::filesystem::path& path);

// Every solid inside `shape` in exploration order (each occurrence with its
// composed placement), or `shape` itself when it holds no solid.
std::vector<TopoDS_Shape> iter_solids(const TopoDS_Shape& shape);

// "<kernel error type>: <message>", for errors that leave the reader.
std::string describe(const Standard_Failure& failure);

// --- XCAF assembly walk --------------------------------------------------

// One named, placed leaf per part instance of a STEP file's assembly tree;
// empty when the file cannot be read or has no free shapes. An instance of
// an assembly inside itself (a cyclic file) is skipped and, when `cycles` is
// given, reported there as {"name", "reason"}.
std::vector<NamedShape> read_xcaf(const std::filesystem::path& path, std::vector<Json>* cycles = nullptr);

// --- Names and colours ---------------------------------------------------

// The label's name attribute as UTF-8, or nullopt when it has none.
std::optional<std::string> label_name(const TDF_Label& label);

// Linear RGB as the kernel stores a colour.
using Rgb = std::array<double, 3>;

// The colour of a label or a shape in its surface, generic or curve slot (the
// first that holds one).
std::optional<Rgb> probe_color(XCAFDoc_ColorTool& tool, const TDF_Label& label);
std::optional<Rgb> probe_color(XCAFDoc_ColorTool& tool, const TopoDS_Shape& shape);

// The shapes of a document's coloured labels, by their underlying geometry.
// The kernel answers a shape's colour from the label it finds holding that
// shape, so a shape sharing no geometry with a coloured label has no colour,
// and the search for it can be skipped: that search walks every part of the
// document for each sub-shape asked about, and on an assembly of two thousand
// uncoloured parts it alone outlasted the reader's deadline.
class ColoredShapes {
 public:
  // Every label of the document holding `any_label`.
  explicit ColoredShapes(const TDF_Label& any_label);
  // False only when `shape` can have no colour of its own.
  bool may_be_colored(const TopoDS_Shape& shape) const;

 private:
  std::unordered_set<const void*> geometry_;
};

// The colour covering the largest volume of coloured solids, else the largest
// area of coloured faces. `colored`, when given, spares the search for
// sub-shapes it rules out; the answer is the same.
std::optional<Rgb> dominant_subshape_color(XCAFDoc_ColorTool& tool, const TopoDS_Shape& shape,
                                           const ColoredShapes* colored = nullptr);

// The display colour (sRGB, alpha 1) of a label and/or shape: label first,
// then shape, then the dominant sub-shape colour. Null arguments are absent.
std::optional<models::Rgba> color_rgba(XCAFDoc_ColorTool* tool, const TDF_Label* label,
                                       const TopoDS_Shape* shape, const ColoredShapes* colored = nullptr);

// The label's material density scaled into kg/m^3, or nullopt.
std::optional<double> density_kg_m3(XCAFDoc_MaterialTool* tool, const TDF_Label* label);

// --- Tessellation --------------------------------------------------------

double solid_bbox_diagonal_mm(const TopoDS_Shape& solid);

// The linear deflection (mm) for this solid: 0.1 % of its bounding-box
// diagonal, at least MIN_DEFLECTION, at most `ceiling`; `ceiling` when the
// box cannot be computed.
double adaptive_deflection(const TopoDS_Shape& solid, double ceiling);

// The welded, repaired, outward-wound mesh of `solid`, vertices in metres.
// Throws StepIngestError when the solid yields no triangles.
mesh::TriMesh tessellate(const TopoDS_Shape& solid, double deflection_mm);

}  // namespace vantorel::ingest::step::detail
