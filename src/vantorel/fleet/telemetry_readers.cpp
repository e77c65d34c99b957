// The joint-state log readers: JSON (a document read whole, or JSON lines a
// line at a time) and CSV (our own RFC 4180 reader, a row at a time); bags
// are telemetry_bags.h's.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "vantorel/fleet/description.h"
#include "vantorel/fleet/telemetry.h"
#include "vantorel/fleet/telemetry_bags.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::fleet {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The last dot-suffix of the final component ("" without one), as written.
std::string suffix_of(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
  return name.substr(dot);
}

void check_utf8(std::string_view text, const fs::path& path) {
  if (!util::is_valid_utf8(text)) throw std::invalid_argument("joint-state log is not UTF-8 text: " + path.string());
}

std::ifstream open_log(const fs::path& path) {
  // Refuses a FIFO, a device or a folder before a read could block.
  ::close(util::open_regular_file(path));
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read joint-state log: " + path.string());
  return in;
}

// Present and not null, false, zero, "", [] or {}.
bool usable(const Json* v) {
  if (v == nullptr || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number_integer() || v->is_number_unsigned()) return v->get<std::int64_t>() != 0;
  if (v->is_number_float()) return v->get<double>() != 0.0;
  if (v->is_string() || v->is_array() || v->is_object()) return !v->empty();
  return true;
}

const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const char* type_name(const Json& v) {
  if (v.is_null()) return "NoneType";
  if (v.is_array()) return "list";
  if (v.is_object()) return "dict";
  return "str";
}

double to_float(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return util::py_float(v.get<std::string>());
  throw std::invalid_argument(std::string("float() argument must be a string or a real number, not '") + type_name(v) +
                              "'");
}

std::string name_text(const Json& v) { return v.is_string() ? v.get<std::string>() : util::py_str(v); }

// The sample of one record, or nothing for a record without usable names or
// with absent or null positions.
bool record_sample(const Json& record, JointSample& out) {
  if (!record.is_object()) throw std::invalid_argument("joint-state record is not an object: " +
                                                       util::clip_quoted(util::py_repr(record)));
  const Json* part = &record;
  if (const Json* msg = member(record, "msg"); usable(msg)) {
    part = msg;
  } else if (const Json* message = member(record, "message"); usable(message)) {
    part = message;
  }
  if (!part->is_object()) throw std::invalid_argument("joint-state message is not an object: " +
                                                      util::clip_quoted(util::py_repr(*part)));
  const Json* names = member(*part, "name");
  if (!usable(names)) names = member(*part, "names");
  const Json* positions = member(*part, "position");
  if (!usable(positions)) positions = member(*part, "positions");
  if (!usable(names) || positions == nullptr || positions->is_null()) return false;
  if (!names->is_array() || !positions->is_array()) {
    throw std::invalid_argument("joint-state names and positions must be lists: " +
                                util::clip_quoted(util::py_repr(*part)));
  }
  out.names.clear();
  out.positions.clear();
  for (const Json& n : *names) out.names.push_back(name_text(n));
  for (const Json& p : *positions) out.positions.push_back(to_float(p));
  return true;
}

// Records from memory: a JSON document read whole.
class DocumentReader final : public SampleReader {
 public:
  explicit DocumentReader(Json records) : records_(std::move(records)) {}
  bool next(JointSample& out) override {
    while (at_ < records_.size()) {
      if (record_sample(records_[at_++], out)) return true;
    }
    return false;
  }

 private:
  Json records_;
  std::size_t at_ = 0;
};

// A record line in the common shape, read without building a JSON tree: an
// object whose "name"/"names" are arrays of plain strings and whose
// "position"/"positions" are arrays of JSON numbers, other members skipped.
// Anything else (escapes in a used string, "msg", repeated keys, other
// element types, non-standard tokens, invalid JSON) is left to the general
// reader, which alone decides what such a line means.
class FastRecord {
 public:
  enum Result { sample, skip, unsure };

  Result parse(std::string_view line, JointSample& out) {
    p_ = line.data();
    end_ = p_ + line.size();
    for (int k = 0; k < 2; ++k) {
      has_names_[k] = has_positions_[k] = false;
      names_[k].clear();
      positions_[k].clear();
    }
    if (!object()) return unsure;
    ws();
    if (p_ != end_) return unsure;
    const int n = has_names_[0] && !names_[0].empty() ? 0 : 1;
    const int q = has_positions_[0] && !positions_[0].empty() ? 0 : 1;
    if (!has_names_[n] || names_[n].empty() || !has_positions_[q]) return skip;
    out.names.resize(names_[n].size());
    for (std::size_t i = 0; i < names_[n].size(); ++i) out.names[i].assign(names_[n][i]);
    out.positions.assign(positions_[q].begin(), positions_[q].end());
    return sample;
  }

