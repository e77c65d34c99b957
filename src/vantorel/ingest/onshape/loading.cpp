#include "vantorel/ingest/onshape/loading.h"

#include <exception>
#include <new>

#include "vantorel/errors.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/ingest/onshape/model.h"
#include "vantorel/mesh/reader_worker.h"
#include "vantorel/mesh/stl_binary.h"
#include "vantorel/util/regex.h"

namespace vantorel::ingest::onshape {
namespace {

using onshape_api::ClientApi;

bool given(const std::optional<std::string>& text) { return text && !text->empty(); }

// The mass of one instance from its part's mass properties, or nullopt: any
// failure (a refused or broken request, a missing entry, a value that is not
// a number) counts as no mass.
std::optional<double> onshape_mass(ClientApi& client, const Json& instance, const std::string& document_id) {
  try {
    const PartRequest part = instance_params(instance, document_id);
    const std::string part_id = need_text(instance, "partId", "instance");
    const Json answer = client.part_mass_properties({.did = part.did,
                                                     .wmvid = part.wmvid,
                                                     .eid = part.eid,
                                                     .partid = part_id,
                                                     .wmv = part.wmv,
                                                     .configuration = part.configuration,
                                                     .linked_document_id = part.linked_document_id});
    const Json& bodies = entry(answer, "bodies");
    if (!bodies.is_object() || !bodies.contains(part_id)) return std::nullopt;
    const Json& mass = need(bodies.at(part_id), "mass", "mass properties body");
    if (!mass.is_array() || mass.empty()) return std::nullopt;
    return as_float(mass[0], "mass");
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

ClientFactory default_client_factory() {
  return [] { return std::make_unique<onshape_api::Client>(); };
}

UrlIds parse_onshape_url(std::string_view url) {
  static const util::Regex document("/documents/([0-9A-Za-z]+)");
  static const util::Regex state("/([wvm])/([0-9A-Za-z]+)");
  static const util::Regex element("/e/([0-9A-Za-z]+)");
  const auto found_document = document.search(url);
  if (!found_document) throw OnshapeIngestError("Could not parse an Onshape document id from URL: " + std::string(url));
  UrlIds ids{.document_id = *found_document->group(1)};
  if (const auto found = state.search(url)) {
    ids.wmv = found->group(1);
    ids.wmv_id = found->group(2);
  }
  if (const auto found = element.search(url)) ids.element_id = found->group(1);
  return ids;
}

PartRequest instance_params(const Json& instance, const std::string& linked_document_id) {
  const bool versioned = instance.is_object() && instance.contains("documentVersion");
  const bool configured = instance.is_object() && instance.contains("configuration");
  return {.did = need_text(instance, "documentId", "instance"),
          .wmvid = need_text(instance, versioned ? "documentVersion" : "documentMicroversion", "instance"),
          .wmv = versioned ? "v" : "m",
          .eid = need_text(instance, "elementId", "instance"),
          .configuration = configured ? need_text(instance, "configuration", "instance") : "default",
          .linked_document_id = linked_document_id};
}

std::string find_first_assembly(ClientApi& client, const std::string& document_id, const std::string& wmv_id,
                                const std::string& wmv) {
  const Json elements = client.list_elements({.did = document_id, .wid = wmv_id, .wmv = wmv});
  if (!elements.is_array()) throw OnshapeDataError("Onshape element list is not a list");
  for (const Json& element : elements) {
    if (need(element, "type", "element") == "Assembly") return need_text(element, "id", "element");
  }
  throw OnshapeIngestError("No assembly found in this Onshape document");
}

std::optional<mesh::TriMesh> mesh_from_stl_bytes(std::string_view bytes) {
  std::optional<mesh::WeldedStl> welded =
      mesh::read_binary_stl_welded_bytes(bytes, std::uint64_t{mesh::reader_limits().memory_mb} << 20);
  // Coordinates the weld cannot resolve exactly make no usable mesh either.
  if (!welded || welded->reach > WELD_EXACT_LIMIT) return std::nullopt;
  return std::move(welded->mesh);
}

LoadedAssembly load_onshape_assembly(const LoadRequest& request, const ClientFactory& make_client) {
  std::optional<std::string> document_id = request.document_id;
  std::optional<std::string> element_id = request.element_id;
  std::optional<std::string> wmv_id = request.wmv_id;
  std::string wmv = request.wmv;
  if (given(request.url)) {
    const UrlIds ids = parse_onshape_url(*request.url);
    if (!given(document_id)) document_id = ids.document_id;
    if (!given(element_id)) element_id = ids.element_id;
    if (!given(wmv_id)) wmv_id = ids.wmv_id;
    if (ids.wmv) wmv = *ids.wmv;  // also over an explicit state id
  }
  if (!given(document_id)) throw OnshapeIngestError("An Onshape document id (or URL) is required");

  std::unique_ptr<ClientApi> client;
  try {
    client = make_client();
  } catch (const onshape_api::OnshapeCredentialsError& missing) {
    // The setup's fault, with a code of its own, never an internal error.
    std::throw_with_nested(errors::CredentialsMissingError(missing.what()));
  } catch (const onshape_api::OnshapeError& missing) {
    // The cause stays reachable through std::rethrow_if_nested.
    std::throw_with_nested(OnshapeIngestError(missing.what()));
  }
  if (!given(wmv_id)) {
    const Json document = client->get_document({.did = *document_id});
    wmv_id = need_text(need(document, "defaultWorkspace", "document"), "id", "default workspace");
    wmv = "w";
  }
  if (!given(element_id)) element_id = find_first_assembly(*client, *document_id, *wmv_id, wmv);
  Json definition = client->get_assembly(
      {.did = *document_id, .wmvid = *wmv_id, .eid = *element_id, .wmv = wmv, .configuration = request.configuration});
  Json features = client->get_features(
      {.did = *document_id, .wvid = *wmv_id, .eid = *element_id, .wmv = wmv, .configuration = request.configuration});
  const OnshapeAssembly model(std::move(definition), std::move(features));

  const MeshLoader stl_loader = [&](const Json& instance) {
    const PartRequest part = instance_params(instance, *document_id);
    const std::string bytes = client->part_studio_stl_m({.did = part.did,
                                                         .wmvid = part.wmvid,
                                                         .eid = part.eid,
                                                         .partid = need_text(instance, "partId", "instance"),
                                                         .wmv = part.wmv,
                                                         .configuration = part.configuration,
                                                         .linked_document_id = part.linked_document_id});
    return mesh_from_stl_bytes(bytes);
  };
  const MassLoader mass_loader = [&](const Json& instance) -> std::optional<double> {
    if (!request.use_onshape_mass) return std::nullopt;
    return onshape_mass(*client, instance, *document_id);
  };
  PartsAndJoints translated = build_parts_and_joints(model, stl_loader, mass_loader);
  return {.parts = std::move(translated.parts), .joints = std::move(translated.joints), .warnings = model.warnings()};
}

}  // namespace vantorel::ingest::onshape
