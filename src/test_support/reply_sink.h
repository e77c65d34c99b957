#pragma once
// A reader-worker reply built in an ordinary string, for tests that run the
// worker's reading code in their own process.

#include <string>

#include "vantorel/mesh/reader_worker.h"

namespace vantorel::test_support {

class StringSink : public mesh::ReplySink {
 public:
  char* reserve(std::size_t total) override {
    bytes.resize(total);
    return bytes.data();
  }
  std::string bytes;
};

}  // namespace vantorel::test_support
