// The bag reader: opening a bag or a folder of bags, merging its sources by
// timestamp, decoding sensor_msgs/JointState, and the pieces every format
// shares (the mapped file, the checked cursor, chunk decompression, the
// indexed source).
#include "vantorel/fleet/telemetry_bags.h"

#include <bzlib.h>
#include <fcntl.h>
#include <lz4frame.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <queue>

#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::fleet::bags {
namespace {

namespace fs = std::filesystem;

// Shared by two refusals: unsupported() appends it, and open_bag() does when a folder holds no bag
// file.
constexpr std::string_view kExportHint =
    "export joint states to JSONL/CSV (one {'name': [...], 'position': [...]} record per line)";

inline std::uint16_t swap_bytes(std::uint16_t v) { return __builtin_bswap16(v); }
inline std::uint32_t swap_bytes(std::uint32_t v) { return __builtin_bswap32(v); }
inline std::uint64_t swap_bytes(std::uint64_t v) { return __builtin_bswap64(v); }

// Copies the bytes out with memcpy because a field in a bag can sit at any address, and a plain
// integer read there may be misaligned. The caller must already know that sizeof(T) bytes are
// present; ByteCursor proves it with take().
template <class T>
T load_le(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = swap_bytes(v);
  return v;
}

}  // namespace

void BagName::malformed(const std::string& what) const {
  throw std::runtime_error("malformed " + suffix + " bag " + path.string() + ": " + what);
}

void BagName::unsupported(const std::string& what) const {
  throw std::runtime_error("reading " + suffix + " logs: " + what + " is not supported; " + std::string(kExportHint));
}

// Matching the end of the type name lets both sensor_msgs/JointState and
// sensor_msgs/msg/JointState through. A topic that is set but empty still filters: it is compared
// like any other name.
bool ConnectionFilter::wants(const Connection& c) const {
  return c.msgtype.ends_with("JointState") && (!topic || c.topic == *topic);
}

// The division test keeps the product from wrapping, so a huge size saturates instead. A 1 MiB bag
// scales to 64 MiB and gets the 256 MiB floor; a 10 MiB bag gets 640 MiB.
std::uint64_t BagBudget::decompression_for(std::uint64_t bytes) {
  const std::uint64_t scaled = bytes > UINT64_MAX / kDecompressedPerByte ? UINT64_MAX : bytes * kDecompressedPerByte;
  return std::max(kLeastDecompressedBytes, scaled);
}

// Counts first and compares after, so message 8,000,000 is accepted and the next one throws. The
// count covers the whole bag, so the error names whichever file crossed the limit.
void BagBudget::keep_message(const BagName& name) {
  if (++messages > kMaxMessages) {
    name.malformed("more than " + std::to_string(kMaxMessages) + " joint-state messages (the message budget)");
  }
}

// The descriptor is closed by hand on each error path after the open, because the destructor does
// not run when a constructor throws. On success it is closed too: a mapping stays valid without
// its descriptor.
MappedFile::MappedFile(const fs::path& path) {
  const int fd = util::open_regular_file(path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot read joint-state log: " + path.string());
  }
  size_ = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file keeps a null data_ and bytes() is an empty
  // view.
  if (size_ > 0) {
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      ::close(fd);
      throw std::runtime_error("cannot read joint-state log: " + path.string());
    }
    ::madvise(p, size_, MADV_SEQUENTIAL);
    data_ = static_cast<const char*>(p);
  }
  ::close(fd);
}

// Views taken from bytes() point into this mapping and dangle once it is gone.
MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

// Compares n with what is left rather than adding it to at_, since a claimed length near 2^64
// would wrap the sum and pass. The result is a view into the span, not a copy, and the cursor
// moves only on success.
std::string_view ByteCursor::take(std::uint64_t n, const char* what) {
  if (n > left()) {
    name_->malformed(std::string(what) + " needs " + std::to_string(n) + " bytes at offset " + std::to_string(at_) +
                     ", " + std::to_string(left()) + " left");
  }
  const std::string_view out = bytes_.substr(at_, static_cast<std::size_t>(n));
  at_ += static_cast<std::size_t>(n);
  return out;
}

