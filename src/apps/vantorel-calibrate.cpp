// Learns per-source confidence calibration from the conversion and
// correction logs: arguments in, exit status out.
#include <iostream>
#include <string>
#include <vector>

#include "vantorel/cli/calibrate_command.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return vantorel::cli::calibrate_main(args, std::cout, std::cerr);
}
