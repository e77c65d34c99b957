// The robot index builder: arguments in, exit status out.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "vantorel/retrieval/build_index.h"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return vantorel::retrieval::build_index_main(args, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "vantorel-build-index: " << e.what() << "\n";
    return 1;
  }
}
