// ROS 1 bags, format 2.0: the version line, then records of a header (a
// 32-bit length and "name=value" fields, each with its own 32-bit length)
// and a data block (a 32-bit length). Chunks (uncompressed, bz2 or lz4) hold
// connection and message records; the index section after them repeats the
// connections, so the first record of each connection id is kept. Index
// records are not trusted for anything: every chunk is walked to index its
// messages.
#include <cstring>
#include <unordered_map>

#include "vantorel/fleet/telemetry_bags.h"
#include "vantorel/util/utf8.h"

namespace vantorel::fleet::bags {
namespace {

namespace fs = std::filesystem;

// Thirteen bytes with the newline, so the version digits sit at offsets 9 to 11 and the first
// record starts at offset 13.
constexpr std::string_view kVersion = "#ROSBAG V2.0\n";

// Ops with no name here, such as the index records, reach record() and match neither of its
// branches, so they are skipped.
enum Op : std::uint8_t { kMessageData = 0x02, kBagHeader = 0x03, kChunk = 0x05, kConnection = 0x07 };

// The fields of one record header (or of a connection's data block).
struct Fields {
  // Views into the bytes given to parse, so they last no longer than the file or chunk those came
  // from. A field the header lacks stays empty, and the size checks at the point of use then
  // reject a missing op, conn, time, size or index_pos.
  std::string_view op, topic, type, compression, conn, time, size, index_pos;

  static Fields parse(std::string_view bytes, const BagName& name) {
    Fields f;
    ByteCursor c(bytes, name);
    while (c.left() > 0) {
      const std::string_view field = c.prefixed32("header field");
      // The first '=' ends the key, so a binary value that holds the byte 0x3D is kept whole.
      const std::size_t eq = field.find('=');
      if (eq == std::string_view::npos) name.malformed("a header field without '='");
      const std::string_view key = field.substr(0, eq), value = field.substr(eq + 1);
      if (key == "op") f.op = value;
      else if (key == "topic") f.topic = value;
      else if (key == "type") f.type = value;
      else if (key == "compression") f.compression = value;
      else if (key == "conn") f.conn = value;
      else if (key == "time") f.time = value;
      else if (key == "size") f.size = value;
      else if (key == "index_pos") f.index_pos = value;
    }
    return f;
  }
};

std::uint32_t field_u32(std::string_view v, const char* what, const BagName& name) {
  if (v.size() != 4) name.malformed(std::string("a record whose '") + what + "' field is not 4 bytes");
  std::uint32_t x;
  std::memcpy(&x, v.data(), 4);
  return x;
}

class RosbagSource final : public IndexedSource {
 public:
  RosbagSource(const fs::path& file, BagName name, BagBudget& budget, const ConnectionFilter& filter)
      : IndexedSource(file, std::move(name), budget, filter) {}

  void index() override {
    const std::string_view bytes = file_.bytes();
    if (bytes.substr(0, kVersion.size()) != kVersion) {
      // A whole version line with other digits is unsupported, e.g. "#ROSBAG V1.2" gives "bag
      // version 1.2"; anything else is malformed. The length test comes first because the last
      // operand indexes byte 12.
      if (bytes.size() >= kVersion.size() && bytes.starts_with("#ROSBAG V") && bytes[kVersion.size() - 1] == '\n') {
        name_.unsupported("bag version " + std::string(bytes.substr(9, 3)));
      }
      name_.malformed("no ROS bag 2.0 version line");
    }
    ByteCursor top(bytes, name_);
    top.seek(kVersion.size());
    bool header = false;
    // The second condition makes a file that ends after its version line still ask for a record,
    // instead of passing as an empty bag.
    while (top.left() > 0 || !header) {
      const Fields f = Fields::parse(top.prefixed32("record header"), name_);
      const std::string_view data = top.prefixed32("record data");
      if (f.op.size() != 1) name_.malformed("a record without its op");
      const auto op = static_cast<std::uint8_t>(f.op[0]);
      if (!header && op != kBagHeader) name_.malformed("the first record is not the bag header");
      if (op == kChunk) {
        chunk(f, data);
      } else if (op == kBagHeader) {
        // A bag cut short loses its index first: the writer puts it last.
        std::uint64_t index_pos = 0;
        if (f.index_pos.size() != 8) name_.malformed("a bag header without its index position");
        std::memcpy(&index_pos, f.index_pos.data(), 8);
        if (index_pos > bytes.size()) name_.malformed("truncated: its index lies past the end of the file");
        header = true;
      } else {
        // Outside a chunk the offset counts from the start of the file, inside one from the start
        // of its unpacked records; kNoChunk tells the two apart.
        record(op, f, data, kNoChunk, static_cast<std::uint64_t>(data.data() - bytes.data()));
      }
    }
    // Until here a message carries the bag's own connection id, because its connection record may
    // come later. Each id now becomes a position in connections_: if id 7 was seen first, it turns
    // into 0. A second pass would translate positions as if they were ids.
    for (IndexedMessage& m : messages_) {
      const auto it = ids_.find(m.connection);
      if (it == ids_.end()) name_.malformed("a message on unknown connection " + std::to_string(m.connection));
      m.connection = it->second;
    }
  }

