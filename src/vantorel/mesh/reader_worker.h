#pragma once
// The reader worker: every call into Assimp and the CAD kernel runs in a
// separate small program ("vantorel-reader-worker"), started with
// posix_spawn and talked to over a socket. A malformed upload can crash,
// hang or exhaust memory inside those libraries; in the worker that costs a
// process of ours, never the caller's, and becomes a clean error here.
//
// Settings (read from the environment on every load):
//   VANTOREL_READER_TIMEOUT_S   the most seconds one file may take (default
//                               600); a file gets 20 s plus 3 s per whole
//                               MiB of its size, never more than this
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
#include <type_traits>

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
  // Most vertices, and most faces, a reader that runs in the calling process
  // (3D XML) may build: sixteen times a million-triangle part, while a small
  // file that instances its pieces thousands of times over cannot make the
  // caller hold gigabytes.
  std::uint64_t max_vertices = std::uint64_t{1} << 24;
  std::uint64_t max_faces = std::uint64_t{1} << 24;
};

// The defaults with the environment's settings applied. Throws
// std::invalid_argument naming the variable when a setting is not a positive
// whole number.
ReaderLimits reader_limits();
// The same for reading `input`: the deadline scaled by the file's size,
// so that a small file that hangs an importer holds its caller seconds, not
// minutes (see reader_deadline). An unreadable size counts as none.
ReaderLimits reader_limits(const std::filesystem::path& input);

// Seconds a file of `file_bytes` bytes may take: 20 s plus 3 s per whole
// MiB, never more than `ceiling`.
inline constexpr std::chrono::seconds kReaderBaseDeadline{20};
inline constexpr std::chrono::seconds kReaderDeadlinePerMiB{3};
std::chrono::seconds reader_deadline(std::uintmax_t file_bytes, std::chrono::seconds ceiling);

// The worker did not answer: the text is a short status ("crashed: signal
// 11", "timed out after 600 s", "exceeded the memory limit of 8192 MiB",
// "could not be started: ...", "sent a malformed reply: ...").
class ReaderWorkerFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Longest refusal a reader hands on, in bytes: an importer's own error can
// quote the rest of the file it choked on. Longer ones are clipped
// (util::clip_text), in the worker and again by the caller.
inline constexpr std::size_t kMaxReaderMessageBytes = 400;

// Exit code of a worker whose allocation failed under its memory limit.
inline constexpr int WORKER_EXIT_OUT_OF_MEMORY = 75;
// File descriptor on which the worker finds its socket to the caller.
inline constexpr int WORKER_SOCKET_FD = 3;
// File descriptor of the shared memory file into which the worker writes
// each reply; the socket carries only the reply's size. The caller made it
// and sealed it against shrinking, so what it maps cannot vanish under it.
inline constexpr int WORKER_REPLY_FD = 4;
// Reply memory a worker keeps between files; the rest is released.
inline constexpr std::uint64_t WORKER_KEPT_REPLY_BYTES = std::uint64_t{256} << 20;

class ReplyReader;

// Sends `request` to a worker and hands its reply, as it arrives, to
// `consume`, which reads it whole (arrays go straight from the socket into
// their matrices). Throws ReaderWorkerFailure as above, and whatever
// `consume` throws.
void run_in_reader_worker(const Json& request, const ReaderLimits& limits,
                          const std::function<void(ReplyReader&)>& consume);

// The worker program this process starts.
std::filesystem::path reader_worker_path();

// --- Any worker program ---------------------------------------------------
//
// The reader worker and the physics worker are started, limited, kept warm
// and ended by the same code; the pool keeps up to four idle workers of each
// program. A worker serves requests with serve_worker_requests
// (worker_serve.h).

// Starts a worker of `program` into the pool unless one is idle there, so
// that it loads its libraries while the caller does other work; returns at
// once (a start that fails is left to the request that needs the worker).
void prewarm_worker(const std::filesystem::path& program, const ReaderLimits& limits);

// `run_in_reader_worker` for the worker program at `program`.
void run_in_worker(const std::filesystem::path& program, const Json& request, const ReaderLimits& limits,
                   const std::function<void(ReplyReader&)>& consume);

