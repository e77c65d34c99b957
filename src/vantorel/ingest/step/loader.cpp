// The STEP/IGES loader: assembly walk (or the flat reader as fallback),
// per-solid tessellation, watertightness, B-Rep features and unique names.

#include "vantorel/ingest/step/loader.h"

#include <Standard_Failure.hxx>
#include <TopoDS_Shape.hxx>

#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "vantorel/features/brep_extract.h"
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
  std::vector<models::AssemblyPart> parts;
  try {
    std::vector<NamedShape> named;
    if (has_step_suffix(path)) named = read_tree_or_nothing(path);
    if (named.empty()) named = read_flat(path);
    parts = load_named(named, deflection, dropped);
  } catch (const Standard_Failure& failure) {
    // The kernel's own errors are not standard exceptions; callers see them
    // as ordinary runtime errors (never as StepIngestError).
    throw std::runtime_error("OCCT error while reading '" + path_name(path) + "': " + detail::describe(failure));
  }
  if (parts.empty()) throw StepIngestError("No usable solids in '" + path_name(path) + "'");
  return parts;
}

}  // namespace vantorel::ingest::step
