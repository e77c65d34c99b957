/*
 * Gives the option record its JSON form, printed form, field listing and change-by-name, all by
 * expanding VANTOREL_PIPELINE_OPTIONS with a different macro. Each expansion hands a field to an
 * overload picked by the field's C++ type: type_of, value_json or read_value. Input flows from a
 * JSON object through apply_changes and assign_field to read_value, on a record the caller has not
 * yet seen, so a refused value leaves the caller's record intact. Printing goes through JSON as
 * well, with py_repr spelling the values. calibration_file stands apart and only picks a path.
 */
#include "vantorel/pipeline/shared/options.h"

#include <stdexcept>
#include <string>

#include "vantorel/joints/calibration.h"
#include "vantorel/util/pytext.h"

namespace vantorel::pipeline {
namespace {

// --- per-type behaviour; every field goes through one of these overloads ---

constexpr OptionType type_of(const bool*) { return OptionType::Flag; }
// Taking the field's address makes the match exact, since a bool pointer does not convert to an
// integer pointer. The pointer itself is never read. A field type without an overload here fails
// to compile.
constexpr OptionType type_of(const std::optional<bool>*) { return OptionType::FlagOrUnset; }
constexpr OptionType type_of(const std::int64_t*) { return OptionType::Integer; }
constexpr OptionType type_of(const double*) { return OptionType::Real; }
constexpr OptionType type_of(const std::optional<std::string>*) { return OptionType::TextOrUnset; }
constexpr OptionType type_of(const std::vector<SensorSpec>*) { return OptionType::SensorList; }
constexpr OptionType type_of(const std::optional<RotationRows>*) { return OptionType::RotationOrUnset; }

Json value_json(bool v) { return v; }
Json value_json(std::int64_t v) { return v; }
Json value_json(double v) { return v; }
Json value_json(const std::vector<SensorSpec>& v) { return Json(v); }
Json value_json(const RotationRows& v) { return Json(v); }
Json value_json(const std::string& v) { return v; }
template <typename T>
Json value_json(const std::optional<T>& v) {
  // The call on `*v` finds only overloads declared above this template, so a new value type must
  // be added before it. The same holds for the optional form of read_value.
  return v ? value_json(*v) : Json(nullptr);
}

// Strict where nlohmann is lenient: a flag must be a JSON boolean and an
// integer a JSON integer, so "1" or 2.5 never turn into a silent setting.
void read_value(const Json& j, bool& out) {
  if (!j.is_boolean()) throw nlohmann::json::type_error::create(302, "expected a boolean", &j);
  out = j.get<bool>();
}
void read_value(const Json& j, std::int64_t& out) {
  // This judges how the number is stored, not its value: 2.0 is a real and is refused.
  if (!j.is_number_integer()) throw nlohmann::json::type_error::create(302, "expected an integer", &j);
  out = j.get<std::int64_t>();
}
void read_value(const Json& j, double& out) {
  // Whole numbers are accepted here, so 200 is read as 200.0.
  if (!j.is_number()) throw nlohmann::json::type_error::create(302, "expected a number", &j);
  out = j.get<double>();
}
// get throws a type error by itself when the value is not a string, so no check is needed.
void read_value(const Json& j, std::string& out) { out = j.get<std::string>(); }
void read_value(const Json& j, std::vector<SensorSpec>& out) {
  if (!j.is_array()) throw nlohmann::json::type_error::create(302, "expected a list of sensors", &j);
  // The whole list is checked before `out` is assigned. The keys inside a sensor object are kept
  // as given.
  for (const Json& sensor : j) {
    if (!sensor.is_object()) throw nlohmann::json::type_error::create(302, "expected a sensor object", &sensor);
  }
  out.assign(j.begin(), j.end());
}
// The number of rows and their lengths are not checked, so other shapes are stored too.
void read_value(const Json& j, RotationRows& out) { out = j.get<RotationRows>(); }
template <typename T>
void read_value(const Json& j, std::optional<T>& out) {
  // Null is a real setting here: it clears a field that held a value.
  if (j.is_null()) {
    out.reset();
    return;
  }
  T value{};
  read_value(j, value);
  out = std::move(value);
}

// Python's repr of a string: single quotes unless the text holds one and no
// double quote; backslash escapes for quotes, backslashes and control bytes.
std::string py_str_repr(std::string_view text) {
  // Text such as it's is put in double quotes. If it holds both kinds of quote, single quotes are
  // used and the inner ones are escaped.
  const bool use_double = text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos;
  const char quote = use_double ? '"' : '\'';
  std::string out(1, quote);
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    // As a signed char, a byte of 0x80 or more would be negative and pass for a control byte
    // below. Unsigned, the bytes of UTF-8 text go through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == quote || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      // High digit first: 0x1b gives 1 and then b, printed as \x1b.
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  out += quote;
  return out;
}

std::string py_repr(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "None";
    case Json::value_t::boolean:
      return j.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer:
      return std::to_string(j.get<std::int64_t>());
    // The parser stores non-negative integers as unsigned, so both integer kinds turn up.
    case Json::value_t::number_unsigned:
      return std::to_string(j.get<std::uint64_t>());
    case Json::value_t::number_float:
      return util::float_repr(j.get<double>());
    case Json::value_t::string:
      return py_str_repr(j.get_ref<const std::string&>());
    case Json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < j.size(); ++i) out += (i ? ", " : "") + py_repr(j[i]);
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, value] : j.items()) {
        out += (first ? "" : ", ") + py_str_repr(key) + ": " + py_repr(value);
        first = false;
      }
      return out + "}";
    }
    default:
      return "None";
  }
}

