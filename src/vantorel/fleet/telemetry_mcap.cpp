// MCAP files: the magic, then records of an opcode byte and a 64-bit length
// up to the footer and the closing magic. Schemas name the message types,
// channels the topics and encodings; messages lie in the data section or in
// chunks (uncompressed, zstd or lz4). Every record is walked once to index
// its messages; the summary section's copies of schemas and channels agree
// with the data section's, so the first of each id is kept.
#include <cstring>
#include <unordered_map>

#include "vantorel/fleet/telemetry_bags.h"
#include "vantorel/util/utf8.h"

namespace vantorel::fleet::bags {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMagic("\x89MCAP0\r\n", 8);

enum Op : std::uint8_t { kHeader = 0x01, kFooter = 0x02, kSchema = 0x03, kChannel = 0x04, kMessage = 0x05, kChunk = 0x06 };

class McapSource final : public IndexedSource {
 public:
  McapSource(const fs::path& file, BagName name, BagBudget& budget, const ConnectionFilter& filter)
      : IndexedSource(file, std::move(name), budget, filter) {}

  void index() override {
    const std::string_view bytes = file_.bytes();
    if (bytes.size() < kMagic.size() || bytes.substr(0, kMagic.size()) != kMagic) name_.malformed("no MCAP magic");
    ByteCursor top(bytes, name_);
    top.seek(kMagic.size());
    bool footer = false;
    while (top.left() > 0 && !footer) {
      const std::uint8_t op = top.u8("record opcode");
      const std::string_view body = top.take(top.u64("record length"), "record");
      footer = op == kFooter;
      if (op == kChunk) {
        chunk(body);
      } else {
        record(op, body, kNoChunk, static_cast<std::uint64_t>(body.data() - bytes.data()));
      }
    }
    if (!footer || top.left() != kMagic.size() || top.take(kMagic.size(), "closing magic") != kMagic) {
      name_.malformed("no footer and closing magic (a truncated recording?)");
    }
    // Channels point at schemas by id, in either order in the file.
    for (Pending& p : pending_) {
      Connection& c = connections_[p.connection];
      if (p.schema != 0 && !resolved_[p.connection]) {
        const auto it = schemas_.find(p.schema);
        if (it == schemas_.end()) {
          name_.malformed("channel on topic '" + util::clip_quoted(c.topic) + "' names an unknown schema");
        }
        c.msgtype = it->second;
      }
    }
    for (IndexedMessage& m : messages_) {
      const auto it = channels_.find(m.connection);
      if (it == channels_.end()) name_.malformed("a message on unknown channel " + std::to_string(m.connection));
      m.connection = it->second;
    }
  }

 private:
  void chunk(std::string_view body) {
    ByteCursor c(body, name_);
    c.u64("chunk start time");
    c.u64("chunk end time");
    const std::uint64_t size = c.u64("chunk size");
    c.u32("chunk crc");
    const std::string_view compression = c.prefixed32("chunk compression");
    const std::string_view packed = c.take(c.u64("chunk records length"), "chunk records");
    ChunkSpan span{Compression::none, packed, size};
    if (compression == "zstd") {
      span.compression = Compression::zstd;
    } else if (compression == "lz4") {
      span.compression = Compression::lz4;
    } else if (!compression.empty()) {
      name_.unsupported("chunk compression '" + util::clip_quoted(compression) + "'");
    }
    const std::uint32_t id = add_chunk(span);
    const std::string_view records = chunk_records(id);
    ByteCursor r(records, name_);
    while (r.left() > 0) {
      const std::uint8_t op = r.u8("chunk record opcode");
      const std::string_view inner = r.take(r.u64("chunk record length"), "chunk record");
      record(op, inner, id, static_cast<std::uint64_t>(inner.data() - records.data()));
    }
  }

  // `offset` locates `body` in its chunk (or in the file).
  void record(std::uint8_t op, std::string_view body, std::uint32_t chunk, std::uint64_t offset) {
    ByteCursor c(body, name_);
    if (op == kSchema) {
      const std::uint16_t id = c.u16("schema id");
      const std::string_view type = c.prefixed32("schema name");
      schemas_.try_emplace(id, type);
    } else if (op == kChannel) {
      const std::uint16_t id = c.u16("channel id");
      const std::uint16_t schema = c.u16("channel schema id");
      Connection conn;
      conn.topic = c.prefixed32("channel topic");
      conn.encoding_name = c.prefixed32("channel message encoding");
      conn.encoding = conn.encoding_name == "cdr"    ? Encoding::cdr
                      : conn.encoding_name == "ros1" ? Encoding::ros1
                                                     : Encoding::other;
      if (channels_.try_emplace(id, static_cast<std::uint32_t>(connections_.size())).second) {
        // A schema already read types the channel now, so its messages can
        // be left out as they are met.
        const auto known = schemas_.find(schema);
        if (known != schemas_.end()) conn.msgtype = known->second;
        resolved_.push_back(schema == 0 || known != schemas_.end());
        pending_.push_back({schema, static_cast<std::uint32_t>(connections_.size())});
        connections_.push_back(std::move(conn));
      }
    } else if (op == kMessage) {
      IndexedMessage m;
      m.connection = c.u16("message channel id");
      c.u32("message sequence");
      const std::uint64_t log_time = c.u64("message log time");
      c.u64("message publish time");
      m.timestamp = static_cast<std::int64_t>(std::min<std::uint64_t>(log_time, INT64_MAX));
      m.chunk = chunk;
      m.offset = offset + c.at();
      if (c.left() > 0xFFFFFFFFu) name_.malformed("a message larger than 4 GiB");
      m.length = static_cast<std::uint32_t>(c.left());
      const auto channel = channels_.find(m.connection);
      const bool typed = channel != channels_.end() && resolved_[channel->second];
      keep(m, typed ? std::optional<std::size_t>(channel->second) : std::nullopt);
    }
  }

  struct Pending {
    std::uint16_t schema = 0;
    std::uint32_t connection = 0;
  };
  std::unordered_map<std::uint16_t, std::string> schemas_;
  std::unordered_map<std::uint32_t, std::uint32_t> channels_;  // channel id -> connection
  std::vector<Pending> pending_;
  std::vector<bool> resolved_;  // per connection: its message type is known
};

}  // namespace

std::unique_ptr<BagSource> open_mcap(const fs::path& file, const BagName& name, BagBudget& budget,
                                     const ConnectionFilter& filter) {
  auto source = std::make_unique<McapSource>(file, name, budget, filter);
  source->index();
  return source;
}

}  // namespace vantorel::fleet::bags
