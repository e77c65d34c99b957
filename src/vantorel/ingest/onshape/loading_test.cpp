#include "vantorel/ingest/onshape/loading.h"

#include <gtest/gtest.h>

#include <functional>

#include "test_support/meshes.h"
#include "test_support/onshape_documents.h"
#include "test_support/test_support.h"
#include "test_support/onshape_fake.h"
#include "vantorel/errors.h"
#include "vantorel/mesh/scene_io.h"

namespace vantorel::ingest::onshape {
namespace {

using onshape_api::OnshapeError;
using test_support::OnshapeDocumentBuilder;

using test_support::error_of;

Eigen::Matrix4d translation(double x, double y, double z) {
  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  t.block<3, 1>(0, 3) = Eigen::Vector3d(x, y, z);
  return t;
}

// A base and an arm on a revolute mate; the arm is fetched by version, the
// base by microversion without a configuration.
OnshapeDocumentBuilder two_link_document() {
  OnshapeDocumentBuilder doc;
  doc.part("A", "Base <1>", Eigen::Matrix4d::Identity(), {{"documentId", "OTHER"}});
  doc.part("B", "Arm <1>", translation(0, 0, 1), {{"documentVersion", "VER"}, {"configuration", "size=2"}});
  doc.mate("dof_elbow", "REVOLUTE", "B", "A");
  return doc;
}

// A client that answers from memory and records each call.
struct FakeClient : onshape_api::ClientApi {
  Json assembly = two_link_document().assembly();
  Json elements = Json::array({{{"type", "Part Studio"}, {"id", "PS"}}, {{"type", "Assembly"}, {"id", "EL1"}},
                               {{"type", "Assembly"}, {"id", "EL2"}}});
  std::string stl = mesh::stl_bytes(test_support::box_mesh());
  std::function<Json(const onshape_api::PartMassProperties&)> mass = [](const onshape_api::PartMassProperties& call) {
    return Json{{"bodies", {{call.partid, {{"mass", {3.5}}}}}}};
  };
  std::vector<std::string>* log;

