// The length unit a STEP file declares, read from its text, so that points
// taken from the text land in metres exactly as the kernel's geometry does.
//
// Units are complex instances such as
//   #20 = ( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) );
//   #30 = ( CONVERSION_BASED_UNIT('INCH',#31) LENGTH_UNIT() NAMED_UNIT(#32) );
//   #31 = LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(25.4),#20);
// and the geometric context names its units in GLOBAL_UNIT_ASSIGNED_CONTEXT.

#include <array>
#include <charconv>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantorel/ingest/step/mate_units.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ingest::step::detail {
namespace {

constexpr double kMillimetre = 0.001;
constexpr int kMaxUnitDepth = 4;

bool is_ident(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool mentions_unit(std::string_view record) {
  for (std::size_t i = 0; i + 4 <= record.size(); ++i) {
    if ((record[i] | 0x20) == 'u' && (record[i + 1] | 0x20) == 'n' && (record[i + 2] | 0x20) == 'i' &&
        (record[i + 3] | 0x20) == 't') {
      return true;
    }
  }
  return false;
}

// Every record "#<n> = <body>;" of the text that mentions a unit, simple or
// complex; semicolons inside quoted strings do not end a record.
class RecordIndex {
 public:
  explicit RecordIndex(std::string_view text) {
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\'') quoted = !quoted;  // '' inside a string toggles twice
      if (c != ';' || quoted) continue;
      add(text.substr(start, i - start));
      start = i + 1;
    }
  }

  const std::string* find(std::int64_t id) const {
    const auto it = bodies_.find(id);
    return it == bodies_.end() ? nullptr : &it->second;
  }
  const std::vector<std::int64_t>& order() const { return order_; }

 private:
  void add(std::string_view record) {
    std::size_t i = record.find_first_not_of(" \t\r\n");
    if (i == std::string_view::npos || record[i] != '#') return;
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(record.data() + i + 1, record.data() + record.size(), id);
    if (error != std::errc()) return;
    const std::size_t eq = record.find('=', static_cast<std::size_t>(end - record.data()));
    if (eq == std::string_view::npos || !mentions_unit(record)) return;
    // Upper case once, so every keyword test below is a plain search.
    std::string body(record.substr(eq + 1));
    for (char& c : body) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (bodies_.emplace(id, std::move(body)).second) order_.push_back(id);
  }

  std::unordered_map<std::int64_t, std::string> bodies_;
  std::vector<std::int64_t> order_;
};

// Position just after "<keyword>(" where the keyword stands as a whole word.
std::size_t keyword_args(std::string_view body, std::string_view keyword) {
  for (std::size_t at = body.find(keyword); at != std::string_view::npos; at = body.find(keyword, at + 1)) {
    if (at > 0 && is_ident(body[at - 1])) continue;
    std::size_t i = at + keyword.size();
    while (i < body.size() && body[i] == ' ') ++i;
    if (i < body.size() && body[i] == '(') return i + 1;
  }
  return std::string_view::npos;
}

// The text from `open` up to its matching closing parenthesis.
std::string_view balanced(std::string_view body, std::size_t open) {
  int depth = 1;
  for (std::size_t i = open; i < body.size(); ++i) {
    if (body[i] == '(') ++depth;
    if (body[i] == ')' && --depth == 0) return body.substr(open, i - open);
  }
  return body.substr(open);
}

