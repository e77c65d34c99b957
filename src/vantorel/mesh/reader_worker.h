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
#include <optional>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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
  // Most vertices, and most triangles, the meshes of one scene may make as
  // its readers build them and as its nodes place them (placed_budget of
  // the file's size; the floor for a file of no known size).
  std::uint64_t max_placed = std::uint64_t{1} << 22;
  // Deepest nesting of a glTF file's JSON (the importer parses it
  // recursively): glTF's own schema nests under ten levels, extras a few more.
  std::uint32_t max_json_depth = 256;
};

// The budget of what a file of `file_bytes` bytes may place: four vertices,
// and four triangles, per byte, never fewer than 2^22. A file stores at most
// a vertex per 12 bytes and a triangle per 3 (8-bit indices), so its arrays
// may be used a dozen times over and more (glTF primitives sharing one
// position array, a part placed at many nodes), while a file of a megabyte
// cannot make its reader hold more than a few hundred MiB.
inline constexpr std::uint64_t kPlacedFloor = std::uint64_t{1} << 22;
inline constexpr std::uint64_t kPlacedPerFileByte = 4;
std::uint64_t placed_budget(std::uintmax_t file_bytes);

// The request a scene read sends the worker for `path` under `limits`
// (scene_read.h gives its members).
Json scene_request(const std::filesystem::path& path, const ReaderLimits& limits);

// The defaults with the environment's settings applied. Throws
// std::invalid_argument naming the variable when a setting is not a positive
// whole number.
ReaderLimits reader_limits();
// The same for reading `input`: the deadline scaled by the file's size,
// so that a small file that hangs an importer holds its caller seconds, not
// minutes (see reader_deadline), and max_placed its placed_budget. An
// unreadable size counts as none.
ReaderLimits reader_limits(const std::filesystem::path& input);

// Seconds a file of `file_bytes` bytes may take: 20 s plus 3 s per whole
// MiB, never more than `ceiling`.
inline constexpr std::chrono::seconds kReaderBaseDeadline{20};
inline constexpr std::chrono::seconds kReaderDeadlinePerMiB{3};
std::chrono::seconds reader_deadline(std::uintmax_t file_bytes, std::chrono::seconds ceiling);

