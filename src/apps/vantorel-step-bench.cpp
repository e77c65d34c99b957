// The STEP B-Rep lift benchmark: mesh-only against B-Rep joint inference on
// the synthetic pin and slider assemblies. It takes no options but -h/--help.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "vantorel/benchmark/step_bench.h"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return vantorel::benchmark::step_bench_main(args);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
