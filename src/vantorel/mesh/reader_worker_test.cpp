#include "vantorel/mesh/reader_worker.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/reply_sink.h"
#include "test_support/stub_worker.h"
#include "test_support/test_support.h"
#include "vantorel/ingest/step/loader.h"
#include "vantorel/mesh/scene_io.h"

namespace vantorel::mesh {
namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

// A stand-in worker whose behaviour the request's op chooses, so that each
// way a worker can fail is shown exactly.
constexpr const char* kStubWorker = R"(while True:
    request = read_request()
    if b'segfault' in request: os.kill(os.getpid(), signal.SIGSEGV)
    if b'abort' in request: os.abort()
    if b'killed' in request: os.kill(os.getpid(), signal.SIGKILL)
    if b'hangup' in request: os.kill(os.getpid(), signal.SIGHUP)
    if b'exit7' in request: os._exit(7)
    if b'oom' in request: os._exit(75)
    if b'stranger' in request: os._exit(76)
    if b'hang' in request: time.sleep(60)
    if b'lie' in request:
        send(struct.pack('<Q', 1 << 62))
        continue
    if b'quiet' in request: os._exit(0)
    if b'short' in request:
        send(struct.pack('<Q', os.fstat(4).st_size + 100))
        continue
    payload = b''
    if b'echo' in request[:32]: payload = request
    if b'big' in request: payload = (bytes(range(256)) * 20000)[:5000003]
    if b'pid' in request: payload = str(os.getpid()).encode()
    answer(b'\x5a' + struct.pack('>I', len(payload)) + payload)
)";

class StubWorker : public ::testing::Test {
 protected:
  StubWorker()
      : program_(test_support::write_stub_worker(dir_, "stub-worker", kStubWorker)),
        use_(("VANTOREL_READER_WORKER"), program_.string()) {}
  // The stub's payload travels as the reply's head, a CBOR byte string.
  std::string ask(const std::string& op, ReaderLimits limits = {}) {
    std::string payload;
    run_in_reader_worker(Json{{"op", op}}, limits, [&](ReplyReader& reply) {
      const auto& bytes = reply.head().get_binary();
      payload.assign(bytes.begin(), bytes.end());
    });
    return payload;
  }

  TempDir dir_;
  std::filesystem::path program_;
  ScopedEnv use_;
};

TEST_F(StubWorker, RepliesArriveWholeAndWorkersStayWarm) {
  // Larger than any socket buffer, so partial reads are exercised.
  std::string big = ask("big");
  ASSERT_EQ(big.size(), 5'000'003u);
  for (std::size_t i = 0; i < big.size(); i += 9973) ASSERT_EQ(static_cast<unsigned char>(big[i]), i % 256) << i;
  EXPECT_EQ(ask("empty"), "");
  const std::string pid = ask("pid");
  EXPECT_EQ(ask("pid"), pid);
  // A forked copy of this process never touches this process's warm worker.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(ask("pid") != pid ? 0 : 1);
  int status = -1;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ask("pid"), pid);
}

// The children of this process, by pid. Told apart by their parent only:
// a child just forked may not have replaced its command line yet.
std::vector<pid_t> children() {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid()) out.push_back(std::stoi(name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Bytes a request names as blocks go to the worker from the caller's own
// buffer, and the caller is told they have gone before the reply comes, so
// it may let go of them while the worker works; the worker reads the
// request it would have read had the request held the bytes.
TEST_F(StubWorker, BlocksGoFromTheCallersBytesAndAreToldGoneBeforeTheReply) {
  std::string held(100000, '\0');
  for (std::size_t i = 0; i < held.size(); ++i) held[i] = static_cast<char>((i * 7) & 0xff);
  std::vector<std::string_view> blocks;
  const Json request{{"echo", 1}, {"mesh", request_bytes(held, blocks)}, {"small", request_bytes("tiny", blocks)}};
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].data(), held.data());
  bool sent = false;
  bool sent_before_reply = false;
  std::string echoed;
  run_in_worker(program_, request, blocks, ReaderLimits{}, [&](ReplyReader& reply) {
    sent_before_reply = sent;
    const auto& bytes = reply.head().get_binary();
    echoed.assign(bytes.begin(), bytes.end());
  }, [&] { sent = true; });
  EXPECT_TRUE(sent_before_reply);
  const Json copied{{"echo", 1},
                    {"mesh", Json::binary(std::vector<std::uint8_t>(held.begin(), held.end()))},
                    {"small", Json::binary(std::vector<std::uint8_t>{'t', 'i', 'n', 'y'})}};
  EXPECT_EQ(read_request_frame(echoed), copied);
}

