// vantorel-synth: a folder of synthetic URDF robots; arguments in, exit status out.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "vantorel/cli/synth_command.h"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return vantorel::cli::synth_main(args, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "vantorel-synth: " << e.what() << "\n";
    return 1;
  }
}
