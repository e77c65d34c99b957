#pragma once
// One test of the running test program in a fresh process: for tests that
// kill a conversion, and for once-per-process behaviour that an earlier test
// of the same process (when the program runs every test at once) would
// already have used up.

#include <string>
#include <vector>

namespace vantorel::test_support {

// Runs the test `test` of this program in a fresh process with the
// variables `env` added; how it ended (the signal, or minus the exit code).
int run_test_in_child(const std::string& test, std::vector<std::string> env);

}  // namespace vantorel::test_support