std::uint16_t ByteCursor::u16(const char* what) { return load_le<std::uint16_t>(take(2, what).data()); }
std::uint32_t ByteCursor::u32(const char* what) { return load_le<std::uint32_t>(take(4, what).data()); }
std::uint64_t ByteCursor::u64(const char* what) { return load_le<std::uint64_t>(take(8, what).data()); }

// Each codec runs as a stream into the free tail of `out`, and `produced` counts the bytes that
// are real. A loop ends either at a complete stream or when the decoder can get no further; the
// check after the branches turns the second case into an error.
void decompress(Compression kind, std::string_view packed, std::uint64_t expected, std::string& out,
                const BagName& name) {
  out.clear();
  if (kind == Compression::none) {
    if (packed.size() != expected) name.malformed("an uncompressed chunk's size does not match its records");
    out.assign(packed);
    return;
  }
  // The output grows as bytes really come out, never to a size the chunk
  // merely claims; one byte of room past `expected` catches a chunk that
  // decompresses to more than it said.
  std::size_t produced = 0;
  // Returns the unused tail of `out`, growing it when full. With `expected` at 100000 the buffer
  // goes to 65536 and then 100001 bytes. The tail is not empty, because too_big() throws before
  // all `expected` + 1 bytes can be filled and room asked for again.
  auto room = [&]() -> std::pair<char*, std::size_t> {
    if (produced == out.size()) {
      const std::uint64_t want = std::max<std::uint64_t>(64 * 1024, std::uint64_t{out.size()} * 2);
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(want, expected + 1)));
    }
    return {out.data() + produced, out.size() - produced};
  };
  auto too_big = [&] { name.malformed("a chunk decompresses to more than its stated " + std::to_string(expected) + " bytes"); };
  bool finished = false;
  if (kind == Compression::zstd) {
    // Held by a smart pointer so that the context is freed when malformed() throws out of the
    // loop.
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    ZSTD_inBuffer in{packed.data(), packed.size(), 0};
    while (true) {
      auto [p, n] = room();
      ZSTD_outBuffer o{p, n, 0};
      const std::size_t rc = ZSTD_decompressStream(ctx.get(), &o, &in);
      if (ZSTD_isError(rc)) name.malformed(std::string("zstd: ") + ZSTD_getErrorName(rc));
      produced += o.pos;
      if (produced > expected) too_big();
      // A chunk may hold several frames, one after the other.
      finished = rc == 0 && in.pos == in.size;
      // With the input used up, spare output space means the decoder has nothing more to flush, so
      // the chunk is cut short. A full output buffer may still leave bytes inside the decoder,
      // which needs another round.
      if (finished || (in.pos == in.size && o.pos < o.size)) break;
    }
  } else if (kind == Compression::lz4) {
    LZ4F_dctx* raw = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&raw, LZ4F_VERSION))) name.malformed("lz4: no context");
    std::unique_ptr<LZ4F_dctx, decltype(&LZ4F_freeDecompressionContext)> ctx(raw, LZ4F_freeDecompressionContext);
    std::size_t at = 0;
    while (true) {
      auto [p, n] = room();
      // Both sizes go in as capacities and come back as the bytes written and the bytes consumed,
      // so they are set afresh each round.
      std::size_t out_n = n, in_n = packed.size() - at;
      const std::size_t rc = LZ4F_decompress(ctx.get(), p, &out_n, packed.data() + at, &in_n, nullptr);
      if (LZ4F_isError(rc)) name.malformed(std::string("lz4: ") + LZ4F_getErrorName(rc));
      at += in_n;
      produced += out_n;
      if (produced > expected) too_big();
      finished = rc == 0 && at == packed.size();
      // Input all consumed and a round without output means no progress is possible; stopping here
      // keeps a truncated frame from looping for ever.
      if (finished || (at == packed.size() && out_n == 0)) break;
    }
  } else {
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) name.malformed("bz2: no stream");
    // bzlib declares its input pointer non-const, hence the cast over the read-only bytes.
    s.next_in = const_cast<char*>(packed.data());
    s.avail_in = static_cast<unsigned>(std::min<std::size_t>(packed.size(), 0xFFFFFFFFu));
    int rc = BZ_OK;
    while (rc == BZ_OK) {
      auto [p, n] = room();
      const auto give = static_cast<unsigned>(std::min<std::size_t>(n, 0xFFFFFFFFu));
      s.next_out = p;
      s.avail_out = give;
      rc = BZ2_bzDecompress(&s);
      produced += give - s.avail_out;
      if (produced > expected) {
        // The stream has no owner to free it, so it must be ended before too_big() throws.
        BZ2_bzDecompressEnd(&s);
        too_big();
      }
      // The decoder wants more input and there is none: leave with rc still BZ_OK, which
      // `finished` then counts as incomplete.
      if (rc == BZ_OK && s.avail_in == 0 && s.avail_out > 0) break;
    }
    // One bz2 stream must use up the whole chunk; bytes after its end make the chunk malformed,
    // whereas the zstd and lz4 loops go on to a following frame.
    finished = rc == BZ_STREAM_END && s.avail_in == 0;
    BZ2_bzDecompressEnd(&s);
    if (rc != BZ_OK && rc != BZ_STREAM_END) name.malformed("bz2: error " + std::to_string(rc));
  }
  // Catches truncated streams and complete ones that gave fewer bytes than stated.
  if (!finished || produced != expected) {
    name.malformed("a chunk decompresses to " + std::to_string(produced) + " bytes, not its stated " +
                   std::to_string(expected));
  }
  // Cuts off the unused room, such as the one extra byte, so the size of `out` is exactly the
  // chunk's.
  out.resize(produced);
}

