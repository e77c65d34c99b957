/*
 * Turns values into text by three routes that meet in one Spec and the same formatters.
 * format_value parses a spec string, format_fields cuts a template into fields and sends each
 * through format_value, and percent_format reads its own flags into a Spec and picks a formatter
 * by conversion character. The formatters build the text of a number without its sign, and pad
 * then joins sign, fill and body. Bad input leaves by exception, so a caller gets either the whole
 * text or none.
 */
#include "vantorel/xacro/text_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"
#include "vantorel/util/utf8.h"
#include "vantorel/xacro/errors.h"
#include "vantorel/xacro/operators.h"

namespace vantorel::xacro {
namespace {

// Widths and precisions beyond this are refused rather than allocated.
constexpr int kMaxWidth = 10000;

// Zero in align, grouping and type means "not given", as does -1 in precision; the formatters pick
// their defaults from that. The fill is a string because one code point can take several bytes.
struct Spec {
  std::string fill = " ";
  char align = 0;  // < > = ^
  char sign = '-';
  bool alternate = false;
  bool zero = false;
  int width = 0;
  char grouping = 0;
  int precision = -1;
  char type = 0;
};

[[noreturn]] void bad_spec(std::string_view spec) {
  value_error("Invalid format specifier '" + std::string(spec) + "'");
}

// Returns -1 when no digit stands at i, which keeps a missing number apart from a written 0. The
// limit is tested after each digit, so value is at most 100009 when refused and the int cannot
// overflow.
int read_count(std::string_view s, std::size_t& i, std::string_view spec) {
  int value = 0;
  const std::size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    value = value * 10 + (s[i++] - '0');
    if (value > kMaxWidth) value_error("width or precision too big in format specifier '" + std::string(spec) + "'");
  }
  return i == start ? -1 : value;
}

Spec parse_spec(std::string_view s) {
  Spec spec;
  std::size_t i = 0;
  // Length in bytes of the first code point, which may be a fill. Bytes that do not decode count
  // as one, so the scan still has a position to look at.
  std::size_t first_len = 0;
  if (!s.empty()) {
    std::size_t pos = 0;
    char32_t cp = 0;
    first_len = util::next_code_point(s, pos, cp) ? pos : 1;
  }
  const auto is_align = [](char c) { return c == '<' || c == '>' || c == '=' || c == '^'; };
  // The second place is tried before the first, because an align character can itself be the fill:
  // "<<5" is fill '<', align '<', width 5. In ">5" the second character is no align, so the '>' is
  // taken as the align and the fill stays a space.
  if (s.size() > first_len && is_align(s[first_len])) {
    spec.fill = std::string(s.substr(0, first_len));
    spec.align = s[first_len];
    i = first_len + 1;
  } else if (!s.empty() && is_align(s[0])) {
    spec.align = s[0];
    i = 1;
  }
  // From here the parts are optional but their order is fixed, each test moving i past what it
  // takes. "+010,.2f" gives sign '+', the zero flag, width 10, grouping ',', precision 2 and type
  // 'f'.
  if (i < s.size() && (s[i] == '+' || s[i] == '-' || s[i] == ' ')) spec.sign = s[i++];
  if (i < s.size() && s[i] == 'z') ++i;
  if (i < s.size() && s[i] == '#') spec.alternate = true, ++i;
  if (i < s.size() && s[i] == '0') spec.zero = true, ++i;
  spec.width = std::max(0, read_count(s, i, s));
  if (i < s.size() && (s[i] == ',' || s[i] == '_')) spec.grouping = s[i++];
  if (i < s.size() && s[i] == '.') {
    ++i;
    spec.precision = read_count(s, i, s);
    if (spec.precision < 0) value_error("Format specifier missing precision");
  }
  if (i < s.size()) spec.type = s[i++];
  // A part out of order, or anything after the single type character, is left over here and
  // refused, as in "5dd".
  if (i != s.size()) bad_spec(s);
  return spec;
}

// Needs a precision of 0 or more; format_float has replaced -1 by then. The 400 spare characters
// cover the 309 digits a double can have before the point, so the conversion has room for the
// digits asked for.
std::string to_chars_text(double x, std::chars_format format, int precision) {
  std::string buffer(static_cast<std::size_t>(precision) + 400, '\0');
  const auto r = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x, format, precision);
  buffer.resize(static_cast<std::size_t>(r.ptr - buffer.data()));
  return buffer;
}

