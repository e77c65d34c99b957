// A data folder override that names no folder, as the command-line tools
// say it: once, on standard error, whatever the command goes on to do and
// however many tables it reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/util/child_process.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(DataDirWarning, EveryToolSaysAMistypedDataFolderOnce) {
  test_support::TempDir dir;
  const std::string missing = (dir.path() / "vantorel_dat").string();
  const std::string said = "warning: VANTOREL_DATA_DIR names no folder (" + missing +
                           "): the package data tables (priors, catalogues, materials) are not read\n";
  util::write_file_atomic(dir.path() / "robots.jsonl", "{}\n");
  const struct {
    const char* program;
    std::vector<std::string> args;
    bool fails;
  } tools[] = {{"orvanel-urdf", {"convert", "gone.stl", "-o", "out"}, true},
               {"revuvuzariv", {"gone.stl", "out.urdf"}, true},
               // One of the other programs, which reads the archetype table.
               {"vantorel-ground-archetypes", {"--robots", (dir.path() / "robots.jsonl").string(), "--out", "grounding"},
                false}};
  for (const auto& tool : tools) {
    for (const std::string& data : {missing, dir.path().string()}) {
      SCOPED_TRACE(std::string(tool.program) + " with " + data);
      util::SpawnOptions options;
      options.program = util::program_beside_library(tool.program, "VANTOREL_TEST_NO_OVERRIDE");
      options.args = tool.args;
      options.environment = util::environment_with({{"VANTOREL_DATA_DIR", data}});
      options.working_dir = dir.path();
      options.stdout_file = dir.path() / "stdout.txt";
      options.stderr_file = dir.path() / "stderr.txt";
      const int status = util::exit_code(util::reap(util::spawn_process(options)));
      const std::string err = util::read_text_file(options.stderr_file);
      EXPECT_EQ(status != 0, tool.fails) << err;  // a missing input is missing either way
      EXPECT_EQ(count_of(err, said), data == missing ? 1u : 0u) << err;
      EXPECT_EQ(count_of(err, "VANTOREL_DATA_DIR"), data == missing ? 1u : 0u) << err;
    }
  }
}

}  // namespace
}  // namespace vantorel::cli
