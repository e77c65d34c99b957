/*
 * Joins a fixed Python preamble to a test's own body and saves the result as an executable script.
 */
#include "test_support/stub_worker.h"

#include <sys/stat.h>

namespace vantorel::test_support {
namespace {

// The text starts right after the opening parenthesis because the shebang must be the file's first
// bytes. A 5-byte head makes a 13-byte frame, 8 of them its little-endian length, and 13 is what
// goes back.
constexpr const char* kFraming = R"(#!/usr/bin/python3
import os, signal, struct, sys, time
def read_exact(n):
    data = b''
    while len(data) < n:
        chunk = os.read(3, n - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data
def read_request():
    return read_exact(struct.unpack('<Q', read_exact(8))[0])
def send(data):
    while data:
        data = data[os.write(3, data):]
def answer(head):
    frame = struct.pack('<Q', len(head)) + head
    if os.fstat(4).st_size < len(frame): os.ftruncate(4, len(frame))
    os.pwrite(4, frame, 0)
    send(struct.pack('<Q', len(frame)))
)";

}  // namespace

std::filesystem::path write_stub_worker(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::filesystem::path program = dir.write(name, std::string(kFraming) + body);
  ::chmod(program.c_str(), 0755);
  return program;
}

}  // namespace vantorel::test_support