// The worker did not answer: the text is a short status ("crashed: signal
// 11", "was killed: signal 9", "timed out after 600 s", "exceeded the
// memory limit of 8192 MiB", "could not be started: ...", "sent a malformed
// reply: ...").
class ReaderWorkerFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The worker ran out of memory on the file ("exceeded the memory limit of
// <n> MiB", the limit it ran under: effective_memory_mb): the file was too
// large for the memory given, not refused.
class ReaderOutOfMemory : public ReaderWorkerFailure {
 public:
  using ReaderWorkerFailure::ReaderWorkerFailure;
};

// The worker was stopped from outside while it read ("was killed: signal
// 9": a kill, the kernel's out-of-memory killer, a termination, a terminal's
// interrupt, quit or hang-up), not by anything in the file.
class ReaderStopped : public ReaderWorkerFailure {
 public:
  using ReaderWorkerFailure::ReaderWorkerFailure;
};

// The worker ended at start-up because this process is not its parent: a
// program that runs it without exec (a wrapper script) stands between them
// ("ended at start-up: it was not started as this process's own child
// ..."). Nothing in the file was read.
class ReaderNotCallersChild : public ReaderWorkerFailure {
 public:
  using ReaderWorkerFailure::ReaderWorkerFailure;
};

// The worker could not be started at all ("could not be started: ..."): its
// program is missing or cannot be run, or what this process talks to it
// through could not be made. Nothing in the file was read.
class ReaderNotStarted : public ReaderWorkerFailure {
 public:
  using ReaderWorkerFailure::ReaderWorkerFailure;
};

// Whether `error`, or a failure nested behind it, is a ReaderNotCallersChild.
bool not_callers_child(const std::exception& error);

// Whether `error`, or a failure nested behind it, is a ReaderNotStarted.
bool not_started(const std::exception& error);

// What a person does about either; the file is not known to be at fault.
inline constexpr std::string_view NOT_CALLERS_CHILD_REMEDY =
    "start the reader worker itself, or through a wrapper that replaces itself with it (exec)";
inline constexpr std::string_view NOT_STARTED_REMEDY =
    "install the reader worker (vantorel-reader-worker) beside the library, or name one that can be run in "
    "VANTOREL_READER_WORKER";

// The address-space limit (MiB) a worker confined to `memory_mb` (0: not
// confined) runs under, started by a process whose own soft and hard limits
// are `soft_mb` and `hard_mb` (none: unlimited) and which may or may not
// raise a hard limit (CAP_SYS_RESOURCE): its own where it can set it (at
// most the inherited hard limit, or any with that right), else the
// inherited soft limit, which it keeps; unconfined, the inherited soft limit
// (0: none).
std::uint64_t effective_memory_mb(std::uint64_t memory_mb, std::optional<std::uint64_t> soft_mb,
                                  std::optional<std::uint64_t> hard_mb, bool may_raise_hard);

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

// Starts workers of `program` into the pool until `idle` are idle there, so
// that they load their libraries while the caller does other work; returns
// at once (a start that fails is left to the request that needs the worker).
void prewarm_worker(const std::filesystem::path& program, const ReaderLimits& limits, std::size_t idle = 1);

// Ends every idle worker of every program now, without waiting for it to
// go: for a process that needs no worker again (a one-shot conversion whose
// last stage to use them is done), so that their ends overlap its last work
// rather than hold up its exit. A later request starts a fresh worker. Not
// for a process that also ends its children itself (util::end_children):
// a pid ended here could be reaped there and taken by a new child.
void end_idle_workers();

// `run_in_reader_worker` for the worker program at `program`.
void run_in_worker(const std::filesystem::path& program, const Json& request, const ReaderLimits& limits,
                   const std::function<void(ReplyReader&)>& consume);
// The same for a request whose markers name `blocks` (request_bytes): the
// blocks are sent from where they are held, which must stay there until
// `sent` is told the whole request has gone (before the reply is waited
// for: a caller may let go of them while the worker works), or the call
// returns.
void run_in_worker(const std::filesystem::path& program, const Json& request,
                   std::vector<std::string_view> blocks, const ReaderLimits& limits,
                   const std::function<void(ReplyReader&)>& consume, const std::function<void()>& sent = {});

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

// --- The request frame ---------------------------------------------------
//
// [u64 size][u64 head size][CBOR head][u64 block count][u64 size of each
// block][blocks]. Each binary value of the request of kRequestBlockBytes or
// more (a mesh file's bytes, a hull table) travels as a raw block after the
// head, which holds an empty binary of subtype kRequestBlockTag + the
// block's index in its place: the bytes are copied whole, not coded and
// decoded one at a time.
inline constexpr std::size_t kRequestBlockBytes = 4096;
inline constexpr std::uint64_t kRequestBlockTag = std::uint64_t{0x5eb1} << 32;

// A request as it goes out: what comes before the blocks (from the head
// size to the block sizes), and the blocks, which point into the request.
struct RequestFrame {
  std::string prefix;
  std::vector<std::string_view> blocks;
  // The bytes after the frame's size.
  std::uint64_t size() const;
};
RequestFrame frame_request(const Json& request);
RequestFrame frame_request(Json&& request) = delete;  // the blocks would outlive it
// The frame of a request that names some of its blocks itself: `blocks`
// go first, in their order, the request's own large binaries after them.
RequestFrame frame_request(const Json& request, std::vector<std::string_view> blocks);
RequestFrame frame_request(Json&& request, std::vector<std::string_view> blocks) = delete;
// Bytes for a request, not copied into it when they are large: bytes of
// kRequestBlockBytes or more become the marker of the next block, their view
// appended to `blocks` for frame_request; smaller ones a binary of their
// own. The worker reads the request as if it held the bytes themselves,
// so a caller that holds a file's bytes hands them over without a copy.
Json request_bytes(std::string_view bytes, std::vector<std::string_view>& blocks);
// The request a frame holds, from the bytes after its size. Throws
// std::invalid_argument when the frame is malformed (sizes past its bytes,
// a block named twice, out of range, unused or over a binary that is not
// empty), and nlohmann::json's exception when the head is not CBOR.
Json read_request_frame(std::string_view payload);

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
  // Passes over the bytes still to come: a reply refused on its head alone
  // is read to its end all the same, so that its worker stays in step.
  void skip_rest() { offset_ = bytes_.size(); }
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

// The module at large (its place in the map, its rules and what it leans on):
//
// `vantorel-reader-worker`, the one program that runs Assimp and OpenCASCADE on input files; built
// beside `libvantorel`, which starts it (see `mesh/reader_worker.h`)
//
// The reader worker:
//
// Every call into Assimp and OpenCASCADE on an input file runs in `vantorel-reader-worker` (so
// does the one kernel write of the library, the benchmark's synthetic STEP assemblies, request
// "step_assembly"), a small program that `libvantorel` starts with `posix_spawn` (never a fork of
// a threaded process) and finds beside itself (`mesh/reader_worker.h`). Sources named
// `*_assimp.cpp` build into the static library `vantorel_mesh_readers`, but for our own read of a
// plain binary glTF and what both reads share (`vantorel_plain_readers`), which the worker links;
// it reaches the importer through the module `libvantorel_mesh_reader.so` beside it
// (`src/reader_worker/mesh_module.h`), opened on its first other scene. `*_occt.cpp` build into
// `vantorel_cad_readers`, which the worker reaches through the module `libvantorel_cad_reader.so`
// (`src/reader_worker/cad_module.h`), opened on its first STEP/IGES request, so a plain GLB read
// starts a worker that loads neither Assimp nor the kernel; the tests link all (`vantorel_readers`);
// `libvantorel` links neither library (nor `libqhullcpp`; a test checks this), so a program that
// uses it starts without loading the kernel.
// One request per file goes over a socket on fd 3; the worker builds its reply in place in a
// shared-memory file on fd 4 that the caller made and sealed against shrinking, and answers with
// the reply's size. The caller checks every count in the reply against the bytes there before
// allocating, and every face index against its vertex count.
//
// The worker runs under an address-space limit, never dumps core, ends when its caller goes, and
// exits with a code of its own when an allocation fails. A crash, a hang past the deadline or a
// memory blow-up becomes the reader's error, naming the worker and the file: `MeshError` "cannot read
// mesh file '<file>' (the reader worker crashed: signal 11)" (or "timed out after 600 s", "exceeded
// the memory limit of 8192 MiB"), `StepIngestError` "OCCT failed to read '<file>' (the reader worker ...)". Workers that answered are kept
// warm (up to four idle, each retired after 64 files); one that failed is ended. A conversion
// starts the reader worker it will need (and, when the screen runs, the physics workers its finish
// runs at once) as it begins (`prewarm_worker`), so their start-up overlaps its own; a service
// reuses the warm ones.
//
// One format skips the worker: a binary STL whose size is exactly its header and its stated facet
// count (`read_binary_stl`, `mesh/stl_binary.h`) is read in the caller straight into the mesh's
// arrays, no importer involved, giving bit for bit what Assimp gives (a test compares the two on
// the same files). It reads only a regular file, checks the size in 64-bit arithmetic before
// allocating, caps the arrays at the worker's memory limit, and hands anything else (ASCII,
// truncated files, counts that lie, no facets) to the worker. `load_assembly` takes such a file
// through `load_welded_mesh`, which welds while reading (`read_binary_stl_welded`, the same grid
// keys as `merge_vertices` from `mesh/weld_key.h`), so the triangle soup is never held.
//
// A binary glTF whose meshes are plain (triangles, float positions, 8/16/32-bit indices, node
// matrices or translation, rotation and scale; no extension, texture, vertex colour, skin, morph
// target, sparse accessor or second buffer) is read in the worker by our own reader
// (`read_plain_glb_reply`, `mesh/scene_read.h`): each mesh's accessors are decoded straight into
// the reply (on the shared pool, or on the reading thread when under 4 MiB), which is byte for byte the one the Assimp path writes (meshes in the
// order Assimp meets them, its names and ids, its 32-bit transforms built with its own matrix types,
// the same colours; a test compares the two on the bundled files, Assimp's samples and built ones).
// Views and accessors that reach past their buffer, and a buffer longer than the file's binary
// chunk, are refused naming the file; anything not plain, including an index past its mesh's
// vertices, goes to Assimp as before.
//
// Inside the worker every Assimp import runs with structure validation, every scene array is
// checked for null and range before it is read, the importer sees a file system that holds only
// the input and plain relative names inside its folder (no `..`, no absolute names, no devices, no
// symbolic links that lead out), zip entries of 3MF packages are checked against a size cap before
// inflating, and polygons above a corner cap and node trees above a depth cap are refused.
// Messages name the file, never its folder, and are clipped at 400 bytes
// (`kMaxReaderMessageBytes`): an importer's own error can quote the rest of the file. Textures a
// material names (embedded, or a file beside the input opened through the same confined file
// system, at most the zip-entry cap in bytes and 2^26 pixels) are decoded there with stb; only
// each mesh's mean colour leaves the worker, and a texture that cannot be read leaves the
// material's own colour.
// | Setting (environment) | Default | Meaning |
// |---|---|---|
// | `VANTOREL_READER_TIMEOUT_S` | 600 | the most seconds one file may take; a file gets 20 s plus 3 s per whole MiB of its size, never more (a small file that hangs an importer holds its caller seconds, not minutes) |
// | `VANTOREL_READER_MEMORY_MB` | 8192 | the worker's address-space limit, MiB |
// | `VANTOREL_READER_WORKER` | beside `libvantorel` | the worker program (its two modules beside it) |
//
// Fixed caps (`mesh::ReaderLimits`): zip entries 512 MiB, 4096 polygon corners, node depth 1000,
// glTF JSON nesting 256; a reader that runs in the calling process (3D XML) builds at most 2^24
// vertices and 2^24 faces. What a scene's meshes make, as read and as placed, is held to four
// vertices and four triangles per byte of its file, never fewer than 2^22 (`placed_budget`): a
// glTF file is checked in the worker before either reader allocates by its numbers (its header's
// and chunks' lengths within the file, its JSON's nesting, each primitive counting every array it
// names, each node every placing of its parents; `read_bounded_gltf`), and every scene's node
// table again by the caller before it places anything (`load_scene`, `load_mesh`).
// The readers of declared assemblies (the contract and the SolidWorks package) hold each file they
// name to `--max-file-mb`, count their parts against `--max-parts` before any mesh is read, and
// read only regular files inside their own folder.
