// Recorded bags: every format and compression read alike (two JointState
// topics and a String one, stamps out of order, a message without
// positions), topic selection and its two error texts, folders merged by
// timestamp, the refusals, JointState decoding in both byte orders, and
// truncated or lying bags failing cleanly.
#include "vantorel/fleet/telemetry_bags.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/test_support.h"
#include "vantorel/fleet/bag_fixtures_test.h"
#include "vantorel/fleet/telemetry_read_test.h"
#include "vantorel/util/files.h"

namespace vantorel::fleet {
namespace {

namespace fs = std::filesystem;
namespace bf = bag_fixtures;
using test_support::TempDir;

constexpr std::int64_t kSec = 1000000000;

// Written in this order; read back by stamp.
std::vector<bf::BagMessage> mixed_messages() {
  return {
      {"/joint_states", 3 * kSec, {"a", "b"}, {0.3, -0.5}},
      {"/chatter", 1 * kSec, {}, {}, "hello"},
      {"/joint_states", 1 * kSec, {"a", "b"}, {0.1, 0.25}},
      {"/arm/joint_states", 2 * kSec + 500, {"c"}, {1.5}},
      {"/joint_states", 2 * kSec, {"a", "b"}, {}},  // no positions: skipped
      {"/joint_states", 4 * kSec, {"a", "b", "x"}, {0.4, 0.5}},
  };
}

const std::string kAll = "a,b|0.1,0.25 ; c|1.5 ; a,b|0.3,-0.5 ; a,b,x|0.4,0.5";
const std::pair<std::string, std::string> kEmptyTopic{"/idle/joint_states", bf::kJointStateRos2};

struct Written {
  std::string label;
  fs::path path;
  bool has_empty_topic;
};

// The mixed messages in every format this reader takes.
std::vector<Written> write_all_formats(const TempDir& tmp, const std::vector<bf::BagMessage>& messages) {
  std::vector<Written> out;
  bf::write_db3(tmp.path() / "run.db3", messages, {kEmptyTopic});
  out.push_back({"db3", tmp.path() / "run.db3", true});
  for (const std::string c : {"", "zstd", "lz4"}) {
    const fs::path p = tmp.path() / ("run_" + (c.empty() ? std::string("plain") : c) + ".mcap");
    bf::write_mcap(p, messages, {c, 2, "cdr", {kEmptyTopic}});
    out.push_back({"mcap " + c, p, true});
  }
  for (const std::string c : {"none", "bz2", "lz4"}) {
    const fs::path p = tmp.path() / ("run_" + c + ".bag");
    bf::write_rosbag1(p, messages, c, 64);
    out.push_back({"bag " + c, p, false});
  }
  return out;
}

TEST(JointStateBag, EveryFormatReadsAlikeInTimestampOrder) {
  const TempDir tmp;
  for (const Written& w : write_all_formats(tmp, mixed_messages())) {
    SCOPED_TRACE(w.label);
    const std::string p = w.path.string();
    EXPECT_EQ(read_all(w.path), kAll);
    EXPECT_EQ(read_all(w.path, "/arm/joint_states"), "c|1.5");
    EXPECT_EQ(read_all(w.path, "/joint_states"), "a,b|0.1,0.25 ; a,b|0.3,-0.5 ; a,b,x|0.4,0.5");
    if (w.has_empty_topic) {
      EXPECT_EQ(read_all(w.path, kEmptyTopic.first), "");
    }
    EXPECT_EQ(read_all(w.path, "/chatter"), "ERR: no sensor_msgs/JointState topic in " + p + " matching --topic /chatter");
    EXPECT_EQ(read_all(w.path, "/nope"), "ERR: no sensor_msgs/JointState topic in " + p + " matching --topic /nope");
    // An empty topic selects only a topic named "", and the text says nothing of it.
    EXPECT_EQ(read_all(w.path, ""), "ERR: no sensor_msgs/JointState topic in " + p);
    // The fold sees the merged stream.
    const std::vector<JointTrace> traces = summarize_log(w.path);
    ASSERT_EQ(traces.size(), 3u);
    EXPECT_EQ(traces[0], (JointTrace{"a", 3, 0.1, 0.4}));
    EXPECT_EQ(traces[1], (JointTrace{"b", 3, -0.5, 0.5}));
    EXPECT_EQ(traces[2], (JointTrace{"c", 1, 1.5, 1.5}));
  }
}

TEST(JointStateBag, WithoutJointStatesTheTextNamesTheBag) {
  const TempDir tmp;
  const std::vector<bf::BagMessage> chatter = {{"/chatter", kSec, {}, {}, "only text"}};
  bf::write_db3(tmp.path() / "c.db3", chatter);
  bf::write_mcap(tmp.path() / "c.mcap", chatter);
  bf::write_rosbag1(tmp.path() / "c.bag", chatter);
  for (const char* f : {"c.db3", "c.mcap", "c.bag"}) {
    const fs::path p = tmp.path() / f;
    EXPECT_EQ(read_all(p), "ERR: no sensor_msgs/JointState topic in " + p.string());
    EXPECT_EQ(read_all(p, "/joint_states"),
              "ERR: no sensor_msgs/JointState topic in " + p.string() + " matching --topic /joint_states");
  }
}

TEST(JointStateBag, AFolderMergesItsFilesByTimestamp) {
  const TempDir tmp;
  const std::vector<bf::BagMessage> all = mixed_messages();
  // Split across a SQLite and an MCAP file; other files are not read.
  const fs::path dir = tmp.path() / "rosbag2_run.CSV";
  fs::create_directories(dir);
  bf::write_db3(dir / "run_0.db3", {all[0], all[1], all[5]});
  bf::write_mcap(dir / "run_1.MCAP", {all[2], all[3], all[4]}, {"zstd"});
  tmp.write("rosbag2_run.CSV/metadata.yaml", "not: [read");
  tmp.write("rosbag2_run.CSV/notes.jsonl", "{\"name\": [\"z\"], \"position\": [9]}");
  EXPECT_EQ(read_all(dir), kAll);
  EXPECT_EQ(read_all(dir, "/arm/joint_states"), "c|1.5");
  EXPECT_EQ(read_all(dir, "/x"), "ERR: no sensor_msgs/JointState topic in " + dir.string() + " matching --topic /x");
}

TEST(JointStateBag, OtherEncodingsAndCompressionsAreRefusedWithTheExportHint) {
  const TempDir tmp;
  const std::string hint =
      " is not supported; export joint states to JSONL/CSV (one {'name': [...], 'position': [...]} record per line)";
  const std::vector<bf::BagMessage> js = {{"/joint_states", kSec, {"a"}, {1.0}}};
  bf::write_mcap(tmp.path() / "j.mcap", js, {"", 4, "json"});
  bf::write_mcap(tmp.path() / "b.mcap", js, {"brotli"});
  bf::write_db3(tmp.path() / "j.db3", js, {}, "cdr2");
  EXPECT_EQ(read_all(tmp.path() / "j.mcap"), "ERR: reading .mcap logs: message encoding 'json'" + hint);
  EXPECT_EQ(read_all(tmp.path() / "b.mcap"), "ERR: reading .mcap logs: chunk compression 'brotli'" + hint);
  EXPECT_EQ(read_all(tmp.path() / "j.db3"), "ERR: reading .db3 logs: message encoding 'cdr2'" + hint);
  // A topic of another encoding that is not selected is no obstacle.
  bf::write_mcap(tmp.path() / "k.mcap", {{"/chatter", kSec, {}, {}, "x"}, js[0]}, {"", 4, "cdr"});
  EXPECT_EQ(read_all(tmp.path() / "k.mcap"), "a|1.0");
}

TEST(JointStateBag, DecodesCdrInBothByteOrdersAndRefusesLies) {
  const bags::BagName name{"x.db3", ".db3"};
  const bf::BagMessage m{"/j", 5 * kSec + 7, {"shoulder", "elbow"}, {0.5, -1.25}};
  for (bool big : {false, true}) {
    JointSample s{{"stale"}, {9.0, 9.0, 9.0}};
    bags::decode_joint_state(bf::cdr_message(m, big), bags::Encoding::cdr, s, name);
    EXPECT_EQ(s.names, m.names);
    EXPECT_EQ(s.positions, m.positions);
  }
  const std::string good = bf::cdr_message(m);
  auto error = [&](std::string bytes) {
    return test_support::error_of([&] {
      JointSample s;
      bags::decode_joint_state(bytes, bags::Encoding::cdr, s, name);
    });
  };
  // The names' count sits after the stamp (8) and "base_link" (4 + 10, padded to 16).
  const std::size_t names_at = 4 + 8 + 16;
  std::string many_names = good, many_positions = good, long_name = good, bad_header = good, not_utf8 = good;
  std::memcpy(many_names.data() + names_at, "\xff\xff\xff\x7f", 4);
  std::memcpy(long_name.data() + names_at + 4, "\x00\x00\x00\x10", 4);
  const std::size_t positions_at = names_at + 4 + (4 + 9 + 3) + (4 + 6 + 2);
  std::memcpy(many_positions.data() + positions_at, "\x00\x00\x00\x20", 4);
  bad_header[1] = '\x03';
  not_utf8[names_at + 8] = '\xff';
  const struct {
    std::string bytes;
    const char* error;
  } cases[] = {
      {good.substr(0, 3), "malformed .db3 bag x.db3: a CDR message shorter than its header"},
      {good.substr(0, names_at + 2), "malformed .db3 bag x.db3: a JointState message ends inside its names"},
      {many_names, "malformed .db3 bag x.db3: a JointState message claims more names than it holds"},
      {long_name, "malformed .db3 bag x.db3: a JointState message ends inside its names"},
      {many_positions, "malformed .db3 bag x.db3: a JointState message ends inside its positions"},
      {good.substr(0, positions_at + 4 + 4 + 8), "malformed .db3 bag x.db3: a JointState message ends inside its positions"},
      {not_utf8, "malformed .db3 bag x.db3: a joint name that is not UTF-8 text"},
      {bad_header, "reading .db3 logs: CDR encapsulation 0x0003 is not supported; export joint states to JSONL/CSV "
                   "(one {'name': [...], 'position': [...]} record per line)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.bytes), c.error);
}

std::string file_bytes(const fs::path& p) { return util::read_text_file(p); }
void put_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Every cut of a bag either fails as malformed or reads all it held.
TEST(JointStateBag, TruncatedBagsFailCleanly) {
  const TempDir tmp;
  const std::vector<Written> formats = write_all_formats(tmp, mixed_messages());
  for (const Written& w : formats) {
    SCOPED_TRACE(w.label);
    const std::string bytes = file_bytes(w.path);
    const fs::path cut = tmp.path() / ("cut" + w.path.extension().string());
    // About 400 cuts spread over the file (a prime step, so they fall at
    // every offset within records and pages), the first bytes one by one.
    const std::size_t step = std::max<std::size_t>(1, bytes.size() / 397) | 1;
    for (std::size_t n = 0; n < bytes.size(); n += n < 64 ? 1 : step) {
      put_bytes(cut, bytes.substr(0, n));
      const std::string got = read_all(cut);
      if (got == kAll) continue;
      ASSERT_TRUE(got.starts_with("ERR: malformed ")) << "cut at " << n << " of " << bytes.size() << ": " << got;
    }
  }
}

// Lengths that claim more than is there fail before anything that large is
// allocated; chunks that decompress to more or less than they claim fail.
TEST(JointStateBag, LyingLengthsFailCleanly) {
  const TempDir tmp;
  const std::vector<bf::BagMessage> js = {{"/joint_states", kSec, {"a"}, {1.0}},
                                          {"/joint_states", 2 * kSec, {"a"}, {2.0}}};
  auto u64_at = [](std::string& b, std::size_t at, std::uint64_t v) { std::memcpy(b.data() + at, &v, 8); };
  const fs::path plain = tmp.path() / "p.mcap", zstd = tmp.path() / "z.mcap", lz4 = tmp.path() / "l.mcap";
  bf::write_mcap(plain, js, {"", 8});
  bf::write_mcap(zstd, js, {"zstd", 8});
  bf::write_mcap(lz4, js, {"lz4", 8});
  // The header record sits at 8; the chunk record follows it.
  const std::size_t header_len = 1 + 8 + (4 + 4) + (4 + 14);
  const std::size_t chunk_at = 8 + header_len, chunk_body = chunk_at + 9;
  const struct {
    fs::path source;
    std::size_t at;
    std::uint64_t value;
    const char* error;
  } cases[] = {
      {plain, chunk_at + 1, ~std::uint64_t{0}, "record needs 18446744073709551615 bytes"},
      {plain, chunk_body + 16, 1ull << 40, "an uncompressed chunk's size does not match its records"},
      // A size past what a chunk may hold is refused before anything is allocated.
      {zstd, chunk_body + 16, 1ull << 40, "a chunk states 1099511627776 decompressed bytes, more than the 134217728 a "
                                          "chunk may hold (the chunk budget)"},
      {zstd, chunk_body + 16, 10, "a chunk decompresses to more than its stated 10 bytes"},
      {lz4, chunk_body + 16, 1ull << 40, "(the chunk budget)"},
      {lz4, chunk_body + 16, 10, "a chunk decompresses to more than its stated 10 bytes"},
  };
  for (const auto& c : cases) {
    std::string bytes = file_bytes(c.source);
    u64_at(bytes, c.at, c.value);
    const fs::path lie = tmp.path() / "lie.mcap";
    put_bytes(lie, bytes);
    const std::string got = read_all(lie);
    EXPECT_TRUE(got.starts_with("ERR: malformed .mcap bag " + lie.string() + ": ")) << got;
    EXPECT_NE(got.find(c.error), std::string::npos) << got;
  }
  // A ROS 1 chunk whose stated size lies, either way.
  const fs::path bag = tmp.path() / "b.bag";
  for (const std::string compression : {"none", "bz2", "lz4"}) {
    bf::write_rosbag1(bag, js, compression, 4096);
    std::string bytes = file_bytes(bag);
    const std::size_t size_field = bytes.find("size=");
    ASSERT_NE(size_field, std::string::npos);
    for (std::uint32_t lie : {1u, 0x7fffffffu}) {
      std::string b = bytes;
      std::memcpy(b.data() + size_field + 5, &lie, 4);
      put_bytes(tmp.path() / "lie.bag", b);
      const std::string got = read_all(tmp.path() / "lie.bag");
      EXPECT_TRUE(got.starts_with("ERR: malformed .bag bag ")) << compression << " " << lie << ": " << got;
    }
  }
}

}  // namespace
}  // namespace vantorel::fleet
