// What `orvanel-urdf convert` says when its input cannot be read for a
// reason that is not the file's contents: a file it may not open, a reader
// worker stopped while it read. Run as the real program, since the words
// are what its user sees.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support/stub_worker.h"
#include "test_support/test_support.h"
#include "vantorel/util/child_process.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

struct Ran {
  int status = 0;
  std::string err;
};

util::SpawnOptions convert_options(const fs::path& input, const fs::path& work) {
  util::SpawnOptions options;
  options.program = util::program_beside_library("orvanel-urdf", "VANTOREL_CLI_PROGRAM");
  options.args = {"convert", input.string(), "-o", (work / "out").string()};
  options.own_process_group = true;
  options.working_dir = work;
  options.stderr_file = work / "err.txt";
  return options;
}

Ran finish(pid_t pid, const fs::path& work) {
  const int status = util::exit_code(util::reap(pid));
  return {status, util::read_text_file(work / "err.txt")};
}

// A mesh file its user may not open is said to be one, with the reason the
// open gave, whatever reader its suffix would have gone to (the importer of
// a glTF would say it found no suitable reader, the STL reader that it
// failed to open the file). Root opens any file: then the program runs as
// nobody.
TEST(ConvertInput, AFileThatCannotBeOpenedSaysWhy) {
  const bool root = ::geteuid() == 0;
  const fs::path setpriv = "/usr/bin/setpriv";
  if (root && !fs::exists(setpriv)) GTEST_SKIP() << "running as root without setpriv to run as another user";
  TempDir tmp;
  if (root) {
    // A build under a folder only its owner may enter (a checkout made by
    // mktemp -d) is one nobody cannot run: the check needs another user, and
    // that user cannot start the program there.
    const fs::path probe = tmp.path() / "probe.txt";
    util::SpawnOptions options;
    options.program = setpriv;
    options.args = {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                    convert_options(probe, tmp.path()).program.string(), "--help"};
    options.stdout_file = probe;
    options.stderr_file = probe;
    if (util::exit_code(util::reap(util::spawn_process(options))) != 0) {
      GTEST_SKIP() << "nobody cannot run the program from this build folder: " << util::read_text_file(probe);
    }
  }
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string tail = "). The file may be corrupt, non-manifold, or an unsupported variant.\n";
  for (const std::string name : {"arm.glb", "link.stl", "hand.obj"}) {
    SCOPED_TRACE(name);
    const fs::path work = tmp.path() / (name + ".run");
    fs::create_directories(work);
    fs::permissions(work, fs::perms::all);
    const fs::path input = work / name;
    if (name == "arm.glb") {
      fs::copy_file(test_support::source_dir() / "examples/arm/arm.glb", input);
    } else {
      util::write_text_file(input, "solid x\nendsolid x\n");
    }
    fs::permissions(input, fs::perms::none);
    util::SpawnOptions options = convert_options(input, work);
    if (root) {
      options.args.insert(options.args.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                                 options.program.string()});
      options.program = setpriv;
    }
    const Ran ran = finish(util::spawn_process(options), work);
    EXPECT_EQ(ran.status, 2) << ran.err;
    EXPECT_NE(ran.err.find("error [ingest_failed]: Failed to parse '" + name + "' (PermissionError: cannot read mesh file '" +
                           name + "': Permission denied" + tail),
              std::string::npos)
        << ran.err;
  }
}

// A stand-in reader that notes its pid once a request reached it, then
// reads on until it is stopped.
constexpr const char* kReadingWorker = R"(here = os.path.dirname(os.path.abspath(sys.argv[0]))
while True:
    read_request()
    with open(os.path.join(here, 'reading.tmp'), 'w') as f: f.write('%d' % os.getpid())
    os.rename(os.path.join(here, 'reading.tmp'), os.path.join(here, 'reading'))
    time.sleep(60)
)";

// A reader worker killed while it reads (by a user, by the kernel's
// out-of-memory killer) is no sign of a bad file, and the error says so; one
// that crashes on it still may be.
TEST(ConvertInput, AReaderKilledWhileItReadsDoesNotBlameTheFile) {
  struct Case {
    int signal;
    std::string line;
  };
  const std::vector<Case> cases = {
      {SIGKILL,
       "error [ingest_failed]: Reading 'hand.obj' was stopped: cannot read mesh file 'hand.obj' (the reader worker was "
       "killed: signal 9); the file is not known to be at fault: try again.\n"},
      {SIGTERM,
       "error [ingest_failed]: Reading 'hand.obj' was stopped: cannot read mesh file 'hand.obj' (the reader worker was "
       "killed: signal 15); the file is not known to be at fault: try again.\n"},
      {SIGSEGV,
       "error [ingest_failed]: Failed to parse 'hand.obj' (MeshError: cannot read mesh file 'hand.obj' (the reader "
       "worker crashed: signal 11)). The file may be corrupt, non-manifold, or an unsupported variant.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    TempDir tmp;
    const fs::path worker = test_support::write_stub_worker(tmp, "stub/worker", kReadingWorker);
    const fs::path input = tmp.write("hand.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    util::SpawnOptions options = convert_options(input, tmp.path());
    options.environment = util::environment_with({{"VANTOREL_READER_WORKER", worker.string()}});
    const pid_t cli = util::spawn_process(options);
    const fs::path reading = worker.parent_path() / "reading";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::optional<int> ended;
    while (!fs::exists(reading) && !ended && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ended = util::try_reap(cli);
    }
    if (!fs::exists(reading)) {
      if (!ended) {
        ::kill(-cli, SIGKILL);
        util::reap(cli);
      }
      FAIL() << "the reader was never asked: " << util::read_text_file(tmp.path() / "err.txt");
    }
    ASSERT_EQ(::kill(std::stoi(util::read_text_file(reading)), c.signal), 0);
    const Ran ran = finish(cli, tmp.path());
    EXPECT_EQ(ran.status, 2) << ran.err;
    EXPECT_NE(ran.err.find(c.line), std::string::npos) << ran.err;
  }
}

}  // namespace
}  // namespace vantorel::cli
