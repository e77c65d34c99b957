/*
 * Stamps files for change checks, packs rows into one text buffer, and streams an index file's
 * rows to a callback.
 */
#include "vantorel/retrieval/index_memo.h"

#include <sys/stat.h>

#include "vantorel/util/json_streamed.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::retrieval {

FileStamp stamp_of(const std::filesystem::path& file) {
  struct stat st {};
  // A failed stat gives the default stamp, so a missing file compares equal to itself and unequal
  // to an existing one.
  if (::stat(file.c_str(), &st) != 0) return {};
  return {.exists = true,
          .size = static_cast<std::uintmax_t>(st.st_size),
          .modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          .device = static_cast<std::uintmax_t>(st.st_dev),
          .inode = static_cast<std::uintmax_t>(st.st_ino)};
}

void RowTexts::add(const Json& row) {
  text_ += util::json_dumps(row);
  ends_.push_back(text_.size());
}

Json RowTexts::at(std::size_t i) const {
  // Row i starts where row i - 1 ends: texts of 10 and 7 bytes give ends 10 and 17, so row 1 is
  // bytes 10 to 16.
  const std::size_t begin = i == 0 ? 0 : ends_.at(i - 1);
  return util::json_loads(std::string_view(text_).substr(begin, ends_.at(i) - begin));
}

std::optional<Json> read_index_file(const std::filesystem::path& file, const std::function<void(const Json& row)>& row) {
  std::string bytes;
  try {
    bytes = util::read_file_bytes(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!util::is_valid_utf8(bytes)) return std::nullopt;
  // Rows are compiled as they are read, then dropped; a document that
  // turns out invalid after some rows was never a usable index.
  Json rest = util::json_loads_streamed(bytes, "robots", [&](Json& item) { row(item); });
  // The callback may have run by now, so on nullopt the caller must drop the rows it gathered.
  if (rest.is_discarded() || !rest.is_object() || !rest.contains("robots")) return std::nullopt;
  return rest;
}

}  // namespace vantorel::retrieval