IndexedSource::IndexedSource(const fs::path& file, BagName name, BagBudget& budget, ConnectionFilter filter)
    : file_(file), name_(std::move(name)), budget_(&budget), filter_(std::move(filter)) {
  // The per-file allowance depends on the mapped size, so it is set once file_ exists and before
  // any chunk is inflated.
  file_allowed_ = BagBudget::decompression_for(file_.bytes().size());
}

std::uint32_t IndexedSource::add_chunk(const ChunkSpan& span) {
  // Keeps every chunk number below kNoChunk, the value that marks a message lying directly in the
  // file.
  if (chunks_.size() >= kNoChunk) name_.malformed("too many chunks");
  // An uncompressed chunk is exempt because it is read in place and needs no buffer of its own.
  if (span.compression != Compression::none && span.size > BagBudget::kMaxChunkBytes) {
    name_.malformed("a chunk states " + std::to_string(span.size) + " decompressed bytes, more than the " +
                    std::to_string(BagBudget::kMaxChunkBytes) + " a chunk may hold (the chunk budget)");
  }
  chunks_.push_back(span);
  return static_cast<std::uint32_t>(chunks_.size() - 1);
}

// Both limits are tested before either counter moves, so used never exceeds allowed and the
// subtractions cannot wrap. The stated size is charged ahead of the work, and charged again each
// time the same chunk is inflated.
void IndexedSource::inflate(const ChunkSpan& c, std::string& out) {
  if (c.size > file_allowed_ - file_used_) {
    name_.malformed("decompressing more than " + std::to_string(file_allowed_) +
                    " bytes from this file (the file's decompression budget)");
  }
  if (c.size > budget_->total_allowed - budget_->total_used) {
    name_.malformed("decompressing more than " + std::to_string(budget_->total_allowed) +
                    " bytes from the bag (the bag's decompression budget)");
  }
  file_used_ += c.size;
  budget_->total_used += c.size;
  decompress(c.compression, c.packed, c.size, out, name_);
}

