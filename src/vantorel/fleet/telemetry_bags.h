#pragma once
// Recorded bags behind one interface, read without any ROS library: rosbag2
// SQLite files (".db3", opened read-only), MCAP files (".mcap", chunks
// uncompressed, zstd or lz4), ROS 1 bags (".bag" format 2.0, chunks
// uncompressed, bz2 or lz4) and folders of ".db3" and ".mcap" files, read in
// path order and merged by timestamp. Each source hands out its messages in
// timestamp order (ties in file order), one at a time.
//
// A bag is untrusted binary input: every length and count is checked against
// the bytes that are there before anything is allocated for it, and a
// decompressed chunk grows only as its bytes really come out. What a small
// file can make the reader do is bounded by BagBudget, each ceiling checked
// against what the bag states before any allocation and named when it
// refuses; SQLite files must hold real tables (a view could compute
// anything, for ever), read under a row and a step budget. A malformed
// bag fails with "malformed <suffix> bag <path>: <what>"; anything that is
// well formed but outside what this reader takes (another message encoding,
// an unknown compression) fails with "reading <suffix> logs: <what> is not
// supported; export joint states to JSONL/CSV (...)".
//
// Private to the fleet module: telemetry_readers.cpp is the one caller.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/fleet/telemetry.h"

namespace vantorel::fleet::bags {

enum class Encoding { cdr, ros1, other };

struct Connection {
  std::string topic;
  std::string msgtype;
  Encoding encoding = Encoding::other;
  std::string encoding_name;  // as the bag names it, for the refusal
};

// What names the bag in its errors: the path and its suffix as written.
struct BagName {
  std::filesystem::path path;
  std::string suffix;
  [[noreturn]] void malformed(const std::string& what) const;
  [[noreturn]] void unsupported(const std::string& what) const;
};

// Which connections a read wants: sensor_msgs/JointState, on `topic` alone
// when one is given.
struct ConnectionFilter {
  std::optional<std::string> topic;
  bool wants(const Connection& c) const;
};

// What reading one bag (a file or a folder) may cost. A compressed chunk is
// held whole, so the size it states is bounded (memory); the bytes
// decompressed from one file, and from the whole bag, are bounded by a floor
// or a multiple of the compressed bytes, whichever is larger (time: a chunk
// decompressed again because messages of two chunks interleave counts
// again); the messages kept for reading are bounded (their index stays in
// memory; messages of unwanted connections are not kept). SQLite files: the
// messages read and the SQLite steps taken, a floor or a multiple of the
// file's size.
struct BagBudget {
  static constexpr std::uint64_t kMaxChunkBytes = 128ull << 20;
  static constexpr std::uint64_t kLeastDecompressedBytes = 256ull << 20;
  static constexpr std::uint64_t kDecompressedPerByte = 64;
  static constexpr std::uint64_t kMaxMessages = 8'000'000;
  static constexpr std::uint64_t kLeastSqliteSteps = 200'000'000;
  static constexpr std::uint64_t kSqliteStepsPerByte = 200;
  // Bytes SQLite may make one value (a string or a blob) of.
  static constexpr int kMaxSqliteValueBytes = 64 << 20;

  // The decompression allowance of `bytes` of bag.
  static std::uint64_t decompression_for(std::uint64_t bytes);

  std::uint64_t total_allowed = kLeastDecompressedBytes;
  std::uint64_t total_used = 0;
  std::uint64_t messages = 0;

  // Counts one more kept message of the bag; refuses past kMaxMessages.
  void keep_message(const BagName& name);
};

struct RawMessage {
  std::int64_t timestamp = 0;
  std::size_t connection = 0;  // index into the source's connections()
  std::string_view data;       // valid until the next call of next()
};

class BagSource {
 public:
  virtual ~BagSource() = default;
  const std::vector<Connection>& connections() const { return connections_; }
  // Which connections to deliver (by index); called once, before next().
  virtual void select(const std::vector<bool>& wanted) = 0;
  virtual bool next(RawMessage& out) = 0;

