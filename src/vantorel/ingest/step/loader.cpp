// The STEP/IGES loader: assembly walk (or the flat reader as fallback),
// per-solid tessellation, watertightness, B-Rep features and unique names.

#include "vantorel/ingest/step/loader.h"

#include <Standard_Failure.hxx>
#include <TopoDS_Shape.hxx>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "vantorel/features/brep_extract.h"
#include "vantorel/ingest/step/isolation.h"
#include "vantorel/ingest/step/kernel_detail.h"
#include "vantorel/ingest/step/paths.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ingest::step {
namespace {

using detail::NamedShape;

// The assembly tree of a STEP file; any failure there means the flat reader
// is tried instead, so the partial result is discarded.
std::vector<NamedShape> read_tree_or_nothing(const std::filesystem::path& path) {
  try {
    return detail::read_xcaf(path);
  } catch (const Standard_Failure&) {
  } catch (const std::exception&) {
  }
  return {};
}

// One part per solid of the whole file, named "<stem>_part_<k>".
std::vector<NamedShape> read_flat(const std::filesystem::path& path) {
  const TopoDS_Shape shape = detail::read_shape(path);
  const std::string stem = path_stem(path);
  std::vector<NamedShape> named;
  int k = 0;
  for (const TopoDS_Shape& solid : detail::iter_solids(shape)) {
    char index[32];
    std::snprintf(index, sizeof index, "%03d", k++);
    NamedShape entry;
    entry.shape = std::make_shared<const TopoDS_Shape>(solid);
    entry.name = stem + "_part_" + index;
    named.push_back(std::move(entry));
  }
  return named;
}

std::optional<models::BRepFeatures> features_or_nothing(const TopoDS_Shape& shape) {
  try {
    return features::extract_features_from_solid(shape);
  } catch (const Standard_Failure&) {
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Second and later parts of one name become <name>_1, <name>_2, ...; a
// suffixed name that another part already carries verbatim is numbered on
// until it is free, so that every name stays unique.
class UniqueNames {
 public:
  std::string take(const std::string& name) {
    auto [it, fresh] = counts_.try_emplace(name, 0);
    std::string result = name;
    if (!fresh || used_.count(name) != 0) {
      do {
        result = name + "_" + std::to_string(++it->second);
      } while (used_.count(result) != 0);
    }
    used_.insert(result);
    return result;
  }

 private:
  std::map<std::string, int> counts_;
  std::set<std::string> used_;
};

models::AssemblyPart make_part(const NamedShape& named, const std::string& name, mesh::TriMesh&& mesh) {
  models::PartMesh part{name, std::move(mesh.vertices), std::move(mesh.faces)};
  part.color = named.color;
  part.density = named.density;
  part.assembly_path = named.asm_path;
  return models::AssemblyPart{std::move(part)};
}

std::vector<models::AssemblyPart> load_named(const std::vector<NamedShape>& named, double deflection,
                                             std::vector<Json>* dropped) {
  std::vector<models::AssemblyPart> parts;
  UniqueNames names;
  for (const NamedShape& entry : named) {
    mesh::TriMesh mesh;
    try {
      mesh = detail::tessellate(*entry.shape, detail::adaptive_deflection(*entry.shape, deflection));
    } catch (const StepIngestError& error) {
      if (dropped != nullptr) dropped->push_back(Json{{"name", entry.name}, {"reason", error.what()}});
      continue;
    }
    const bool watertight = mesh::is_watertight(mesh);
    std::optional<models::BRepFeatures> brep = features_or_nothing(*entry.shape);
    models::AssemblyPart part = make_part(entry, names.take(entry.name), std::move(mesh));
    part.mesh.is_watertight = watertight;
    part.mesh.brep = std::move(brep);
    parts.push_back(std::move(part));
  }
  return parts;
}

// --- The kernel child's result ------------------------------------------
//
// [u64 size][CBOR of the Json summary][per part: its vertices as n*3 doubles,
// then its faces as m*3 int64]. Meshes can run to millions of rows, so they
// travel as raw bytes; everything else goes through the records' Json forms.

struct KernelOutcome {
  std::vector<models::AssemblyPart> parts;
  std::vector<Json> dropped;
  std::optional<std::pair<std::string, std::string>> error;  // (type, message)
};

template <typename Matrix>
void append_rows(std::string& out, const Matrix& matrix) {
  out.append(reinterpret_cast<const char*>(matrix.data()), sizeof(typename Matrix::Scalar) * matrix.size());
}

std::string encode(const KernelOutcome& outcome) {
  Json summary{{"dropped", outcome.dropped}};
  if (outcome.error) summary["error"] = Json::array({outcome.error->first, outcome.error->second});
  Json parts = Json::array();
  for (const models::AssemblyPart& part : outcome.parts) {
    const models::PartMesh& m = part.mesh;
    parts.push_back(Json{{"name", m.name},
                         {"color", m.color ? Json(*m.color) : Json()},
                         {"density", m.density ? Json(*m.density) : Json()},
                         {"assembly_path", m.assembly_path},
                         {"is_watertight", m.is_watertight ? Json(*m.is_watertight) : Json()},
                         {"brep", m.brep ? Json(*m.brep) : Json()},
                         {"vertices", m.vertices.rows()},
                         {"faces", m.faces ? Json(m.faces->rows()) : Json()}});
  }
  summary["parts"] = std::move(parts);
  const std::vector<std::uint8_t> head = Json::to_cbor(summary);
  const std::uint64_t head_size = head.size();
  std::string out(reinterpret_cast<const char*>(&head_size), sizeof head_size);
  out.append(reinterpret_cast<const char*>(head.data()), head.size());
  for (const models::AssemblyPart& part : outcome.parts) {
    append_rows(out, part.mesh.vertices);
    if (part.mesh.faces) append_rows(out, *part.mesh.faces);
  }
  return out;
}

class Cursor {
 public:
  explicit Cursor(const std::string& bytes) : bytes_(bytes) {}
  const char* take(std::size_t size) {
    if (bytes_.size() - offset_ < size) throw std::runtime_error("kernel child result is truncated");
    const char* at = bytes_.data() + offset_;
    offset_ += size;
    return at;
  }
  template <typename Matrix>
  Matrix rows(std::int64_t count) {
    Matrix matrix(count, 3);
    std::memcpy(matrix.data(), take(sizeof(typename Matrix::Scalar) * matrix.size()),
                sizeof(typename Matrix::Scalar) * matrix.size());
    return matrix;
  }

 private:
  const std::string& bytes_;
  std::size_t offset_ = 0;
};

template <typename T>
std::optional<T> optional_from(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<T>();
}

KernelOutcome decode(const std::string& bytes) {
  Cursor cursor(bytes);
  std::uint64_t head_size = 0;
  std::memcpy(&head_size, cursor.take(sizeof head_size), sizeof head_size);
  const char* head = cursor.take(head_size);
  const Json summary = Json::from_cbor(head, head + head_size);
  KernelOutcome outcome;
  outcome.dropped = summary.at("dropped").get<std::vector<Json>>();
  if (summary.contains("error")) {
    outcome.error.emplace(summary["error"][0].get<std::string>(), summary["error"][1].get<std::string>());
  }
  for (const Json& entry : summary.at("parts")) {
    models::PartMesh m;
    m.name = entry.at("name").get<std::string>();
    m.vertices = cursor.rows<models::Vertices>(entry.at("vertices"));
    if (!entry.at("faces").is_null()) m.faces = cursor.rows<models::Faces>(entry.at("faces"));
    m.color = optional_from<models::Rgba>(entry.at("color"));
    m.density = optional_from<double>(entry.at("density"));
    m.assembly_path = entry.at("assembly_path").get<std::vector<std::string>>();
    m.is_watertight = optional_from<bool>(entry.at("is_watertight"));
    m.brep = optional_from<models::BRepFeatures>(entry.at("brep"));
    outcome.parts.push_back(models::AssemblyPart{std::move(m)});
  }
  return outcome;
}

// The kernel work proper; runs in the kernel child. Every failure is caught
// here and carried back by type name and message.
KernelOutcome read_in_kernel(const std::filesystem::path& path, double deflection) {
  KernelOutcome outcome;
  try {
    try {
      std::vector<NamedShape> named;
      if (has_step_suffix(path)) named = read_tree_or_nothing(path);
      if (named.empty()) named = read_flat(path);
      outcome.parts = load_named(named, deflection, &outcome.dropped);
    } catch (const Standard_Failure& failure) {
      // The kernel's own errors are not standard exceptions; callers see
      // them as ordinary runtime errors (never as StepIngestError).
      throw std::runtime_error("OCCT error while reading '" + path_name(path) + "': " + detail::describe(failure));
    }
  } catch (const StepIngestError& error) {
    outcome.error.emplace("StepIngestError", error.what());
  } catch (const std::invalid_argument& error) {
    outcome.error.emplace("invalid_argument", error.what());
  } catch (const std::bad_alloc& error) {
    outcome.error.emplace("bad_alloc", error.what());
  } catch (const std::exception& error) {
    outcome.error.emplace("runtime_error", error.what());
  } catch (...) {
    outcome.error.emplace("runtime_error", "unknown error while reading '" + path_name(path) + "'");
  }
  return outcome;
}

[[noreturn]] void rethrow(const std::pair<std::string, std::string>& error) {
  const auto& [type, message] = error;
  if (type == "StepIngestError") throw StepIngestError(message);
  if (type == "invalid_argument") throw std::invalid_argument(message);
  if (type == "bad_alloc") throw std::bad_alloc();
  throw std::runtime_error(message);
}

}  // namespace

std::vector<models::AssemblyPart> load_step_assembly(const std::filesystem::path& path, double deflection,
                                                     std::vector<Json>* dropped) {
  // A zero, negative or non-finite deflection would send the mesher into
  // endless refinement or nonsense; it is a caller's mistake, not the file's.
  if (!std::isfinite(deflection) || deflection <= 0.0) {
    throw std::invalid_argument("deflection must be a positive number of millimetres, got " +
                                util::float_repr(deflection));
  }
  detail::require_ocp();
  // A malformed file can crash or hang the kernel inside its own transfer
  // code; a child process takes that blow instead of the whole service.
  std::string bytes;
  try {
    bytes = detail::run_in_kernel_child([&] { return encode(read_in_kernel(path, deflection)); });
  } catch (const detail::ChildFailure& failure) {
    throw StepIngestError("OCCT failed to read '" + path_name(path) + "' (status " + failure.what() + ")");
  }
  KernelOutcome outcome = decode(bytes);
  if (dropped != nullptr) dropped->insert(dropped->end(), outcome.dropped.begin(), outcome.dropped.end());
  if (outcome.error) rethrow(*outcome.error);
  if (outcome.parts.empty()) throw StepIngestError("No usable solids in '" + path_name(path) + "'");
  return std::move(outcome.parts);
}

}  // namespace vantorel::ingest::step