// For a compressed chunk the view points into scratch_, so the next call for a compressed chunk,
// or select(), invalidates it. An uncompressed chunk is viewed in place and costs no budget.
std::string_view IndexedSource::chunk_records(std::uint32_t id) {
  const ChunkSpan& c = chunks_[id];
  if (c.compression == Compression::none) {
    if (c.packed.size() != c.size) name_.malformed("an uncompressed chunk's size does not match its records");
    return c.packed;
  }
  inflate(c, scratch_);
  return scratch_;
}

// Without a connection index the message is kept and counted for now, and select() drops it later
// if it is unwanted. Messages known to be unwanted return before the budget is touched.
void IndexedSource::keep(const IndexedMessage& m, std::optional<std::size_t> connection) {
  if (connection && !filter_.wants(connections_[*connection])) return;
  budget_->keep_message(name_);
  messages_.push_back(m);
}

void IndexedSource::select(const std::vector<bool>& wanted) {
  // Each message's connection must by now be a valid index into `wanted`, which has one entry per
  // connection.
  std::erase_if(messages_, [&](const IndexedMessage& m) { return !wanted[m.connection]; });
  messages_.shrink_to_fit();
  std::stable_sort(messages_.begin(), messages_.end(),
                   [](const IndexedMessage& a, const IndexedMessage& b) { return a.timestamp < b.timestamp; });
  // Indexing is over, and swapping with an empty string gives the memory back, which clear() need
  // not do.
  std::string().swap(scratch_);
}

// Walks the sorted index. Neighbouring messages from one chunk share a single decompression, while
// messages alternating between two compressed chunks inflate one each time, because only one is
// held.
bool IndexedSource::next(RawMessage& out) {
  if (at_ >= messages_.size()) return false;
  const IndexedMessage& m = messages_[at_++];
  std::string_view base = file_.bytes();
  if (m.chunk != kNoChunk) {
    const ChunkSpan& c = chunks_[m.chunk];
    if (c.compression == Compression::none) {
      base = c.packed;
    } else {
      if (loaded_ != m.chunk) {
        // Forget the old chunk first: if inflate() throws, chunk_ may be half overwritten and must
        // not pass for a loaded one.
        loaded_ = kNoChunk;
        inflate(c, chunk_);
        loaded_ = m.chunk;
      }
      base = chunk_;
    }
  }
  out.timestamp = m.timestamp;
  out.connection = m.connection;
  // The offset counts from the start of the chunk's records, or from the start of the file when
  // there is no chunk. The view may point into chunk_, which a later call can overwrite.
  out.data = base.substr(static_cast<std::size_t>(m.offset), m.length);
  return true;
}

