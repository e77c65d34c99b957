#pragma once
// The STEP/IGES reader: turns a B-Rep CAD file into assembly parts, one per
// leaf of the STEP assembly tree (or one per solid when the file carries no
// usable tree), each with a welded, outward-wound triangle mesh in world-frame
// metres, its exact B-Rep features, and where the file says so its density,
// display colour and enclosing assembly names.
//
// Lengths inside the reader are the CAD kernel's millimetres; every returned
// vertex is in metres.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::ingest::step {

// Millimetres (the kernel's length unit) to metres.
inline constexpr double MM_TO_M = 0.001;
// Default ceiling of every solid's linear tessellation deflection, mm.
inline constexpr double DEFAULT_DEFLECTION = 0.5;
// Floor of the size-scaled per-solid linear deflection, mm.
inline constexpr double MIN_DEFLECTION = 0.02;
// The size-scaled deflection as a fraction of the solid's bounding-box diagonal.
inline constexpr double RELATIVE_DEFLECTION_FACTOR = 0.001;
// Angular deflection of the tessellation, radians.
inline constexpr double DEFAULT_ANGULAR_DEFLECTION = 0.2;
// Band of solid mechanical materials into which density readings are scaled.
inline constexpr double DENSITY_MIN_KG_M3 = 100.0;
inline constexpr double DENSITY_MAX_KG_M3 = 30000.0;

// A STEP/IGES file that cannot be ingested; carries only its message.
class StepIngestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a ".step", ".stp", ".iges" or ".igs" file (suffix in any case).
//
// `deflection` (mm) caps every solid's own linear deflection. When `dropped`
// is given, each solid lost to a tessellation failure is appended to it as
// {"name": <reader's name>, "reason": <message>}, and so is each product
// left out because its assemblies use each other in a cycle (these entries
// add "cause": "cycle"), and an assembly tree the kernel could not walk (its
// solids are then read without it). Returned names are unique (repeats get "_1", "_2", ...);
// every part has parent_index -1.
//
// Throws StepIngestError for an unsupported suffix ("Unsupported B-Rep suffix
// '<suffix>'"), a file the kernel cannot read ("OCCT failed to read '<file>'
// (status <status>)", or "(the reader worker <status>)" with e.g. "crashed:
// signal 11", "timed out after 600 s" or "exceeded the memory limit of 8192
// MiB" when the kernel, which runs in the reader worker
// (mesh/reader_worker.h), crashed, hung or ran out of memory on it) and a file without any usable solid ("No usable
// solids in '<file>'"). Any other failure of the kernel reaches the caller
// as a std::runtime_error whose text names the kernel's error type. A deflection
// that is not a positive finite number throws std::invalid_argument.
std::vector<models::AssemblyPart> load_step_assembly(const std::filesystem::path& path,
                                                     double deflection = DEFAULT_DEFLECTION,
                                                     std::vector<Json>* dropped = nullptr);

}  // namespace vantorel::ingest::step

// The module at large (its place in the map, its rules and what it leans on):
//
// The STEP/IGES reader: `load_step_assembly`, XCAF assembly walk, tessellation and repair, names,
// colours, densities; the text scan of declared kinematic pairs (`scan_step_mates`) and the
// structured pair reader (`vantorel::ingest::step`)
//
// `ingest/step`'s kernel-typed internals are declared in `kernel_detail.h` with the kernel's class
// names only, and every kernel read, transfer and write holds its one process-wide lock
// (`lock_kernel`). `load_step_assembly` does all its kernel work in the reader worker (see
// `mesh/reader_worker.h`), so a malformed upload cannot take the process down. Inside
// `ingest/step` the pair scan (`mates`) builds on the text pieces of `mate_units`, never the other
// way round.
