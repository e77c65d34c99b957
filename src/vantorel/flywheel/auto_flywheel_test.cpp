// The unattended flywheel against a fake hosted service: credential sources,
// the login checks in order, every exit row, the log it writes and the
// retrain hand-over.
#include "vantorel/flywheel/auto_flywheel.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support/fake_http.h"
#include "test_support/test_support.h"
#include "vantorel/flywheel/login.h"
#include "vantorel/util/files.h"

namespace vantorel::flywheel {
namespace {

namespace fs = std::filesystem;
using test_support::FakeAnswer;
using test_support::ScopedEnv;

constexpr const char* kExportRoute = "/cloud/admin/flywheel/export";
// The login reply that lets a run go on to the export: it needs both the token and the admin flag.
const std::string kAdmin = R"({"token": "jwt.admin", "is_admin": true})";

// What one run leaves behind: its return value and the full text of its two streams.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Gives each test its own working directory, a fake server, unset credential variables and a
// retrain that only records what it was asked. The relative dataset/ paths of the code under test
// therefore resolve inside the temporary directory.
class AutoFlywheel : public testing::Test {
 protected:
  AutoFlywheel() {
    // Reads result_ at the time of the call, so a test can change the outcome between two runs
    // without setting the seam again.
    settings_.retrain = [this](const RetrainOptions& o) {
      asked_.push_back(o);
      return result_;
    };
    // A fixed clock, so that nothing in a run depends on the real time.
    settings_.unix_time = [] { return std::int64_t{1700000000}; };
  }
  Outcome run(const AutoFlywheelRequest& request) {
    std::ostringstream out, err;
    const int status = run_auto_flywheel(request, out, err, settings_);
    return {status, out.str(), err.str()};
  }
  // Puts the auth file where load_auth looks for it, relative to the working directory. The
  // default mode is owner-only, which the exposure check accepts.
  void auth_file(const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    const fs::path p = dir_.write(".flywheel_auth.json", "");
    fs::create_directories(dir_.path() / "dataset");
    fs::rename(p, dir_.path() / "dataset" / ".flywheel_auth.json");
    util::write_text_file(dir_.path() / "dataset" / ".flywheel_auth.json", text);
    // The mode is set explicitly after the text is written, because a newly created file takes its
    // mode from the process umask and could be readable by others.
    fs::permissions(dir_.path() / "dataset" / ".flywheel_auth.json", perms);
  }
  // Credentials for the fake server, from the environment.
  void env_credentials(const std::string& url) {
    // Each emplace destroys the guard made by the fixture before it builds the new one, so the
    // variable stays under one guard at a time.
    email_.emplace("VANTOREL_ADMIN_EMAIL", "admin@example.com");
    password_.emplace("VANTOREL_ADMIN_PASSWORD", "s3cret");
    url_.emplace("VANTOREL_BACKEND_URL", url);
  }

  // Declaration order matters: cwd_ is built from dir_, and being destroyed in reverse order it is
  // gone before the directory is.
  test_support::TempDir dir_;
  test_support::ScopedCwd cwd_{dir_.path()};
  // Starting with no value keeps credentials from the developer's own environment out of the
  // tests.
  std::optional<ScopedEnv> email_{std::in_place, "VANTOREL_ADMIN_EMAIL", std::nullopt};
  std::optional<ScopedEnv> password_{std::in_place, "VANTOREL_ADMIN_PASSWORD", std::nullopt};
  std::optional<ScopedEnv> url_{std::in_place, "VANTOREL_BACKEND_URL", std::nullopt};
  test_support::FakeHttpServer server_;
  AutoFlywheelSettings settings_;
  std::vector<RetrainOptions> asked_;
  RetrainResult result_ = not_due();

