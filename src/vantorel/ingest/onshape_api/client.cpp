/*
 * Turns each parameter struct into one GET: the ids are checked and escaped into a path, the query
 * is built, and the call goes either straight to the transport or through the response cache. The
 * path is always built first, so a bad id throws before the cache or the network is touched. JSON
 * endpoints share `cached_json`, while the STL export follows the same steps with raw bytes. Cache
 * keys hold the caller's unescaped arguments plus the base URL and credential identity, so a query
 * value fixed in the code is not part of the key.
 */
#include "vantorel/ingest/onshape_api/client.h"

#include <algorithm>
#include <utility>

#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ingest::onshape_api {
namespace {

// The text of a boolean true as the query carries it.
constexpr const char* kTrue = "True";

// The check must come before the escape, because `escape` inserts "%", which `check_id` refuses:
// "a/b" passes and becomes "a%2fb", but checking that result would throw.
std::string segment(std::string_view field, std::string_view id, bool may_be_empty = false) {
  check_id(field, id, may_be_empty);
  return escape(id);
}

// "/d/{did}/{wmv}/{wmvid}/e/{eid}", the common middle of the element paths.
std::string element_path(const std::string& did, const std::string& wmv, const std::string& wmvid,
                         const std::string& eid) {
  // The words passed as field names appear in the error message. If several ids are bad, which one
  // is reported is not fixed, since C++ leaves the evaluation order of `+` operands open.
  return "/d/" + segment("document", did) + "/" + segment("access kind", wmv) + "/" +
         segment("workspace, version or microversion", wmvid) + "/e/" + segment("element", eid);
}

// No linked document means no parameter at all, whereas an empty string would still be sent as an
// empty value.
void add_linked(Query& query, const std::optional<std::string>& linked_document_id) {
  if (linked_document_id) query.emplace_back("linkDocumentId", *linked_document_id);
}

// Null keeps "no linked document" distinct from an empty id in the cache key.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The named arguments of a part call, in declaration order: the cache key.
template <class Call>
Json part_arguments(const Call& call) {
  // An argument that changes the answer must be listed here, or two different calls would share
  // one entry. Several endpoints pass the same seven fields; the endpoint name in the key keeps
  // their entries apart.
  return {{"did", call.did},
          {"wmvid", call.wmvid},
          {"eid", call.eid},
          {"partid", call.partid},
          {"wmv", call.wmv},
          {"configuration", call.configuration},
          {"linked_document_id", optional_text(call.linked_document_id)}};
}

// The same for an element call, whose state id is named `state_name`.
Json element_arguments(const std::string& did, const char* state_name, const std::string& state, const std::string& eid,
                       const std::string& wmv, const std::string& configuration) {
  // The argument names are hashed along with the values, so renaming one, such as "wvid" to
  // "wmvid", would orphan the entries already on disk.
  return {{"did", did}, {state_name, state}, {"eid", eid}, {"wmv", wmv}, {"configuration", configuration}};
}

}  // namespace

// Rewrites just these two characters and copies the rest, relying on `check_id` to have refused
// "?", "#" and "%" beforehand. One pass over the input means an inserted "%" is never looked at
// again.
std::string escape(std::string_view id) {
  // "/" first, then "+": the escapes themselves hold neither.
  std::string out;
  // A lower bound: each escape adds two bytes, so "//++" grows from 4 to 12.
  out.reserve(id.size());
  for (const char c : id) {
    if (c == '/') {
      out += "%2f";
    } else if (c == '+') {
      out += "%2b";
    } else {
      out += c;
    }
  }
  return out;
}

