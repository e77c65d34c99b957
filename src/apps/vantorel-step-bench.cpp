// The STEP B-Rep lift benchmark: mesh-only against B-Rep joint inference on
// the synthetic pin and slider assemblies. It takes no options.
#include <exception>
#include <iostream>

#include "vantorel/benchmark/step_bench.h"

int main() {
  try {
    return vantorel::benchmark::step_bench_main();
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
