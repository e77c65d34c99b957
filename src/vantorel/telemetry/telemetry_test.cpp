/*
 * Checks usage reporting from the outside: by the requests that reach a fake HTTP server, the
 * files left in a temporary configuration folder and the text written to the error stream.
 * Reporting sets up that surrounding for one test, and most tests then call record_to or a single
 * function in this process. Converter wraps a Reporting to run the built program as a child
 * process instead. The environment and the working folder belong to the whole process, so tests
 * change them through scoped objects that must outlive the calls relying on them. The tests with a
 * silent server wait out the real send limit.
 */
#include "vantorel/telemetry/telemetry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support/fake_http.h"
#include "test_support/test_support.h"
#include "vantorel/cli/fake_stages_test.h"
#include "vantorel/cli/oneshot.h"
#include "vantorel/util/child_process.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/subprocess.h"

namespace vantorel::telemetry {

// Every test of this program runs with usage reporting off, whatever the
// environment it was started from; the tests below switch it on for
// themselves only.
[[maybe_unused]] const bool kReportingOffForEveryTest = [] {
  // The initialiser of a namespace-scope constant runs before the tests start. The URL is removed
  // for code that reads the environment, and the opt-out is set for code that brings its own
  // endpoint.
  util::unset_env("ORVANEL_TELEMETRY_URL");
  util::set_env("DO_NOT_TRACK", "1");
  return true;
}();

namespace {

namespace fs = std::filesystem;
namespace ts = test_support;
using Clock = std::chrono::steady_clock;

// Reads the count Linux publishes for this process, or gives -1 when there is no such line.
int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The label "Threads:" is 8 characters long; std::stoi skips the blank space that follows it.
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

// A configuration folder, a working folder without a .env and no opt-out
// in the environment, and an endpoint that takes every event.
struct Reporting {
  // Member order matters: both folders must exist before `cwd` and `xdg` use their paths, and
  // destruction in reverse order leaves the working folder before it is removed.
  ts::TempDir home;
  ts::TempDir work;
  ts::ScopedCwd cwd{work.path()};
  // Only the path is set; the folder is not created, so a test can tell whether the code under
  // test made it.
  ts::ScopedEnv xdg{"XDG_CONFIG_HOME", (home.path() / "config").string()};
  ts::ScopedEnv no_telemetry{"ORVANEL_NO_TELEMETRY", std::nullopt};
  // Lifts the "1" set for the whole program above; with it in place disabled() would be true and
  // no event would arrive.
  ts::ScopedEnv do_not_track{"DO_NOT_TRACK", std::nullopt};
  ts::FakeHttpServer server;
  std::ostringstream err;