 private:
  void ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool eat(char c) {
    ws();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  // A string without escapes; false for anything else.
  bool plain_string(std::string_view& s) {
    if (!eat('"')) return false;
    const char* start = p_;
    while (p_ != end_ && *p_ != '"') {
      if (*p_ == '\\' || static_cast<unsigned char>(*p_) < 0x20) return false;
      ++p_;
    }
    if (p_ == end_) return false;
    s = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return true;
  }
  bool any_string() {
    if (!eat('"')) return false;
    while (p_ != end_ && *p_ != '"') {
      const auto c = static_cast<unsigned char>(*p_++);
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (p_ == end_) return false;
      const char e = *p_++;
      // A \u escape may be a lone surrogate, which only the general
      // reader judges.
      if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return false;
    }
    if (p_ == end_) return false;
    ++p_;
    return true;
  }
  // A JSON number as the general reader gives it: integers through 64 bits,
  // the rest as the nearest double.
  bool number(double& value) {
    ws();
    const char* start = p_;
    if (p_ != end_ && *p_ == '-') ++p_;
    if (p_ == end_ || !std::isdigit(static_cast<unsigned char>(*p_))) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && std::isdigit(static_cast<unsigned char>(*p_))) ++p_;
    }
    bool integer = true;
    if (p_ != end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (p_ == end_ || !std::isdigit(static_cast<unsigned char>(*p_))) return false;
      while (p_ != end_ && std::isdigit(static_cast<unsigned char>(*p_))) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !std::isdigit(static_cast<unsigned char>(*p_))) return false;
      while (p_ != end_ && std::isdigit(static_cast<unsigned char>(*p_))) ++p_;
    }
    if (integer) {
      std::int64_t i = 0;
      const auto r = std::from_chars(start, p_, i);
      if (r.ec != std::errc() || r.ptr != p_) return false;
      value = static_cast<double>(i);
      return true;
    }
    const auto r = std::from_chars(start, p_, value);
    return r.ec == std::errc() && r.ptr == p_;
  }
  bool skip_value(int depth) {
    ws();
    if (p_ == end_ || depth > 32) return false;
    const char c = *p_;
    if (c == '"') return any_string();
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++p_;
      if (eat(close)) return true;
      do {
        if (c == '{' && !(any_string() && eat(':'))) return false;
        if (!skip_value(depth + 1)) return false;
      } while (eat(','));
      return eat(close);
    }
    for (std::string_view word : {"true", "false", "null"}) {
      if (std::string_view(p_, static_cast<std::size_t>(end_ - p_)).starts_with(word)) {
        p_ += word.size();
        return true;
      }
    }
    double ignored = 0.0;
    return number(ignored);
  }
  template <class T, class Read>
  bool array(std::vector<T>& into, Read read) {
    if (!eat('[')) return false;
    if (eat(']')) return true;
    do {
      T v{};
      if (!read(v)) return false;
      into.push_back(v);
    } while (eat(','));
    return eat(']');
  }
  bool object() {
    if (!eat('{')) return false;
    if (eat('}')) return true;
    do {
      std::string_view key;
      if (!plain_string(key) || !eat(':')) return false;
      const bool names = key == "name" || key == "names";
      const bool positions = key == "position" || key == "positions";
      if (key == "msg" || key == "message") return false;
      const int k = key.size() > 4 && key.back() == 's' ? 1 : 0;
      if (names) {
        if (has_names_[k]) return false;
        has_names_[k] = true;
        if (!array(names_[k], [&](std::string_view& s) { return plain_string(s); })) return false;
      } else if (positions) {
        if (has_positions_[k]) return false;
        has_positions_[k] = true;
        if (!array(positions_[k], [&](double& v) { return number(v); })) return false;
      } else if (!skip_value(0)) {
        return false;
      }
    } while (eat(','));
    return eat('}');
  }

  const char* p_ = nullptr;
  const char* end_ = nullptr;
  bool has_names_[2] = {};
  bool has_positions_[2] = {};
  std::vector<std::string_view> names_[2];
  std::vector<double> positions_[2];
};

// Whether a line read up to LF may hold another of Python's line breaks:
// CR, VT, FF, FS, GS, RS, or the lead byte of NEL, LS or PS.
bool has_other_line_break(std::string_view line) {
  for (const char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) || c == 0xC2 || c == 0xE2) return true;
  }
  return false;
}