// `refuse` throws, so the first failing test decides the message. An empty id that is allowed
// passes the remaining tests untouched.
void check_id(std::string_view field, std::string_view id, bool may_be_empty) {
  const auto refuse = [&](const std::string& why) {
    throw OnshapeError("refusing Onshape " + std::string(field) + " id " + util::py_repr_str(id) + ": " + why);
  };
  if (id.empty() && !may_be_empty) refuse("it is empty");
  // Matches the whole id only; dots inside a longer id, as in "a..b", are accepted.
  if (id == "." || id == "..") refuse("it is a relative path step");
  for (const char c : id) {
    // Where plain char is signed, the UTF-8 byte 0xC3 would be -61 and count as a control
    // character; as unsigned it is 195 and passes.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) refuse("it holds a control character");
    if (c == ' ') refuse("it holds a blank");
    // "%" is refused because `escape` would leave it alone, and the id "a%2fb" would then name the
    // same path as "a/b".
    if (c == '?' || c == '#' || c == '%') refuse(std::string("it holds '") + c + "'");
  }
}

Client::Client(ClientOptions options)
    : stack_(options.stack), api_(options.stack, options.logging, std::move(options.transport)) {}

// Bypasses the cache. Parsing without exceptions yields a discarded value for bad JSON, which is
// turned into an OnshapeError naming the path.
Json Client::request(const std::string& path, const Query& query, const Headers& headers) const {
  const util::HttpResponse answer = api_.request("get", path, query, headers);
  Json parsed = util::json_loads(answer.body, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) throw OnshapeError("Onshape API answer for " + path + " is not JSON");
  return parsed;
}

std::string Client::request_binary(const std::string& path, const Query& query, const Headers& headers) const {
  return api_.request("get", path, query, headers).body;
}

// `cacheable` is the caller's verdict that the state cannot change. When it is false, no entry
// name is computed and the cache folder is not touched.
Json Client::cached_json(std::string_view endpoint, const Json& arguments, bool cacheable, const std::string& path,
                         const Query& query) {
  if (!cacheable) return request(path, query);
  const std::string name =
      ResponseCache::entry_name(endpoint, arguments, api_.base_url(), api_.credential_identity());
  // Filled by the lambda on a miss and left empty on a hit, which is how the code below tells the
  // two apart.
  std::optional<Json> fetched;
  const std::string text = cache_.fetch_through(name, EntryKind::JSON, [&] {
    fetched = request(path, query);
    // Stores our own dump, not the body as received, so the dump must keep numbers exactly: a
    // later hit has to equal the value returned now.
    return util::json_dumps(*fetched);
  });
  // On a miss the parsed value is already at hand, so the text is not parsed a second time.
  if (fetched) return std::move(*fetched);
  // A hit: the cache has already rejected text that does not parse.
  return util::json_loads(text);
}

// There is no access kind to test, so caching is fixed at true and a stored answer is reused as
// long as its entry stays readable.
Json Client::get_document(const GetDocument& call) {
  const std::string path = "/api/documents/" + segment("document", call.did);
  return cached_json("Client.get_document", {{"did", call.did}}, true, path, {});
}

// `wid` holds whichever state id `wmv` calls for, so with "v" it is a version id despite its name.
Json Client::list_elements(const ListElements& call) {
  const std::string path = "/api/documents/d/" + segment("document", call.did) + "/" +
                           segment("access kind", call.wmv) + "/" +
                           segment("workspace, version or microversion", call.wid) + "/elements";
  return cached_json("Client.list_elements", {{"did", call.did}, {"wid", call.wid}, {"wmv", call.wmv}},
                     call.wmv != "w", path, {});
}

Json Client::get_assembly(const GetAssembly& call) {
  const std::string path = "/api/assemblies" + element_path(call.did, call.wmv, call.wmvid, call.eid);
  // The three include flags are not in the cache key. Changing one would let entries saved under
  // the old query keep answering the new one.
  const Query query = {{"includeMateFeatures", "true"},
                       {"includeMateConnectors", "true"},
                       {"includeNonSolids", "true"},
                       {"configuration", call.configuration}};
  return cached_json("Client.get_assembly",
                     element_arguments(call.did, "wmvid", call.wmvid, call.eid, call.wmv, call.configuration),
                     call.wmv != "w", path, query);
}

