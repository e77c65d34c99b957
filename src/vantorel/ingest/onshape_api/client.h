#pragma once
// The Onshape REST client: one method per endpoint the system reads, each
// taking one parameter struct whose defaults are the endpoint's. A method
// builds the path from the ids (each checked, then escaped), adds the
// endpoint's query, sends a GET through the signed transport (onshape.h) and
// returns the parsed JSON answer, or the raw bytes of an STL export. Every
// endpoint goes through the response cache (cache.h): a call is cached unless
// its access kind `wmv` is "w" (a live workspace); the endpoints without
// `wmv` are always cached.
//
// `ClientApi` is what the Onshape loader needs of a client, so it can run on
// a fake in tests.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vantorel/ingest/onshape_api/cache.h"
#include "vantorel/ingest/onshape_api/onshape.h"
#include "vantorel/util/json.h"

namespace vantorel::ingest::onshape_api {

// Access kinds: "w" a workspace (live), "v" a version, "m" a microversion.
struct GetDocument {
  std::string did;
};
struct ListElements {
  std::string did;
  std::string wid;
  std::string wmv = "w";
};
struct GetAssembly {
  std::string did;
  std::string wmvid;
  std::string eid;
  std::string wmv = "w";
  std::string configuration = "default";
};
struct GetFeatures {
  std::string did;
  std::string wvid;
  std::string eid;
  std::string wmv = "w";
  std::string configuration = "default";
};
struct MateValues {
  std::string did;
  std::string wmvid;
  std::string eid;
  std::string wmv = "w";
  std::string configuration = "default";
};
struct PartStl {
  std::string did;
  std::string wmvid;
  std::string eid;
  std::string partid = "";
  std::string wmv = "m";
  std::string configuration = "default";
  std::optional<std::string> linked_document_id = std::nullopt;
};
struct PartMetadata {
  std::string did;
  std::string wmvid;
  std::string eid;
  std::string partid;
  std::string wmv = "m";
  std::string configuration = "default";
  std::optional<std::string> linked_document_id = std::nullopt;
};
struct PartMassProperties {
  std::string did;
  std::string wmvid;
  std::string eid;
  std::string partid;
  std::string wmv = "m";
  std::string configuration = "default";
  std::optional<std::string> linked_document_id = std::nullopt;
};
// Every field required.
struct StandardContMassProperties {
  std::string did;
  std::string vid;
  std::string eid;
  std::string partid;
  std::string linked_document_id;
  std::string configuration;
};

// What the Onshape loader calls.
class ClientApi {
 public:
  virtual ~ClientApi() = default;
  virtual Json get_document(const GetDocument& call) = 0;
  virtual Json list_elements(const ListElements& call) = 0;
  virtual Json get_assembly(const GetAssembly& call) = 0;
  virtual Json get_features(const GetFeatures& call) = 0;
  // The STL file's bytes, in metres, in the part's own frame.
  virtual std::string part_studio_stl_m(const PartStl& call) = 0;
  virtual Json part_mass_properties(const PartMassProperties& call) = 0;
};

struct ClientOptions {
  std::string stack = std::string(DEFAULT_STACK);
  bool logging = false;
  TransportSettings transport = {};
};

class Client : public ClientApi {
 public:
  // Builds the transport (reads the environment; its OnshapeError passes
  // through) and the cache in the user's home; makes no request.
  explicit Client(ClientOptions options = {});

  Json get_document(const GetDocument& call) override;
  Json list_elements(const ListElements& call) override;
  Json get_assembly(const GetAssembly& call) override;
  Json get_features(const GetFeatures& call) override;
  Json matevalues(const MateValues& call);
  std::string part_studio_stl_m(const PartStl& call) override;
  Json part_get_metadata(const PartMetadata& call);
  Json part_mass_properties(const PartMassProperties& call) override;
  Json standard_cont_mass_properties(const StandardContMassProperties& call);

  // A GET of `path` (escapes included) answered as parsed JSON (OnshapeError
  // when the body is not JSON), or as the body's bytes.
  Json request(const std::string& path, const Query& query = {}, const Headers& headers = {}) const;
  std::string request_binary(const std::string& path, const Query& query = {}, const Headers& headers = {}) const;

  const Onshape& transport() const { return api_; }
  const ResponseCache& cache() const { return cache_; }

 private:
  Json cached_json(std::string_view endpoint, const Json& arguments, bool cacheable, const std::string& path,
                   const Query& query);

  std::string stack_;
  Onshape api_;
  ResponseCache cache_;
};

// An id made safe as one path segment: "/" becomes "%2f", then "+" "%2b".
std::string escape(std::string_view id);

// Throws OnshapeError "refusing Onshape <field> id ..." for an id that could
// change the path it goes into: empty (unless `may_be_empty`), "." or "..",
// or holding a control character, a blank, "?", "#" or "%".
void check_id(std::string_view field, std::string_view id, bool may_be_empty = false);

}  // namespace vantorel::ingest::onshape_api