  Reporting() { server.on("POST", "/events", ts::FakeAnswer(204)); }
  std::string url() const { return server.url() + "/events"; }
  fs::path dir() const { return home.path() / "config/orvanel-urdf"; }
  void send(std::optional<bool> ok = true, const std::string& ext = ".STEP") {
    record_to(url(), "convert", ext, ok, err);
  }
  // at() throws when request `i` never arrived, which fails the test instead of reading past the
  // end.
  std::string sent_id(std::size_t i) const { return util::json_loads(server.requests().at(i).body)["install_id"]; }
};

TEST(Telemetry, WithoutAnEndpointDoesNothingAtAll) {
  // No listening server here: its pool would still be starting threads while
  // this process's threads are counted.
  ts::TempDir home;
  ts::TempDir work;
  const ts::ScopedCwd cwd{work.path()};
  const ts::ScopedEnv xdg{"XDG_CONFIG_HOME", (home.path() / "config").string()};
  const ts::ScopedEnv no_telemetry{"ORVANEL_NO_TELEMETRY", std::nullopt};
  const ts::ScopedEnv do_not_track{"DO_NOT_TRACK", std::nullopt};
  std::ostringstream err;
  // The baseline is taken after the setup, so a difference later can only come from the calls in
  // between.
  const int threads = thread_count();
  for (int i = 0; i < 3; ++i) record_to("", "convert", ".step", true, err);
  // Looks at the parent folder: create_directories would have made it on the way to orvanel-urdf.
  EXPECT_FALSE(fs::exists(home.path() / "config"));
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(thread_count(), threads);
  // The endpoint comes from the real environment, blanks stripped; blank is none.
  for (const char* blank : {"", "   "}) {
    ts::ScopedEnv url("ORVANEL_TELEMETRY_URL", blank);
    EXPECT_EQ(endpoint_from_environment(), "");
  }
  // The trailing line feed goes along with the spaces, as in a value read from a file.
  ts::ScopedEnv url("ORVANEL_TELEMETRY_URL", "  https://example.invalid/e \n");
  EXPECT_EQ(endpoint_from_environment(), "https://example.invalid/e");
}

TEST(Telemetry, OptOutsMatchAnyCaseAndOnlyTheAffirmativeWords) {
  // Pairs a value with whether it opts out. "2" and "" show that merely setting the variable is
  // not enough.
  const std::vector<std::pair<const char*, bool>> values = {
      {"1", true},      {" yes ", true}, {"YES", true},   {"True", true},   {"on", true}, {"0", false},
      {"false", false}, {"no", false},   {"off", false},  {"", false},      {"2", false}};
  for (const char* variable : {"ORVANEL_NO_TELEMETRY", "DO_NOT_TRACK"}) {
    for (const auto& [value, off] : values) {
      // A fresh Reporting for each value, because one event that is sent creates the folder whose
      // absence is tested below.
      Reporting r;
      // Declared after `r`, so it overrides the unset variable in there and is undone before `r`
      // restores its own.
      ts::ScopedEnv set(variable, value);
      EXPECT_EQ(disabled(), off) << variable << "=" << value;
      r.send();
      // No extra waiting is needed: record_to comes back once the send is over or its time is up,
      // and this server answers without a set delay.
      EXPECT_EQ(r.server.requests().size(), off ? 0u : 1u) << variable << "=" << value;
      // Opting out writes nothing either.
      EXPECT_EQ(fs::exists(r.dir()), !off) << variable << "=" << value;
    }
  }
}

TEST(Telemetry, TheMarkerSwitchesItOffAsAFileOrAFolder) {
  // entry_exists asks only whether something has that name, so both kinds of entry must count.
  for (const bool folder : {false, true}) {
    Reporting r;
    fs::create_directories(r.dir());
    if (folder) {
      fs::create_directory(r.dir() / "telemetry_off");
    } else {
      r.home.write("config/orvanel-urdf/telemetry_off", "");
    }
    EXPECT_TRUE(disabled());
    r.send();
    EXPECT_TRUE(r.server.requests().empty());
    // No notice either, since record_to tests the opt-out before maybe_disclose.
    EXPECT_EQ(r.err.str(), "");
  }
}

TEST(Telemetry, AnOptOutInTheNearestDotEnvCounts) {
  Reporting r;
  r.work.write(".env", "DO_NOT_TRACK=True\n");
  fs::create_directories(r.work.path() / "deep/er");
  // Two levels below the .env, so the opt-out is found only by searching upwards from the working
  // folder.
  ts::ScopedCwd deeper(r.work.path() / "deep/er");
  EXPECT_TRUE(disabled());
  r.send();
  EXPECT_TRUE(r.server.requests().empty());
}

TEST(Telemetry, TheConfigurationFolderFallsBackToTheHomeFolder) {
  // Set but empty, which config_dir treats like unset and goes on to HOME.
  ts::ScopedEnv xdg("XDG_CONFIG_HOME", "");
  ts::ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(config_dir(), "/home/someone/.config/orvanel-urdf");
  // Unlike the opt-out words and the endpoint, this value is not stripped: blanks can be part of a
  // folder's name.
  ts::ScopedEnv given("XDG_CONFIG_HOME", " /x ");
  EXPECT_EQ(config_dir(), " /x /orvanel-urdf");
}

TEST(Telemetry, TheFirstEventShowsTheNoticeOnceAndBothSendTheSameId) {
  Reporting r;
  r.send(true, ".STEP");
  const std::string notice = r.err.str();
  EXPECT_NE(notice.find("sends anonymous usage metrics"), std::string::npos);
  for (const char* field : {"random id", "version", "event", "extension", "succeeded", "operating", "Python"}) {
    EXPECT_NE(notice.find(field), std::string::npos) << field;
  }
  EXPECT_TRUE(notice.ends_with(std::string(kDisableDoc) + "\n"));
  EXPECT_EQ(util::read_text_file(r.dir() / "telemetry_notice_shown"), "1");
  const std::string id = util::read_text_file(r.dir() / "install_id");
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Byte 6 holds the version in its upper half and begins at digit 6 * 2 = 12.
  EXPECT_EQ(id[12], '4');  // a version 4 UUID
  // The mask leaves the read, write and execute bits of owner, group and others; 0600 means that
  // the owner alone can read or write the id.
  EXPECT_EQ(fs::status(r.dir() / "install_id").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_EQ(r.server.requests().size(), 1u);
  const ts::FakeRequest request = r.server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/events");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("User-Agent"), "orvanel-urdf/0.1.0");
  // Compared as text, so the field order and the spacing are pinned as well as the values. The
  // ".STEP" given above arrives as "step".
  EXPECT_EQ(request.body, R"({"install_id": ")" + id +
                              R"(", "version": "0.1.0", "event": "convert", "input_ext": "step", "ok": true, )"
                              R"("os": "linux", "py": "3.11"})");

