// vantorel-review-tools: the review tools over a folder of finished
// conversions; arguments in, exit status out.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "vantorel/cli/review_tools_command.h"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return vantorel::cli::review_tools_main(args, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cout << std::flush;
    std::cerr << "vantorel-review-tools: " << e.what() << "\n";
    return 1;
  }
}