// A worker started ahead of need waits in the pool and serves the next
// request; with one waiting, no second is started.
TEST_F(StubWorker, APrewarmedWorkerServesTheNextRequest) {
  const std::vector<pid_t> before = children();
  prewarm_worker(program_, ReaderLimits{});
  prewarm_worker(program_, ReaderLimits{});
  std::vector<pid_t> started;
  std::ranges::set_difference(children(), before, std::back_inserter(started));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(ask("pid"), std::to_string(started.front()));
  // Asked for two waiting, it starts one beside the one the request gave
  // back, and no more when asked again.
  prewarm_worker(program_, ReaderLimits{}, 2);
  prewarm_worker(program_, ReaderLimits{}, 2);
  std::vector<pid_t> both;
  std::ranges::set_difference(children(), before, std::back_inserter(both));
  EXPECT_EQ(both.size(), 2u);
}

// The state letter of process `pid` ('Z': ended, not yet reaped), or 0 when
// there is no such process.
char state_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const std::size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// Ended idle workers are killed at once and reaped by the next request,
// which starts a fresh worker.
TEST_F(StubWorker, EndedIdleWorkersGoAndTheNextRequestStartsAFreshOne) {
  const pid_t first = std::stoi(ask("pid"));
  end_idle_workers();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (state_of(first) != 'Z' && state_of(first) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(state_of(first), 'Z') << "the idle worker was not ended, or was reaped before the next request";
  const std::string second = ask("pid");
  EXPECT_NE(second, std::to_string(first));
  EXPECT_EQ(state_of(first), 0) << "the ended worker was not reaped";
  EXPECT_EQ(ask("pid"), second);
}

TEST_F(StubWorker, EveryWayOfNotAnsweringHasItsStatus) {
  ReaderLimits patient;
  patient.timeout = std::chrono::seconds(60);
  patient.memory_mb = 300;
  // Only the hang waits for the deadline; the rest answer (or fail) at once.
  ReaderLimits quick = patient;
  quick.timeout = std::chrono::seconds(1);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"segfault", "crashed: signal 11"},
      {"abort", "crashed: signal 6"},
      {"killed", "was killed: signal 9"},
      {"hangup", "was killed: signal 1"},
      {"exit7", "exited with code 7"},
      {"oom", "exceeded the memory limit of 300 MiB"},
      {"hang", "timed out after 1 s"},
      {"lie", "sent a malformed reply: 4611686018427387904 bytes announced"},
      {"quiet", "exited with code 0"},
      {"stranger",
       "ended at start-up: it was not started as this process's own child (a program that runs it without exec, such "
       "as a wrapper script, stands between them), so it could not tell whether its caller was still there"},
      {"short", "sent a malformed reply: past the end of its memory"},
  };
  for (const auto& [op, status] : cases) {
    SCOPED_TRACE(op);
    const std::string before = ask("pid", patient);
    const auto start = std::chrono::steady_clock::now();
    try {
      ask(op, op == "hang" ? quick : patient);
      ADD_FAILURE() << "expected ReaderWorkerFailure";
    } catch (const ReaderWorkerFailure& failure) {
      EXPECT_EQ(std::string(failure.what()), status);
      // Memory running out is told apart: no fault of the file.
      EXPECT_EQ(dynamic_cast<const ReaderOutOfMemory*>(&failure) != nullptr, op == "oom");
      // So is a worker stopped from outside; a crash is not.
      EXPECT_EQ(dynamic_cast<const ReaderStopped*>(&failure) != nullptr, op == "killed" || op == "hangup");
      // And a worker that was not started as this process's child, which
      // read nothing.
      EXPECT_EQ(dynamic_cast<const ReaderNotCallersChild*>(&failure) != nullptr, op == "stranger");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // A failed worker is never handed out again.
    EXPECT_NE(ask("pid", patient), before);
  }
}

