// The STEP/IGES reader's kernel work, inside the reader worker: assembly
// walk (or the flat reader as fallback), per-solid tessellation,
// watertightness and B-Rep features (solids that share no topology side by
// side) and unique names, answered as a reply frame.

#include <Standard_Failure.hxx>
#include <Standard_OutOfMemory.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Shape.hxx>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "vantorel/features/brep_extract.h"
#include "vantorel/ingest/step/kernel_detail.h"
#include "vantorel/ingest/step/loader.h"
#include "vantorel/ingest/step/paths.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/reader_worker.h"
#include "vantorel/util/parallel.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ingest::step::detail {
namespace {

// The assembly tree of a STEP file; any failure there means the flat reader
// is tried instead, so the partial result is discarded and the failure
// reported in `dropped`.
std::vector<NamedShape> read_tree_or_nothing(const std::filesystem::path& path, std::vector<Json>& dropped) {
  std::string why;
  try {
    std::vector<Json> cycles;
    std::vector<NamedShape> named = read_xcaf(path, &cycles);
    dropped.insert(dropped.end(), cycles.begin(), cycles.end());
    return named;
  } catch (const Standard_Failure& failure) {
    why = describe(failure);
  } catch (const std::exception& error) {
    why = error.what();
  }
  dropped.push_back(Json{{"name", path_name(path)},
                         {"reason", "assembly tree unreadable (" + why + "); its solids were read without it"}});
  return {};
}

// One part per solid of the whole file, named "<stem>_part_<k>".
std::vector<NamedShape> read_flat(const std::filesystem::path& path) {
  const TopoDS_Shape shape = read_shape(path);
  const std::string stem = path_stem(path);
  std::vector<NamedShape> named;
  int k = 0;
  for (const TopoDS_Shape& solid : iter_solids(shape)) {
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

// Indices of `named` in groups that share no topology with one another (no
// solid, face or edge), each group in file order, groups ordered by their
// first member.
std::vector<std::vector<std::size_t>> topology_groups(const std::vector<NamedShape>& named) {
  std::vector<std::size_t> parent(named.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  const auto root = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  // The first entry seen holding each piece of topology.
  std::map<const void*, std::size_t> owner;
  for (std::size_t i = 0; i < named.size(); ++i) {
    const auto claim = [&](const TopoDS_Shape& piece) {
      const auto [at, fresh] = owner.emplace(piece.TShape().get(), i);
      if (!fresh) parent[root(i)] = root(at->second);
    };
    claim(*named[i].shape);
    for (const TopAbs_ShapeEnum kind : {TopAbs_FACE, TopAbs_EDGE}) {
      for (TopExp_Explorer explorer(*named[i].shape, kind); explorer.More(); explorer.Next()) claim(explorer.Current());
    }
  }
  std::map<std::size_t, std::size_t> group_of_root;
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < named.size(); ++i) {
    const auto [at, fresh] = group_of_root.emplace(root(i), groups.size());
    if (fresh) groups.emplace_back();
    groups[at->second].push_back(i);
  }
  return groups;
}

models::AssemblyPart make_part(const NamedShape& named, const std::string& name, mesh::TriMesh&& mesh) {
  models::PartMesh part{name, std::move(mesh.vertices), std::move(mesh.faces)};
  part.color = named.color;
  part.density = named.density;
  part.assembly_path = named.asm_path;
  return models::AssemblyPart{std::move(part)};
}

// What one solid became: its mesh and features, the reason it was dropped,
// or the error that ends the read.
struct SolidOutcome {
  std::optional<mesh::TriMesh> mesh;
  bool watertight = false;
  std::optional<models::BRepFeatures> brep;
  std::optional<std::string> dropped_reason;
  std::exception_ptr error;
};

SolidOutcome load_solid(const NamedShape& entry, double deflection) {
  SolidOutcome out;
  try {
    try {
      out.mesh = tessellate(*entry.shape, adaptive_deflection(*entry.shape, deflection));
    } catch (const StepIngestError& error) {
      out.dropped_reason = error.what();
      return out;
    }
    out.watertight = mesh::is_watertight(*out.mesh);
    out.brep = features_or_nothing(*entry.shape);
  } catch (...) {
    out.error = std::current_exception();
  }
  return out;
}

std::vector<models::AssemblyPart> load_named(const std::vector<NamedShape>& named, double deflection,
                                             std::vector<Json>* dropped) {
  // Solids that share no faces or edges are meshed side by side: the mesher
  // writes its triangles onto the shared topology, so instances of one solid
  // (and solids glued along a face) stay in one group, taken in file order
  // exactly as one loop would take them.
  std::vector<SolidOutcome> outcomes(named.size());
  const std::vector<std::vector<std::size_t>> groups = topology_groups(named);
  util::parallel_for(groups.size(), [&](std::size_t g) {
    for (const std::size_t i : groups[g]) outcomes[i] = load_solid(named[i], deflection);
  });
  std::vector<models::AssemblyPart> parts;
  UniqueNames names;
  for (std::size_t i = 0; i < named.size(); ++i) {
    SolidOutcome& out = outcomes[i];
    if (out.error) std::rethrow_exception(out.error);
    if (out.dropped_reason) {
      if (dropped != nullptr) dropped->push_back(Json{{"name", named[i].name}, {"reason", *out.dropped_reason}});
      continue;
    }
    models::AssemblyPart part = make_part(named[i], names.take(named[i].name), std::move(*out.mesh));
    part.mesh.is_watertight = out.watertight;
    part.mesh.brep = std::move(out.brep);
    parts.push_back(std::move(part));
  }
  return parts;
}

// The reply: a head with the dropped solids, the error (type, message) if
// any and each part's record without its arrays, then each part's vertices
// and faces as raw rows.

struct KernelOutcome {
  std::vector<models::AssemblyPart> parts;
  std::vector<Json> dropped;
  std::optional<std::pair<std::string, std::string>> error;  // (type, message)
};

std::size_t encode(const KernelOutcome& outcome, mesh::ReplySink& sink) {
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
                         {"faces", m.faces ? m.faces->rows() : 0}});
  }
  summary["parts"] = std::move(parts);
  std::size_t body_bytes = 0;
  for (const models::AssemblyPart& part : outcome.parts) {
    body_bytes += sizeof(double) * static_cast<std::size_t>(part.mesh.vertices.size());
    if (part.mesh.faces) body_bytes += sizeof(mesh::Index) * static_cast<std::size_t>(part.mesh.faces->size());
  }
  mesh::ReplyWriter writer(summary, body_bytes, sink);
  for (const models::AssemblyPart& part : outcome.parts) {
    writer.rows(part.mesh.vertices);
    if (part.mesh.faces) writer.rows(*part.mesh.faces);
  }
  return writer.finish();
}