void group_digits(std::string& digits, char separator) {
  // `digits` holds the integer part only.
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A separator goes in front of a digit when the digits left, this one included, are a multiple
    // of three. For "1234567" that is at i = 1 (six left) and i = 4 (three left), giving
    // "1,234,567"; the test on i keeps "123456" from starting with one.
    if (i > 0 && (n - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  digits = std::move(out);
}

// Pads `body` (without its sign) to the width the format field asks for.
std::string pad(const std::string& sign, std::string body, const Spec& spec, char default_align) {
  // The zero flag without an align puts the fill between sign and digits: sign "-", body "5" and
  // width 4 give "-005".
  const char align = spec.align != 0 ? spec.align : (spec.zero ? '=' : default_align);
  const std::string fill = spec.align == 0 && spec.zero ? "0" : spec.fill;
  const std::size_t used = util::py_len(sign) + util::py_len(body);
  // Compared before subtracting, as the unsigned difference would wrap for a body wider than the
  // field. The width is a minimum, so such a body is kept whole.
  const std::size_t missing = static_cast<std::size_t>(spec.width) > used ? static_cast<std::size_t>(spec.width) - used : 0;
  const auto fills = [&](std::size_t count) {
    std::string out;
    for (std::size_t k = 0; k < count; ++k) out += fill;
    return out;
  };
  switch (align) {
    case '<': return sign + body + fills(missing);
    // An odd gap leaves the extra fill on the right: three missing become one before and two
    // after.
    case '^': return fills(missing / 2) + sign + body + fills(missing - missing / 2);
    case '=': return sign + fills(missing) + body;
    default: return fills(missing) + sign + body;
  }
}

std::string sign_text(bool negative, const Spec& spec) {
  if (negative) return "-";
  if (spec.sign == '+') return "+";
  if (spec.sign == ' ') return " ";
  return "";
}

std::string format_int(std::int64_t v, const Spec& spec) {
  const bool negative = v < 0;
  // Negated as unsigned because the magnitude of the smallest int64, 9223372036854775808, does not
  // fit in the signed type.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  std::string body;
  const char type = spec.type == 0 || spec.type == 'n' ? 'd' : spec.type;
  // The number is a code point here, not a quantity, so it gets no sign or grouping and sits on
  // the left by default.
  if (type == 'c') {
    if (v < 0 || v > 0x10FFFF) throw EvalError("OverflowError", "%c arg not in range(0x110000)");
    util::append_utf8(body, static_cast<char32_t>(v));
    return pad("", body, spec, '<');
  }
  const int base = type == 'x' || type == 'X' ? 16 : type == 'o' ? 8 : type == 'b' ? 2 : 10;
  // Unknown letters fall through to base 10 above, so base 10 with a type other than 'd' means the
  // letter was not recognised.
  if (type != 'd' && base == 10) value_error(std::string("Unknown format code '") + spec.type + "' for object of type 'int'");
  // Base 2 is the longest case, with 64 digits; to_chars writes no terminator, hence the
  // assignment by end pointer.
  char digits[70];
  const auto r = std::to_chars(digits, digits + sizeof(digits), magnitude, base);
  body.assign(digits, r.ptr);
  if (type == 'X') body = util::py_upper(body);
  // Grouping comes before the prefix is inserted, or the characters of "0x" would be counted as
  // digits.
  if (spec.grouping != 0) group_digits(body, spec.grouping);
  if (spec.alternate && base != 10) body.insert(0, std::string("0") + (type == 'X' ? 'X' : type));
  return pad(sign_text(negative, spec), body, spec, '>');
}

std::string format_float(double x, const Spec& spec) {
  // signbit rather than x < 0, so that -0.0 keeps its minus sign; a NaN prints without one. The
  // branches below work on the absolute value, and the sign comes back in pad.
  const bool negative = std::signbit(x) && !std::isnan(x);
  const double a = std::fabs(x);
  std::string body;
  const char type = spec.type;
  // Six digits is the default for the lettered types. The branch without a type looks at
  // spec.precision itself, because there a missing precision selects float_repr.
  const int precision = spec.precision < 0 ? 6 : spec.precision;
  if (std::isnan(a) || std::isinf(a)) {
    body = std::isnan(a) ? "nan" : "inf";
    if (type == 'E' || type == 'F' || type == 'G') body = util::py_upper(body);
    if (type == '%') body += '%';
  } else if (type == 'f' || type == 'F') {
    body = to_chars_text(a, std::chars_format::fixed, precision);
  } else if (type == 'e' || type == 'E') {
    body = to_chars_text(a, std::chars_format::scientific, precision);
    if (type == 'E') body = util::py_upper(body);
  } else if (type == '%') {
    body = to_chars_text(a * 100.0, std::chars_format::fixed, precision) + "%";
  } else if (type == 'g' || type == 'G' || type == 'n') {
    // The precision counts significant digits here, and there must be at least one, so 0 is raised
    // to 1.
    body = util::format_general(a, precision == 0 ? 1 : precision);
    if (type == 'G') body = util::py_upper(body);
  } else if (type == 0) {
    if (spec.precision < 0) {
      body = util::float_repr(a);
    } else {
      body = util::format_general(a, precision == 0 ? 1 : precision);
      // Keeps the result recognisable as a float when no type was asked for: "3" becomes "3.0",
      // while text with a point or an exponent stays as it is.
      if (body.find_first_of(".e") == std::string::npos) body += ".0";
    }
  } else {
    value_error(std::string("Unknown format code '") + type + "' for object of type 'float'");
  }
  if (spec.grouping != 0 && std::isfinite(a)) {
    // Only the leading run of digits is grouped: "1234567.891" is cut into "1234567" and ".891"
    // and comes out as "1,234,567.891". With no point or exponent, end is npos and the whole body
    // is grouped.
    const std::size_t end = body.find_first_not_of("0123456789");
    std::string whole = body.substr(0, end);
    group_digits(whole, spec.grouping);
    body = whole + (end == std::string::npos ? "" : body.substr(end));
  }
  return pad(sign_text(negative, spec), body, spec, '>');
}

std::string format_text(const std::string& text, const Spec& spec) {
  if (spec.type != 0 && spec.type != 's') {
    value_error(std::string("Unknown format code '") + spec.type + "' for object of type 'str'");
  }
  if (spec.sign != '-' || spec.align == '=') value_error("Sign not allowed in string format specifier");
  // For text the precision is a maximum length, applied before padding: precision 2 and width 4
  // turn "hello" into "he" and two spaces.
  const std::string body = spec.precision >= 0 ? std::string(util::py_prefix(text, static_cast<std::size_t>(spec.precision))) : text;
  return pad("", body, spec, '<');
}

// The raw spec travels beside the parsed one because an empty spec and one that merely names no
// type are treated differently.
std::string format_with(const Value& value, const Spec& spec, std::string_view raw) {
  switch (value.kind()) {
    case Value::Kind::Bool:
      // A bool prints as a word only for an empty spec; otherwise it goes on as an integer, so
      // True with "d" gives "1".
      if (spec.type == 0 && raw.empty()) return to_str(value);
      [[fallthrough]];
    case Value::Kind::Int:
      // A float type letter converts the integer first, so 2 with ".1f" gives "2.0".
      if (spec.type != 0 && std::string_view("eEfFgG%").find(spec.type) != std::string_view::npos) {
        return format_float(value.as_float(), spec);
      }
      if (spec.precision >= 0) value_error("Precision not allowed in integer format specifier");
      return format_int(value.as_int(), spec);
    case Value::Kind::Float: return format_float(value.as_float(), spec);
    case Value::Kind::Str: return format_text(value.as_str(), spec);
    // The remaining kinds have no format language of their own: they accept an empty spec and
    // nothing else.
    default:
      if (!raw.empty()) type_error("unsupported format string passed to " + type_name(value) + ".__format__");
      return to_str(value);
  }
}

// One replacement field's "name.attr[key]" part against the arguments.
Value field_value(std::string_view field, std::size_t& auto_index, bool& numbered, const std::vector<Value>& args,
                  const std::vector<std::pair<std::string, Value>>& kwargs) {
  // The head runs to the first '.' or '[' and selects the argument; the loop below then follows
  // the rest step by step. In "a.b[0]" the head is "a", then come "b" and index 0. auto_index and
  // numbered belong to the caller, so they carry over from one field to the next.
  const std::size_t end = field.find_first_of(".[");
  const std::string_view head = field.substr(0, end);
  Value value;
  if (head.empty() || std::all_of(head.begin(), head.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::size_t index = 0;
    if (head.empty()) {
      if (numbered) value_error("cannot switch from manual field specification to automatic field numbering");
      index = auto_index++;
    } else {
      numbered = true;
      std::from_chars(head.data(), head.data() + head.size(), index);
    }
    if (index >= args.size()) throw EvalError("IndexError", "Replacement index " + std::to_string(index) + " out of range for positional args tuple");
    value = args[index];
  } else {
    const auto it = std::find_if(kwargs.begin(), kwargs.end(), [&](const auto& kv) { return kv.first == head; });
    if (it == kwargs.end()) throw EvalError("KeyError", util::py_repr_str(head));
    value = it->second;
  }
  std::size_t i = end == std::string_view::npos ? field.size() : end;
  while (i < field.size()) {
    if (field[i] == '.') {
      const std::size_t next = field.find_first_of(".[", i + 1);
      // With no further step, next is npos and the length stays huge after the subtraction; substr
      // cuts it at the end of the field.
      const std::string key(field.substr(i + 1, next - i - 1));
      // The dot reaches only into dicts marked as dotted, and names starting with two underscores
      // are refused even there.
      if (value.kind() != Value::Kind::Dict || !value.as_dict().dotted || key.starts_with("__")) {
        throw EvalError("AttributeError", "'" + type_name(value) + "' object has no attribute '" + key + "'");
      }
      value = subscript(value, Value(key));
      i = next == std::string_view::npos ? field.size() : next;
    } else {
      const std::size_t close = field.find(']', i);
      if (close == std::string_view::npos) value_error("Missing ']' in format string");
      const std::string key(field.substr(i + 1, close - i - 1));
      const auto number = util::parse_py_int(key);
      // A key made only of digits becomes an integer and indexes by position or integer key; "-1"
      // has a character that is no digit, so it stays text.
      value = subscript(value, number && key.find_first_not_of("0123456789") == std::string::npos ? Value(*number) : Value(key));
      i = close + 1;
    }
  }
  return value;
}

}  // namespace

std::string format_value(const Value& value, std::string_view spec) {
  return format_with(value, parse_spec(spec), spec);
}

std::string format_fields(const std::string& fmt, const std::vector<Value>& args,
                          const std::vector<std::pair<std::string, Value>>& kwargs) {
  std::string out;
  std::size_t auto_index = 0;
  bool numbered = false;
  for (std::size_t i = 0; i < fmt.size();) {
    const char c = fmt[i];
    // Doubled braces stand for one literal brace. A lone '}' can only be an error here, since the
    // brace closing a field is skipped together with that field.
    if (c == '}') {
      if (i + 1 < fmt.size() && fmt[i + 1] == '}') {
        out += '}';
        i += 2;
        continue;
      }
      value_error("Single '}' encountered in format string");
    }
    if (c != '{') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '{') {
      out += '{';
      i += 2;
      continue;
    }
    // The field runs to its matching brace (a spec may hold one nested field).
    std::size_t j = i + 1;
    // Counting depth keeps the inner brace of "{x:{w}}" from ending the field. j is not advanced
    // once depth reaches 0, so it stops on the matching brace, and the field is "x:{w}"; j at the
    // end of fmt means there was no match.
    int depth = 1;
    while (j < fmt.size() && depth > 0) {
      if (fmt[j] == '{') ++depth;
      else if (fmt[j] == '}') --depth;
      if (depth > 0) ++j;
    }
    if (j >= fmt.size()) value_error("expected '}' before end of string");
    const std::string_view field(fmt.data() + i + 1, j - i - 1);
    const std::size_t colon = field.find(':');
    std::string_view name = field.substr(0, colon);
    std::string spec = colon == std::string_view::npos ? "" : std::string(field.substr(colon + 1));
    char conversion = 0;
    if (const std::size_t bang = name.find('!'); bang != std::string_view::npos) {
      // Exactly one character must follow the '!': in "x!r" bang is 1 and the size is 3.
      if (bang + 2 != name.size()) value_error("expected ':' after conversion specifier");
      conversion = name[bang + 1];
      name = name.substr(0, bang);
    }
    // Nested fields are replaced first, so that parse_spec sees plain text: with w = 8,
    // "{x:{w}.2f}" formats x by "8.2f".
    if (spec.find('{') != std::string::npos) spec = format_fields(spec, args, kwargs);
    Value value = field_value(name, auto_index, numbered, args, kwargs);
    // The conversion replaces the value by text before formatting, so the spec must then be one
    // that strings accept; "{x!r:d}" fails even for a number.
    if (conversion == 'r' || conversion == 'a') value = Value(to_repr(value));
    else if (conversion == 's') value = Value(to_str(value));
    else if (conversion != 0) value_error(std::string("Unknown conversion specifier ") + conversion);
    out += format_value(value, spec);
    i = j + 1;
  }
  return out;
}

namespace {

// The flags, width and precision of one conversion, from `fmt` at `i` (moved
// past them); a '*' takes its number from the arguments.
template <class Take>
Spec percent_spec(const std::string& fmt, std::size_t& i, Take&& take) {
  Spec spec;
  for (; i < fmt.size() && std::string_view("-+ #0").find(fmt[i]) != std::string_view::npos; ++i) {
    if (fmt[i] == '-') spec.align = '<';
    else if (fmt[i] == '+' || (fmt[i] == ' ' && spec.sign != '+')) spec.sign = fmt[i];
    else if (fmt[i] == '#') spec.alternate = true;
    else spec.zero = true;
  }
  // Done after the loop, so '-' cancels '0' in either order.
  if (spec.align == '<') spec.zero = false;
  if (i < fmt.size() && fmt[i] == '*') {
    spec.width = static_cast<int>(index_value(take(), "* wants int"));
    // A negative width from an argument asks for left alignment: -6 becomes '<' with width 6.
    if (spec.width < 0) spec.align = '<', spec.width = -spec.width;
    ++i;
  } else {
    spec.width = std::max(0, read_count(fmt, i, fmt));
  }
  if (i < fmt.size() && fmt[i] == '.') {
    ++i;
    if (i < fmt.size() && fmt[i] == '*') {
      spec.precision = static_cast<int>(index_value(take(), "* wants int"));
      ++i;
    } else {
      // A '.' without digits means precision 0 here, whereas parse_spec refuses it.
      spec.precision = std::max(0, read_count(fmt, i, fmt));
    }
  }
  return spec;
}

// One conversion of `value` by its type character.
std::string percent_converted(char type, const Value& value, Spec spec) {
  // format_text throws on a sign other than '-', and pad would fill with zeros for the zero flag.
  // Both are legal in front of %s, so they are dropped for text.
  Spec text_spec = spec;
  text_spec.sign = '-';
  text_spec.zero = false;
  switch (type) {
    case 's': return format_text(to_str(value), text_spec);
    case 'r':
    case 'a': return format_text(to_repr(value), text_spec);
    case 'd':
    case 'i':
    case 'u': {
      if (!value.is_number()) type_error("%" + std::string(1, type) + " format: a real number is required, not " + type_name(value));
      double f = value.as_float();
      // NaN and the infinities have no integer value, so they must be turned away before the cast
      // below.
      if (value.kind() == Value::Kind::Float && !std::isfinite(f)) {
        throw EvalError(std::isnan(f) ? "ValueError" : "OverflowError", "cannot convert float to integer");
      }
      spec.precision = -1;
      // Floats lose their fraction towards zero, -3.7 giving -3. Integers skip the trip through
      // double, which would round those beyond 2^53.
      return format_int(value.is_integral() ? value.as_int() : static_cast<std::int64_t>(std::trunc(f)), spec);
    }
    case 'x':
    case 'X':
    case 'o':
    case 'c':
      if (!value.is_integral()) type_error("%" + std::string(1, type) + " format: an integer is required, not " + type_name(value));
      spec.type = type;
      spec.precision = -1;
      return format_int(value.as_int(), spec);
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
      if (!value.is_number()) type_error("must be real number, not " + type_name(value));
      spec.type = type;
      return format_float(value.as_float(), spec);
    default:
      value_error(std::string("unsupported format character '") + type + "'");
  }
  return {};
}

}  // namespace

std::string percent_format(const std::string& fmt, const Value& args) {
  const bool mapping = args.kind() == Value::Kind::Dict;
  // Anything but a tuple is one argument, a list included. A dict is wrapped too, so a plain "%s"
  // prints all of it while "%(key)s" looks inside.
  const Items single{args};
  const Items& items = args.kind() == Value::Kind::Tuple ? args.items() : single;
  std::size_t next = 0;
  bool used_mapping = false;
  // Widths, precisions and values draw on the same counter, so the order of calls matters: "%*d"
  // with (5, 42) takes 5 as the width, then 42 as the value.
  const auto take = [&]() -> const Value& {
    if (next >= items.size()) type_error("not enough arguments for format string");
    return items[next++];
  };
  std::string out;
  for (std::size_t i = 0; i < fmt.size();) {
    if (fmt[i] != '%') {
      out += fmt[i++];
      continue;
    }
    ++i;
    if (i >= fmt.size()) value_error("incomplete format");
    Value mapped;
    bool from_mapping = false;
    if (fmt[i] == '(') {
      const std::size_t close = fmt.find(')', i);
      if (close == std::string::npos) value_error("incomplete format key");
      if (!mapping) type_error("format requires a mapping");
      mapped = subscript(args, Value(fmt.substr(i + 1, close - i - 1)));
      from_mapping = used_mapping = true;
      i = close + 1;
    }
    Spec spec = percent_spec(fmt, i, take);
    // read_count has already limited the numbers written in the text; this catches those that came
    // through '*', before pad builds that much fill.
    if (spec.width > kMaxWidth || spec.precision > kMaxWidth) value_error("width or precision too big in format");
    if (i >= fmt.size()) value_error("incomplete format");
    const char type = fmt[i++];
    // "%%" is recognised after its flags are read and takes no value from the arguments.
    if (type == '%') {
      out += '%';
      continue;
    }
    out += percent_converted(type, from_mapping ? mapped : take(), spec);
  }
  // Every positional argument must be used: "%d" with (1, 2) ends with next at 1 and fails. A dict
  // is exempt, because a template need not name all its keys.
  if (!used_mapping && !mapping && next < items.size()) type_error("not all arguments converted during string formatting");
  return out;
}

}  // namespace vantorel::xacro