// JSON lines, one line at a time; a line that is not JSON is skipped.
class LinesReader final : public SampleReader {
 public:
  LinesReader(std::ifstream in, fs::path path) : in_(std::move(in)), path_(std::move(path)) {}
  bool next(JointSample& out) override {
    while (true) {
      while (at_ < pieces_.size()) {
        const std::string_view line = util::py_strip(pieces_[at_++]);
        if (line.empty()) continue;
        const FastRecord::Result fast = fast_.parse(line, out);
        if (fast == FastRecord::sample) return true;
        if (fast == FastRecord::skip) continue;
        const Json value = util::json_loads(line, false);
        if (value.is_discarded()) continue;
        if (record_sample(value, out)) return true;
      }
      if (!std::getline(in_, chunk_)) return false;
      check_utf8(chunk_, path_);
      // Python's line breaks also include a lone CR, form feeds and the
      // Unicode separators.
      at_ = 0;
      if (has_other_line_break(chunk_)) {
        pieces_ = util::py_splitlines(chunk_);
      } else {
        pieces_.assign(1, chunk_);
      }
    }
  }

 private:
  std::ifstream in_;
  fs::path path_;
  std::string chunk_;
  std::vector<std::string_view> pieces_;
  std::size_t at_ = 0;
  FastRecord fast_;
};

std::unique_ptr<SampleReader> open_json(const fs::path& path) {
  std::ifstream in = open_log(path);
  char bom[3] = {};
  in.read(bom, 3);
  const std::streamoff start = std::string_view(bom, static_cast<std::size_t>(in.gcount())) == kBom ? 3 : 0;
  in.clear();
  in.seekg(start);
  // The first character past white space decides between a document and
  // JSON lines.
  char c = 0;
  while (in.get(c) && std::isspace(static_cast<unsigned char>(c))) {
  }
  const bool bracket = in && c == '[';
  in.clear();
  in.seekg(start);
  if (!bracket && util::ascii_lower(suffix_of(path)) != ".json") return std::make_unique<LinesReader>(std::move(in), path);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  check_utf8(text, path);
  const std::string_view body = util::py_strip(text);
  if (body.empty()) return std::make_unique<DocumentReader>(Json::array());
  Json doc = util::json_loads(body);
  if (doc.is_array()) return std::make_unique<DocumentReader>(std::move(doc));
  if (!doc.is_object()) throw std::invalid_argument("joint-state log is neither a list nor an object: " + path.string());
  if (doc.contains("records")) {
    Json records = std::move(doc["records"]);
    if (!records.is_array()) throw std::invalid_argument("joint-state log's \"records\" is not a list: " + path.string());
    return std::make_unique<DocumentReader>(std::move(records));
  }
  return std::make_unique<DocumentReader>(Json::array({std::move(doc)}));
}

// RFC 4180 rows: quoted cells may hold commas, doubled quotes and line
// breaks; rows end at CR LF, LF or CR. An empty line is a row without cells.
// Read through the stream's buffer, the cells' storage reused row to row.
class CsvRows {
 public:
  CsvRows(std::ifstream in, fs::path path) : in_(std::move(in)), buf_(in_.rdbuf()), path_(std::move(path)) {}

  // The next row's cells are cells[0, count).
  bool next(std::vector<std::string>& cells, std::size_t& count) {
    count = 0;
    constexpr int eof = std::char_traits<char>::eof();
    if (buf_->sgetc() == eof) return false;
    cell_.clear();
    bool quoted = false, any = false;
    int c = 0;
    while ((c = buf_->sbumpc()) != eof) {
      if (first_) {
        first_ = false;
        if (c == 0xEF && buf_->sgetc() == 0xBB) {
          buf_->sbumpc();
          if (buf_->sbumpc() == 0xBF) continue;
          throw std::invalid_argument("joint-state log is not UTF-8 text: " + path_.string());
        }
      }
      if (quoted) {
        if (c == '"') {
          if (buf_->sgetc() == '"') {
            buf_->sbumpc();
            cell_.push_back('"');
          } else {
            quoted = false;
          }
        } else {
          // A line end inside quotes reads as Python's text mode gives it.
          if (c == '\r') {
            if (buf_->sgetc() == '\n') buf_->sbumpc();
            c = '\n';
          }
          cell_.push_back(static_cast<char>(c));
        }
        continue;
      }
      if (c == '"' && cell_.empty()) {
        quoted = any = true;
      } else if (c == ',') {
        push(cells, count);
        any = true;
      } else if (c == '\n' || c == '\r') {
        if (c == '\r' && buf_->sgetc() == '\n') buf_->sbumpc();
        break;
      } else {
        cell_.push_back(static_cast<char>(c));
        any = true;
      }
    }
    if (any || !cell_.empty()) push(cells, count);
    return true;
  }

