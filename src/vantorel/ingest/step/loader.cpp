// The STEP/IGES loader's caller side: the kernel work runs in the reader
// worker (read_occt.cpp); this side checks the reply and rebuilds the parts
// and the reader's errors.

#include "vantorel/ingest/step/loader.h"

#include <cmath>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "vantorel/ingest/step/paths.h"
#include "vantorel/mesh/reader_worker.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::ingest::step {
namespace {

struct Outcome {
  std::vector<models::AssemblyPart> parts;
  std::vector<Json> dropped;
  std::optional<std::pair<std::string, std::string>> error;  // (type, message)
};

template <typename T>
std::optional<T> optional_from(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<T>();
}

void decode(mesh::ReplyReader& reply, Outcome& outcome) {
  const Json& summary = reply.head();
  outcome.dropped = summary.at("dropped").get<std::vector<Json>>();
  if (summary.contains("error")) {
    outcome.error.emplace(summary["error"].at(0).get<std::string>(), summary["error"].at(1).get<std::string>());
  }
  for (const Json& entry : summary.at("parts")) {
    models::PartMesh m;
    m.name = entry.at("name").get<std::string>();
    m.vertices = reply.rows<models::Vertices>(entry.at("vertices"));
    m.faces = reply.rows<models::Faces>(entry.at("faces"));
    mesh::check_face_indices(*m.faces, m.vertices.rows());
    m.color = optional_from<models::Rgba>(entry.at("color"));
    m.density = optional_from<double>(entry.at("density"));
    m.assembly_path = entry.at("assembly_path").get<std::vector<std::string>>();
    m.is_watertight = optional_from<bool>(entry.at("is_watertight"));
    m.brep = optional_from<models::BRepFeatures>(entry.at("brep"));
    outcome.parts.push_back(models::AssemblyPart{std::move(m)});
  }
}

[[noreturn]] void rethrow(const std::pair<std::string, std::string>& error) {
  const std::string message = util::clip_text(error.second, mesh::kMaxReaderMessageBytes);
  const std::string& type = error.first;
  if (type == "StepIngestError") throw StepIngestError(message);
  if (type == "invalid_argument") throw std::invalid_argument(message);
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
  // A malformed file can crash or hang the kernel inside its own transfer
  // code; the worker takes that blow instead of the whole service.
  const mesh::ReaderLimits limits = mesh::reader_limits(path);
  const Json request{{"op", "step"}, {"path", std::filesystem::absolute(path).string()}, {"deflection", deflection}};
  Outcome outcome;
  try {
    mesh::run_in_reader_worker(request, limits, [&](mesh::ReplyReader& reply) { decode(reply, outcome); });
  } catch (const mesh::ReaderWorkerFailure& failure) {
    std::throw_with_nested(
        StepIngestError("OCCT failed to read '" + path_name(path) + "' (the reader worker " + failure.what() + ")"));
  } catch (const nlohmann::json::exception& error) {
    throw StepIngestError("OCCT failed to read '" + path_name(path) + "' (the reader worker sent a malformed reply: " +
                          error.what() + ")");
  }
  if (dropped != nullptr) dropped->insert(dropped->end(), outcome.dropped.begin(), outcome.dropped.end());
  if (outcome.error) rethrow(*outcome.error);
  if (outcome.parts.empty()) throw StepIngestError("No usable solids in '" + path_name(path) + "'");
  return std::move(outcome.parts);
}

}  // namespace vantorel::ingest::step