// The out-of-memory status names the limit the worker ran under, in a
// child process that runs under a soft-only address-space limit below the
// worker's own (`ulimit -S -v`): the worker raises its soft limit over it.
TEST_F(StubWorker, OutOfMemoryNamesTheLimitTheWorkerRanUnder) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    // Room for this process as it stands and what it starts, below the
    // worker's own limit; the hard limit stays where it is.
    std::uint64_t size_kb = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmSize:")) size_kb = std::stoull(line.substr(7));
    }
    const std::uint64_t soft_mb = (size_kb >> 10) + 2048;
    rlimit bound{};
    ::getrlimit(RLIMIT_AS, &bound);
    bound.rlim_cur = static_cast<rlim_t>(soft_mb) << 20;
    if (::setrlimit(RLIMIT_AS, &bound) != 0) ::_exit(2);
    ReaderLimits limits;
    limits.memory_mb = soft_mb + 1024;
    std::string said = "no failure";
    try {
      ask("oom", limits);
    } catch (const ReaderWorkerFailure& failure) {
      said = failure.what();
    }
    const std::string expected = "exceeded the memory limit of " + std::to_string(limits.memory_mb) + " MiB";
    const std::string line = said == expected ? "ok" : said + " (soft limit " + std::to_string(soft_mb) + " MiB)";
    (void)!::write(pipe_fds[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string reply;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) reply.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = -1;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(reply, "ok");
}

