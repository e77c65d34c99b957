#pragma once
// How a retrieval index is held once loaded. The one-entry memo: every query
// of the process (conversion workers' warm starts, the service's requests)
// shares the loaded index, which is never changed once stored; the entry
// keeps the file's identity (size, modification time, inode) and is loaded
// again when the file changes, a missing file included, so a rebuilt index
// is seen without a restart. The rows: each kept as its compact JSON text
// beside the compiled form the queries score, and parsed again only for the
// few rows a query returns, so a large index costs little memory.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/retrieval/similarity.h"
#include "vantorel/util/json.h"

namespace vantorel::retrieval {

// What tells one version of a file from another; all zero when the path
// names no file.
struct FileStamp {
  bool exists = false;
  std::uintmax_t size = 0;
  std::int64_t modified_ns = 0;
  std::uintmax_t device = 0, inode = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const std::filesystem::path& file);

// Rows as compact JSON texts in one buffer.
class RowTexts {
 public:
  void add(const Json& row);
  std::size_t size() const { return ends_.size(); }
  // The row parsed again: a new record in the row's key order.
  Json at(std::size_t i) const;

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
};

// An index file read for loading: `row` is called with each item of its
// "robots" list as it is parsed; the result is the rest of the record
// (its "robots" an empty list, or what "robots" holds when it is no list).
// None when the file is missing or unreadable, not UTF-8, not JSON, or no
// object with "robots".
std::optional<Json> read_index_file(const std::filesystem::path& file, const std::function<void(const Json& row)>& row);

// An index as loaded: its record's other members (`header`, "robots" left
// empty), each row's text and its compiled form. An index whose "robots" is
// no list holds `error`, which every query of it throws. Read-only once
// built.
template <typename Row>
struct CompiledIndex {
  Json header = Json::object();
  RowTexts texts;
  Vocabulary vocabulary;
  std::vector<Row> rows;
  std::string error;

  // Row `i` as a new record.
  Json row(std::size_t i) const { return texts.at(i); }
};

// An index's rows compiled as they are added, for an `Index` made from a
// CompiledIndex; `compile`
// makes a row's compiled form with the index's vocabulary, and `what` names
// the index in the error of a "robots" member that is no list.
template <typename Index, typename Compile>
void add_compiled_row(Index& index, const Json& row, const Compile& compile) {
  index.rows.push_back(compile(row, index.vocabulary));
  index.texts.add(row);
}

template <typename Index>
void set_index_header(Index& index, Json rest, std::string_view what) {
  const auto rows = rest.find("robots");
  if (rows != rest.end() && !rows->is_array()) index.error = "the " + std::string(what) + "'s robots are not a list";
  if (rows != rest.end() && rows->is_array()) *rows = Json::array();
  index.header = std::move(rest);
}

// An index built from a record held in memory (rows under "robots"; none
// without that member).
template <typename Index, typename Compile>
std::shared_ptr<Index> compile_index(const Json& record, std::string_view what, const Compile& compile) {
  auto index = std::make_shared<Index>();
  if (!record.is_object()) return index;
  Json rest = Json::object();
  for (const auto& [key, value] : record.items()) rest[key] = key == "robots" && value.is_array() ? Json::array() : value;
  if (const auto rows = record.find("robots"); rows != record.end() && rows->is_array()) {
    index->rows.reserve(rows->size());
    for (const Json& row : *rows) add_compiled_row(*index, row, compile);
  }
  set_index_header(*index, std::move(rest), what);
  return index;
}

// The index in `file`, compiled row by row as it is read; an unusable file
// gives an index without rows.
template <typename Index, typename Compile>
std::shared_ptr<Index> read_compiled_index(const std::filesystem::path& file, std::string_view what,
                                           const Compile& compile) {
  auto index = std::make_shared<Index>();
  std::optional<Json> rest = read_index_file(file, [&](const Json& row) { add_compiled_row(*index, row, compile); });
  if (!rest) return compile_index<Index>(Json{{"robots", Json::array()}}, what, compile);
  set_index_header(*index, std::move(*rest), what);
  return index;
}

template <typename Loaded>
class IndexMemo {
 public:
  using Loader = std::function<std::shared_ptr<const Loaded>(const std::filesystem::path&)>;

  // The stored value when `file` is the stored key and unchanged, else what
  // `load` gives, stored. The stamp is taken before loading, so a file
  // replaced while it loads is loaded again on the next call. One caller
  // loads at a time; the others wait for its value.
  std::shared_ptr<const Loaded> get(const std::filesystem::path& file, const Loader& load) {
    const std::string key = file.string();
    const FileStamp stamp = stamp_of(file);
    const std::lock_guard lock(mutex_);
    if (value_ && key == key_ && stamp == stamp_) return value_;
    value_ = load(file);
    key_ = key;
    stamp_ = stamp;
    return value_;
  }

 private:
  std::mutex mutex_;
  std::string key_;
  FileStamp stamp_;
  std::shared_ptr<const Loaded> value_;
};

}  // namespace vantorel::retrieval
