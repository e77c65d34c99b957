#pragma once
// The training chain's fixture, shared by the library's tests and the
// command's: fake tools that record each call and answer a scripted status,
// and a working folder holding the output folder the build steps would make.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/flywheel/retrain_chain.h"

namespace vantorel::flywheel::testing {

namespace fs = std::filesystem;

struct Call {
  std::string program;
  std::vector<std::string> argv;
};

// Fake tools that record each call and answer a scripted status (0 unless
// set), throw, or reject their arguments as a parser would.
struct Recorder {
  std::vector<Call> calls;
  std::map<std::string, int> status;
  std::map<std::string, std::string> throws;

  ToolMain tool(const std::string& program) {
    return [this, program](std::span<const std::string> argv, std::ostream&, std::ostream& err) {
      calls.push_back({program, {argv.begin(), argv.end()}});
      if (auto it = throws.find(program); it != throws.end()) throw std::runtime_error(it->second);
      const int rc = status.count(program) ? status[program] : 0;
      if (rc == 2) err << "usage: " << program << " [-h]\n" << program << ": error: unrecognized arguments\n";
      return rc;
    };
  }
  ChainTools tools() {
    ChainTools t;
    t.build_catalog = tool("build_catalog");
    t.train_priors = tool("train_priors");
    t.priors = tool("priors");
    t.corpus = tool("corpus");
    t.examples = tool("examples");
    t.pointclouds = tool("pointclouds");
    t.graphs = tool("graphs");
    t.flywheel = tool("flywheel");
    t.uploads = tool("uploads");
    t.train = tool("train");
    t.train_pointnet = tool("train_pointnet");
    t.train_gnn = tool("train_gnn");
    t.segments = tool("segments");
    t.train_segment = tool("train_segment");
    return t;
  }
};

struct ChainRun {
  int status;
  std::string out;
  std::string err;
};

// `run(out, err)` with both streams kept.
template <class Run>
ChainRun capture(Run run) {
  std::ostringstream out, err;
  const int status = run(out, err);
  return {status, out.str(), err.str()};
}

class RetrainChain : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  test_support::ScopedCwd cwd_{dir_.path()};
  // The output folder the build steps would have made.
  bool made_ = fs::create_directories(dir_.path() / "out" / "corpus");
};

}  // namespace vantorel::flywheel::testing
