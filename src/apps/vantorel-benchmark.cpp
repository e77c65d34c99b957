// The joint-inference benchmark runner: arguments in, exit status out.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "vantorel/benchmark/run.h"

int main(int argc, char** argv) {
  try {
    return vantorel::benchmark::main(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