 private:
  void chunk(const Fields& f, std::string_view packed) {
    const std::uint32_t size = field_u32(f.size, "size", name_);
    ChunkSpan span{Compression::none, packed, size};
    if (f.compression == "bz2") {
      span.compression = Compression::bz2;
    } else if (f.compression == "lz4") {
      span.compression = Compression::lz4;
    } else if (f.compression != "none") {
      name_.unsupported("chunk compression '" + util::clip_quoted(f.compression) + "'");
    }
    const std::uint32_t id = add_chunk(span);
    const std::string_view records = chunk_records(id);
    ByteCursor r(records, name_);
    while (r.left() > 0) {
      const Fields inner = Fields::parse(r.prefixed32("chunk record header"), name_);
      const std::string_view data = r.prefixed32("chunk record data");
      if (inner.op.size() != 1) name_.malformed("a chunk record without its op");
      // A chunk op nested in a chunk matches neither branch of record(), so chunks are not
      // unpacked recursively.
      record(static_cast<std::uint8_t>(inner.op[0]), inner, data, id,
             static_cast<std::uint64_t>(data.data() - records.data()));
    }
  }

  void record(std::uint8_t op, const Fields& f, std::string_view data, std::uint32_t chunk, std::uint64_t offset) {
    if (op == kConnection) {
      const std::uint32_t id = field_u32(f.conn, "conn", name_);
      // The id is mapped to the position that the push_back below will fill, so the two must stay
      // in step. A repeat from the index section returns here before anything is added.
      if (!ids_.try_emplace(id, static_cast<std::uint32_t>(connections_.size())).second) return;
      const Fields header = Fields::parse(data, name_);
      Connection c;
      c.topic = f.topic;
      c.msgtype = header.type;
      c.encoding = Encoding::ros1;
      c.encoding_name = "ros1";
      connections_.push_back(std::move(c));
    } else if (op == kMessageData) {
      if (f.time.size() != 8) name_.malformed("a message whose time is not 8 bytes");
      const std::uint32_t sec = field_u32(f.time.substr(0, 4), "time", name_);
      const std::uint32_t nsec = field_u32(f.time.substr(4, 4), "time", name_);
      IndexedMessage m;
      m.connection = field_u32(f.conn, "conn", name_);
      // Widened before the multiplication: even the largest 32-bit second count gives about
      // 4.29e18, which fits in 64 signed bits. 1 s and 500000000 ns give 1500000000.
      m.timestamp = static_cast<std::int64_t>(sec) * 1000000000 + nsec;
      m.chunk = chunk;
      m.offset = offset;
      m.length = static_cast<std::uint32_t>(data.size());
      // A message met before its connection record is passed on without a position; m.connection
      // still holds the raw id, which index() translates or rejects at the end.
      const auto known = ids_.find(m.connection);
      keep(m, known != ids_.end() ? std::optional<std::size_t>(known->second) : std::nullopt);
    }
  }

  std::unordered_map<std::uint32_t, std::uint32_t> ids_;  // connection id -> connection
};

}  // namespace

std::unique_ptr<BagSource> open_rosbag1(const fs::path& file, const BagName& name, BagBudget& budget,
                                        const ConnectionFilter& filter) {
  auto source = std::make_unique<RosbagSource>(file, name, budget, filter);
  source->index();
  return source;
}

}  // namespace vantorel::fleet::bags
