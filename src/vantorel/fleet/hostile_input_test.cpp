// Small hostile files against the fleet commands, each run as the real
// command line in a child process whose time and peak memory are measured:
// every one refused with the ceiling it hit named, quickly, in little
// memory, and with short error lines.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

#include "test_support/test_support.h"
#include "vantorel/design_sync/project.h"
#include "vantorel/fleet/bag_fixtures_test.h"
#include "vantorel/fleet/gate_fixtures_test.h"
#include "vantorel/util/child_process.h"
#include "vantorel/util/files.h"
#include "vantorel/util/json.h"

namespace vantorel::fleet {
namespace {

namespace fs = std::filesystem;
namespace bf = bag_fixtures;
using test_support::TempDir;

// A command refused with its limit: generous bounds for a busy machine; the
// readers themselves take a fraction of them (bench/fleet_bench.cpp).
constexpr double kMostSeconds = 5.0;
// In KiB, the unit Linux uses for ru_maxrss, so this is 200 MiB.
constexpr long kMostPeakKb = 200 * 1024;
constexpr std::size_t kLongestLine = 2048;

struct Measured {
  int status = 0;
  std::string err;
  double seconds = 0.0;
  long peak_kb = 0;
};

// Runs the command to its end and gathers its exit code, error text, wall time and peak memory.
// Standard error goes to a file, so no pipe has to be drained while the parent waits.
Measured run_command(const std::vector<std::string>& args, const fs::path& cwd) {
  util::SpawnOptions options;
  options.program = util::program_beside_library("orvanel-urdf", "VANTOREL_CLI_PROGRAM");
  options.args = args;
  options.working_dir = cwd;
  options.stderr_file = cwd / "err.txt";
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = util::spawn_process(options);
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child. getrusage for children would give the highest peak
  // among all those already waited for, and one large run would spoil later ones. A signal can
  // interrupt the wait, so it is tried again.
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  Measured m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.status = util::exit_code(status);
  m.peak_kb = usage.ru_maxrss;
  m.err = util::read_text_file(cwd / "err.txt");
  return m;
}

// Lengths leave out the newline, and a last line without one still counts. For "ab\ncde" the ends
// are 2 and 6, the lengths 2 and 3, and the result is 3. Empty text gives 0.
std::size_t longest_line(const std::string& text) {
  std::size_t longest = 0, at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    longest = std::max(longest, end - at);
    at = end + 1;
  }
  return longest;
}

void expect_refused(const Measured& m, const std::string& named) {
  EXPECT_EQ(m.status, 1) << m.err;
  // The text shown on failure is cut, since an error that echoes a huge value would flood the test
  // log.
  EXPECT_NE(m.err.find(named), std::string::npos) << m.err.substr(0, 4096);
  EXPECT_LT(m.seconds, kMostSeconds);
  EXPECT_LT(m.peak_kb, kMostPeakKb);
  EXPECT_LT(longest_line(m.err), kLongestLine);
}

// Opens the file, creating it if absent, and runs all the statements in one call.
void sql(const fs::path& file, const std::string& statements) {
  sqlite3* db = nullptr;
  bf::sqlite_ok(sqlite3_open(file.c_str(), &db), db);
  bf::sqlite_ok(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
}

// One valid JointState topic with id 1, the topic_id that the messages below carry, so that only
// the messages object is at fault.
constexpr const char* kTopics =
    "CREATE TABLE topics(id INTEGER PRIMARY KEY, name TEXT NOT NULL, type TEXT NOT NULL,"
    " serialization_format TEXT NOT NULL, offered_qos_profiles TEXT NOT NULL);"
    "INSERT INTO topics VALUES(1, '/joint_states', 'sensor_msgs/msg/JointState', 'cdr', '');";

void put_bytes(const fs::path& p, const std::string& b) { std::ofstream(p, std::ios::binary) << b; }

// A bag of `compression` whose one chunk states `size` decompressed bytes.
fs::path lying_mcap(const TempDir& tmp, const std::string& compression, std::uint64_t size) {
  const fs::path p = tmp.path() / ("lie_" + compression + ".mcap");
  // The bag is first written whole and valid; only the stated size is changed afterwards.
  bf::write_mcap(p, {{"/joint_states", 1, {"a"}, {1.0}}}, {compression, 8});
  std::string b = util::read_text_file(p);
  // The header record, then the chunk: its size field follows the two stamps.
  const std::size_t chunk_body = 8 + (1 + 8 + (4 + 4) + (4 + 14)) + 9;
  // The chunk body starts at 8 + 35 + 9 = 52: magic, header record, then the chunk's own opcode
  // and length. Two 8-byte stamps follow, which puts the size at 68. The sum relies on header
  // strings of 4 and 14 bytes; if the writer changes them, this overwrites other fields.
  std::memcpy(b.data() + chunk_body + 16, &size, 8);
  put_bytes(p, b);
  return p;
}

// Two zstd chunks of `pad` bytes each whose messages take turns in time:
// every message read decompresses the other chunk again.
fs::path interleaved_mcap(const TempDir& tmp, std::size_t pad) {
  const bf::BagMessage joint_state{"/joint_states", 1, {"a"}, {1.0}};
  bf::McapWriter file;
  file.bytes() = std::string("\x89MCAP0\r\n", 8);
  bf::McapWriter header, schema, channel, definitions, footer;
  header.str("ros2");
  header.str("t");
  file.record(0x01, header.bytes());
  schema.u16(1);
  schema.str(bf::kJointStateRos2);
  schema.str("ros2msg");
  schema.str("");
  // The channel's own id, then the schema's id; both are 1 and must match the schema above and the
  // messages below. The final zero is an empty metadata map.
  channel.u16(1);
  channel.u16(1);
  channel.str("/joint_states");
  channel.str("cdr");
  channel.u32(0);
  definitions.record(0x03, schema.bytes());
  definitions.record(0x04, channel.bytes());
  for (int c = 0; c < 2; ++c) {
    bf::McapWriter records;
    // The schema and channel are stored in the first chunk alone; the second chunk's messages
    // refer back to them.
    if (c == 0) records.bytes() = definitions.bytes();
    for (int i = 0; i < 50; ++i) {
      bf::McapWriter msg;
      msg.u16(1);
      msg.u32(0);
      // Chunk 0 gets the even times 0 to 98 and chunk 1 the odd times 1 to 99, so reading in time
      // order switches chunk at every message.
      msg.u64(2 * i + c);
      msg.u64(2 * i + c);
      msg.bytes() += bf::cdr_message(joint_state);
      records.record(0x05, msg.bytes());
    }
    // Zeros pack to almost nothing, so the file stays small while each unpacking costs the full
    // pad. With 40 MiB and 100 messages, unpacking at every switch would come to about 4000 MiB.
    records.record(0x80, std::string(pad, '\0'));  // a record kind readers pass over
    const std::string packed = bf::compress("zstd", records.bytes());
    bf::McapWriter chunk;
    // The stated time ranges, 0 to 99 and 1 to 100, overlap, so a reader cannot finish one chunk
    // before opening the next.
    chunk.u64(c);
    chunk.u64(99 + c);
    // This size is true, unlike the one in lying_mcap: the cost lies in repeated unpacking, not in
    // a false claim. The zero after it means that no checksum is given.
    chunk.u64(records.bytes().size());
    chunk.u32(0);
    chunk.str("zstd");
    chunk.u64(packed.size());
    chunk.bytes() += packed;
    file.record(0x06, chunk.bytes());
  }
  // Zero offsets say that the file has no summary section, so the chunks have to be found by
  // scanning the records.
  footer.u64(0);
  footer.u64(0);
  footer.u32(0);
  file.record(0x02, footer.bytes());
  file.bytes() += std::string("\x89MCAP0\r\n", 8);
  const fs::path p = tmp.path() / "interleaved.mcap";
  put_bytes(p, file.bytes());
  return p;
}

TEST(HostileBags, EachIsRefusedWithItsLimitQuicklyAndInLittleMemory) {
  const TempDir tmp;
  const fs::path urdf = tmp.write("twin.urdf", testing::kArmUrdf);
  const fs::path view = tmp.path() / "view.db3", endless = tmp.path() / "endless.db3",
                 computed = tmp.path() / "computed.db3", topics_view = tmp.path() / "topics_view.db3";
  // A few bytes of schema that would yield a 900,000,000-byte blob if the row were read.
  sql(view, std::string(kTopics) +
                "CREATE VIEW messages AS SELECT 1 AS id, 1 AS topic_id, 0 AS timestamp, zeroblob(900000000) AS data;");
  // The recursion has no end condition, so a query that sorted or counted these rows would never
  // finish.
  sql(endless, std::string(kTopics) +
                   "CREATE VIEW messages AS WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) "
                   "SELECT i AS id, 1 AS topic_id, i AS timestamp, x'' AS data FROM r;");
  // Here messages is a real table, so a check for views alone would let it through; the blob is
  // computed when the column is read.
  sql(computed, std::string(kTopics) +
                    "CREATE TABLE messages(id INTEGER PRIMARY KEY, topic_id INTEGER, timestamp INTEGER,"
                    " data BLOB AS (zeroblob(900000000)) VIRTUAL);"
                    "INSERT INTO messages(id, topic_id, timestamp) VALUES(1, 1, 0);");
  sql(topics_view, "CREATE VIEW topics AS SELECT 1 AS id, '/j' AS name, 'sensor_msgs/msg/JointState' AS type,"
                   " 'cdr' AS serialization_format;"
                   "CREATE TABLE messages(id INTEGER PRIMARY KEY, topic_id INTEGER, timestamp INTEGER, data BLOB);");
  const fs::path bag = tmp.path() / "lie.bag";
  bf::write_rosbag1(bag, {{"/joint_states", 1, {"a"}, {1.0}}}, "bz2", 4096);
  {
    std::string b = util::read_text_file(bag);
    const std::uint32_t huge = 0xF0000000u;
    // Overwrites the 4-byte value after the first "size=" in the file, the chunk's unpacked size,
    // with 0xF0000000, about 3.75 GiB.
    std::memcpy(b.data() + b.find("size=") + 5, &huge, 4);
    put_bytes(bag, b);
  }
  const struct {
    fs::path log;
    const char* named;
  } cases[] = {
      {view, "'messages' is a view, not a table"},
      {endless, "'messages' is a view, not a table"},
      {computed, "'messages' has computed columns"},
      {topics_view, "'topics' is a view, not a table"},
      {lying_mcap(tmp, "zstd", 5'000'000'000ull), "(the chunk budget)"},
      {lying_mcap(tmp, "lz4", 1ull << 40), "(the chunk budget)"},
      {bag, "(the chunk budget)"},
      {interleaved_mcap(tmp, 40u << 20), "(the file's decompression budget)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log.filename().string());
    // Each file must be under 1 MiB, so that a refusal comes from what it would expand to and not
    // from its size on disk.
    ASSERT_LT(fs::file_size(c.log), 1u << 20);
    expect_refused(run_command({"twin-check", urdf.string(), c.log.string()}, tmp.path()), c.named);
  }
}

// A project whose files carry hostile values: the unit commands refuse them
// in one short line, and make no folder for a serial no file system holds.
TEST(HostileUnits, DamagedFilesAndLongSerialsGiveShortRefusals) {
  const TempDir tmp;
  const fs::path dir = testing::make_arm_project(tmp);
  // A valid calibration, so the refusals that use it come from the serial or from the metadata.
  const fs::path calibration = tmp.write("cal.json", R"({"unit_id": "SN-1", "joints": {}})");

  const std::string serial(100'000, 'S');
  expect_refused(run_command({"unit-create", dir.string(), calibration.string(), "--serial", serial, "--no-export"},
                             tmp.path()),
                 "is too long for the unit's file names");
  // The serial has to be refused before any folder is made; a check after that would leave an
  // empty units folder behind.
  EXPECT_FALSE(fs::exists(dir / "units"));

  // The key has 50,000 characters and the line limit is 2048, so the message cannot repeat the
  // joint's name whole.
  const fs::path long_key = tmp.write(
      "long_key.json", R"({"joints": {")" + std::string(50'000, 'k') + R"(": {"zero_offset": "nan"}}})");
  expect_refused(run_command({"unit-create", dir.string(), long_key.string(), "--no-export"}, tmp.path()),
                 "'zero_offset' is not a finite number");
  // Both bounds are finite doubles, so a finiteness test would accept them; the range check has to
  // refuse them.
  const fs::path huge = tmp.write("huge.json", R"({"joints": {"upper": {"limits": [-1e300, 1e300]}}})");
  expect_refused(run_command({"unit-create", dir.string(), huge.string(), "--no-export"}, tmp.path()),
                 "'limits' is out of range");

  // The metadata's history holding a long value that is no integer.
  const fs::path meta = dir / "arm.dudaredere.json";
  // The damage comes last because the project stays broken from here on, and the earlier cases
  // need its metadata intact.
  Json damaged = util::json_loads(util::read_text_file(meta));
  damaged["history"][0]["dropped"] = Json(std::vector<double>(100'000, 1e308));
  util::write_text_file(meta, damaged.dump());
  // The message must show how the value begins, yet the array of 100,000 numbers has to be clipped
  // to keep the line short.
  expect_refused(run_command({"unit-create", dir.string(), calibration.string(), "--no-export"}, tmp.path()),
                 "'dropped' is not an integer: [1e+308");
}

}  // namespace
}  // namespace vantorel::fleet
