/*
 * Turns one list of messages into log files of several formats, so that readers can be checked
 * against the same data in each. The SQLite and MCAP writers take their message bodies from
 * cdr_message and number topics in the order topics_of gives, while the ROS 1 writer hands the
 * messages to a Python child through a temporary file. sine_sweeps makes joint messages to feed
 * them, and log_formats ties each writer to a label and a file name.
 */
#pragma once
// Recorded bags for the tests and benchmarks, each written by another hand
// than the reader under test: rosbag2 SQLite files through SQLite itself with
// CDR rows from a small encoder here, ROS 1 bags by ROS's own Python writer
// (Debian's python3-rosbag, run as a child), MCAP files by a small writer
// here (chunks plain, zstd or lz4, compressed by the libraries themselves).

#include <lz4frame.h>
#include <sqlite3.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantorel/util/json.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/subprocess.h"

namespace vantorel::fleet::bag_fixtures {

inline constexpr const char* kJointStateRos2 = "sensor_msgs/msg/JointState";
inline constexpr const char* kStringRos2 = "std_msgs/msg/String";

// One message: a JointState (names and positions) or, with `text` set, a
// std_msgs/String.
struct BagMessage {
  std::string topic;
  std::int64_t stamp_ns = 0;
  std::vector<std::string> names{};
  std::vector<double> positions{};
  // Text that is set but empty still makes a String message: the writers test whether it is
  // present, not whether it has characters.
  std::optional<std::string> text = std::nullopt;
};

// CDR, little-endian unless `big`: ROS 2's serialisation with its 4-byte
// encapsulation header; alignment counts from the end of that header.
class CdrWriter {
 public:
  // The second header byte tells a reader the byte order, 1 for little-endian and 0 for big. The
  // brace list keeps the zero bytes, at which a plain literal would end.
  explicit CdrWriter(bool big = false) : big_(big) { out_ = std::string{'\0', big ? '\0' : '\1', '\0', '\0'}; }
  void u32(std::uint32_t v) {
    align(4);
    put(&v, 4);
  }
  void f64(double v) {
    align(8);
    put(&v, 8);
  }
  // CDR counts the closing zero byte in the length: "abc" goes out as the number 4, then a, b, c
  // and the zero.
  void str(const std::string& s) {
    u32(static_cast<std::uint32_t>(s.size() + 1));
    out_ += s;
    out_ += '\0';
  }
  const std::string& bytes() const { return out_; }

