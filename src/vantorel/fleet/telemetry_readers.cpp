// The joint-state log readers: JSON (a document read whole, or JSON lines a
// line at a time) and CSV (our own RFC 4180 reader, a row at a time); bags
// are telemetry_bags.h's.
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string_view>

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
  if (!record.is_object()) throw std::invalid_argument("joint-state record is not an object: " + util::py_repr(record));
  const Json* part = &record;
  if (const Json* msg = member(record, "msg"); usable(msg)) {
    part = msg;
  } else if (const Json* message = member(record, "message"); usable(message)) {
    part = message;
  }
  if (!part->is_object()) throw std::invalid_argument("joint-state message is not an object: " + util::py_repr(*part));
  const Json* names = member(*part, "name");
  if (!usable(names)) names = member(*part, "names");
  const Json* positions = member(*part, "position");
  if (!usable(positions)) positions = member(*part, "positions");
  if (!usable(names) || positions == nullptr || positions->is_null()) return false;
  if (!names->is_array() || !positions->is_array()) {
    throw std::invalid_argument("joint-state names and positions must be lists: " + util::py_repr(*part));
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

// JSON lines, one line at a time; a line that is not JSON is skipped.
class LinesReader final : public SampleReader {
 public:
  LinesReader(std::ifstream in, fs::path path) : in_(std::move(in)), path_(std::move(path)) {}
  bool next(JointSample& out) override {
    while (true) {
      while (at_ < pieces_.size()) {
        const std::string_view line = util::py_strip(pieces_[at_++]);
        if (line.empty()) continue;
        const Json value = util::json_loads(line, false);
        if (value.is_discarded()) continue;
        if (record_sample(value, out)) return true;
      }
      if (!std::getline(in_, chunk_)) return false;
      check_utf8(chunk_, path_);
      // Python's line breaks also include a lone CR, form feeds and the
      // Unicode separators.
      pieces_ = util::py_splitlines(chunk_);
      at_ = 0;
    }
  }

 private:
  std::ifstream in_;
  fs::path path_;
  std::string chunk_;
  std::vector<std::string_view> pieces_;
  std::size_t at_ = 0;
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
class CsvRows {
 public:
  CsvRows(std::ifstream in, fs::path path) : in_(std::move(in)), path_(std::move(path)) {}

  bool next(std::vector<std::string>& cells) {
    cells.clear();
    if (in_.peek() == std::char_traits<char>::eof()) return false;
    std::string cell;
    bool quoted = false, any = false;
    int c = 0;
    while ((c = in_.get()) != std::char_traits<char>::eof()) {
      if (first_) {
        first_ = false;
        if (c == 0xEF && in_.peek() == 0xBB) {
          in_.get();
          if (in_.get() == 0xBF) continue;
          throw std::invalid_argument("joint-state log is not UTF-8 text: " + path_.string());
        }
      }
      if (quoted) {
        if (c == '"') {
          if (in_.peek() == '"') {
            in_.get();
            cell.push_back('"');
          } else {
            quoted = false;
          }
        } else {
          // A line end inside quotes reads as Python's text mode gives it.
          if (c == '\r') {
            if (in_.peek() == '\n') in_.get();
            c = '\n';
          }
          cell.push_back(static_cast<char>(c));
        }
        continue;
      }
      if (c == '"' && cell.empty()) {
        quoted = any = true;
      } else if (c == ',') {
        push(cells, cell);
        any = true;
      } else if (c == '\n' || c == '\r') {
        if (c == '\r' && in_.peek() == '\n') in_.get();
        break;
      } else {
        cell.push_back(static_cast<char>(c));
        any = true;
      }
    }
    if (any || !cell.empty()) push(cells, cell);
    return true;
  }

 private:
  void push(std::vector<std::string>& cells, std::string& cell) {
    check_utf8(cell, path_);
    cells.push_back(std::move(cell));
    cell.clear();
  }
  std::ifstream in_;
  fs::path path_;
  bool first_ = true;
};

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
    if (!rows_.next(header)) {
      ended_ = true;
      return;
    }
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i].empty() || is_time_column(header[i])) continue;
      // A name in two header cells reads the later one's cell (as a row
      // read into a map by header name).
      std::size_t last = i;
      for (std::size_t j = i + 1; j < header.size(); ++j) {
        if (header[j] == header[i]) last = j;
      }
      columns_.push_back({header[i], last});
    }
    ended_ = columns_.empty();
  }

  bool next(JointSample& out) override {
    std::vector<std::string> row;
    while (!ended_ && rows_.next(row)) {
      if (row.empty()) continue;
      out.names.clear();
      out.positions.clear();
      for (const Column& col : columns_) {
        if (col.index >= row.size()) continue;
        const std::optional<double> value = util::parse_py_float(row[col.index]);
        if (!value) continue;
        out.names.push_back(col.name);
        out.positions.push_back(*value);
      }
      if (!out.names.empty()) return true;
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
