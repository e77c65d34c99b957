// vantorel-segments: arguments in, exit status out.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "vantorel/corpus/training/build_segments.h"

int main(int argc, char** argv) {
  try {
    return vantorel::corpus::training::segments::segments_main(std::vector<std::string>(argv + 1, argv + argc),
                                                               std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "vantorel-segments: " << e.what() << "\n";
    return 1;
  }
}
