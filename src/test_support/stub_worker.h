#pragma once
// Stand-in worker programs for tests of the worker clients: small Python
// scripts that speak the workers' framing (a request of its size then its
// frame's bytes on fd 3, read whole and searched as bytes; a reply built in
// the reply file on fd 4, its size sent back on fd 3), so each way a worker
// can answer or fail is shown exactly.

#include <filesystem>
#include <string>

#include "test_support/test_support.h"

namespace vantorel::test_support {

// Writes the executable "<dir>/<name>": Python that imports os, signal,
// struct, sys and time, defines read_request() (the next request's bytes;
// the worker exits once its caller closes the socket), send(data) (raw bytes
// on fd 3) and answer(head) (the CBOR bytes `head` as the whole reply), then
// runs `body` at top level. Returns its path.
std::filesystem::path write_stub_worker(const TempDir& dir, const std::string& name, const std::string& body);

}  // namespace vantorel::test_support