 private:
  // Pads with zero bytes up to the next multiple of n. In a JointState the stamp (8 bytes) and
  // "base_link" (4 + 10) end at offset 22, so the count that follows gets two bytes of padding and
  // starts at 24. The header's 4 bytes are taken off first, or doubles would land 4 bytes out of
  // place.
  void align(std::size_t n) {
    while ((out_.size() - 4) % n != 0) out_ += '\0';
  }
  // Takes the value as it lies in memory and reverses it for big-endian output, so the host is
  // assumed to be little-endian. The buffer limits n to 8.
  void put(const void* p, std::size_t n) {
    char b[8];
    std::memcpy(b, p, n);
    if (big_) std::reverse(b, b + n);
    out_.append(b, n);
  }
  bool big_;
  std::string out_;
};

inline std::string cdr_message(const BagMessage& m, bool big = false) {
  CdrWriter w(big);
  // A String has this one field, so neither stamp nor names are written for it.
  if (m.text) {
    w.str(*m.text);
    return w.bytes();
  }
  // The stamp is split into whole seconds and the nanoseconds left over: 1700000000500000000
  // becomes 1700000000 and 500000000.
  w.u32(static_cast<std::uint32_t>(m.stamp_ns / 1000000000));
  w.u32(static_cast<std::uint32_t>(m.stamp_ns % 1000000000));
  w.str("base_link");
  w.u32(static_cast<std::uint32_t>(m.names.size()));
  for (const std::string& n : m.names) w.str(n);
  w.u32(static_cast<std::uint32_t>(m.positions.size()));
  for (double p : m.positions) w.f64(p);
  // CDR carries no field names and a reader takes fields by position, so the unused lists must
  // still appear. An empty list is just its count of zero.
  w.u32(0);  // velocity
  w.u32(0);  // effort
  return w.bytes();
}

inline std::string type_of(const BagMessage& m) { return m.text ? kStringRos2 : kJointStateRos2; }

// Topics in first-appearance order, with their types.
inline std::vector<std::pair<std::string, std::string>> topics_of(const std::vector<BagMessage>& messages) {
  std::vector<std::pair<std::string, std::string>> topics;
  for (const BagMessage& m : messages) {
    bool seen = false;
    for (const auto& t : topics) seen = seen || t.first == m.topic;
    // The first message on a topic settles its type, so one topic should not mix texts and joint
    // states.
    if (!seen) topics.emplace_back(m.topic, type_of(m));
  }
  return topics;
}

inline void sqlite_ok(int rc, sqlite3* db) {
  // SQLITE_DONE is what sqlite3_step returns after a finished INSERT, so it counts as success
  // beside SQLITE_OK.
  if (rc != SQLITE_OK && rc != SQLITE_DONE) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
}

// rosbag2's own tables; `empty_topics` are declared without any message.
inline void write_db3(const std::filesystem::path& path, const std::vector<BagMessage>& messages,
                      const std::vector<std::pair<std::string, std::string>>& empty_topics = {},
                      const std::string& format = "cdr") {
  sqlite3* db = nullptr;
  sqlite_ok(sqlite3_open(path.c_str(), &db), db);
  auto exec = [&](const char* sql) { sqlite_ok(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); };
  // The file must not hold these tables yet, since CREATE TABLE then fails and throws. The closing
  // BEGIN puts the inserts below into one transaction; without it SQLite would commit each row by
  // itself, which is slow for a long log.
  exec("CREATE TABLE schema(schema_version INTEGER PRIMARY KEY, ros_distro TEXT NOT NULL);"
       "CREATE TABLE topics(id INTEGER PRIMARY KEY, name TEXT NOT NULL, type TEXT NOT NULL,"
       " serialization_format TEXT NOT NULL, offered_qos_profiles TEXT NOT NULL);"
       "CREATE TABLE messages(id INTEGER PRIMARY KEY, topic_id INTEGER NOT NULL, timestamp INTEGER NOT NULL,"
       " data BLOB NOT NULL);"
       "CREATE INDEX timestamp_idx ON messages (timestamp ASC);"
       "BEGIN;");
  std::vector<std::pair<std::string, std::string>> topics = topics_of(messages);
  topics.insert(topics.end(), empty_topics.begin(), empty_topics.end());
  std::map<std::string, int> ids;
  sqlite3_stmt* st = nullptr;
  sqlite_ok(sqlite3_prepare_v2(db, "INSERT INTO topics VALUES(?, ?, ?, ?, '')", -1, &st, nullptr), db);
  for (std::size_t i = 0; i < topics.size(); ++i) {
    // Ids start at 1 and follow the list, and the message rows look them up here by name. A name
    // given again in empty_topics would get a second row and take over the id.
    ids[topics[i].first] = static_cast<int>(i) + 1;
    sqlite3_bind_int(st, 1, static_cast<int>(i) + 1);
    sqlite3_bind_text(st, 2, topics[i].first.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, topics[i].second.c_str(), -1, SQLITE_TRANSIENT);
    // Only this label follows `format`; the message blobs are CDR whatever it says.
    sqlite3_bind_text(st, 4, format.c_str(), -1, SQLITE_TRANSIENT);
    sqlite_ok(sqlite3_step(st), db);
    // A statement must be reset before it is stepped again. Its bindings survive the reset, but
    // each round binds them all anew.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  // No id is given, so SQLite assigns one by itself. Rows go in by list order, not sorted by
  // timestamp.
  sqlite_ok(sqlite3_prepare_v2(db, "INSERT INTO messages(topic_id, timestamp, data) VALUES(?, ?, ?)", -1, &st, nullptr),
            db);
  for (const BagMessage& m : messages) {
    const std::string data = cdr_message(m);
    sqlite3_bind_int(st, 1, ids[m.topic]);
    sqlite3_bind_int64(st, 2, m.stamp_ns);
    // The size is passed explicitly because CDR data is full of zero bytes.
    sqlite3_bind_blob(st, 3, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    sqlite_ok(sqlite3_step(st), db);
    sqlite3_reset(st);
  }
  // Both statements are finalized before the close, as sqlite3_close refuses a connection that
  // still has open statements.
  sqlite3_finalize(st);
  exec("COMMIT;");
  sqlite3_close(db);
}

// MCAP records, little-endian.
class McapWriter {
 public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) { out_.append(reinterpret_cast<const char*>(&v), 2); }
  void u32(std::uint32_t v) { out_.append(reinterpret_cast<const char*>(&v), 4); }
  void u64(std::uint64_t v) { out_.append(reinterpret_cast<const char*>(&v), 8); }
  // A 4-byte length and the bare bytes, without the closing zero that CDR adds.
  void str(const std::string& s) {
    u32(static_cast<std::uint32_t>(s.size()));
    out_ += s;
  }
  // The length covers the body alone, not the 9 bytes of opcode and length before it.
  void record(std::uint8_t op, const std::string& body) {
    u8(op);
    u64(body.size());
    out_ += body;
  }
  // Handed out for writing too, so that callers can append bytes that are already encoded and need
  // no length of their own.
  std::string& bytes() { return out_; }

 private:
  std::string out_;
};

// log_formats fills the first two fields by position, so their order matters.
struct McapOptions {
  std::string compression = "";  // "", "zstd" or "lz4"
  // Must be above zero: it is the step of the chunk loop in write_mcap.
  std::size_t messages_per_chunk = 4;
  // Recorded on each channel only; the payloads stay CDR.
  std::string message_encoding = "cdr";
  std::vector<std::pair<std::string, std::string>> empty_topics{};  // declared without messages
};

inline std::string compress(const std::string& how, const std::string& raw) {
  std::string out;
  if (how == "zstd") {
    // The buffer is first sized for the worst case, then cut to the length the library reports.
    // The lz4 branch does the same, with default preferences in both calls so that the bound fits
    // the frame.
    out.resize(ZSTD_compressBound(raw.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3));
  } else if (how == "lz4") {
    out.resize(LZ4F_compressFrameBound(raw.size(), nullptr));
    out.resize(LZ4F_compressFrame(out.data(), out.size(), raw.data(), raw.size(), nullptr));
  } else {
    // An empty name means no compression, and the records go in as they are.
    out = raw;
  }
  return out;
}

inline void write_mcap(const std::filesystem::path& path, const std::vector<BagMessage>& messages,
                       const McapOptions& options = {}) {
  McapWriter file;
  file.bytes() = std::string("\x89MCAP0\r\n", 8);
  McapWriter header;
  header.str("ros2");
  header.str("vantorel-tests");
  file.record(0x01, header.bytes());
  auto topics = topics_of(messages);
  topics.insert(topics.end(), options.empty_topics.begin(), options.empty_topics.end());
  std::map<std::string, std::uint16_t> channel;
  std::string definitions;
  for (std::size_t i = 0; i < topics.size(); ++i) {
    // One id serves as both schema and channel number, so each topic gets a schema of its own even
    // where two share a type.
    const auto id = static_cast<std::uint16_t>(i + 1);
    McapWriter schema;
    schema.u16(id);
    schema.str(topics[i].second);
    schema.str("ros2msg");
    // The schema text is left empty, so a reader must know the message layout from the type name.
    schema.str("");
    McapWriter ch;
    ch.u16(id);
    // The first id names the channel, the second the schema it points to, which is why the schema
    // record is written before it.
    ch.u16(id);
    ch.str(topics[i].first);
    ch.str(options.message_encoding);
    ch.u32(0);  // metadata
    McapWriter both;
    both.record(0x03, schema.bytes());
    both.record(0x04, ch.bytes());
    definitions += both.bytes();
    channel[topics[i].first] = id;
  }
  // Ten messages at 4 a chunk give starts 0, 4 and 8, so chunks of 4, 4 and 2. The test for zero
  // lets one pass run without messages, so that topics are still declared.
  for (std::size_t start = 0; start < messages.size() || start == 0; start += options.messages_per_chunk) {
    McapWriter records;
    // Schemas and channels stand in the first chunk only, ahead of the messages; later chunks rely
    // on them.
    if (start == 0) records.bytes() = definitions;
    std::uint64_t lo = UINT64_MAX, hi = 0;
    for (std::size_t i = start; i < std::min(messages.size(), start + options.messages_per_chunk); ++i) {
      const BagMessage& m = messages[i];
      McapWriter msg;
      msg.u16(channel[m.topic]);
      // The sequence number counts through the whole file, not by channel.
      msg.u32(static_cast<std::uint32_t>(i));
      msg.u64(static_cast<std::uint64_t>(m.stamp_ns));
      // Log time and publish time are the same here.
      msg.u64(static_cast<std::uint64_t>(m.stamp_ns));
      msg.bytes() += cdr_message(m);
      records.record(0x05, msg.bytes());
      lo = std::min<std::uint64_t>(lo, m.stamp_ns);
      hi = std::max<std::uint64_t>(hi, m.stamp_ns);
    }
    const std::string packed = compress(options.compression, records.bytes());
    McapWriter chunk;
    // UINT64_MAX marks a chunk without messages, whose time range is written as 0 to 0.
    chunk.u64(lo == UINT64_MAX ? 0 : lo);
    chunk.u64(hi);
    chunk.u64(records.bytes().size());
    chunk.u32(0);  // no CRC
    chunk.str(options.compression);
    // The packed records carry an 8-byte length, so str(), which writes 4 bytes, would not do.
    chunk.u64(packed.size());
    chunk.bytes() += packed;
    file.record(0x06, chunk.bytes());
    if (messages.empty()) break;
  }
  McapWriter data_end;
  data_end.u32(0);
  file.record(0x0F, data_end.bytes());
  McapWriter footer;
  // Zero offsets say that the file has no summary section, so a reader has to go through the data
  // itself.
  footer.u64(0);
  footer.u64(0);
  footer.u32(0);
  file.record(0x02, footer.bytes());
  file.bytes() += std::string("\x89MCAP0\r\n", 8);
  std::ofstream(path, std::ios::binary) << file.bytes();
}

// ROS 1 bag by ROS's own writer. `compression` is "none", "bz2" or "lz4";
// a small chunk threshold gives several chunks. The messages reach it as JSON
// lines, so a long log never sits whole in either process.
inline void write_rosbag1(const std::filesystem::path& path, const std::vector<BagMessage>& messages,
                          const std::string& compression = "none", int chunk_threshold = 256) {
  const std::filesystem::path spec_file = path.string() + ".jsonl", script = path.string() + ".py";
  {
    // The inner block closes the stream, so every line is on disk before the child opens the file.
    std::ofstream spec(spec_file);
    for (const BagMessage& m : messages) {
      spec << Json{{"topic", m.topic}, {"stamp", m.stamp_ns}, {"names", m.names}, {"positions", m.positions},
                   {"text", m.text ? Json(*m.text) : Json()}}
                  .dump()
           << '\n';
    }
  }
  // The stream is a temporary and closes at the end of this statement, before the script runs. The
  // script tells the two kinds apart by whether text is null, and splits the stamp with integer
  // arithmetic so that no nanosecond is lost.
  std::ofstream(script) << R"(import json, sys
import genpy, rosbag
from sensor_msgs.msg import JointState
from std_msgs.msg import String
spec, out, compression, threshold = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
with rosbag.Bag(out, 'w', compression=compression, chunk_threshold=threshold) as bag, open(spec) as lines:
    for line in lines:
        m = json.loads(line)
        stamp = genpy.Time(m['stamp'] // 10**9, m['stamp'] % 10**9)
        if m['text'] is not None:
            msg = String(data=m['text'])
        else:
            msg = JointState(name=m['names'], position=m['positions'])
            msg.header.stamp = stamp
            msg.header.frame_id = 'base_link'
        bag.write(m['topic'], msg, t=stamp)
)";
  util::ProcessRequest request{"/usr/bin/python3",
                               {script.string(), spec_file.string(), path.string(), compression,
                                std::to_string(chunk_threshold)}};
  request.stderr_file = path.string() + ".err";
  request.timeout_s = 1800;
  const util::ProcessOutcome outcome = util::run_process(request);
  // The child's error output is read before its file is removed, and the throw comes last, so the
  // helper files go away after a failed run too.
  std::string err;
  if (!outcome.ok()) {
    std::ifstream in(request.stderr_file);
    err.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::remove(spec_file);
  std::filesystem::remove(script);
  std::filesystem::remove(request.stderr_file);
  if (!outcome.ok()) throw std::runtime_error("python3-rosbag failed (" + outcome.describe() + "): " + err);
}

// Sine sweeps on one JointState topic: each joint between its low and high
// (a phase and period of its own), `hz` samples a second for `seconds`.
inline std::vector<BagMessage> sine_sweeps(const std::vector<std::string>& names, const std::vector<double>& lows,
                                           const std::vector<double>& highs, double seconds, int hz,
                                           const std::string& topic = "/joint_states") {
  std::vector<BagMessage> out;
  // A fraction of a sample is dropped: 0.5 s at 5 Hz gives 2 messages.
  const auto count = static_cast<std::size_t>(seconds * hz);
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The step is cut to whole nanoseconds, 20000000 at 50 Hz but 33333333 at 30 Hz, so hz must
    // not be zero. The names are repeated in each message.
    BagMessage m{topic, static_cast<std::int64_t>(i) * (1000000000 / hz) + 1700000000ll * 1000000000, names, {}};
    const double t = static_cast<double>(i) / hz;
    for (std::size_t j = 0; j < names.size(); ++j) {
      // lows and highs need an entry for each name. With low 0 and high 2 the first joint has mid
      // 1 and half 1: it starts at 1 and peaks at 2 after 1.75 s, a quarter of its 7 s period.
      const double mid = 0.5 * (lows[j] + highs[j]), half = 0.5 * (highs[j] - lows[j]);
      m.positions.push_back(mid + half * std::sin(2.0 * M_PI * t / (7.0 + 3.0 * static_cast<double>(j)) + 0.7 * j));
    }
    out.push_back(std::move(m));
  }
  return out;
}

// The joint-state messages as JSON lines ({"t", "name", "position"}) or CSV
// (a "time" column, then one per joint of the first message), numbers in
// Python's repr so every format holds the same doubles.
inline void write_jsonl(const std::filesystem::path& path, const std::vector<BagMessage>& messages) {
  std::ofstream out(path, std::ios::binary);
  std::string line;
  for (const BagMessage& m : messages) {
    if (m.text) continue;
    // Seconds as a double are coarser than the stamp: near 1.7e9 s neighbouring values lie about
    // 0.24 microseconds apart. Names are quoted without escaping, so they must hold no quotes or
    // backslashes.
    line = "{\"t\": " + util::float_repr(static_cast<double>(m.stamp_ns) * 1e-9) + ", \"name\": [";
    for (std::size_t j = 0; j < m.names.size(); ++j) line += (j ? ", \"" : "\"") + m.names[j] + "\"";
    line += "], \"position\": [";
    for (std::size_t j = 0; j < m.positions.size(); ++j) line += (j ? ", " : "") + util::float_repr(m.positions[j]);
    out << line << "]}\n";
  }
}

// Columns go by position, not by name: the header comes from the first message, and later ones
// must list the same joints in the same order. An empty list leaves an empty file without a
// header. Times stay whole nanoseconds.
inline void write_csv(const std::filesystem::path& path, const std::vector<BagMessage>& messages) {
  std::ofstream out(path, std::ios::binary);
  if (messages.empty()) return;
  std::string line = "time";
  for (const std::string& n : messages.front().names) line += "," + n;
  out << line << "\r\n";
  for (const BagMessage& m : messages) {
    if (m.text) continue;
    line = std::to_string(m.stamp_ns);
    for (double p : m.positions) line += "," + util::float_repr(p);
    out << line << "\r\n";
  }
}

// Every format the log readers take, by a label and a file name.
struct LogFormat {
  const char* label;
  const char* file;
  // A plain function pointer carries no default arguments, so writers with extra parameters are
  // wrapped in lambdas, which must capture nothing.
  void (*write)(const std::filesystem::path&, const std::vector<BagMessage>&);
};

// Built on the first call and kept until the program ends, so the reference stays valid. File
// names differ, so all formats can be written into one directory.
inline const std::vector<LogFormat>& log_formats() {
  static const std::vector<LogFormat> formats = {
      {"jsonl", "log.jsonl", write_jsonl},
      {"csv", "log.csv", write_csv},
      {"db3", "log.db3", [](const std::filesystem::path& p, const std::vector<BagMessage>& m) { write_db3(p, m); }},
      {"mcap", "log.mcap",
       [](const std::filesystem::path& p, const std::vector<BagMessage>& m) { write_mcap(p, m, {"", 1000}); }},
      {"mcap_zstd", "log_zstd.mcap",
       [](const std::filesystem::path& p, const std::vector<BagMessage>& m) { write_mcap(p, m, {"zstd", 1000}); }},
      {"mcap_lz4", "log_lz4.mcap",
       [](const std::filesystem::path& p, const std::vector<BagMessage>& m) { write_mcap(p, m, {"lz4", 1000}); }},
      {"bag", "log.bag",
       [](const std::filesystem::path& p, const std::vector<BagMessage>& m) { write_rosbag1(p, m, "none", 768 * 1024); }},
      {"bag_bz2", "log_bz2.bag",
       [](const std::filesystem::path& p, const std::vector<BagMessage>& m) { write_rosbag1(p, m, "bz2", 768 * 1024); }},
      {"bag_lz4", "log_lz4.bag",
       [](const std::filesystem::path& p, const std::vector<BagMessage>& m) { write_rosbag1(p, m, "lz4", 768 * 1024); }},
  };
  return formats;
}

}  // namespace vantorel::fleet::bag_fixtures
