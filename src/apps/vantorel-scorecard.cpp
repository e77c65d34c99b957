// The accuracy scorecard by input type: arguments in, exit status out.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "vantorel/cli/scorecard_command.h"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return vantorel::cli::scorecard_main(args);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