  static RetrainResult not_due() {
    RetrainResult r;
    r.reason = "only 3 new correction(s); 2d old \xE2\x80\x94 not due";
    return r;
  }
};

// The inner guards last for one block, after which the variables are unset again, so each block
// begins with the file it writes and no environment.
TEST_F(AutoFlywheel, CredentialSources) {
  {
    // An empty variable counts as unset. The password comes from the file, so the file's address
    // wins although the environment names another.
    SCOPED_TRACE("empty environment e-mail: the file's; the address follows the password's source");
    auth_file(R"({"email": "file@example.com", "password": "pw", "backend_url": "https://file.example"})");
    ScopedEnv email("VANTOREL_ADMIN_EMAIL", "");
    ScopedEnv url("VANTOREL_BACKEND_URL", "https://elsewhere.example");
    const flywheel::Credentials c = flywheel::load_auth();
    EXPECT_EQ(c.email, "file@example.com");
    EXPECT_EQ(c.password, "pw");
    EXPECT_EQ(c.backend_url, "https://file.example");
  }
  {
    // The environment's address is ignored here too: a file that supplies the password without an
    // address gives the default backend. The numeric "email" does no harm, since the environment
    // supplies that value.
    SCOPED_TRACE("e-mail from the environment, password from a file without an address");
    auth_file(R"({"password": "pw", "email": 0})");
    ScopedEnv email("VANTOREL_ADMIN_EMAIL", "env@example.com");
    ScopedEnv url("VANTOREL_BACKEND_URL", "https://elsewhere.example");
    const flywheel::Credentials c = flywheel::load_auth();
    EXPECT_EQ(c.email, "env@example.com");
    EXPECT_EQ(c.backend_url, flywheel::DEFAULT_BACKEND);
  }
  {
    SCOPED_TRACE("password from the environment takes the environment's address");
    auth_file(R"({"email": "file@example.com", "backend_url": "https://file.example"})");
    // The file still supplies the e-mail, but its address is passed over because the password no
    // longer comes from it.
    ScopedEnv password("VANTOREL_ADMIN_PASSWORD", "pw");
    ScopedEnv url("VANTOREL_BACKEND_URL", "https://env.example");
    EXPECT_EQ(flywheel::load_auth().backend_url, "https://env.example");
  }
}

// Each case must end with status 2, its own message and nothing on out. The setups run one at a
// time, since all of them write the same auth file.
TEST_F(AutoFlywheel, RefusalsBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    const char* message;
  };
  // The fake server's address is used in the permissions case so that a request sent by mistake
  // would be recorded.
  const std::string server = server_.url();
  const Case cases[] = {
      {"auth file not JSON", [this] { auth_file("{not json"); }, "[auto-flywheel] no credentials. Set VANTOREL_ADMIN_EMAIL"},
      {"auth file readable by others",
       [this, server] {
         auth_file(R"({"email": "a@b", "password": "pw", "backend_url": ")" + server + "\"}",
                   fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
       },
       "is readable by other users"},
      {"plain http to another host",
       [this] { auth_file(R"({"email": "a@b", "password": "pw", "backend_url": "http://example.com/"})"); },
       "refusing to send the password over plain http to http://example.com:80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    const Outcome o = run({});
    EXPECT_EQ(o.status, 2);
    // The cases match only a part of the message; the full credentials text is compared once,
    // after the loop.
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
  EXPECT_TRUE(server_.requests().empty());
  // With the file gone and the variables unset there is no source left, which gives the same
  // refusal as a file that is not JSON.
  fs::remove(dir_.path() / "dataset" / ".flywheel_auth.json");
  const Outcome none = run({});
  EXPECT_EQ(none.err,
            "[auto-flywheel] no credentials. Set VANTOREL_ADMIN_EMAIL + VANTOREL_ADMIN_PASSWORD,\n"
            "  or create dataset/.flywheel_auth.json with {\"email\":..,\"password\":..}.\n");
}

// Covers the failures with status 1, which arise after requests begin, and checks that none of
// them touches the existing log.
TEST_F(AutoFlywheel, LoginAndExportFailures) {
  struct Case {
    const char* name;
    FakeAnswer login;
    // Empty when the run must stop at the login, so no export answer is queued and one request is
    // expected instead of two.
    std::optional<FakeAnswer> export_answer;
    const char* err;
  };
  const Case cases[] = {
      {"bad credentials", {401, R"({"detail": "no"})"}, std::nullopt, "[auto-flywheel] login HTTP 401: Unauthorized\n"},
      {"neither token nor admin", {200, "{}"}, std::nullopt,
       "[auto-flywheel] login failed: login succeeded but no token in response\n"},
      {"token but not admin", {200, R"({"token": "t", "is_admin": false})"}, std::nullopt,
       "[auto-flywheel] login failed: admin@example.com is not an admin on this backend (check ADMIN_EMAILS) "
       "\xE2\x80\x94 export will 403\n"},
      {"export refused", {200, kAdmin}, FakeAnswer{403, "forbidden"}, "[auto-flywheel] export HTTP 403: Forbidden\n"},
  };
  // An earlier log with known content, compared after each run to show that a failed pull leaves
  // it as it was.
  dir_.write("dataset/corrections.jsonl", "{\"old\": 1}\n");
  // The trailing slashes check that the address is trimmed before a route is joined to it: the
  // target must still be /cloud/login.
  env_credentials(server_.url() + "//");
  // The fake serves each route's answers in the order they were added.
  for (const Case& c : cases) {
    server_.on("POST", "/cloud/login", c.login);
    if (c.export_answer) server_.on("GET", kExportRoute, *c.export_answer);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server's request list grows over the whole test, so each case is measured by the
    // difference: 1 for a failed login, 2 when the export is refused.
    const std::size_t before = server_.requests().size();
    const Outcome o = run({});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(server_.requests().size() - before, c.export_answer ? 2u : 1u) << "no export after a failed login";
    EXPECT_EQ(util::read_text_file(dir_.path() / "dataset/corrections.jsonl"), "{\"old\": 1}\n");
  }
  const auto login = server_.requests().front();
  EXPECT_EQ(login.target, "/cloud/login");
  EXPECT_EQ(login.header("Content-Type"), "application/json");
  EXPECT_EQ(login.body, R"({"email": "admin@example.com", "password": "s3cret"})");

  // The loopback address passes the plain http check, so the run gets as far as connecting. With
  // nothing listening there is no status to report, and the failure takes the "login failed" form.
  url_.emplace("VANTOREL_BACKEND_URL", "http://127.0.0.1:" + std::to_string(test_support::closed_loopback_port()));
  const Outcome unreachable = run({});
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_TRUE(unreachable.err.starts_with("[auto-flywheel] login failed: ")) << unreachable.err;
  EXPECT_TRUE(asked_.empty());
}

TEST_F(AutoFlywheel, PullsThenHandsOverToTheRetrain) {
  env_credentials(server_.url());
  // One answer is queued for four runs, so the test relies on the fake repeating a route's last
  // answer. The same holds for the five records, which three runs fetch.
  server_.on("POST", "/cloud/login", FakeAnswer{200, kAdmin});
  const std::string five = "{}\n{}\n{}\n{}\n{}\n";
  // Served in order: the blank export once, then the five records.
  server_.on("GET", kExportRoute, FakeAnswer{200, "\n  \n"});
  server_.on("GET", kExportRoute, FakeAnswer{200, five});
  {
    SCOPED_TRACE("blank export: the log is replaced, no retrain decision");
    dir_.write("dataset/corrections.jsonl", "");
    const Outcome o = run({});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out,
              "[auto-flywheel] pulled 0 correction record(s) -> dataset/corrections.jsonl\n"
              "[auto-flywheel] no data yet (no users/corrections) \xE2\x80\x94 nothing to train. Done.\n");
    // The export is stored as received, blank lines included, although it counts as 0 records.
    EXPECT_EQ(util::read_text_file("dataset/corrections.jsonl"), "\n  \n");
    EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer jwt.admin");
  }
  {
    SCOPED_TRACE("--no-retrain into folders that do not exist");
    // The pull must create new/dir itself, and the retrain must not be asked although there are
    // five records.
    const Outcome o = run({.out = "new/dir/log.jsonl", .no_retrain = true});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "[auto-flywheel] pulled 5 correction record(s) -> new/dir/log.jsonl\n");
    EXPECT_EQ(util::read_text_file("new/dir/log.jsonl"), five);
    EXPECT_TRUE(asked_.empty());
  }
  {
    SCOPED_TRACE("not due");
    const Outcome o = run({.datasets = "corpus", .min_new = 1});
    EXPECT_EQ(o.status, 0);
    // Only the end is compared, because the line about the pulled records comes first on the same
    // stream.
    EXPECT_TRUE(o.out.ends_with(
        "[auto-flywheel] retrain: {\"ran\": false, \"reason\": \"only 3 new correction(s); 2d old \\u2014 not due\", "
        "\"promoted\": false, \"old_score\": null, \"new_score\": null, \"n_models\": 0, \"error\": \"\"}\n"))
        << o.out;
    // Stops the test when the retrain was not asked, since the checks below index asked_[0].
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].datasets, "corpus");
    EXPECT_EQ(asked_[0].corrections_path, fs::path("dataset/corrections.jsonl"));
    EXPECT_EQ(asked_[0].min_new, 1);
    // The request's out becomes the retrain's corrections_path, not its out, which keeps its
    // default just as force does.
    EXPECT_EQ(asked_[0].out, DEFAULT_RETRAIN_OUT);
    EXPECT_FALSE(asked_[0].force);
  }
  {
    SCOPED_TRACE("a failed retrain is still status 0");
    // The fields not set here keep their values from not_due().
    result_.ran = true;
    result_.reason = "5 new corrections (>= 1)";
    result_.error = "retrain rc=1";
    const Outcome o = run({});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("\"ran\": true, \"reason\": \"5 new corrections (>= 1)\""), std::string::npos);
    EXPECT_NE(o.out.find("\"error\": \"retrain rc=1\"}"), std::string::npos);
  }
}

// The empty seam matters only to a run that would retrain: the same settings refuse the first run
// and let the pull-only run finish.
TEST_F(AutoFlywheel, EmptyRetrainSeamIsRefusedBeforeAnyRequest) {
  env_credentials(server_.url());
  settings_.retrain = nullptr;
  const Outcome o = run({});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "[auto-flywheel] no retrain to hand over to (the retrain seam is empty)\n");
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(server_.requests().empty());

  // Answers are queued only now, after the first run has been shown to send nothing.
  server_.on("POST", "/cloud/login", FakeAnswer{200, kAdmin});
  server_.on("GET", kExportRoute, FakeAnswer{200, "{}\n"});
  const Outcome pull_only = run({.no_retrain = true});
  EXPECT_EQ(pull_only.status, 0) << pull_only.err;
  EXPECT_EQ(pull_only.out, "[auto-flywheel] pulled 1 correction record(s) -> dataset/corrections.jsonl\n");
}

}  // namespace
}  // namespace vantorel::flywheel