 protected:
  std::vector<Connection> connections_;
};

// Each opener takes the bag's shared budget (which must outlive the source)
// and the read's filter, with which it may leave unwanted messages out.
std::unique_ptr<BagSource> open_db3(const std::filesystem::path& file, const BagName& name, BagBudget& budget);
std::unique_ptr<BagSource> open_mcap(const std::filesystem::path& file, const BagName& name, BagBudget& budget,
                                     const ConnectionFilter& filter);
std::unique_ptr<BagSource> open_rosbag1(const std::filesystem::path& file, const BagName& name, BagBudget& budget,
                                        const ConnectionFilter& filter);

// The bag reader: a folder or a ".db3", ".mcap" or ".bag" file; `suffix` is
// the log path's suffix as written.
std::unique_ptr<SampleReader> open_bag(const std::filesystem::path& path, const std::string& suffix,
                                       const std::optional<std::string>& topic);

// sensor_msgs/JointState's names and positions from one serialised message
// (CDR with its encapsulation header, or ROS 1); the velocity and effort
// that follow are not read. Positions as recorded; names must be UTF-8.
void decode_joint_state(std::string_view data, Encoding encoding, JointSample& out, const BagName& name);

// A read-only view of a whole file, mapped into memory.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path);
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();
  std::string_view bytes() const { return {data_, size_}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Little-endian reads within a span, each checked against the bytes left.
class ByteCursor {
 public:
  ByteCursor(std::string_view bytes, const BagName& name) : bytes_(bytes), name_(&name) {}
  std::size_t left() const { return bytes_.size() - at_; }
  std::size_t at() const { return at_; }
  void seek(std::size_t at) {
    if (at > bytes_.size()) name_->malformed("offset " + std::to_string(at) + " past the end");
    at_ = at;
  }
  std::string_view take(std::uint64_t n, const char* what);
  std::uint8_t u8(const char* what) { return static_cast<std::uint8_t>(take(1, what)[0]); }
  std::uint16_t u16(const char* what);
  std::uint32_t u32(const char* what);
  std::uint64_t u64(const char* what);
  // A string or byte run of a 32-bit length (MCAP's strings and bytes).
  std::string_view prefixed32(const char* what) { return take(u32(what), what); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  const BagName* name_;
};

enum class Compression { none, zstd, lz4, bz2 };

// The chunk's bytes decompressed into `out` (reused), which must come to
// exactly `expected` bytes. The caller has checked `expected` against the
// budget.
void decompress(Compression kind, std::string_view packed, std::uint64_t expected, std::string& out,
                const BagName& name);

// A message located inside a chunk (or the file when `chunk` is kNoChunk),
// for sources that index every wanted message before handing any out.
struct IndexedMessage {
  std::int64_t timestamp = 0;
  std::uint32_t chunk = 0;
  std::uint32_t connection = 0;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
};
inline constexpr std::uint32_t kNoChunk = 0xFFFFFFFFu;

struct ChunkSpan {
  Compression compression = Compression::none;
  std::string_view packed;
  std::uint64_t size = 0;  // decompressed
};

// Hands out indexed messages in timestamp order (stable: ties in file
// order), decompressing a chunk only when the next message lies in it.
class IndexedSource : public BagSource {
 public:
  // Fills connections_, chunks_ and messages_ (every message, any
  // connection); the opener calls it once, before select().
  virtual void index() = 0;
  void select(const std::vector<bool>& wanted) override;
  bool next(RawMessage& out) override;

 protected:
  IndexedSource(const std::filesystem::path& file, BagName name, BagBudget& budget, ConnectionFilter filter);
  // The chunk's number, once kept (a compressed chunk stating more than
  // kMaxChunkBytes is refused here); then its records (decompressed into
  // scratch_ when packed), to be walked while indexing.
  std::uint32_t add_chunk(const ChunkSpan& span);
  std::string_view chunk_records(std::uint32_t id);
  // Indexes `m` unless its connection (an index into connections_, when
  // already known) is one the read does not want.
  void keep(const IndexedMessage& m, std::optional<std::size_t> connection);
  MappedFile file_;
  BagName name_;
  BagBudget* budget_;
  ConnectionFilter filter_;
  std::vector<ChunkSpan> chunks_;
  std::vector<IndexedMessage> messages_;
  std::string scratch_;  // a chunk being indexed

 private:
  // The chunk decompressed into `out`, charged to the file's and the bag's budgets first.
  void inflate(const ChunkSpan& c, std::string& out);
  std::uint64_t file_allowed_ = 0;
  std::uint64_t file_used_ = 0;
  std::size_t at_ = 0;
  std::uint32_t loaded_ = kNoChunk;
  std::string chunk_;
};

}  // namespace vantorel::fleet::bags
