// The export pull's command against the fake hosted service.
#include "vantorel/cli/pull_flywheel_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support/fake_http.h"
#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/http.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
using test_support::FakeAnswer;

constexpr const char* kRoute = "/cloud/admin/flywheel/export";
const std::string kExport = "{\"record_id\": \"a\"}\n\n  \n{\"record_id\": \"b\"}\n";

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome pull(const std::vector<std::string>& argv, double timeout_s = 60.0) {
  std::ostringstream out, err;
  const int status = pull_flywheel_main(argv, out, err, {timeout_s, [] { return std::int64_t{1700000000}; }});
  return {status, out.str(), err.str()};
}

std::string written_line(int count, const std::string& path, const char* how) {
  return "[pull-flywheel] " + std::to_string(count) + " correction record(s) -> " + path + " (" + how +
         ")\n  next: vantorel-calibrate (per-source confidence calibration), then orvanel-urdf retrain --if-stale\n";
}

class PullCommand : public testing::Test {
 protected:
  PullCommand() : cwd_(dir_.path()), no_env_token_(ADMIN_TOKEN_ENV, std::nullopt) {}
  test_support::TempDir dir_;
  test_support::ScopedCwd cwd_;
  test_support::ScopedEnv no_env_token_;
  test_support::FakeHttpServer server_;
};

TEST_F(PullCommand, WritesTheExportAsTheLocalLog) {
  server_.on("GET", std::string("/api") + kRoute, FakeAnswer(200, kExport).typed("application/x-ndjson"));
  const Outcome ok = pull({"--url", server_.url() + "/api//", "--token", "adm1n.jwt"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, written_line(2, "dataset/corrections.jsonl", "written"));
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(util::read_text_file(dir_.path() / "dataset/corrections.jsonl"), kExport);
  const auto log = server_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, std::string("/api") + kRoute + "?format=corrections_jsonl&since=0.0");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer adm1n.jwt");
  EXPECT_EQ(ok.out.find("adm1n"), std::string::npos);

  // --since as Python prints it; the output path normalised; appending the
  // same export twice keeps both copies.
  server_.on("GET", kRoute, FakeAnswer{200, kExport});
  const Outcome appended = pull({"--url", server_.url(), "--token", "t", "--since", "1700000000.25", "--out",
                                 "./copies//pulled.jsonl/", "--append"});
  ASSERT_EQ(appended.status, 0) << appended.err;
  EXPECT_EQ(appended.out, written_line(2, "copies/pulled.jsonl", "appended"));
  EXPECT_EQ(server_.requests().back().target, std::string(kRoute) + "?format=corrections_jsonl&since=1700000000.25");
  pull({"--url", server_.url(), "--token", "t", "--out", "copies/pulled.jsonl", "--append"});
  EXPECT_EQ(util::read_text_file(dir_.path() / "copies/pulled.jsonl"), kExport + kExport);
}

TEST_F(PullCommand, TokenFromTheEnvironment) {
  server_.on("GET", kRoute, FakeAnswer{200, ""});
  const Outcome missing = pull({"--url", server_.url()});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("usage: vantorel-pull-flywheel"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("error: the following arguments are required: --token (or VANTOREL_ADMIN_TOKEN)"),
            std::string::npos)
      << missing.err;
  EXPECT_TRUE(server_.requests().empty());

  test_support::ScopedEnv token(ADMIN_TOKEN_ENV, "from-env");
  EXPECT_EQ(pull({"--url", server_.url()}).status, 0);
  EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer from-env");
  EXPECT_EQ(pull({"--url", server_.url(), "--token", "flag"}).status, 0);
  EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer flag");
}

