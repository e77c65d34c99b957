// vantorel-corpus-examples: arguments in, exit status out.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "vantorel/corpus/training/build_examples.h"

int main(int argc, char** argv) {
  try {
    return vantorel::corpus::training::examples_main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "vantorel-corpus-examples: " << e.what() << "\n";
    return 1;
  }
}