 private:
  void push(std::vector<std::string>& cells, std::size_t& count) {
    check_utf8(cell_, path_);
    if (count == cells.size()) cells.emplace_back();
    cells[count++].swap(cell_);
    cell_.clear();
  }
  std::ifstream in_;
  std::streambuf* buf_;
  fs::path path_;
  std::string cell_;
  bool first_ = true;
};

// A cell as Python's float() reads it; plain decimal numbers directly.
std::optional<double> cell_float(const std::string& cell) {
  if (!cell.empty() && cell.size() < 64 &&
      std::all_of(cell.begin(), cell.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E'; })) {
    double v = 0.0;
    const auto r = std::from_chars(cell.data(), cell.data() + cell.size(), v);
    if (r.ec == std::errc() && r.ptr == cell.data() + cell.size()) return v;
  }
  return util::parse_py_float(cell);
}

bool is_time_column(std::string_view header) {
  const std::string lower = util::ascii_lower(header);
  for (std::string_view t : {"t", "time", "timestamp", "stamp", "sec", "nsec"}) {
    if (lower == t) return true;
  }
  return false;
}

class CsvReader final : public SampleReader {
 public:
  CsvReader(std::ifstream in, fs::path path) : rows_(std::move(in), std::move(path)) {
    std::vector<std::string> header;
    std::size_t count = 0;
    if (!rows_.next(header, count)) {
      ended_ = true;
      return;
    }
    header.resize(count);
    // A name in two header cells reads the later one's cell in both places
    // (as a row read into a map by header name).
    std::unordered_map<std::string_view, std::size_t> last;
    for (std::size_t i = 0; i < header.size(); ++i) last[header[i]] = i;
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i].empty() || is_time_column(header[i])) continue;
      columns_.push_back({header[i], last.at(header[i])});
    }
    ended_ = columns_.empty();
  }

  bool next(JointSample& out) override {
    std::size_t count = 0;
    while (!ended_ && rows_.next(row_, count)) {
      if (count == 0) continue;
      std::size_t n = 0;
      out.positions.clear();
      for (const Column& col : columns_) {
        if (col.index >= count) continue;
        const std::optional<double> value = cell_float(row_[col.index]);
        if (!value) continue;
        if (n == out.names.size()) out.names.emplace_back();
        out.names[n++].assign(col.name);
        out.positions.push_back(*value);
      }
      out.names.resize(n);
      if (n > 0) return true;
    }
    ended_ = true;
    return false;
  }

 private:
  struct Column {
    std::string name;
    std::size_t index = 0;
  };
  CsvRows rows_;
  std::vector<std::string> row_;
  std::vector<Column> columns_;
  bool ended_ = false;
};

}  // namespace

JointStateStream::JointStateStream(fs::path log_path, std::optional<std::string> topic)
    : path_(std::move(log_path)), topic_(std::move(topic)) {}
JointStateStream::JointStateStream(JointStateStream&&) noexcept = default;
JointStateStream& JointStateStream::operator=(JointStateStream&&) noexcept = default;
JointStateStream::~JointStateStream() = default;

bool JointStateStream::next(JointSample& out) {
  if (done_) return false;
  if (!reader_) {
    std::error_code ec;
    if (!fs::exists(path_, ec)) throw NotFoundError("joint-state log not found: " + path_.string());
    const std::string suffix = suffix_of(path_);
    const std::string lower = util::ascii_lower(suffix);
    if (fs::is_directory(path_, ec) || lower == ".mcap" || lower == ".db3" || lower == ".bag") {
      reader_ = bags::open_bag(path_, suffix, topic_);
    } else if (lower == ".csv") {
      reader_ = std::make_unique<CsvReader>(open_log(path_), path_);
    } else {
      reader_ = open_json(path_);
    }
  }
  try {
    if (reader_->next(out)) return true;
  } catch (...) {
    done_ = true;
    reader_.reset();
    throw;
  }
  done_ = true;
  reader_.reset();
  return false;
}

JointStateStream read_joint_states(const fs::path& log_path, const std::optional<std::string>& topic) {
  return JointStateStream(log_path, topic);
}

}  // namespace vantorel::fleet
