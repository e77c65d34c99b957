// rosbag2's SQLite storage: a ".db3" file with a `topics` table (id, name,
// type, serialization_format) and a `messages` table (topic_id, timestamp,
// data). The file is opened read-only, in SQLite's defensive mode and with
// its schema untrusted, so a hostile file can neither be written nor make a
// trigger run anything; SQLite hands out each message in timestamp order and
// the blob is read where it lies. Both names must be plain tables without
// computed columns: a view (or a virtual table) could compute a huge value or
// recurse for ever. SQLite values are capped in size, and the messages read
// and the steps SQLite takes are counted against the bag's budget.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "vantorel/fleet/telemetry_bags.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::fleet::bags {
namespace {

namespace fs = std::filesystem;

class Db3Source final : public BagSource {
 public:
  Db3Source(const fs::path& file, BagName name, BagBudget& budget) : name_(std::move(name)), budget_(&budget) {
    // A FIFO or a device is refused before SQLite could block on it, and a
    // file that is not SQLite at all is named as such.
    const std::string head = util::read_file_range(file, 0, 16);
    if (head.size() < 16 || std::memcmp(head.data(), "SQLite format 3\0", 16) != 0) {
      name_.malformed("not an SQLite database");
    }
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    const std::uint64_t scaled = ec ? 0 : std::uint64_t{size} * BagBudget::kSqliteStepsPerByte;
    steps_allowed_ = std::max(BagBudget::kLeastSqliteSteps, scaled) / kStepsPerCall;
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
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, BagBudget::kMaxSqliteValueBytes);
    sqlite3_progress_handler(db_, kStepsPerCall, &Db3Source::on_progress, this);
    require_table("topics");
    require_table("messages");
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
    budget_->keep_message(name_);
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
  // SQLite's progress callback: a non-zero answer interrupts the statement.
  static int on_progress(void* self) {
    auto* source = static_cast<Db3Source*>(self);
    return ++source->steps_ > source->steps_allowed_ ? 1 : 0;
  }
  [[noreturn]] void fail(const char* doing) const {
    if (steps_ > steps_allowed_) {
      name_.malformed(std::string(doing) + ": more than " + std::to_string(steps_allowed_ * kStepsPerCall) +
                      " SQLite steps (the time budget)");
    }
    name_.malformed(std::string(doing) + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"));
  }
  // `table` (in SQLite's letter-case-blind naming) is a table of the file's
  // own, not a view or a virtual table, and computes none of its columns.
  void require_table(const char* table) {
    sqlite3_stmt* st = prepare("SELECT type, sql FROM sqlite_schema WHERE name = ?1 COLLATE NOCASE");
    sqlite3_bind_text(st, 1, table, -1, SQLITE_STATIC);
    std::string type, sql;
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      type = text(st, 0);
      sql = util::ascii_lower(text(st, 1).substr(0, 64));
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail("reading its schema");
    if (rc == SQLITE_DONE) name_.malformed(std::string("not a rosbag2 database: no '") + table + "' table");
    if (type != "table" || sql.starts_with("create virtual")) {
      name_.malformed(std::string("'") + table + "' is a " + (type == "table" ? std::string("virtual table") : type) +
                      ", not a table (refused: it could compute anything)");
    }
    sqlite3_stmt* columns = prepare("SELECT count(*) FROM pragma_table_xinfo(?1) WHERE hidden <> 0");
    sqlite3_bind_text(columns, 1, table, -1, SQLITE_STATIC);
    const bool computed = sqlite3_step(columns) == SQLITE_ROW && sqlite3_column_int64(columns, 0) > 0;
    sqlite3_finalize(columns);
    if (computed) {
      name_.malformed(std::string("'") + table + "' has computed columns (refused: they could compute anything)");
    }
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
  // The progress callback runs every this many SQLite steps.
  static constexpr int kStepsPerCall = 10000;
  BagName name_;
  BagBudget* budget_;
  std::uint64_t steps_ = 0;
  std::uint64_t steps_allowed_ = 0;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* messages_ = nullptr;
  std::vector<std::int64_t> ids_;
};

}  // namespace

std::unique_ptr<BagSource> open_db3(const fs::path& file, const BagName& name, BagBudget& budget) {
  return std::make_unique<Db3Source>(file, name, budget);
}

}  // namespace vantorel::fleet::bags