void decode_joint_state(std::string_view data, Encoding encoding, JointSample& out, const BagName& name) {
  bool little = true;
  std::size_t origin = 0;  // CDR aligns relative to the end of its encapsulation header
  if (encoding == Encoding::cdr) {
    if (data.size() < 4) name.malformed("a CDR message shorter than its header");
    // The second header byte gives the byte order: 0 is big-endian, 1 little-endian. Any other
    // value, or a first byte that is not zero, is refused.
    const auto kind = static_cast<unsigned char>(data[1]);
    if (data[0] != 0 || kind > 1) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "0x%02x%02x", static_cast<unsigned char>(data[0]), kind);
      name.unsupported(std::string("CDR encapsulation ") + buf);
    }
    little = kind == 1;
    origin = 4;
  }
  std::size_t at = origin;
  auto align = [&](std::size_t n) {
    if (encoding != Encoding::cdr) return;
    // Rounds up relative to origin: with origin 4 and `at` 26, the 22 bytes so far become 24 and
    // `at` becomes 28. ROS 1 data is packed, so it skips this.
    at = origin + (at - origin + n - 1) / n * n;
  };
  auto need = [&](std::uint64_t n, const char* what) {
    // Padding can carry `at` past the end, so that is tested first; otherwise the subtraction
    // would wrap and accept any n.
    if (at > data.size() || n > data.size() - at) name.malformed(std::string("a JointState message ends inside its ") + what);
  };
  auto u32 = [&](const char* what) {
    align(4);
    need(4, what);
    std::uint32_t v;
    std::memcpy(&v, data.data() + at, 4);
    if ((std::endian::native == std::endian::little) != little) v = swap_bytes(v);
    at += 4;
    return v;
  };
  auto string = [&](const char* what) {
    const std::uint32_t n = u32(what);
    need(n, what);
    std::string_view s = data.substr(at, n);
    at += n;
    // CDR counts the terminating NUL, ROS 1 does not.
    if (encoding == Encoding::cdr && !s.empty() && s.back() == '\0') s.remove_suffix(1);
    return s;
  };
  if (encoding == Encoding::ros1) u32("header");  // seq
  u32("header");                                  // stamp
  u32("header");
  string("frame id");
  const std::uint32_t names = u32("names");
  // Every name takes at least its 4-byte length.
  if (names > (data.size() - std::min(at, data.size())) / 4) name.malformed("a JointState message claims more names than it holds");
  // The count has been checked against the bytes left, so this cannot be driven to a huge
  // allocation. Resizing also drops names left from the previous message, as `out` is reused.
  out.names.resize(names);
  for (std::uint32_t i = 0; i < names; ++i) {
    const std::string_view s = string("names");
    if (!util::is_valid_utf8(s)) name.malformed("a joint name that is not UTF-8 text");
    out.names[i].assign(s);
  }
  const std::uint32_t count = u32("positions");
  // An empty sequence has no elements to pad for. Aligning anyway could step past the end of a
  // message that stops here, and need() would then refuse even zero bytes.
  if (count > 0) align(8);
  // The product is taken in 64 bits: a count of 0x20000000 times 8 would wrap to 0 in 32 bits and
  // pass the check.
  need(std::uint64_t{count} * 8, "positions");
  out.positions.resize(count);
  const bool swap = (std::endian::native == std::endian::little) != little;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint64_t bits;
    std::memcpy(&bits, data.data() + at + std::size_t{i} * 8, 8);
    if (swap) bits = swap_bytes(bits);
    out.positions[i] = std::bit_cast<double>(bits);
  }
}

namespace {

// The sources of a bag, merged by timestamp (ties to the earlier source),
// decoded as joint states.
class BagReader final : public SampleReader {
 public:
  // Selects the wanted connections in every source, then loads one head message from each so that
  // next() can start merging.
  BagReader(std::unique_ptr<BagBudget> budget, std::vector<std::unique_ptr<BagSource>> sources,
            std::vector<BagName> names, const fs::path& path, const ConnectionFilter& filter)
      : budget_(std::move(budget)), sources_(std::move(sources)), names_(std::move(names)) {
    const std::optional<std::string>& topic = filter.topic;
    bool any = false;
    for (std::size_t s = 0; s < sources_.size(); ++s) {
      const std::vector<Connection>& conns = sources_[s]->connections();
      std::vector<bool> wanted(conns.size(), false);
      for (std::size_t c = 0; c < conns.size(); ++c) {
        if (!filter.wants(conns[c])) continue;
        // Tested only for wanted connections, so a topic that is not being read may use any
        // encoding.
        if (conns[c].encoding == Encoding::other) {
          names_[s].unsupported("message encoding '" + util::clip_quoted(conns[c].encoding_name) + "'");
        }
        wanted[c] = any = true;
      }
      sources_[s]->select(wanted);
    }
    // Looks at connections, not messages: a matching topic that holds no messages is accepted and
    // simply yields no samples.
    if (!any) {
      std::string message = "no sensor_msgs/JointState topic in " + path.string();
      if (topic && !topic->empty()) message += " matching --topic " + *topic;
      throw std::runtime_error(message);
    }
    heads_.resize(sources_.size());
    for (std::size_t s = 0; s < sources_.size(); ++s) advance(s);
  }

