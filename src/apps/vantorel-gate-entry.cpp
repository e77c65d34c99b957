// The gate container's entry point: arguments in, exit status out.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "vantorel/ros2/verify/gate_entry.h"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return vantorel::ros2::verify::gate_entry_main(args, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "vantorel-gate-entry: " << e.what() << "\n";
    return 1;
  }
}
