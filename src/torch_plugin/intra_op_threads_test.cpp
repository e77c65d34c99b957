// Every test of the plugin's core runs with the intra-op thread count set
// explicitly, as libvantorel sets it when it opens the plugin (through
// set_intra_op_threads, which carries it to every thread that computes). Left to the
// tensor library's default, the first parallel region of the process runs
// with the OpenMP runtime's own team size (every CPU) and later ones with the
// library's (half of them here), so the first pass over a network came out a
// few ulps away from every later pass and the exactness tests failed on
// machines where the two counts differ.

#include <gtest/gtest.h>
#include <torch/torch.h>

#include <algorithm>
#include <thread>

#include "torch_plugin/compute_lock.h"

namespace {

class IntraOpThreads : public ::testing::Environment {
 public:
  void SetUp() override {
    vantorel::torch_plugin::set_intra_op_threads(static_cast<int>(std::max(1U, std::thread::hardware_concurrency())));
  }
};

[[maybe_unused]] ::testing::Environment* const kIntraOpThreads =
    ::testing::AddGlobalTestEnvironment(new IntraOpThreads);

}  // namespace
