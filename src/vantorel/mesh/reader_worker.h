#pragma once
// The reader worker: every call into Assimp and the CAD kernel runs in a
// separate small program ("vantorel-reader-worker"), started with
// posix_spawn and talked to over a socket. A malformed upload can crash,
// hang or exhaust memory inside those libraries; in the worker that costs a
// process of ours, never the caller's, and becomes a clean error here.
//
// Settings (read from the environment on every load):
//   VANTOREL_READER_TIMEOUT_S   seconds one file may take (default 600)
//   VANTOREL_READER_MEMORY_MB   the worker's address-space limit in MiB
//                               (default 8192)
//   VANTOREL_READER_WORKER      the worker program; by default the one beside
//                               libvantorel
// The structural caps the worker applies inside the importers are fixed
// below (ReaderLimits). A worker that answered cleanly is kept warm for the
// next load; one that failed is discarded.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vantorel/mesh/trimesh.h"
#include "vantorel/util/json.h"

namespace vantorel::mesh {

struct ReaderLimits {
  // How long the worker may take over one file before it is killed.
  std::chrono::seconds timeout{600};
  // The worker's address-space limit (RLIMIT_AS), MiB; also the cap on the
  // size of any reply.
  std::uint64_t memory_mb = 8192;
  // Largest uncompressed size of one entry of a zip package (3MF), MiB.
  std::uint64_t max_zip_entry_mb = 512;
  // Most corners one polygon may have before it is triangulated.
  std::uint32_t max_polygon_corners = 4096;
  // Deepest node nesting a scene may have (the root is depth 0).
  std::uint32_t max_node_depth = 1000;
};

// The defaults with the environment's settings applied. Throws
// std::invalid_argument naming the variable when a setting is not a positive
// whole number.
ReaderLimits reader_limits();

// The worker did not answer: the text is a short status ("crashed: signal
// 11", "timed out after 600 s", "exceeded the memory limit of 8192 MiB",
// "could not be started: ...", "sent a malformed reply: ...").
class ReaderWorkerFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Exit code of a worker whose allocation failed under its memory limit.
inline constexpr int WORKER_EXIT_OUT_OF_MEMORY = 75;
// File descriptor on which the worker finds its socket to the caller.
inline constexpr int WORKER_SOCKET_FD = 3;

class ReplyReader;

// Sends `request` to a worker and hands its reply, as it arrives, to
// `consume`, which reads it whole (arrays go straight from the socket into
// their matrices). Throws ReaderWorkerFailure as above, and whatever
// `consume` throws.
void run_in_reader_worker(const Json& request, const ReaderLimits& limits,
                          const std::function<void(ReplyReader&)>& consume);

// The worker program this process starts.
std::filesystem::path reader_worker_path();

// --- The reply frame -----------------------------------------------------
//
// [u64 head size][CBOR head][raw blocks]. Meshes travel as raw rows
// (doubles, int64) after a CBOR head that gives every count; the reader
// checks each count against the bytes actually there before allocating.

class ReplyWriter {
 public:
  // `body_bytes`: the size of the blocks that will follow, reserved at once.
  explicit ReplyWriter(const Json& head, std::size_t body_bytes = 0);
  template <typename Matrix>
  void rows(const Matrix& matrix) {
    out_.append(reinterpret_cast<const char*>(matrix.data()), sizeof(typename Matrix::Scalar) * matrix.size());
  }
  // `bytes` more bytes at the end, to be filled by the caller.
  char* extend(std::size_t bytes);
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

class ReplyReader {
 public:
  // Fills [data, data + size) from the source or throws.
  using Source = std::function<void(char* data, std::size_t size)>;
  // A reply of `size` bytes from `source`. Throws ReaderWorkerFailure when
  // the head is missing or malformed.
  ReplyReader(Source source, std::uint64_t size);
  // A reply held in memory.
  explicit ReplyReader(std::string_view bytes);
  const Json& head() const { return head_; }

  // An N x 3 block whose row count is `count` (a JSON unsigned integer),
  // checked against the bytes still to come before anything is allocated.
  template <typename Matrix>
  Matrix rows(const Json& count) {
    const std::size_t n = row_count(count, 3 * sizeof(typename Matrix::Scalar));
    Matrix matrix(static_cast<Index>(n), 3);
    take(reinterpret_cast<char*>(matrix.data()), n * 3 * sizeof(typename Matrix::Scalar));
    return matrix;
  }
  std::uint64_t remaining() const { return remaining_; }
  // Throws unless every byte was used.
  void finish() const;

 private:
  std::size_t row_count(const Json& count, std::size_t row_bytes) const;
  void take(char* data, std::size_t size);

  Source source_;
  std::uint64_t remaining_;
  Json head_;
};

// Throws ReaderWorkerFailure when a face refers past `num_vertices`.
void check_face_indices(const Faces& faces, Index num_vertices);

}  // namespace vantorel::mesh
