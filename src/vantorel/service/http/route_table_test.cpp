// The route table's path templates, parameter checks and operation ids, and
// the helpers of the cross-origin and Host checks.

#include "vantorel/service/http/route_table.h"

#include <gtest/gtest.h>

#include "vantorel/service/http/cors.h"
#include "vantorel/service/http/openapi.h"

namespace vantorel::service::http {
namespace {

// Runs match_template over a list of cases first, then checks how a RouteTable uses it to choose
// rows by method.
TEST(RouteTable, TemplatesMatchWholeSegmentsAndARestThatMayBeEmpty) {
  struct Case {
    std::string path_template, path;
    // No value means the path must not fit; an empty Pairs means it fits and the template has no
    // parameters.
    std::optional<Pairs> args;
  };
  // The near misses matter as much as the hits: a trailing slash, a longer word and an extra
  // segment are each refused. The rest parameter keeps inner slashes and even a leading one, so
  // "files//etc/passwd" yields "/etc/passwd".
  const std::vector<Case> cases = {
      {"/health", "/health", Pairs{}},
      {"/health", "/health/", std::nullopt},
      {"/health", "/healthz", std::nullopt},
      {"/jobs/{job_id}", "/jobs/abc", Pairs{{"job_id", "abc"}}},
      {"/jobs/{job_id}", "/jobs/", std::nullopt},
      {"/jobs/{job_id}", "/jobs/a/b", std::nullopt},
      {"/jobs/{job_id}/urdf", "/jobs/a/urdf", Pairs{{"job_id", "a"}}},
      {"/jobs/{job_id}/files/{path:path}", "/jobs/a/files/meshes/b.stl",
       Pairs{{"job_id", "a"}, {"path", "meshes/b.stl"}}},
      {"/jobs/{job_id}/files/{path:path}", "/jobs/a/files/", Pairs{{"job_id", "a"}, {"path", ""}}},
      {"/jobs/{job_id}/files/{path:path}", "/jobs/a/files//etc/passwd", Pairs{{"job_id", "a"}, {"path", "/etc/passwd"}}},
      {"/jobs/{job_id}/files/{path:path}", "/jobs/a/files", std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the failing case, as all cases share the one expectation below.
    SCOPED_TRACE(c.path_template + " " + c.path);
    EXPECT_EQ(match_template(c.path_template, c.path), c.args);
  }
  RouteTable table;
  // The rejected row is not stored, so the table is still empty when the two valid rows go in.
  EXPECT_THROW(table.add(Route{"GET", "/a/{p:path}/b"}), std::invalid_argument);
  table.add(Route{"GET", "/jobs/{job_id}"});
  table.add(Route{"POST", "/jobs/{job_id}"});
  // The table has no HEAD row; the GET row answers for it.
  EXPECT_EQ(table.match("HEAD", "/jobs/x")->route->method, "GET");
  EXPECT_EQ(table.match("POST", "/jobs/x")->route->method, "POST");
  // The path fits both rows but neither has this method, which is when methods_for supplies the
  // list of methods to offer.
  EXPECT_FALSE(table.match("PUT", "/jobs/x"));
  EXPECT_EQ(table.methods_for("/jobs/x"), (std::vector<std::string>{"GET", "POST"}));
}

// Checks the boolean forms alone, then runs check_params on one route twice: once with input that
// passes and once with three problems.
TEST(RouteTable, ParametersTakeTheFrameworksFormsAndDefaults) {
  for (const char* yes : {"true", "TRUE", "1", "yes", "On", "t", "y"}) EXPECT_EQ(parse_bool_form(yes), true) << yes;
  for (const char* no : {"false", "0", "no", "OFF", "f", "N"}) EXPECT_EQ(parse_bool_form(no), false) << no;
  // The last form shows that blanks are not trimmed.
  for (const char* neither : {"", "2", "maybe", "true "}) EXPECT_FALSE(parse_bool_form(neither)) << neither;

  Route route{"POST", "/r/{id}"};
  // The fields are positional: name, place, type, required, default, description, header name. The
  // "name" row stops after its type, so it is optional with a null default.
  route.params = {Param{"id", ParamIn::Path, ParamType::Text, true},
                  Param{"flag", ParamIn::Query, ParamType::Boolean, false, true},
                  Param{"level", ParamIn::Query, ParamType::Number, false, 0.84},
                  Param{"name", ParamIn::Query, ParamType::Text},
                  Param{"url", ParamIn::Query, ParamType::Text, true},
                  Param{"device", ParamIn::Header, ParamType::Text, false, nullptr, "", "X-Device-Id"}};
  RequestHead head;
  // The blanks around 1e-1 must be stripped, and of the two url values the later one must win.
  head.query = {{"flag", "yes"}, {"level", " 1e-1 "}, {"url", "a"}, {"url", "b"}};
  // The name differs in case from the route's "X-Device-Id" and must still be found.
  head.headers = {{"x-device-id", "d1"}};
  const Json values = check_params(route, head, {{"id", "7"}});
  // The id stays the text "7" because its type is Text, and name, which was not sent, shows its
  // null default.
  EXPECT_EQ(values, Json::parse(R"({"id": "7", "flag": true, "level": 0.1, "name": null, "url": "b", "device": "d1"})"));

  // The new query has no url, so besides two values that do not parse, a required one is missing.
  head.query = {{"flag", "maybe"}, {"level", "high"}};
  try {
    check_params(route, head, {{"id", "7"}});
    // Reached only if nothing was thrown; without it the test would then pass in silence.
    FAIL() << "no validation error";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.status, 422);
    // Has to stop the test on failure, because the lines below index up to element 2.
    ASSERT_EQ(error.detail.size(), 3u);
    // Problems come in the order of route.params, so flag is first, level second and url third.
    EXPECT_EQ(error.detail[0], Json::parse(R"({"type": "bool_parsing", "loc": ["query", "flag"],
      "msg": "Input should be a valid boolean, unable to interpret input", "input": "maybe"})"));
    EXPECT_EQ(error.detail[1]["type"], "float_parsing");
    EXPECT_EQ(error.detail[2], Json::parse(R"({"type": "missing", "loc": ["query", "url"], "msg": "Field required",
      "input": null})"));
  }
}

TEST(RouteTable, OperationIdsFollowTheFrameworksRule) {
  EXPECT_EQ(operation_id(Route{"GET", "/jobs/{job_id}", 200, "get_job"}), "get_job_jobs__job_id__get");
  // The ":path" part is dropped before other characters become "_"; left in, the id would end in
  // "__path_path__get".
  EXPECT_EQ(operation_id(Route{"GET", "/jobs/{job_id}/files/{path:path}", 200, "job_file"}),
            "job_file_jobs__job_id__files__path__get");
  EXPECT_EQ(operation_id(Route{"POST", "/convert/multipose", 202, "convert_multipose_endpoint"}),
            "convert_multipose_endpoint_convert_multipose_post");
}

TEST(OriginChecks, SameOriginAndLoopbackHosts) {
  struct Origin {
    std::string origin, host;
    bool same;
  };
  // Scheme, host and port must all agree, with case ignored. An origin with a trailing slash or
  // the word "null" does not match, nor does an empty host match an empty one.
  for (const Origin& c : std::vector<Origin>{{"http://127.0.0.1:8000", "127.0.0.1:8000", true},
                                             {"HTTP://LocalHost:8000", "localhost:8000", true},
                                             {"http://127.0.0.1:8000", "127.0.0.1:8001", false},
                                             {"https://127.0.0.1:8000", "127.0.0.1:8000", false},
                                             {"http://127.0.0.1:8000/", "127.0.0.1:8000", false},
                                             {"null", "127.0.0.1:8000", false},
                                             {"http://", "", false}}) {
    SCOPED_TRACE(c.origin + " " + c.host);
    EXPECT_EQ(same_origin(c.origin, c.host), c.same);
  }
  struct Host {
    std::string host;
    bool loopback;
  };
  // Accepted are localhost, names ending in ".localhost", four-part addresses starting with 127
  // and bracketed IPv6 loopback forms; a port may follow, up to 65535. Names that merely begin
  // like a loopback host, such as "127.0.0.1.nip.io", and short or other number forms are refused.
  for (const Host& c : std::vector<Host>{{"localhost", true},
                                         {"localhost:8000", true},
                                         {"app.localhost:8000", true},
                                         {"127.0.0.1", true},
                                         {"127.9.9.9:80", true},
                                         {"[::1]:8000", true},
                                         {"[::1]", true},
                                         {"[::1]x", false},
                                         {"localhost.evil.example", false},
                                         {"10.0.0.1:8000", false},
                                         {"", false},
                                         // The whole value must be host [":" port]; nothing is trimmed off.
                                         {"LocalHost:65535", true},
                                         {"[::ffff:127.0.0.1]:80", true},
                                         {"localhost:80@evil.example", false},
                                         {"user@localhost", false},
                                         {"localhost@evil.example:80", false},
                                         {"localhost:80/evil", false},
                                         {"localhost:80:81", false},
                                         {"localhost:80 evil", false},
                                         {"localhost:", false},
                                         {"localhost:http", false},
                                         {"localhost:+80", false},
                                         {"localhost:65536", false},
                                         {"localhost:000080", false},
                                         {":80", false},
                                         {"localhost.", false},
                                         {".localhost", false},
                                         {"a..localhost", false},
                                         {"local host", false},
                                         {"localhost,evil.example", false},
                                         {"127.0.0.1.nip.io", false},
                                         {"127.0.0.1.nip.io:80", false},
                                         {"127.1", false},
                                         {"0177.0.0.1", false},
                                         {"127.0.0.256", false},
                                         {"2130706433", false},
                                         {"[::1]:", false},
                                         {"[::1]:x", false},
                                         {"[::1]@evil.example", false},
                                         {"[::1%25lo]:80", false},
                                         {"[127.0.0.1]", false},
                                         {"[localhost]", false},
                                         {"[::1", false},
                                         {"::1", false},
                                         {"[::2]:80", false}}) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(loopback_host_header(c.host), c.loopback);
  }
  // A malformed pattern must be reported when the policy is built, not when a request arrives.
  EXPECT_THROW(CorsPolicy(CorsSettings{false, {}, "(unclosed"}), std::invalid_argument);
}

}  // namespace
}  // namespace vantorel::service::http
