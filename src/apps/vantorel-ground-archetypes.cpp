// vantorel-ground-archetypes: arguments in, exit status out.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "vantorel/cli/mining_commands.h"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return vantorel::cli::ground_archetypes_main(args, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "vantorel-ground-archetypes: " << e.what() << "\n";
    return 1;
  }
}