TEST(ReaderWorker, EffectiveMemoryLimit) {
  struct Case {
    std::uint64_t own;
    std::optional<std::uint64_t> soft, hard;
    bool may_raise;
    std::uint64_t ran_under;
  };
  const std::optional<std::uint64_t> none;
  const Case cases[] = {
      {8192, none, none, false, 8192},  // nothing inherited
      {8192, 4096, none, false, 8192},  // soft only: raised over
      {8192, 4096, 16384, false, 8192},  // up to the hard limit: raised over
      {8192, 4096, 4096, false, 4096},  // beyond the hard limit: refused, the soft one kept
      {8192, 4096, 4096, true, 8192},   // with the right to raise it
      {1024, 4096, 4096, false, 1024},  // lowered
      {0, 4096, none, false, 4096},     // unconfined: the inherited one
      {0, none, none, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(effective_memory_mb(c.own, c.soft, c.hard, c.may_raise), c.ran_under)
        << c.own << " " << c.soft.value_or(0) << " " << c.hard.value_or(0) << " " << c.may_raise;
  }
}

TEST(ReaderWorker, SettingsAndStartFailures) {
  {
    const ScopedEnv timeout("VANTOREL_READER_TIMEOUT_S", "7");
    const ScopedEnv memory("VANTOREL_READER_MEMORY_MB", "512");
    EXPECT_EQ(reader_limits().timeout, std::chrono::seconds(7));
    EXPECT_EQ(reader_limits().memory_mb, 512u);
  }
  EXPECT_EQ(reader_limits().timeout, std::chrono::seconds(600));
  EXPECT_EQ(reader_limits().memory_mb, 8192u);
  for (const char* bad : {"abc", "0", "-5", "12s"}) {
    const ScopedEnv timeout("VANTOREL_READER_TIMEOUT_S", bad);
    EXPECT_THROW(reader_limits(), std::invalid_argument) << bad;
  }
  const ScopedEnv missing("VANTOREL_READER_WORKER", "/nonexistent/worker");
  try {
    run_in_reader_worker(Json{{"op", "scene"}}, ReaderLimits{}, [](ReplyReader&) {});
    FAIL() << "expected ReaderWorkerFailure";
  } catch (const ReaderWorkerFailure& failure) {
    EXPECT_EQ(std::string(failure.what()), "could not be started: worker: No such file or directory");
  }
}

TEST(ReaderWorker, TheDeadlineGrowsWithTheFileUpToTheSetting) {
  using std::chrono::seconds;
  constexpr std::uintmax_t kMiB = 1 << 20;
  struct Case {
    std::uintmax_t bytes;
    seconds ceiling;
    seconds expected;
  };
  const std::vector<Case> cases = {
      {0, seconds(600), seconds(20)},
      {21, seconds(600), seconds(20)},
      {kMiB - 1, seconds(600), seconds(20)},
      {kMiB, seconds(600), seconds(23)},
      {10 * kMiB + 5, seconds(600), seconds(50)},
      {193 * kMiB, seconds(600), seconds(599)},
      {194 * kMiB, seconds(600), seconds(600)},
      {200 * kMiB, seconds(600), seconds(600)},
      {~std::uintmax_t{0}, seconds(600), seconds(600)},
      {21, seconds(7), seconds(7)},
      {50 * kMiB, seconds(7), seconds(7)},
      {21, seconds(5000), seconds(20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes under " + std::to_string(c.ceiling.count()) + " s");
    EXPECT_EQ(reader_deadline(c.bytes, c.ceiling), c.expected);
  }
  TempDir dir;
  const std::filesystem::path tiny = dir.write("tiny.ply", "ply\nformat ascii 1.0\n");
  EXPECT_EQ(reader_limits(tiny).timeout, seconds(20));
  EXPECT_EQ(reader_limits(dir.path() / "missing.ply").timeout, seconds(20));
  const ScopedEnv timeout("VANTOREL_READER_TIMEOUT_S", "7");
  EXPECT_EQ(reader_limits(tiny).timeout, seconds(7));
}

using test_support::StringSink;

// What every process of ours (a conversion, each of its workers) would load
// at its start for nothing: each comes in on first use only.
TEST(ReaderWorker, TheLibraryLinksNoImporterKernelQhullCppTensorLibraryHttpClientServerOrDrawing) {
  const std::filesystem::path library = reader_worker_path().parent_path() / "libvantorel.so";
  ASSERT_TRUE(std::filesystem::exists(library)) << library;
  const std::vector<std::string> needed = test_support::needed_libraries(library);
  ASSERT_FALSE(needed.empty()) << "readelf gave nothing for " << library;
  for (const std::string& name : needed) {
    EXPECT_EQ(name.find("assimp"), std::string::npos) << name;
    EXPECT_EQ(name.find("xgboost"), std::string::npos) << name;  // opened on first use
    EXPECT_NE(name.rfind("libTK", 0), 0u) << name;
    EXPECT_EQ(name.find("qhullcpp"), std::string::npos) << name;
    // libtorch comes in only through the plugin, on first use of a model.
    EXPECT_EQ(name.find("torch"), std::string::npos) << name;
    EXPECT_EQ(name.find("c10"), std::string::npos) << name;
    // libcurl, with its two dozen libraries, on the first HTTP request;
    // cairo, with its display libraries, and FreeType on the first picture.
    EXPECT_EQ(name.find("curl"), std::string::npos) << name;
    EXPECT_EQ(name.find("cairo"), std::string::npos) << name;
    EXPECT_EQ(name.find("freetype"), std::string::npos) << name;
    // cpp-httplib, with the TLS stack it starts as it loads, in the server's
    // module, opened when the first server is made.
    EXPECT_EQ(name.find("httplib"), std::string::npos) << name;
    EXPECT_EQ(name.find("libssl"), std::string::npos) << name;
    EXPECT_EQ(name.find("brotli"), std::string::npos) << name;
  }
  const std::filesystem::path server = library.parent_path() / "libvantorel_http_server.so";
  ASSERT_TRUE(std::filesystem::exists(server)) << server;
  const std::vector<std::string> server_needs = test_support::needed_libraries(server);
  EXPECT_TRUE(std::any_of(server_needs.begin(), server_needs.end(),
                          [](const std::string& n) { return n.find("httplib") != std::string::npos; }));
}

// A plain binary glTF is read by a worker that loads neither Assimp nor
// the CAD kernel: each comes with the module the worker opens for its first
// read that needs it.
TEST(ReaderWorker, TheWorkerLinksTheImporterAndTheKernelOnlyThroughTheirModules) {
  const std::filesystem::path worker = reader_worker_path();
  const std::vector<std::string> worker_needs = test_support::needed_libraries(worker);
  ASSERT_FALSE(worker_needs.empty()) << "readelf gave nothing for " << worker;
  for (const std::string& name : worker_needs) {
    EXPECT_EQ(name.find("assimp"), std::string::npos) << name;
    EXPECT_NE(name.rfind("libTK", 0), 0u) << name;
  }
  const auto links = [](const std::filesystem::path& module, const auto& is) {
    EXPECT_TRUE(std::filesystem::exists(module)) << module;
    const std::vector<std::string> needs = test_support::needed_libraries(module);
    return std::any_of(needs.begin(), needs.end(), is);
  };
  EXPECT_TRUE(links(worker.parent_path() / "libvantorel_mesh_reader.so",
                    [](const std::string& n) { return n.find("assimp") != std::string::npos; }));
  EXPECT_TRUE(links(worker.parent_path() / "libvantorel_cad_reader.so",
                    [](const std::string& n) { return n.rfind("libTK", 0) == 0; }));
}

// A worker whose modules are missing names the one it could not open, and
// why, in the caller's own error for the file, and still reads a plain GLB
// itself.
TEST(ReaderWorker, AModuleThatCannotOpenIsNamedInTheFilesError) {
  TempDir dir;
  const std::filesystem::path alone = dir.path() / "bin" / "vantorel-reader-worker";
  std::filesystem::create_directories(alone.parent_path());
  std::filesystem::copy_file(reader_worker_path(), alone);
  const ScopedEnv use("VANTOREL_READER_WORKER", alone.string());
  const std::filesystem::path triangle = dir.write("triangle.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  const std::filesystem::path arm = test_support::source_dir() / "examples" / "arm";
  struct Case {
    std::function<void()> read;
    std::string file, module;
  };
  const std::vector<Case> cases = {
      {[&] { (void)load_scene(triangle); }, "'triangle.obj'", "libvantorel_mesh_reader.so"},
      {[&] { (void)ingest::step::load_step_assembly(arm / "arm.step"); }, "'arm.step'", "libvantorel_cad_reader.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    try {
      c.read();
      ADD_FAILURE() << "read without its module";
    } catch (const std::exception& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("cannot read"), std::string::npos) << what;
      EXPECT_NE(what.find(c.file), std::string::npos) << what;
      EXPECT_NE(what.find("module " + c.module + " could not be opened: "), std::string::npos) << what;
      EXPECT_NE(what.find("No such file"), std::string::npos) << what;  // the loader's own reason
    }
  }
  EXPECT_FALSE(load_scene(arm / "arm.glb").geometries.empty());
}

// The bytes after a request frame's size, as the worker reads them.
std::string payload_of(const RequestFrame& frame) {
  std::string out = frame.prefix;
  for (const std::string_view block : frame.blocks) out.append(block);
  return out;
}

// A frame of `head` as written, its blocks `blocks`, whatever the head says.
std::string hand_made_frame(const Json& head, const std::vector<std::string>& blocks) {
  std::string out;
  const auto u64 = [&](std::uint64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
  const std::vector<std::uint8_t> cbor = Json::to_cbor(head);
  u64(cbor.size());
  out.append(cbor.begin(), cbor.end());
  u64(blocks.size());
  for (const std::string& block : blocks) u64(block.size());
  for (const std::string& block : blocks) out += block;
  return out;
}

TEST(RequestFrame, LargeBinariesTravelAsBlocksAndComeBackInPlace) {
  const auto bytes = [](std::size_t n, int seed) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 31 + seed) & 0xff);
    return out;
  };
  const Json request{{"op", "screen"},
                     {"small", Json::binary(bytes(kRequestBlockBytes - 1, 1))},
                     {"model", {{"files", Json::array({Json::array({"a.stl", Json::binary(bytes(100000, 2))}),
                                                        Json::array({"b.stl", Json::binary(bytes(kRequestBlockBytes, 3))})})},
                                {"text", "<robot/>"}}},
                     {"hulls", Json::binary(bytes(70000, 4))}};
  const RequestFrame frame = mesh::frame_request(request);
  ASSERT_EQ(frame.blocks.size(), 3u);
  EXPECT_LT(frame.prefix.size(), 2 * kRequestBlockBytes);  // the large bytes are not in the head
  const std::string payload = payload_of(frame);
  EXPECT_EQ(frame.size(), payload.size());
  EXPECT_EQ(mesh::read_request_frame(payload), request);
  // A request with nothing large is its head alone.
  const Json plain{{"op", "read"}, {"path", "/x/y.glb"}};
  EXPECT_TRUE(mesh::frame_request(plain).blocks.empty());
  EXPECT_EQ(mesh::read_request_frame(payload_of(mesh::frame_request(plain))), plain);
}

TEST(RequestFrame, AMalformedFrameIsRefused) {
  const Json marker0 = Json::binary({}, kRequestBlockTag);
  const Json marker1 = Json::binary({}, kRequestBlockTag + 1);
  const std::string block(kRequestBlockBytes, 'x');
  const std::string good = hand_made_frame(Json{{"a", marker0}}, {block});
  ASSERT_EQ(mesh::read_request_frame(good).at("a").get_binary().size(), block.size());
  std::string long_head = good;
  long_head[7] = '\x7f';  // the head's size, far past the frame
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() - 1)},
      {"a byte past the blocks", good + "z"},
      {"a head past the bytes", long_head},
      {"a block named twice", hand_made_frame(Json{{"a", marker0}, {"b", marker0}}, {block})},
      {"a block out of range", hand_made_frame(Json{{"a", marker1}}, {block})},
      {"a block no value names", hand_made_frame(Json{{"a", marker0}}, {block, block})},
      {"a marker over bytes", hand_made_frame(Json{{"a", Json::binary({1, 2}, kRequestBlockTag)}}, {block})},
  };
  for (const auto& [what, payload] : cases) {
    SCOPED_TRACE(what);
    EXPECT_THROW(mesh::read_request_frame(payload), std::invalid_argument);
  }
  EXPECT_THROW(mesh::read_request_frame(hand_made_frame(Json{{"a", 1}}, {}).replace(8, 1, "\xff")),
               nlohmann::json::exception);
}

