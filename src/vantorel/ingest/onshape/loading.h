#pragma once
// Loading an Onshape assembly: the ids resolved from a document address or
// given explicitly, the assembly definition and features fetched through the
// REST client, the model built (model.h) and translated into parts and
// joints (parts_joints.h) with loaders that download each part's STL and
// mass. The only networked step of Onshape ingestion; the client is made by
// a factory so tests can hand in a fake or a transport with their own trust.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/ingest/onshape/parts_joints.h"
#include "vantorel/ingest/onshape_api/client.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/models.h"

namespace vantorel::ingest::onshape {

// Which assembly to load. Absent or empty ids are looked up: the default
// workspace from the document, the first assembly from its element list.
struct LoadRequest {
  std::optional<std::string> url = std::nullopt;
  std::optional<std::string> document_id = std::nullopt;
  std::optional<std::string> element_id = std::nullopt;
  std::optional<std::string> wmv_id = std::nullopt;
  std::string wmv = "w";
  std::string configuration = "default";
  bool use_onshape_mass = true;
};

struct LoadedAssembly {
  std::vector<models::AssemblyPart> parts;
  std::vector<models::JointPrediction> joints;
  std::vector<std::string> warnings;  // "[WARNING] " lines of the model
};

using ClientFactory = std::function<std::unique_ptr<onshape_api::ClientApi>()>;

// The factory of the real client: `onshape_api::Client` with its defaults.
ClientFactory default_client_factory();

// Resolves the ids (a non-empty url is parsed first; explicit non-empty ids
// win over its ids, its kind letter over `wmv`), makes the client, fetches
// and translates. Requests in order: the document (only without a
// workspace, version or microversion id), the element list (only without an
// element id), the assembly, its features, then per usable part occurrence
// its STL and, when its mesh was placed and masses are wanted, its mass.
// Throws OnshapeIngestError "Could not parse an Onshape document id from
// URL: <url>", "An Onshape document id (or URL) is required", "No assembly
// found in this Onshape document", the client's credential message when it
// cannot be made (nothing else of making it is caught), and the model's
// errors; request failures pass through as onshape_api::OnshapeError or
// util::HttpError. STL bytes that do not read give no geometry; any failure
// of a mass request gives no mass.
LoadedAssembly load_onshape_assembly(const LoadRequest& request,
                                     const ClientFactory& make_client = default_client_factory());

// The ids an address holds: "/documents/<id>", "/<w|v|m>/<id>", "/e/<id>",
// each the first match anywhere in the text; OnshapeIngestError when there
// is no document id.
struct UrlIds {
  std::string document_id;
  std::optional<std::string> wmv = std::nullopt;
  std::optional<std::string> wmv_id = std::nullopt;
  std::optional<std::string> element_id = std::nullopt;
};
UrlIds parse_onshape_url(std::string_view url);

// What a part request of one instance record names: its own document, its
// version ("v") when it has one else its microversion ("m"), its element and
// configuration ("default" when none), and the assembly's document as the
// linked document. OnshapeDataError for a missing entry.
struct PartRequest {
  std::string did;
  std::string wmvid;
  std::string wmv;
  std::string eid;
  std::string configuration;
  std::string linked_document_id;
};
PartRequest instance_params(const Json& instance, const std::string& linked_document_id);

// The id of the first element of type "Assembly" in the document's element
// list; OnshapeIngestError "No assembly found in this Onshape document".
std::string find_first_assembly(onshape_api::ClientApi& client, const std::string& document_id,
                                 const std::string& wmv_id, const std::string& wmv);

// A binary STL download as one welded mesh (the checks and weld of
// mesh/stl_binary), or nullopt when the bytes are not a binary STL it takes.
std::optional<mesh::TriMesh> mesh_from_stl_bytes(std::string_view bytes);

}  // namespace vantorel::ingest::onshape