// The kernel work proper. Every failure is caught
// here and carried back by type name and message.
KernelOutcome read_in_kernel(const std::filesystem::path& path, double deflection) {
  KernelOutcome outcome;
  try {
    try {
      std::vector<NamedShape> named;
      if (has_step_suffix(path)) named = read_tree_or_nothing(path, outcome.dropped);
      if (named.empty()) named = read_flat(path);
      outcome.parts = load_named(named, deflection, &outcome.dropped);
    } catch (const Standard_OutOfMemory&) {
      ::_exit(mesh::WORKER_EXIT_OUT_OF_MEMORY);
    } catch (const Standard_Failure& failure) {
      // The kernel's own errors are not standard exceptions; callers see
      // them as ordinary runtime errors (never as StepIngestError).
      throw std::runtime_error("OCCT error while reading '" + path_name(path) + "': " + describe(failure));
    }
  } catch (const StepIngestError& error) {
    outcome.error.emplace("StepIngestError", error.what());
  } catch (const std::invalid_argument& error) {
    outcome.error.emplace("invalid_argument", error.what());
  } catch (const std::bad_alloc&) {
    ::_exit(mesh::WORKER_EXIT_OUT_OF_MEMORY);
  } catch (const std::exception& error) {
    outcome.error.emplace("runtime_error", error.what());
  } catch (...) {
    outcome.error.emplace("runtime_error", "unknown error while reading '" + path_name(path) + "'");
  }
  return outcome;
}

}  // namespace

std::size_t read_step_reply(const Json& request, mesh::ReplySink& sink) {
  const std::filesystem::path path = request.at("path").get<std::string>();
  require_ocp();
  return encode(read_in_kernel(path, request.at("deflection").get<double>()), sink);
}

}  // namespace vantorel::ingest::step::detail