  // Emptied so that a second notice from either of the next two sends would show up on its own.
  r.err.str("");
  r.send(false, "..obj");
  r.send(std::nullopt, "");
  EXPECT_EQ(r.err.str(), "");
  ASSERT_EQ(r.server.requests().size(), 3u);
  const Json second = util::json_loads(r.server.requests()[1].body);
  EXPECT_EQ(second["install_id"], id);
  EXPECT_EQ(second["input_ext"], "obj");
  EXPECT_EQ(second["ok"], false);
  // An unknown outcome is sent as null, which keeps it apart from the failure reported as false in
  // the second event.
  const Json third = util::json_loads(r.server.requests()[2].body);
  EXPECT_EQ(third["input_ext"], "");
  EXPECT_TRUE(third["ok"].is_null());
}

TEST(Telemetry, TheIdIsSentOnlyAsThirtyTwoHexDigitsFromARegularFile) {
  // The 16 hex digits twice over: exactly the 32 lower-case characters is_id asks for.
  const std::string id = "0123456789abcdef0123456789abcdef";
  // `plant` puts the id file in place before the event, and `sent` is the id the server must then
  // receive.
  struct Case {
    const char* what;
    std::function<void(Reporting&)> plant;
    std::string sent;
  };
  // The upper-case text is 6 + 26 = 32 characters long, so letter case alone can be the reason for
  // refusing it. With a line feed the file has 33 bytes, and stripping brings it back to 32.
  const std::vector<Case> cases = {
      {"trailing line feed", [&](Reporting& r) { r.home.write("config/orvanel-urdf/install_id", id + "\n"); }, id},
      {"garbage", [](Reporting& r) { r.home.write("config/orvanel-urdf/install_id", "../../etc/passwd"); }, "anon"},
      {"upper case", [&](Reporting& r) { r.home.write("config/orvanel-urdf/install_id", "ABCDEF" + id.substr(6)); },
       "anon"},
      {"empty", [](Reporting& r) { r.home.write("config/orvanel-urdf/install_id", ""); }, "anon"},
      {"a link to another file",
       [&](Reporting& r) {
         // The target holds a well-formed id, so "anon" proves that the link was refused, not the
         // contents.
         const fs::path secret = r.home.write("secret", id);
         fs::create_directories(r.dir());
         fs::create_symlink(secret, r.dir() / "install_id");
       },
       "anon"},
  };
  for (const Case& c : cases) {
    Reporting r;
    c.plant(r);
    r.send();
    ASSERT_EQ(r.server.requests().size(), 1u) << c.what;
    EXPECT_EQ(r.sent_id(0), c.sent) << c.what;
  }
}

TEST(Telemetry, AFileWhereTheFolderMustGoStillSendsAnonymouslyWithoutANotice) {
  Reporting r;
  // The path of the folder is now a file. Looking for telemetry_off below it gives ENOTDIR, which
  // entry_exists reads as absent, so reporting stays on; creating the folder then fails, which
  // costs the notice and the id but not the event.
  r.home.write("config/orvanel-urdf", "a file");
  EXPECT_FALSE(disabled());
  r.send();
  EXPECT_EQ(r.err.str(), "");
  ASSERT_EQ(r.server.requests().size(), 1u);
  EXPECT_EQ(r.sent_id(0), "anon");
}

TEST(Telemetry, ASilentEndpointHoldsTheCallerAboutTheSendLimit) {
  Reporting r;
  ts::FakeHttpServer silent;
  // Twenty seconds is far beyond the 1.5 s limit, so only the limit can end the wait.
  silent.on("POST", "/events", ts::FakeAnswer(204).delayed(std::chrono::seconds(20)));
  const auto started = Clock::now();
  record_to(silent.url() + "/events", "convert", ".stl", true, r.err);
  const double waited = std::chrono::duration<double>(Clock::now() - started).count();
  // The bounds are 1.4 s and 3.5 s: a little slack below for timing, more above for a busy
  // machine, and still well short of the server's 20 s.
  EXPECT_GE(waited, kSendSeconds - 0.1);
  EXPECT_LT(waited, kSendSeconds + 2.0);
  // Unreachable or unusable endpoints are as quiet.
  for (const std::string& url : {"http://127.0.0.1:" + std::to_string(ts::closed_loopback_port()) + "/e",
                                std::string("ftp://example.invalid/e"), std::string("not a url")}) {
    record_to(url, "convert", ".stl", true, r.err);
  }
  // The first call above already printed the notice, so the stream is not empty; the next check
  // therefore searches for the word "error" instead of expecting silence.
  EXPECT_NE(r.err.str().find("sends anonymous usage metrics"), std::string::npos);
  EXPECT_EQ(r.err.str().find("error"), std::string::npos) << r.err.str();
}

TEST(Telemetry, TheOneShotConverterSendsOneEventPerRunAndNoneOnAUsageError) {
  Reporting r;
  r.work.write("part.stl", "solid part\n");
  // One run of the converter: its arguments, a change to the stages, the exit status expected and
  // the "ok" value expected in the event.
  struct Case {
    std::vector<std::string> argv;
    std::function<void(pipeline::Stages&)> breaks;
    int status;
    const char* ok;  // "true", "false" or nullptr for no event
  };
  const std::vector<Case> cases = {
      {{"part.stl", "out/robot.urdf", "-q"}, [](pipeline::Stages&) {}, 0, "true"},
      {{"part.stl", "out/robot.urdf"}, [](pipeline::Stages& s) { s.prepare_parts_and_joints = nullptr; }, 2, "false"},
      // A finished conversion whose URDF cannot be moved into place: the
      // failure outside the error family.
      {{"part.stl", "out/robot.urdf"}, [](pipeline::Stages&) {}, 1, "false"},
      {{"part.stl"}, [](pipeline::Stages&) {}, 2, nullptr},
  };
  for (const Case& c : cases) {
    pipeline::Stages stages = cli::testing_stages::one_box();
    stages.prepare_parts_and_joints = [](const fs::path&, pipeline::Parts parts, const pipeline::PipelineOptions&,
                                         pipeline::JointStageOutputs&) {
      return std::make_pair(std::move(parts), pipeline::Joints{});
    };
    // Status 1 marks the case where finalize returns a result naming a URDF it never wrote, so the
    // later step finds nothing to move.
    const bool write_urdf = c.status != 1;
    stages.finalize = [write_urdf](const std::string& name, pipeline::Parts&, pipeline::Joints&, const fs::path& out,
                                   const pipeline::PipelineOptions&, const pipeline::Joints&,
                                   const std::vector<models::PortFrame>&, const pipeline::InputRecord&) {
      models::ConversionResult result{name, out / (name + ".urdf"), out / "meshes", 1, 0};
      if (write_urdf) std::ofstream(result.urdf_path) << "<robot name=\"" << name << "\"/>";
      return result;
    };
    c.breaks(stages);
    // The cases share one server, so each counts only the requests added since this point.
    const std::size_t before = r.server.requests().size();
    // Hands the events to record_to with the fake server's address, bypassing record, whose
    // endpoint is fixed on first use for the whole process.
    cli::OneShotServices services{&stages, [&r](const std::string& event, const std::string& ext,
                                                 std::optional<bool> ok) { record_to(r.url(), event, ext, ok, r.err); }};
    std::ostringstream out, err;
    EXPECT_EQ(cli::simple_main(c.argv, services, out, err), c.status) << err.str();
    const std::vector<ts::FakeRequest> requests = r.server.requests();
    ASSERT_EQ(requests.size() - before, c.ok ? 1u : 0u) << err.str();
    if (c.ok) {
      // dump() gives the JSON text, "true" or "false", which is what the table holds.
      EXPECT_EQ(util::json_loads(requests.back().body)["ok"].dump(), c.ok);
    }
  }
}

// The built converter as a user runs it, on the bundled sample.
struct Converter {
  Reporting r;
  // Extra variables for the child; a test may replace them between runs while the folders and the
  // server stay the same.
  std::vector<std::pair<std::string, std::string>> env;

