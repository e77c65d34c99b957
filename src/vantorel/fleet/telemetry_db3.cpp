// rosbag2's SQLite storage: a ".db3" file with a `topics` table (id, name,
// type, serialization_format) and a `messages` table (topic_id, timestamp,
// data). The file is opened read-only, in SQLite's defensive mode and with
// its schema untrusted, so a hostile file can neither be written nor make a
// view or trigger run anything; SQLite hands out each message in timestamp
// order and the blob is read where it lies.
#include <sqlite3.h>

#include <cstring>

#include "vantorel/fleet/telemetry_bags.h"
#include "vantorel/util/files.h"

namespace vantorel::fleet::bags {
namespace {

namespace fs = std::filesystem;

class Db3Source final : public BagSource {
 public:
  Db3Source(const fs::path& file, BagName name) : name_(std::move(name)) {
    // A FIFO or a device is refused before SQLite could block on it, and a
    // file that is not SQLite at all is named as such.
    const std::string head = util::read_file_range(file, 0, 16);
    if (head.size() < 16 || std::memcmp(head.data(), "SQLite format 3\0", 16) != 0) {
      name_.malformed("not an SQLite database");
    }
    try {
      read_topics(file);
    } catch (...) {
      sqlite3_close(db_);
      throw;
    }
  }
  Db3Source(const Db3Source&) = delete;
  Db3Source& operator=(const Db3Source&) = delete;
  ~Db3Source() override {
    sqlite3_finalize(messages_);
    sqlite3_close(db_);
  }

  void read_topics(const fs::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      fail("cannot open");
    }
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_stmt* topics = prepare("SELECT id, name, type, serialization_format FROM topics ORDER BY id");
    int rc = 0;
    while ((rc = sqlite3_step(topics)) == SQLITE_ROW) {
      Connection c;
      c.topic = text(topics, 1);
      c.msgtype = text(topics, 2);
      c.encoding_name = text(topics, 3);
      c.encoding = c.encoding_name == "cdr" ? Encoding::cdr : Encoding::other;
      ids_.push_back(sqlite3_column_int64(topics, 0));
      connections_.push_back(std::move(c));
    }
    sqlite3_finalize(topics);
    if (rc != SQLITE_DONE) fail("reading its topics");
  }

  void select(const std::vector<bool>& wanted) override {
    // Only integers read from the file's own topics table go into the
    // statement.
    std::string in;
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      if (!wanted[i]) continue;
      if (!in.empty()) in += ',';
      in += std::to_string(ids_[i]);
    }
    if (in.empty()) return;
    messages_ = prepare(
        ("SELECT topic_id, timestamp, data FROM messages WHERE topic_id IN (" + in + ") ORDER BY timestamp, id")
            .c_str());
  }

  bool next(RawMessage& out) override {
    if (messages_ == nullptr) return false;
    const int rc = sqlite3_step(messages_);
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) fail("reading its messages");
    const std::int64_t id = sqlite3_column_int64(messages_, 0);
    std::size_t c = 0;
    while (ids_[c] != id) ++c;  // the statement selects known ids only
    out.connection = c;
    out.timestamp = sqlite3_column_int64(messages_, 1);
    const void* blob = sqlite3_column_blob(messages_, 2);
    const int n = sqlite3_column_bytes(messages_, 2);
    out.data = std::string_view(static_cast<const char*>(blob), blob == nullptr ? 0 : static_cast<std::size_t>(n));
    return true;
  }

 private:
  [[noreturn]] void fail(const char* doing) const {
    name_.malformed(std::string(doing) + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"));
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) fail("not a rosbag2 database");
    return st;
  }
  static std::string text(sqlite3_stmt* st, int col) {
    const unsigned char* t = sqlite3_column_text(st, col);
    return t == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, col));
  }
  BagName name_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* messages_ = nullptr;
  std::vector<std::int64_t> ids_;
};

}  // namespace

std::unique_ptr<BagSource> open_db3(const fs::path& file, const BagName& name) {
  return std::make_unique<Db3Source>(file, name);
}

}  // namespace vantorel::fleet::bags