// The default limits with a worker program's settings applied: seconds per
// request from `timeout_variable`, MiB of address space from
// `memory_variable`. Throws as reader_limits does.
ReaderLimits worker_limits(const char* timeout_variable, const char* memory_variable);

// The program named `name` beside the loaded libvantorel, or the value of the
// environment variable `variable` when it is set and not empty.
std::filesystem::path worker_beside_library(const char* name, const char* variable);

// A reply head (a JSON object) whose member of this name is true asks to end
// its worker once the reply is read: the worker cannot serve another request.
inline constexpr const char* WORKER_RETIRE_KEY = "retire";

// --- The reply frame -----------------------------------------------------
//
// [u64 head size][CBOR head][raw blocks]. Meshes travel as raw rows after a
// CBOR head that gives every count; the reader checks each count against the
// bytes actually there before allocating. The worker builds a reply in
// place in its reply file (a ReplySink), the caller reads it from there.

// Memory for one whole reply of `total` bytes.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual char* reserve(std::size_t total) = 0;
};

class ReplyWriter {
 public:
  // `body_bytes`: the exact size of the blocks that will follow.
  ReplyWriter(const Json& head, std::size_t body_bytes, ReplySink& sink);
  template <typename Matrix>
  void rows(const Matrix& matrix) {
    const std::size_t bytes = sizeof(typename Matrix::Scalar) * static_cast<std::size_t>(matrix.size());
    std::memcpy(extend(bytes), matrix.data(), bytes);
  }
  // The next `bytes` bytes, to be filled by the caller.
  char* extend(std::size_t bytes);
  // The reply's size; throws std::logic_error unless the body was filled.
  std::size_t finish() const;

 private:
  char* data_;
  std::size_t used_ = 0;
  std::size_t total_;
};

class ReplyReader {
 public:
  // A reply held in memory (the worker's reply file, mapped). Throws
  // ReaderWorkerFailure when the head is missing or malformed.
  explicit ReplyReader(std::string_view bytes);
  const Json& head() const { return head_; }

  // An N x 3 block whose row count is `count` (a JSON unsigned integer),
  // stored as `Stored` and returned as `Matrix`; the count is checked
  // against the bytes still to come before anything is allocated.
  template <typename Matrix, typename Stored = typename Matrix::Scalar>
  Matrix rows(const Json& count) {
    const std::size_t n = row_count(count, 3 * sizeof(Stored));
    Matrix matrix(static_cast<Index>(n), 3);
    rows_into<Stored>(n, matrix.data());
    return matrix;
  }
  // The same into memory the caller holds for `rows(count)` rows.
  template <typename Stored, typename Scalar>
  void rows_into(std::size_t n, Scalar* to) {
    const char* from = take(n * 3 * sizeof(Stored));
    if constexpr (std::is_same_v<Stored, Scalar>) {
      std::memcpy(to, from, n * 3 * sizeof(Stored));
    } else {
      for (std::size_t i = 0; i < 3 * n; ++i) {
        Stored value;
        std::memcpy(&value, from + i * sizeof(Stored), sizeof(Stored));
        to[i] = static_cast<Scalar>(value);
      }
    }
  }
  // Triangles stored as 32-bit indices, widened; throws ReaderWorkerFailure
  // when one is not below `num_vertices`.
  Faces index_rows(const Json& count, Index num_vertices);
  // The same into memory the caller holds, each index raised by `offset`.
  void index_rows_into(std::size_t n, Index num_vertices, Index offset, Index* to);
  // The row count `count` stands for, checked against the bytes left for
  // rows of `row_bytes` bytes.
  std::size_t row_count(const Json& count, std::size_t row_bytes) const;
  std::size_t remaining() const { return bytes_.size() - offset_; }
  // Throws unless every byte was used.
  void finish() const;

 private:
  const char* take(std::size_t size);

  std::string_view bytes_;
  std::size_t offset_ = 0;
  Json head_;
};

// Throws ReaderWorkerFailure when a face refers past `num_vertices`.
void check_face_indices(const Faces& faces, Index num_vertices);

}  // namespace vantorel::mesh