std::optional<double> si_prefix(std::string_view prefix) {
  static constexpr std::array<std::pair<std::string_view, double>, 16> kPrefixes = {{
      {".EXA.", 1e18}, {".PETA.", 1e15}, {".TERA.", 1e12}, {".GIGA.", 1e9}, {".MEGA.", 1e6},
      {".KILO.", 1e3}, {".HECTO.", 1e2}, {".DECA.", 1e1}, {".DECI.", 1e-1}, {".CENTI.", 1e-2},
      {".MILLI.", 1e-3}, {".MICRO.", 1e-6}, {".NANO.", 1e-9}, {".PICO.", 1e-12}, {".FEMTO.", 1e-15},
      {".ATTO.", 1e-18},
  }};
  if (prefix == "$") return 1.0;
  for (const auto& [name, factor] : kPrefixes) {
    if (prefix == name) return factor;
  }
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  const std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

std::optional<double> first_number(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '#') return std::nullopt;  // a reference before any number
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
      if (i > 0 && is_ident(text[i - 1])) continue;
      double value = 0.0;
      const auto [end, error] = std::from_chars(text.data() + i, text.data() + text.size(), value);
      if (error == std::errc() && end != text.data() + i) return value;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> instance_number(std::string_view digits) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::vector<std::int64_t> references(std::string_view params) {
  std::vector<std::int64_t> refs;
  for (std::size_t i = params.find('#'); i != std::string_view::npos; i = params.find('#', i + 1)) {
    std::size_t end = i + 1;
    while (end < params.size() && params[end] >= '0' && params[end] <= '9') ++end;
    if (end == i + 1) continue;
    if (const auto id = instance_number(params.substr(i + 1, end - i - 1))) refs.push_back(*id);
    i = end - 1;
  }
  return refs;
}

namespace {

std::optional<std::int64_t> first_reference(std::string_view text) {
  const std::vector<std::int64_t> refs = references(text);
  if (refs.empty()) return std::nullopt;
  return refs.front();
}

// Length units of one file's records, each record worked out once per depth
// however many units share it (a crafted file could otherwise make every
// unit rescan one huge record).
class UnitReader {
 public:
  explicit UnitReader(const RecordIndex& records) : records_(records) {}

  // The length unit that record `id` defines, in metres; nullopt when it is
  // no length unit this reader understands.
  std::optional<double> unit_metres(std::int64_t id, int depth) {
    if (depth > kMaxUnitDepth) return std::nullopt;
    const auto [it, fresh] = units_.try_emplace({id, depth});
    if (fresh) it->second = read_unit(id, depth);
    return it->second;
  }

 private:
  std::optional<double> read_unit(std::int64_t id, int depth) {
    const std::string* body = records_.find(id);
    if (body == nullptr || keyword_args(*body, "LENGTH_UNIT") == std::string_view::npos) return std::nullopt;
    if (const std::size_t open = keyword_args(*body, "SI_UNIT"); open != std::string_view::npos) {
      const std::string_view args = balanced(*body, open);
      const std::size_t comma = args.find(',');
      if (comma == std::string_view::npos || trim(args.substr(comma + 1)) != ".METRE.") return std::nullopt;
      return si_prefix(trim(args.substr(0, comma)));
    }
    if (const std::size_t open = keyword_args(*body, "CONVERSION_BASED_UNIT"); open != std::string_view::npos) {
      const std::optional<std::int64_t> measure_id = first_reference(balanced(*body, open));
      if (!measure_id) return std::nullopt;
      const auto [it, fresh] = measures_.try_emplace({*measure_id, depth});
      if (fresh) it->second = measure_metres(*measure_id, depth);
      return it->second;
    }
    return std::nullopt;
  }

  // A conversion-based unit's measure: its factor times the unit it is given in.
  std::optional<double> measure_metres(std::int64_t measure_id, int depth) {
    const std::string* measure = records_.find(measure_id);
    if (measure == nullptr) return std::nullopt;
    const std::size_t open = keyword_args(*measure, "MEASURE_WITH_UNIT");
    const std::size_t any_open =
        open != std::string_view::npos ? open : keyword_args(*measure, "LENGTH_MEASURE_WITH_UNIT");
    if (any_open == std::string_view::npos) return std::nullopt;
    const std::string_view measure_args = balanced(*measure, any_open);
    const std::optional<double> value = first_number(measure_args);
    const std::size_t last_comma = measure_args.rfind(',');
    if (!value || last_comma == std::string_view::npos) return std::nullopt;
    const std::optional<std::int64_t> base_id = first_reference(measure_args.substr(last_comma));
    if (!base_id) return std::nullopt;
    const std::optional<double> base = unit_metres(*base_id, depth + 1);
    if (!base) return std::nullopt;
    return *value * *base;
  }

  const RecordIndex& records_;
  std::map<std::pair<std::int64_t, int>, std::optional<double>> units_;
  std::map<std::pair<std::int64_t, int>, std::optional<double>> measures_;
};

}  // namespace

double length_unit_metres(std::string_view text) {
  const RecordIndex records(text);
  UnitReader units(records);
  // The units the geometric contexts assign come first ...
  for (std::int64_t id : records.order()) {
    const std::string& body = *records.find(id);
    const std::size_t open = keyword_args(body, "GLOBAL_UNIT_ASSIGNED_CONTEXT");
    if (open == std::string_view::npos) continue;
    for (std::int64_t unit : references(balanced(body, open))) {
      if (auto metres = units.unit_metres(unit, 0)) return *metres;
    }
  }
  // ... then any length unit the file defines.
  for (std::int64_t id : records.order()) {
    if (auto metres = units.unit_metres(id, 0)) return *metres;
  }
  return kMillimetre;
}

}  // namespace vantorel::ingest::step::detail