// Sets the field named `name` from `value`; false when no field has that name.
bool assign_field(PipelineOptions& options, std::string_view name, const Json& value) {
// Expands to one test per field, in declaration order. Comparing with option_name makes "template"
// match the member template_, while "template_" matches nothing.
#define VANTOREL_OPTION_ASSIGN(type, member, default_value) \
  if (name == option_name(#member)) {                        \
    read_value(value, options.member);                       \
    return true;                                             \
  }
  VANTOREL_PIPELINE_OPTIONS(VANTOREL_OPTION_ASSIGN)
#undef VANTOREL_OPTION_ASSIGN
  return false;
}

// Changes are applied one at a time, so a throw midway leaves the earlier ones in place. Callers
// therefore pass a record they can discard.
void apply_changes(PipelineOptions& options, const Json& changes) {
  // Without this check an empty array would pass as "no changes", since it has no items to refuse.
  if (!changes.is_object()) {
    throw std::invalid_argument("options must be given as an object of field names and values");
  }
  for (const auto& [key, value] : changes.items()) {
    if (!assign_field(options, key, value)) throw std::invalid_argument("unknown option '" + key + "'");
  }
}

}  // namespace

const std::vector<OptionField>& option_fields() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The names are views into string literals, which live just as long.
  static const std::vector<OptionField> fields = [] {
    const PipelineOptions defaults;
    std::vector<OptionField> out;
#define VANTOREL_OPTION_FIELD(type, member, default_value) \
  out.push_back({option_name(#member), type_of(&defaults.member), value_json(defaults.member)});
    VANTOREL_PIPELINE_OPTIONS(VANTOREL_OPTION_FIELD)
#undef VANTOREL_OPTION_FIELD
    return out;
  }();
  return fields;
}

void to_json(Json& j, const PipelineOptions& options) {
  // Clears whatever `j` held, so no stray keys survive.
  j = Json::object();
#define VANTOREL_OPTION_TO_JSON(type, member, default_value) j[std::string(option_name(#member))] = value_json(options.member);
  VANTOREL_PIPELINE_OPTIONS(VANTOREL_OPTION_TO_JSON)
#undef VANTOREL_OPTION_TO_JSON
}

void from_json(const Json& j, PipelineOptions& options) {
  // Starts from the defaults, not from the current contents of `options`, and is moved over only
  // once every change has been accepted.
  PipelineOptions out;
  apply_changes(out, j);
  options = std::move(out);
}

PipelineOptions replace(const PipelineOptions& options, const Json& changes) {
  PipelineOptions copy = options;
  apply_changes(copy, changes);
  return copy;
}

PipelineOptions replace(const PipelineOptions& options, const std::function<void(PipelineOptions&)>& change) {
  PipelineOptions copy = options;
  change(copy);
  return copy;
}

std::string repr(const PipelineOptions& options) {
  std::string out = "PipelineOptions(";
  bool first = true;
#define VANTOREL_OPTION_REPR(type, member, default_value)                                       \
  out += (first ? "" : ", ") + std::string(option_name(#member)) + "=" + py_repr(value_json(options.member)); \
  first = false;
  VANTOREL_PIPELINE_OPTIONS(VANTOREL_OPTION_REPR)
#undef VANTOREL_OPTION_REPR
  return out + ")";
}

std::optional<std::filesystem::path> calibration_file(const PipelineOptions& options,
                                                      const std::optional<std::filesystem::path>& out_dir) {
  // An empty path counts as unset and falls through to the output directory.
  if (options.calibration_path && !options.calibration_path->empty()) return *options.calibration_path;
  if (out_dir) return *out_dir / joints::DEFAULT_CALIBRATION;
  return std::nullopt;
}

}  // namespace vantorel::pipeline