  explicit FakeClient(std::vector<std::string>* calls) : log(calls) {}
  Json get_document(const onshape_api::GetDocument& c) override {
    log->push_back("document " + c.did);
    return {{"defaultWorkspace", {{"id", "WS"}}}};
  }
  Json list_elements(const onshape_api::ListElements& c) override {
    log->push_back("elements " + c.did + " " + c.wmv + " " + c.wid);
    return elements;
  }
  Json get_assembly(const onshape_api::GetAssembly& c) override {
    log->push_back("assembly " + c.did + " " + c.wmv + " " + c.wmvid + " " + c.eid + " " + c.configuration);
    return assembly;
  }
  Json get_features(const onshape_api::GetFeatures& c) override {
    log->push_back("features " + c.did + " " + c.wmv + " " + c.wvid + " " + c.eid + " " + c.configuration);
    return Json::object();
  }
  std::string part_studio_stl_m(const onshape_api::PartStl& c) override {
    log->push_back("stl " + c.did + " " + c.wmv + " " + c.wmvid + " " + c.eid + " " + c.partid + " " +
                   c.configuration + " " + c.linked_document_id.value_or("-"));
    return stl;
  }
  Json part_mass_properties(const onshape_api::PartMassProperties& c) override {
    log->push_back("mass " + c.did + " " + c.wmv + " " + c.wmvid + " " + c.partid + " " + c.linked_document_id.value_or("-"));
    return mass(c);
  }
};

struct Harness {
  std::vector<std::string> calls;
  int clients = 0;
  std::function<void(FakeClient&)> adjust = [](FakeClient&) {};
  ClientFactory factory() {
    return [this] {
      ++clients;
      auto client = std::make_unique<FakeClient>(&calls);
      adjust(*client);
      return client;
    };
  }
  LoadedAssembly load(const LoadRequest& request) { return load_onshape_assembly(request, factory()); }
};

const std::vector<std::string> kPartCalls = {"stl OTHER m MV PS PA default D1", "mass OTHER m MV PA D1",
                                             "stl DOC v VER PS PB size=2 D1", "mass DOC v VER PB D1"};

std::vector<std::string> with_parts(std::vector<std::string> head) {
  head.insert(head.end(), kPartCalls.begin(), kPartCalls.end());
  return head;
}

TEST(OnshapeLoading, RequestsPerUrlShape) {
  const struct {
    const char* name;
    LoadRequest request;
    std::vector<std::string> calls;
  } cases[] = {
      {"document, workspace and element", {.url = "https://cad.onshape.com/documents/D1/w/W1/e/E1"},
       with_parts({"assembly D1 w W1 E1 default", "features D1 w W1 E1 default"})},
      {"a version in the URL wins over wmv", {.url = "https://cad.onshape.com/documents/D1/v/V1/e/E1", .wmv = "m"},
       with_parts({"assembly D1 v V1 E1 default", "features D1 v V1 E1 default"})},
      {"explicit ids win over the URL's",
       {.url = "https://cad.onshape.com/documents/D0/w/W0/e/E0", .document_id = "D1", .element_id = "E1",
        .wmv_id = "M1", .configuration = "c"},
       with_parts({"assembly D1 w M1 E1 c", "features D1 w M1 E1 c"})},
      {"the URL's kind letter also over an explicit state id",
       {.url = "https://cad.onshape.com/documents/D1/m/M0", .wmv_id = "M1", .wmv = "v"},
       with_parts({"elements D1 m M1", "assembly D1 m M1 EL1 default", "features D1 m M1 EL1 default"})},
      {"a document alone", {.url = "https://cad.onshape.com/documents/D1"},
       with_parts({"document D1", "elements D1 w WS", "assembly D1 w WS EL1 default", "features D1 w WS EL1 default"})},
      {"a document id, the version kind replaced by the workspace's", {.document_id = "D1", .wmv = "v"},
       with_parts({"document D1", "elements D1 w WS", "assembly D1 w WS EL1 default", "features D1 w WS EL1 default"})},
      {"an empty URL counts as none", {.url = "", .document_id = "D1", .element_id = "E1", .wmv_id = "W1"},
       with_parts({"assembly D1 w W1 E1 default", "features D1 w W1 E1 default"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    const LoadedAssembly loaded = h.load(c.request);
    EXPECT_EQ(h.calls, c.calls);
    EXPECT_EQ(h.clients, 1);
    ASSERT_EQ(loaded.parts.size(), 2u);
    EXPECT_EQ(loaded.parts[0].mesh.name, "base");
    EXPECT_EQ(loaded.parts[0].mesh.mass, 3.5);
    EXPECT_EQ(loaded.parts[1].mesh.vertices.row(0), test_support::box_mesh().vertices.row(0) + Eigen::RowVector3d(0, 0, 1));
    ASSERT_EQ(loaded.joints.size(), 1u);
    EXPECT_EQ(loaded.joints[0].source, "onshape:mate-revolute");
  }
}

TEST(OnshapeLoading, Failures) {
  Harness h;
  EXPECT_EQ(error_of([&] { h.load({.url = "https://cad.onshape.com/d/abc", .document_id = "D1"}); }),
            "Could not parse an Onshape document id from URL: https://cad.onshape.com/d/abc");
  EXPECT_EQ(error_of([&] { h.load({.url = "", .document_id = ""}); }), "An Onshape document id (or URL) is required");
  EXPECT_EQ(error_of([&] { h.load({}); }), "An Onshape document id (or URL) is required");
  EXPECT_EQ(h.clients, 0);

  h.adjust = [](FakeClient& c) { c.elements = Json::array({{{"type", "Part Studio"}, {"id", "PS"}}}); };
  EXPECT_EQ(error_of([&] { h.load({.document_id = "D1"}); }), "No assembly found in this Onshape document");
  EXPECT_EQ(h.calls, (std::vector<std::string>{"document D1", "elements D1 w WS"}));

  // Missing credentials: the ingest error with the client's message, after
  // the ids were accepted; the client's error is kept as its cause.
  const ClientFactory no_credentials = []() -> std::unique_ptr<onshape_api::ClientApi> {
    throw OnshapeError("No Onshape API credentials found. Set ...");
  };
  try {
    load_onshape_assembly({.url = "https://cad.onshape.com/documents/D1"}, no_credentials);
    ADD_FAILURE() << "no error";
  } catch (const OnshapeIngestError& e) {
    EXPECT_EQ(std::string(e.what()), "No Onshape API credentials found. Set ...");
    EXPECT_THROW(std::rethrow_if_nested(e), OnshapeError);
  }
  EXPECT_THROW(load_onshape_assembly({.url = "bad"}, no_credentials), OnshapeIngestError);

  // A refused request keeps the client's error kind.
  Harness refused;
  refused.adjust = [](FakeClient& c) {
    c.stl = "";
    c.mass = [](const onshape_api::PartMassProperties&) -> Json { throw OnshapeError("Onshape API error 403 ..."); };
  };
  // STL bytes that do not read and failing masses give no geometry, no error.
  const LoadedAssembly nothing = refused.load({.url = "https://cad.onshape.com/documents/D1/w/W1/e/E1"});
  EXPECT_TRUE(nothing.parts.empty());
  EXPECT_TRUE(nothing.joints.empty());
  struct Throwing : FakeClient {
    using FakeClient::FakeClient;
    Json get_assembly(const onshape_api::GetAssembly&) override { throw OnshapeError("Onshape API error 403 for /a"); }
  };
  std::vector<std::string> calls;
  EXPECT_THROW(load_onshape_assembly({.document_id = "D1", .element_id = "E", .wmv_id = "W"},
                                     [&] { return std::make_unique<Throwing>(&calls); }),
               OnshapeError);
}

// Without credentials a job ended as an internal error: the setup's fault is
// an error of the user-facing family with its own code and a 4xx status.
TEST(OnshapeLoading, MissingCredentialsAreTheirOwnError) {
  const test_support::ScopedEnv access("ONSHAPE_ACCESS_KEY", std::nullopt), secret("ONSHAPE_SECRET_KEY", std::nullopt),
      bearer("ONSHAPE_SECRET_BEARER", std::nullopt);
  try {
    load_onshape_assembly({.url = "https://cad.onshape.com/documents/abc/w/def/e/ghi"});
    ADD_FAILURE() << "loaded";
  } catch (const errors::CredentialsMissingError& e) {
    EXPECT_EQ(std::string(e.code()), "credentials_missing");
    EXPECT_EQ(e.http_status(), 401);
    EXPECT_EQ(e.message().rfind("No Onshape API credentials found.", 0), 0u) << e.message();
  }
}

TEST(OnshapeLoading, MassesFromTheService) {
  const struct {
    const char* name;
    std::function<Json(const onshape_api::PartMassProperties&)> answer;
    std::optional<double> mass;
  } cases[] = {
      {"a number", [](const auto& c) { return Json{{"bodies", {{c.partid, {{"mass", {2.5, 0.1, 0.1}}}}}}}; }, 2.5},
      {"numeric text", [](const auto& c) { return Json{{"bodies", {{c.partid, {{"mass", {"0.75"}}}}}}}; }, 0.75},
      {"no bodies", [](const auto&) { return Json{{"other", 1}}; }, std::nullopt},
      {"another part", [](const auto&) { return Json{{"bodies", {{"ZZ", {{"mass", {1.0}}}}}}}; }, std::nullopt},
      {"not a number", [](const auto& c) { return Json{{"bodies", {{c.partid, {{"mass", {"heavy"}}}}}}}; }, std::nullopt},
      {"a broken answer", [](const auto&) -> Json { throw std::runtime_error("cut"); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.adjust = [&](FakeClient& client) { client.mass = c.answer; };
    const LoadedAssembly loaded = h.load({.url = "https://cad.onshape.com/documents/D1/w/W1/e/E1"});
    ASSERT_EQ(loaded.parts.size(), 2u);
    EXPECT_EQ(loaded.parts[0].mesh.mass, c.mass);
  }
  Harness without;
  const LoadedAssembly loaded =
      without.load({.url = "https://cad.onshape.com/documents/D1/w/W1/e/E1", .use_onshape_mass = false});
  for (const std::string& call : without.calls) EXPECT_FALSE(call.starts_with("mass")) << call;
  EXPECT_EQ(loaded.parts[0].mesh.mass, std::nullopt);
}

TEST(OnshapeLoading, UrlsInstancesAndStlBytes) {
  const UrlIds full = parse_onshape_url("https://cad.onshape.com/documents/abc123/w/def456/e/ghi789?x=/v/no");
  EXPECT_EQ(full.document_id, "abc123");
  EXPECT_EQ(full.wmv, "w");
  EXPECT_EQ(full.wmv_id, "def456");
  EXPECT_EQ(full.element_id, "ghi789");
  const UrlIds bare = parse_onshape_url("onshape:/documents/D9");
  EXPECT_EQ(bare.wmv, std::nullopt);
  EXPECT_EQ(bare.element_id, std::nullopt);
  EXPECT_EQ(parse_onshape_url("https://x/documents/D/W/Upper/e/E").wmv, std::nullopt);  // kind letters are lower-case
  EXPECT_EQ(error_of([] { parse_onshape_url("https://x/documents/"); }),
            "Could not parse an Onshape document id from URL: https://x/documents/");

  const PartRequest by_version = instance_params(
      {{"documentId", "D"}, {"documentVersion", "V"}, {"documentMicroversion", "M"}, {"elementId", "E"}}, "L");
  EXPECT_EQ(by_version.wmv, "v");
  EXPECT_EQ(by_version.wmvid, "V");
  EXPECT_EQ(by_version.configuration, "default");
  EXPECT_EQ(by_version.linked_document_id, "L");
  const PartRequest by_micro =
      instance_params({{"documentId", "D"}, {"documentMicroversion", "M"}, {"elementId", "E"}, {"configuration", "c"}}, "D");
  EXPECT_EQ(by_micro.wmv, "m");
  EXPECT_EQ(by_micro.wmvid, "M");
  EXPECT_EQ(by_micro.configuration, "c");
  EXPECT_THROW(instance_params({{"documentId", "D"}, {"elementId", "E"}}, "D"), OnshapeDataError);

  // Binary STL bytes read and welded in memory; anything else is no mesh.
  const std::string stl = mesh::stl_bytes(test_support::box_mesh());
  const std::optional<mesh::TriMesh> box = mesh_from_stl_bytes(stl);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->vertices.rows(), 8);  // welded from 36 corners
  EXPECT_EQ(box->faces.rows(), 12);
  for (const std::string& bad : {std::string(), stl.substr(0, stl.size() - 1), stl + "x",
                                 std::string("solid box\nendsolid box\n"), stl.substr(0, 84)}) {
    EXPECT_EQ(mesh_from_stl_bytes(bad), std::nullopt) << bad.size();
  }
}

// The whole road over signed HTTPS: the real client against the loopback
// fake, the second load answered from the cache.
TEST(OnshapeLoading, LoadsOverSignedHttps) {
  test_support::FakeOnshape fake;
  test_support::OnshapeEnvironment env(fake);
  const OnshapeDocumentBuilder doc = two_link_document();
  fake.json("/api/assemblies/d/D1/v/V1/e/E1", doc.assembly().dump());
  fake.json("/api/assemblies/d/D1/v/V1/e/E1/features", doc.features().dump());
  fake.bytes("/api/parts/d/OTHER/m/MV/e/PS/partid/PA/stl", mesh::stl_bytes(test_support::box_mesh()));
  fake.bytes("/api/parts/d/DOC/v/VER/e/PS/partid/PB/stl", mesh::stl_bytes(test_support::box_mesh()));
  fake.json("/api/parts/d/OTHER/m/MV/e/PS/partid/PA/massproperties", "{\"bodies\": {\"PA\": {\"mass\": [1.25]}}}");
  fake.server().on_raw("GET", "/api/parts/d/DOC/v/VER/e/PS/partid/PB/massproperties",
                       test_support::FakeAnswer(404, "{\"message\": \"not found\"}"));
  const ClientFactory trusting = [&] {
    return std::make_unique<onshape_api::Client>(onshape_api::ClientOptions{.transport = {.trust_pem = fake.trust_pem()}});
  };
  const LoadRequest request{.url = "https://cad.onshape.com/documents/D1/v/V1/e/E1"};
  const LoadedAssembly loaded = load_onshape_assembly(request, trusting);
  ASSERT_EQ(loaded.parts.size(), 2u);
  EXPECT_EQ(loaded.parts[0].mesh.mass, 1.25);
  EXPECT_EQ(loaded.parts[1].mesh.mass, std::nullopt);
  EXPECT_EQ(loaded.joints.size(), 1u);
  const auto log = fake.server().requests();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[2].target, "/api/parts/d/OTHER/m/MV/e/PS/partid/PA/stl?mode=binary&units=meter&configuration=default"
                           "&linkDocumentId=D1");
  EXPECT_EQ(log[5].target, "/api/parts/d/DOC/v/VER/e/PS/partid/PB/massproperties?configuration=size%3D2"
                           "&useMassPropertyOverrides=True&linkDocumentId=D1");
  for (const auto& sent : log) EXPECT_TRUE(test_support::onshape_request_authorized(sent, fake.credentials()));
  // A version is immutable: loading it again asks only for what failed.
  const LoadedAssembly again = load_onshape_assembly(request, trusting);
  EXPECT_EQ(again.parts[0].mesh.vertices, loaded.parts[0].mesh.vertices);
  EXPECT_EQ(fake.server().requests().size(), 7u);
  EXPECT_EQ(fake.server().requests().back().raw_path(), "/api/parts/d/DOC/v/VER/e/PS/partid/PB/massproperties");
}

}  // namespace
}  // namespace vantorel::ingest::onshape
