// vantorel-graphs: arguments in, exit status out.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "vantorel/corpus/training/build_graphs.h"

int main(int argc, char** argv) {
  try {
    return vantorel::corpus::training::graphs_main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "vantorel-graphs: " << e.what() << "\n";
    return 1;
  }
}