  util::ProcessOutcome run() {
    util::ProcessRequest request;
    request.program = util::program_beside_library("revuvuzariv", "VANTOREL_REVUVUZARIV");
    request.args = {(ts::source_dir() / "examples/arm/arm.glb").string(), "out/arm.urdf", "-q", "--no-collision"};
    request.env = env;
    // Points the child at the temporary configuration folder, so the files it leaves can be
    // examined through `r.dir()`.
    request.env.emplace_back("XDG_CONFIG_HOME", (r.home.path() / "config").string());
    request.working_dir = r.work.path();
    // Kept in a file so that a test can look for the notice after the child has ended.
    request.stderr_file = r.work.path() / "stderr.txt";
    request.timeout_s = 300;
    return util::run_process(request);
  }
};

TEST(Telemetry, TheConverterPostsOnlyWithTheUrlSetAndNoOptOut) {
  Converter c;
  // The empty value takes the place of the "1" this test program sets for itself and does not opt
  // out, so the missing URL alone must keep the first run quiet.
  c.env = {{"DO_NOT_TRACK", ""}};
  EXPECT_TRUE(c.run().ok());
  EXPECT_TRUE(c.r.server.requests().empty());
  // Without an endpoint record returns before it touches a file, so not even the folder appears.
  EXPECT_FALSE(fs::exists(c.r.dir()));
  // A URL in a .env of the working folder is never taken.
  c.r.work.write(".env", "ORVANEL_TELEMETRY_URL=" + c.r.url() + "\n");
  EXPECT_TRUE(c.run().ok());
  EXPECT_TRUE(c.r.server.requests().empty());
  // Removed so that the next run can have its URL only from the environment.
  fs::remove(c.r.work.path() / ".env");

  c.env = {{"DO_NOT_TRACK", ""}, {"ORVANEL_TELEMETRY_URL", c.r.url()}};
  EXPECT_TRUE(c.run().ok());
  ASSERT_EQ(c.r.server.requests().size(), 1u);
  EXPECT_EQ(util::json_loads(c.r.server.requests()[0].body)["input_ext"], "glb");
  EXPECT_NE(util::read_text_file(c.r.work.path() / "stderr.txt").find("sends anonymous usage metrics"),
            std::string::npos);
  // A .env opt-out holds against the URL in the environment.
  c.r.work.write(".env", "ORVANEL_NO_TELEMETRY=1\n");
  EXPECT_TRUE(c.run().ok());
  // Still the one request of the run before: the count has not grown although the URL is set.
  EXPECT_EQ(c.r.server.requests().size(), 1u);
}

TEST(Telemetry, ASendStillRunningAtExitLeavesTheExitStatusAlone) {
  Converter c;
  ts::FakeHttpServer silent;
  silent.on("POST", "/events", ts::FakeAnswer(204).delayed(std::chrono::seconds(20)));
  c.env = {{"DO_NOT_TRACK", ""}, {"ORVANEL_TELEMETRY_URL", silent.url() + "/events"}};
  // The child stops waiting after 1.5 s while the answer is 20 s away, so it reaches its end
  // around the moment the send gives up; finish must keep the status in either case.
  const util::ProcessOutcome outcome = c.run();
  EXPECT_TRUE(outcome.ok()) << outcome.describe();
  // Shows that a send really was under way, without which the status check above would prove
  // nothing.
  EXPECT_EQ(silent.requests().size(), 1u);
  // The converted file must be complete on disk even if the process ended without its exit
  // handlers.
  EXPECT_TRUE(fs::is_regular_file(c.r.work.path() / "out/arm.urdf"));
}

}  // namespace
}  // namespace vantorel::telemetry