TEST(ReplyFrame, CountsAreCheckedAgainstTheBytesBeforeAllocating) {
  Vertices v(2, 3);
  v << 1, 2, 3, 4, 5, 6;
  Eigen::Matrix<float, Eigen::Dynamic, 3, Eigen::RowMajor> narrow = v.cast<float>();
  StringSink sink;
  ReplyWriter writer(Json{{"rows", 2}, {"lie", 1'000'000'000'000}, {"text", "x"}}, v.size() * (8 + 4), sink);
  writer.rows(v);
  writer.rows(narrow);
  EXPECT_THROW(writer.extend(1), std::logic_error);
  const std::string bytes = sink.bytes;
  ASSERT_EQ(writer.finish(), bytes.size());

  ReplyReader good(bytes);
  EXPECT_TRUE(good.rows<Vertices>(good.head().at("rows")) == v);
  EXPECT_TRUE((good.rows<Vertices, float>(good.head().at("rows")) == v));
  good.finish();

  ReplyReader lying(bytes);
  EXPECT_THROW(lying.rows<Vertices>(lying.head().at("lie")), ReaderWorkerFailure);
  EXPECT_THROW(lying.rows<Vertices>(lying.head().at("text")), ReaderWorkerFailure);
  EXPECT_THROW(ReplyReader(bytes.substr(0, 5)), ReaderWorkerFailure);
  EXPECT_THROW(ReplyReader(std::string(8, '\xff')), ReaderWorkerFailure);
  ReplyReader trailing(bytes);
  EXPECT_THROW(trailing.finish(), ReaderWorkerFailure);

  // Triangles arrive as 32-bit indices, checked against the vertex count as
  // they are widened.
  const std::uint32_t corners[6] = {0, 1, 2, 2, 1, 3};
  StringSink index_sink;
  ReplyWriter index_writer(Json{{"faces", 2}}, sizeof corners, index_sink);
  std::memcpy(index_writer.extend(sizeof corners), corners, sizeof corners);
  ReplyReader indices(index_sink.bytes);
  Faces expected(2, 3);
  expected << 0, 1, 2, 2, 1, 3;
  EXPECT_TRUE(indices.index_rows(indices.head().at("faces"), 4) == expected);
  ReplyReader out_of_range(index_sink.bytes);
  EXPECT_THROW(out_of_range.index_rows(out_of_range.head().at("faces"), 3), ReaderWorkerFailure);

  Faces f(1, 3);
  f << 0, 1, 2;
  EXPECT_NO_THROW(check_face_indices(f, 3));
  EXPECT_THROW(check_face_indices(f, 2), ReaderWorkerFailure);
  f << 0, -1, 1;
  EXPECT_THROW(check_face_indices(f, 3), ReaderWorkerFailure);
}

}  // namespace
}  // namespace vantorel::mesh