  // Takes the earliest head, decodes it, then refills from the same source. Messages without
  // positions are skipped, so `out` may hold a skipped message's names when this returns false.
  bool next(JointSample& out) override {
    while (!queue_.empty()) {
      const std::size_t s = queue_.top().second;
      queue_.pop();
      const RawMessage& m = heads_[s];
      decode_joint_state(m.data, sources_[s]->connections()[m.connection].encoding, out, names_[s]);
      // Must come after the decoding, because fetching the source's next message invalidates the
      // data that `m` views.
      advance(s);
      if (!out.positions.empty()) return true;
    }
    return false;
  }

 private:
  void advance(std::size_t s) {
    // A source that has run out is not queued again, so the merge ends when the queue is empty.
    if (sources_[s]->next(heads_[s])) queue_.push({heads_[s].timestamp, s});
  }
  using Head = std::pair<std::int64_t, std::size_t>;
  std::unique_ptr<BagBudget> budget_;  // the sources' own; destroyed after them
  std::vector<std::unique_ptr<BagSource>> sources_;
  std::vector<BagName> names_;
  // One pending message per source, at the same index as in sources_ and names_.
  std::vector<RawMessage> heads_;
  // std::greater puts the smallest pair on top: the lowest timestamp, then the lowest source
  // index. Heads {5, 1} and {5, 0} come out with source 0 first.
  std::priority_queue<Head, std::vector<Head>, std::greater<>> queue_;
};

// The suffix is compared in lower case, and anything other than the two named ones goes to the ROS
// 1 reader. open_db3 takes no filter, so its unwanted connections are left to select().
std::unique_ptr<BagSource> open_file(const fs::path& file, const BagName& name, BagBudget& budget,
                                     const ConnectionFilter& filter) {
  const std::string lower = util::ascii_lower(name.suffix);
  if (lower == ".db3") return open_db3(file, name, budget);
  if (lower == ".mcap") return open_mcap(file, name, budget, filter);
  return open_rosbag1(file, name, budget, filter);
}

// A size that cannot be read counts as 0, which still leaves the bag the floor allowance.
std::uint64_t size_of(const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t n = fs::file_size(file, ec);
  return ec ? 0 : static_cast<std::uint64_t>(n);
}

}  // namespace

std::unique_ptr<SampleReader> open_bag(const fs::path& path, const std::string& suffix,
                                       const std::optional<std::string>& topic) {
  std::vector<std::unique_ptr<BagSource>> sources;
  std::vector<BagName> names;
  // On the heap so that its address stays the same when ownership moves to the BagReader; the
  // sources refer to it.
  auto budget = std::make_unique<BagBudget>();
  const ConnectionFilter filter{topic};
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    // Both storage formats name their own topics, so the folder's
    // metadata.yaml is not needed.
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(path)) {
      const std::string s = util::ascii_lower(e.path().extension().string());
      if ((s == ".db3" || s == ".mcap") && e.is_regular_file()) files.push_back(e.path());
    }
    if (files.empty()) {
      throw std::runtime_error("reading the bag folder " + path.string() + ": it holds no .db3 or .mcap file; " +
                               std::string(kExportHint));
    }
    // Directory iteration has no fixed order. Sorting makes the source indexes, and so the order
    // of equal timestamps, the same on every run.
    std::sort(files.begin(), files.end());
    std::uint64_t bytes = 0;
    for (const fs::path& f : files) bytes += size_of(f);
    // Set before any file is opened, since opening one may already decompress chunks and draw on
    // the allowance. A folder's files share one total based on their summed size.
    budget->total_allowed = BagBudget::decompression_for(bytes);
    for (const fs::path& f : files) {
      // Each file in a folder is named by its own path and extension, so an error points at the
      // file and not at the folder.
      names.push_back({f, f.extension().string()});
      sources.push_back(open_file(f, names.back(), *budget, filter));
    }
  } else {
    budget->total_allowed = BagBudget::decompression_for(size_of(path));
    names.push_back({path, suffix});
    sources.push_back(open_file(path, names.back(), *budget, filter));
  }
  return std::make_unique<BagReader>(std::move(budget), std::move(sources), std::move(names), path, filter);
}

}  // namespace vantorel::fleet::bags