TEST_F(PullCommand, EmptyAnswers) {
  server_.on("GET", kRoute, FakeAnswer{200, ""});
  const fs::path out = dir_.write("dataset/corrections.jsonl", "{\"record_id\": \"a\"}\n");
  const Outcome appended = pull({"--url", server_.url(), "--token", "t", "--append"});
  EXPECT_EQ(appended.out, written_line(0, "dataset/corrections.jsonl", "appended"));
  EXPECT_EQ(util::read_text_file(out), "{\"record_id\": \"a\"}\n");
  const Outcome created = pull({"--url", server_.url(), "--token", "t", "--append", "--out", "fresh.jsonl"});
  EXPECT_EQ(created.status, 0);
  EXPECT_EQ(util::read_text_file(dir_.path() / "fresh.jsonl"), "");

  // Replacing with an empty export empties the log; its one record, which
  // the export lacks, is kept beside it first.
  const Outcome replaced = pull({"--url", server_.url(), "--token", "t"});
  EXPECT_EQ(replaced.status, 0);
  EXPECT_EQ(replaced.out,
            "[pull-flywheel] the local log held line(s) the export lacks; kept it as "
            "dataset/corrections.jsonl.1700000000.bak\n" +
                written_line(0, "dataset/corrections.jsonl", "written"));
  EXPECT_EQ(util::read_text_file(out), "");
  EXPECT_EQ(util::read_text_file(dir_.path() / "dataset/corrections.jsonl.1700000000.bak"), "{\"record_id\": \"a\"}\n");
}

// The error status is reported apart from the failures to reach the service,
// and none of them touches the output.
TEST_F(PullCommand, FailuresLeaveTheLogAlone) {
  server_.on("GET", kRoute, FakeAnswer{403, "{\"detail\": \"not an admin\"}"});
  server_.on("GET", std::string("/slow") + kRoute, FakeAnswer(200, kExport).delayed(std::chrono::seconds(5)));
  server_.on("GET", std::string("/cut") + kRoute, FakeAnswer(200, kExport).cut_after(10));
  server_.on("GET", std::string("/latin1") + kRoute, FakeAnswer{200, "{\"a\": \"caf\xE9\"}\n"});
  const fs::path out = dir_.write("dataset/corrections.jsonl", "{\"record_id\": \"local\"}\n");
  const auto before = util::tree_entries(dir_.path());

  const Outcome forbidden = pull({"--url", server_.url(), "--token", "user.jwt"});
  EXPECT_EQ(forbidden.status, 1);
  EXPECT_EQ(forbidden.out, "");
  EXPECT_EQ(forbidden.err, "[pull-flywheel] HTTP 403: Forbidden (is the token an admin JWT?)\n");

  const std::string refused_url = "http://127.0.0.1:" + std::to_string(test_support::closed_loopback_port());
  for (const auto& [url, timeout] :
       std::vector<std::pair<std::string, double>>{{refused_url, 60.0}, {server_.url() + "/slow", 0.3}}) {
    SCOPED_TRACE(url);
    const Outcome failed = pull({"--url", url, "--token", "t"}, timeout);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_TRUE(failed.err.starts_with("[pull-flywheel] connection failed: ")) << failed.err;
    EXPECT_NE(failed.err.find("127.0.0.1:"), std::string::npos) << failed.err;
  }
  // Broken and undecodable answers are not caught: the program reports them.
  std::ostringstream out_stream, err_stream;
  EXPECT_THROW(pull_flywheel_main(std::vector<std::string>{"--url", server_.url() + "/cut", "--token", "t"}, out_stream,
                                  err_stream),
               util::HttpError);
  EXPECT_THROW(pull_flywheel_main(std::vector<std::string>{"--url", server_.url() + "/latin1", "--token", "t"},
                                  out_stream, err_stream),
               std::runtime_error);
  EXPECT_EQ(out_stream.str(), "");
  EXPECT_EQ(util::read_text_file(out), "{\"record_id\": \"local\"}\n");
  EXPECT_EQ(util::tree_entries(dir_.path()), before);
}

TEST_F(PullCommand, PlainHttpOnlyToThisMachineAndUsageErrors) {
  const Outcome refused = pull({"--url", "http://corrections.example.com", "--token", "t"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("vantorel-pull-flywheel: error: argument --url: refusing to send the admin token over "
                             "plain http to corrections.example.com; use https"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.err.find("usage: vantorel-pull-flywheel"), 0u);
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {"--token", "t"}, {"--url", "https://h", "--token", "t", "--since", "yesterday"}, {"--url"}}) {
    SCOPED_TRACE(argv.size());
    EXPECT_EQ(pull(argv).status, 2);
  }
  const Outcome help = pull({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.find("Pull the production correction-flywheel corpus to a training host (the data pipe).") !=
              std::string::npos)
      << help.out;
  EXPECT_FALSE(fs::exists(dir_.path() / "dataset"));
}

}  // namespace
}  // namespace vantorel::cli
