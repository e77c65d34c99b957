// The corpus table build: arguments in, exit status out.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "vantorel/corpus/build.h"

int main(int argc, char** argv) {
  try {
    return vantorel::corpus::corpus_main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "vantorel-corpus: " << e.what() << "\n";
    return 1;
  }
}
