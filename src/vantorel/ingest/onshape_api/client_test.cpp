/*
 * Checks the id rules on their own, then drives a complete client against a fake server, with the
 * cache placed in the test environment's home. The number of requests the server has received is
 * the main measure: one more means a miss or a live call, an unchanged count means a cache hit or
 * a refusal before sending. Since the home lasts for a whole test, clients created one after
 * another in it share their entries. File modes and contents are read straight from the cache
 * folder.
 */
#include "vantorel/ingest/onshape_api/client.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "test_support/onshape_fake.h"
#include "test_support/test_support.h"
#include "vantorel/util/files.h"

namespace vantorel::ingest::onshape_api {
namespace {

namespace fs = std::filesystem;
using test_support::FakeOnshape;
using test_support::OnshapeEnvironment;

using test_support::error_of;

TEST(OnshapeClient, EscapeAndIdChecks) {
  EXPECT_EQ(escape("a/b+c"), "a%2fb%2bc");
  EXPECT_EQ(escape("JHD"), "JHD");
  EXPECT_EQ(escape("//++"), "%2f%2f%2b%2b");
  // The last id is non-ASCII UTF-8, whose bytes above 0x7f must not be taken for control
  // characters.
  for (const char* good : {"JHD", "a/b+c", "0123456789abcdef01234567", "\xC3\xA9t\xC3\xA9"}) {
    EXPECT_NO_THROW(check_id("part", good)) << good;
  }
  // `id` is a std::string so that one row can hold an embedded NUL, which needs the explicit
  // length 3.
  const struct {
    std::string id;
    const char* why;
  } bad[] = {
      {"", "it is empty"},
      {".", "it is a relative path step"},
      {"..", "it is a relative path step"},
      {"a b", "it holds a blank"},
      {"a?b", "it holds '?'"},
      {"a#b", "it holds '#'"},
      {"a%2fb", "it holds '%'"},
      {"a\nb", "it holds a control character"},
      {std::string("a\0b", 3), "it holds a control character"},
      {"a\x7f", "it holds a control character"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.id);
    const std::string error = error_of([&] { check_id("element", b.id); });
    // The id sits between prefix and reason in its quoted form, so the two ends are checked and
    // the middle is left out.
    EXPECT_TRUE(error.starts_with("refusing Onshape element id ")) << error;
    EXPECT_TRUE(error.ends_with(b.why)) << error;
  }
  EXPECT_NO_THROW(check_id("part", "", /*may_be_empty=*/true));
}

// Gives each test its own fake server and environment, so request counts start at zero and the
// cache starts empty.
class OnshapeClientFake : public ::testing::Test {
 protected:
  FakeOnshape fake;
  // Must be declared after `fake`, since members are built in declaration order and this one takes
  // the server as its argument.
  OnshapeEnvironment env{fake};
  fs::path cache_folder() const { return env.home() / ".cache" / "vantorel-onshape"; }
  // Builds a new client at each call. Its transport reads the environment at that moment, so a
  // changed access key takes effect from the next call on.
  Client client() { return Client({.transport = {.trust_pem = fake.trust_pem()}}); }
  // Counts what reached the server, which cache hits and refused ids do not.
  std::size_t requests() { return fake.server().requests().size(); }
};

// The rows must be distinct calls: a repeat of a cacheable one would be answered from disk, and
// the last recorded request would then belong to an earlier row.
TEST_F(OnshapeClientFake, EachEndpointSendsItsPathQueryAndHeaders) {
  struct Case {
    const char* name;
    std::function<std::string(Client&)> call;  // the answer as text
    std::string target;
    // Overridden by the STL rows alone, and used further down to tell raw answers from JSON ones.
    std::string accept = "application/json";
  };
  const auto text = [](const Json& j) { return j.dump(); };
  const Case cases[] = {
      {"document", [&](Client& c) { return text(c.get_document({.did = "D/1"})); }, "/api/documents/D%2f1?"},
      {"elements", [&](Client& c) { return text(c.list_elements({.did = "D", .wid = "W"})); },
       "/api/documents/d/D/w/W/elements?"},
      {"assembly", [&](Client& c) { return text(c.get_assembly({.did = "D", .wmvid = "W", .eid = "E"})); },
       "/api/assemblies/d/D/w/W/e/E?includeMateFeatures=true&includeMateConnectors=true&includeNonSolids=true"
       "&configuration=default"},
      {"features",
       [&](Client& c) { return text(c.get_features({.did = "D", .wvid = "V", .eid = "E", .wmv = "v", .configuration = "c=1"})); },
       "/api/assemblies/d/D/v/V/e/E/features?configuration=c%3D1"},
      {"mate values", [&](Client& c) { return text(c.matevalues({.did = "D", .wmvid = "W", .eid = "E"})); },
       "/api/assemblies/d/D/w/W/e/E/matevalues?configuration=default"},
      {"stl", [&](Client& c) { return c.part_studio_stl_m({.did = "D", .wmvid = "M", .eid = "E", .partid = "JHD+"}); },
       "/api/parts/d/D/m/M/e/E/partid/JHD%2b/stl?mode=binary&units=meter&configuration=default", "*/*"},
      {"stl linked",
       [&](Client& c) {
         return c.part_studio_stl_m({.did = "D", .wmvid = "M", .eid = "E", .partid = "P", .wmv = "v",
                                     .configuration = "a b/\xC3\xA9", .linked_document_id = "XYZ"});
       },
       "/api/parts/d/D/v/M/e/E/partid/P/stl?mode=binary&units=meter&configuration=a+b%2F%C3%A9&linkDocumentId=XYZ", "*/*"},
      {"metadata",
       [&](Client& c) { return text(c.part_get_metadata({.did = "D", .wmvid = "M", .eid = "E", .partid = "P/q"})); },
       "/api/metadata/d/D/m/M/e/E/p/P%2fq?configuration=default"},
      {"mass",
       [&](Client& c) {
         return text(c.part_mass_properties({.did = "D", .wmvid = "M", .eid = "E", .partid = "P", .linked_document_id = "L"}));
       },
       "/api/parts/d/D/m/M/e/E/partid/P/massproperties?configuration=default&useMassPropertyOverrides=True&linkDocumentId=L"},
      {"standard mass",
       [&](Client& c) {
         return text(c.standard_cont_mass_properties(
             {.did = "D", .vid = "V", .eid = "E", .partid = "P", .linked_document_id = "L", .configuration = "default"}));
       },
       "/api/parts/d/D/v/V/e/E/partid/P/massproperties?configuration=default&useMassPropertyOverrides=True"
       "&linkDocumentId=L&inferMetadataOwner=True"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake is set up by path without the query but with the escapes kept:
    // "/api/documents/D%2f1?" gives "/api/documents/D%2f1".
    const std::string raw_path = c.target.substr(0, c.target.find('?'));
    fake.json(raw_path, "{\"answer\": \"" + std::string(c.name) + "\"}");
    Client api = client();
    const std::string body = "{\"answer\": \"" + std::string(c.name) + "\"}";
    // An STL answer must come back byte for byte. A JSON answer has been parsed and dumped, which
    // drops the blank after the colon, so the expected text is put through the same steps.
    EXPECT_EQ(c.call(api), c.accept == "*/*" ? body : Json::parse(body).dump());
    const test_support::FakeRequest sent = fake.server().requests().back();
    // Compares the whole target, so parameter order and the bare "?" of an empty query are pinned
    // too.
    EXPECT_EQ(sent.target, c.target);
    EXPECT_EQ(sent.header("Accept"), c.accept);
    EXPECT_EQ(sent.header("Content-Length"), "2");
    EXPECT_TRUE(test_support::onshape_request_authorized(sent, fake.credentials()));
  }
  // A bad id is refused before anything is sent.
  const std::size_t before = requests();
  Client api = client();
  EXPECT_EQ(error_of([&] { api.get_assembly({.did = "D", .wmvid = "..", .eid = "E"}); }),
            "refusing Onshape workspace, version or microversion id '..': it is a relative path step");
  // Unchecked, this id would end the path at "D" and turn the rest into a query parameter.
  EXPECT_EQ(error_of([&] { api.get_document({.did = "D?x=1"}); }), "refusing Onshape document id 'D?x=1': it holds '?'");
  EXPECT_EQ(requests(), before);
}

// The version answer holds numbers that are easily altered by printing and parsing again, such as
// 0.30000000000000004 and an 18-digit integer.
TEST_F(OnshapeClientFake, CachesImmutableStatesOnly) {
  // Numbers come back from an entry bit for bit.
  fake.json("/api/assemblies/d/D/v/V/e/E",
            "{\"rootAssembly\": {}, \"t\": [0.1, 0.30000000000000004, 1e-300, -2.5e17, 123456789012345678, \"\\u00e9\"]}");
  fake.json("/api/assemblies/d/D/w/W/e/E", "{\"live\": 1}");
  fake.json("/api/documents/D", "{\"defaultWorkspace\": {\"id\": \"W\"}}");
  fake.json("/api/documents/d/D/v/V/elements", "[]");
  fake.bytes("/api/parts/d/D/m/M/e/E/partid/P/stl", std::string("stl\0bytes", 9));
  fake.bytes("/api/parts/d/D/w/W/e/E/partid/P/stl", "live stl");
  Client api = client();

  // A live workspace: asked every time, nothing on disk, no folder made.
  EXPECT_EQ(api.get_assembly({.did = "D", .wmvid = "W", .eid = "E"}), Json::parse("{\"live\": 1}"));
  EXPECT_EQ(api.get_assembly({.did = "D", .wmvid = "W", .eid = "E"}), Json::parse("{\"live\": 1}"));
  EXPECT_EQ(api.part_studio_stl_m({.did = "D", .wmvid = "W", .eid = "E", .partid = "P", .wmv = "w"}), "live stl");
  // Two assembly calls and one STL call, none of them answered from disk.
  EXPECT_EQ(requests(), 3u);
  EXPECT_FALSE(fs::exists(cache_folder()));

  // Versions, microversions and documents: the second call is a hit.
  const struct {
    const char* name;
    // Returns text, so that JSON and STL calls can share the loop and be compared in the same way.
    std::function<std::string()> call;
  } cached[] = {
      {"assembly v", [&] { return api.get_assembly({.did = "D", .wmvid = "V", .eid = "E", .wmv = "v"}).dump(); }},
      {"document", [&] { return api.get_document({.did = "D"}).dump(); }},
      {"elements v", [&] { return api.list_elements({.did = "D", .wid = "V", .wmv = "v"}).dump(); }},
      {"stl m", [&] { return api.part_studio_stl_m({.did = "D", .wmvid = "M", .eid = "E", .partid = "P"}); }},
  };
  for (const auto& c : cached) {
    SCOPED_TRACE(c.name);
    const std::size_t before = requests();
    // This answer comes from the server and the repeat below from the entry, so their equality
    // shows that the trip through the file loses nothing.
    const std::string first = c.call();
    EXPECT_EQ(requests(), before + 1);
    EXPECT_EQ(c.call(), first);
    EXPECT_EQ(requests(), before + 1);
  }
  // Another client of the same user and base: a hit too.
  const std::size_t hits_before = requests();
  // A fresh client holds nothing in memory from `api`, so this hit must come from the shared
  // folder.
  EXPECT_EQ(client().get_document({.did = "D"}), Json::parse("{\"defaultWorkspace\": {\"id\": \"W\"}}"));
  EXPECT_EQ(requests(), hits_before);
  struct stat info {};
  ASSERT_EQ(::stat(cache_folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(cache_folder())) {
    ++entries;
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // No secret and no credential in any entry.
    const std::string bytes = util::read_text_file(entry.path());
    EXPECT_EQ(bytes.find("test-secret-key"), std::string::npos);
    EXPECT_EQ(bytes.find("test-access-key"), std::string::npos);
  }
  // One file for each row of `cached`; the live calls and the second client's hit added none.
  EXPECT_EQ(entries, 4u);

  // Another credential identity does not share the entries.
  test_support::ScopedEnv other_key("ONSHAPE_ACCESS_KEY", "other-access-key");
  // The new access key changes the identity, hence the entry name, so the call misses and goes
  // out. The 401 is the proof: had the entry been shared, the stored document would have come back
  // without a request.
  const std::size_t before = requests();
  EXPECT_EQ(error_of([&] { client().get_document({.did = "D"}); }),
            "Onshape API error 401 for /api/documents/D: {\"message\": \"Unauthenticated API request\", \"status\": 401}");
  EXPECT_EQ(requests(), before + 1);
}

TEST_F(OnshapeClientFake, FailuresAndDamageLeaveNoStaleEntry) {
  // The first call is to get this 500 and the later ones the JSON answer registered next.
  fake.server().on_raw("GET", "/api/documents/D", test_support::FakeAnswer(500, "down"));
  fake.json("/api/documents/D", "{\"id\": \"D\"}");
  Client api = client();
  EXPECT_EQ(error_of([&] { api.get_document({.did = "D"}); }), "Onshape API error 500 for /api/documents/D: down");
  // The folder is made when an entry is stored, so its absence shows that the error answer was not
  // saved.
  EXPECT_FALSE(fs::exists(cache_folder()));
  EXPECT_EQ(api.get_document({.did = "D"}), Json::parse("{\"id\": \"D\"}"));
  // The failed call and the successful one; the failure was not remembered.
  EXPECT_EQ(requests(), 2u);

  // A damaged entry is fetched again and replaced.
  ASSERT_EQ(std::distance(fs::directory_iterator(cache_folder()), fs::directory_iterator()), 1);
  // The count of 1 asserted above makes the first file found the right one.
  const fs::path entry = fs::directory_iterator(cache_folder())->path();
  // Cuts three bytes off the end of the payload, so it no longer agrees with the length and
  // checksum in the intact header.
  fs::resize_file(entry, fs::file_size(entry) - 3);
  EXPECT_EQ(api.get_document({.did = "D"}), Json::parse("{\"id\": \"D\"}"));
  EXPECT_EQ(requests(), 3u);
  EXPECT_EQ(api.get_document({.did = "D"}), Json::parse("{\"id\": \"D\"}"));
  // Still 3: the fetch before it rewrote the entry, and this call is a hit again.
  EXPECT_EQ(requests(), 3u);

  // An answer that is not JSON.
  fake.json("/api/documents/N", "<html>");
  // The status is a success here; it is the parse that fails, inside the fetch step, so the
  // exception leaves before anything is stored.
  EXPECT_EQ(error_of([&] { api.get_document({.did = "N"}); }), "Onshape API answer for /api/documents/N is not JSON");
}

TEST(OnshapeClient, NeedsCredentials) {
  // All three variables are unset for the length of the test, so credentials in the developer's
  // own environment cannot change the outcome.
  test_support::ScopedEnv a("ONSHAPE_ACCESS_KEY", std::nullopt), s("ONSHAPE_SECRET_KEY", std::nullopt),
      b("ONSHAPE_SECRET_BEARER", std::nullopt);
  // Constructing the client is enough to fail, as credentials are looked up then and not at the
  // first request.
  EXPECT_TRUE(error_of([] { Client client; }).starts_with("No Onshape API credentials found."));
}

}  // namespace
}  // namespace vantorel::ingest::onshape_api