Json Client::get_features(const GetFeatures& call) {
  const std::string path = "/api/assemblies" + element_path(call.did, call.wmv, call.wvid, call.eid) + "/features";
  return cached_json("Client.get_features",
                     element_arguments(call.did, "wvid", call.wvid, call.eid, call.wmv, call.configuration),
                     call.wmv != "w", path, {{"configuration", call.configuration}});
}

Json Client::matevalues(const MateValues& call) {
  const std::string path = "/api/assemblies" + element_path(call.did, call.wmv, call.wmvid, call.eid) + "/matevalues";
  return cached_json("Client.matevalues",
                     element_arguments(call.did, "wmvid", call.wmvid, call.eid, call.wmv, call.configuration),
                     call.wmv != "w", path, {{"configuration", call.configuration}});
}

// Does not use `cached_json`, because the payload is raw bytes and must not be parsed; the live
// workspace test is therefore repeated here. An empty part id, the default, is allowed and gives a
// path with "/partid//stl".
std::string Client::part_studio_stl_m(const PartStl& call) {
  const std::string path = "/api/parts" + element_path(call.did, call.wmv, call.wmvid, call.eid) + "/partid/" +
                           segment("part", call.partid, /*may_be_empty=*/true) + "/stl";
  Query query = {{"mode", "binary"}, {"units", "meter"}, {"configuration", call.configuration}};
  add_linked(query, call.linked_document_id);
  const Headers headers = {{"Accept", "*/*"}};
  if (call.wmv == "w") return request_binary(path, query, headers);
  const std::string name = ResponseCache::entry_name("Client.part_studio_stl_m", part_arguments(call), api_.base_url(),
                                                     api_.credential_identity());
  return cache_.fetch_through(name, EntryKind::BYTES, [&] { return request_binary(path, query, headers); });
}

Json Client::part_get_metadata(const PartMetadata& call) {
  const std::string path = "/api/metadata" + element_path(call.did, call.wmv, call.wmvid, call.eid) + "/p/" +
                           segment("part", call.partid);
  Query query = {{"configuration", call.configuration}};
  add_linked(query, call.linked_document_id);
  return cached_json("Client.part_get_metadata",
                     part_arguments(call), call.wmv != "w", path, query);
}

// The fixed override flag is sent as "True", unlike the lower-case "true" of the assembly flags,
// and is likewise absent from the key.
Json Client::part_mass_properties(const PartMassProperties& call) {
  const std::string path = "/api/parts" + element_path(call.did, call.wmv, call.wmvid, call.eid) + "/partid/" +
                           segment("part", call.partid) + "/massproperties";
  Query query = {{"configuration", call.configuration}, {"useMassPropertyOverrides", kTrue}};
  add_linked(query, call.linked_document_id);
  return cached_json("Client.part_mass_properties",
                     part_arguments(call), call.wmv != "w", path, query);
}

// The access kind is fixed at "v", so the answer is always cacheable. The linked document id is
// required and goes into the query, not the path, so it is not run through `check_id`.
Json Client::standard_cont_mass_properties(const StandardContMassProperties& call) {
  const std::string path = "/api/parts" + element_path(call.did, "v", call.vid, call.eid) + "/partid/" +
                           segment("part", call.partid) + "/massproperties";
  const Query query = {{"configuration", call.configuration},
                       {"useMassPropertyOverrides", kTrue},
                       {"linkDocumentId", call.linked_document_id},
                       {"inferMetadataOwner", kTrue}};
  return cached_json("Client.standard_cont_mass_properties",
                     {{"did", call.did},
                      {"vid", call.vid},
                      {"eid", call.eid},
                      {"partid", call.partid},
                      {"linked_document_id", call.linked_document_id},
                      {"configuration", call.configuration}},
                     true, path, query);
}

}  // namespace vantorel::ingest::onshape_api
