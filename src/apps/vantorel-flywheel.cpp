// vantorel-flywheel: the correction log's summary and its training rows;
// arguments in, exit status out.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "vantorel/cli/flywheel_command.h"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return vantorel::cli::flywheel_main(args, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cout << std::flush;
    std::cerr << "vantorel-flywheel: " << e.what() << "\n";
    return 1;
  }
}
