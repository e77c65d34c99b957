#pragma once
// A list of records in one NPZ archive: each record's arrays are members
// "g<i>/<key>.npy" and its text and integer fields sit in the member
// "index.json", which also lists each record's array keys in order. A key a
// record does not have is simply absent. NumPy reads every array member;
// nothing in the file is executable, unlike a pickled list.

#include <filesystem>
#include <vector>

#include "vantorel/util/json.h"
#include "vantorel/util/npz.h"

namespace vantorel::util::npz {

struct ArrayRecord {
  Json fields = Json::object();  // text and integer values only
  Members arrays;                // keys: not empty, no '/'

  // The array under `key`, or nullptr when the record has none.
  const NpyArray* find(std::string_view key) const;
};

// Writes the records, replacing `path` atomically. Throws
// std::invalid_argument for a field that is not UTF-8 text or an integer, or an
// array key that is empty, holds '/' or repeats; std::runtime_error when the
// file cannot be written.
void write_records(const std::filesystem::path& path, const std::vector<ArrayRecord>& records);

// Reads the records back. Throws std::runtime_error for an archive without a
// readable "index.json", an index that names a missing member, a member twice
// or a key that is empty or holds '/', a member the index does not name, and
// anything read_zip refuses.
std::vector<ArrayRecord> read_records(const std::filesystem::path& path);

}  // namespace vantorel::util::npz
