#pragma once
// The assembly contract: the neutral `assembly.json` a CAD-side plug-in
// writes beside its mesh files, with parts (mesh, placement, mass, density)
// and the joints the author declared (type, world axis, origin, limits,
// intent, confidence, source). load_contract reads it into parts and joints
// in the contract's world frame, every length in metres; nothing is
// inferred.
//
// Beyond the plain reading, every number must be finite (the text forms
// "nan" and "inf" too), a joint origin must hold exactly three numbers, and
// a mass or density must be positive: each is refused naming the field.

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/ingest/single_mesh.h"
#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::ingest {

inline constexpr std::string_view CONTRACT_SCHEMA_ID = "vantorel.assembly/1";

// Metres per unit, by the trimmed, lower-cased "units" text.
inline constexpr std::array<std::pair<std::string_view, double>, 11> CONTRACT_UNIT_SCALE = {{
    {"meter", 1.0},
    {"metre", 1.0},
    {"m", 1.0},
    {"millimeter", 0.001},
    {"millimetre", 0.001},
    {"mm", 0.001},
    {"centimeter", 0.01},
    {"centimetre", 0.01},
    {"cm", 0.01},
    {"inch", 0.0254},
    {"in", 0.0254},
}};

// The assembly.json is malformed or references missing/unloadable meshes.
// Not a member of the user-facing error family: it passes through the
// contract front door unchanged. The JSON parser's and the mesh reader's
// errors are nested as its cause. Its text is clipped at 400 bytes, as the
// mesh readers clip theirs: a refused value is quoted, and a value can be
// the size of the document.
class ContractError : public std::invalid_argument {
 public:
  explicit ContractError(const std::string& message);
};

struct Contract {
  std::vector<models::AssemblyPart> parts;     // file order; parent_index from the joints
  std::vector<models::JointPrediction> joints;  // file order
};

// The unit factor of a "units" value: 1.0 for null; else the value's text
// form, trimmed and lower-cased, looked up in CONTRACT_UNIT_SCALE. Throws
// ContractError "Unknown units <value as written, quoted> (expected one of
// [...])".
double contract_unit_scale(const Json& units);

// Reads the contract at `path`. Relative mesh paths resolve against the
// contract's folder; every mesh is read as one welded mesh
// (load_single_mesh), placed by its "transform" (16 numbers, row-major, any
// nesting), then scaled to metres. Joints keep their declared kind, unit
// axis, scaled origin and prismatic limits, intent, confidence and source
// ("contract:<document source>", or "contract:cad", when a joint has none).
// The last joint naming a child sets that child's parent_index.
//
// Throws ContractError, with Python's messages (values in their quoted
// forms), for every refusal: invalid JSON, a wrong schema, unknown units, no
// parts, a part without name or mesh, a missing, unloadable or empty mesh,
// a mesh whose faces enclose no area (has_area), a bad transform, a
// duplicate name (reported after that part's mesh loaded),
// unknown or equal joint ends, an unknown type, a missing or zero axis, bad
// limits (a pair with lower above upper, but on a fixed joint); and, naming the field, a value of the wrong JSON type, a
// non-finite number, an origin that is not three numbers, a mass or density
// that is not positive. A path that names nothing throws
// errors::InputNotFoundError "Contract file not found: <path>"; a file that
// cannot be read, or is not UTF-8, throws std::runtime_error.
//
// The ceilings of `options` hold as for every conversion: the contract and
// each mesh file it names at most max_file_mb, at most max_parts parts
// (counted before any mesh is read), both errors::InputTooLargeError. A mesh
// path must stay inside the contract's folder, as written and with links
// followed, and hold no NUL character (ContractError otherwise); only
// regular files are read.
Contract load_contract(const std::filesystem::path& path, const DeclaredReadOptions& options = {});

}  // namespace vantorel::ingest
