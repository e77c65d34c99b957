// The attributes of xacro values: the str, list, tuple, dict and float
// methods files call, bound to their object, and the keys of dotted dicts.

#include <algorithm>
#include <cmath>

#include "vantorel/util/pytext.h"
#include "vantorel/util/regex.h"
#include "vantorel/util/unicase.h"
#include "vantorel/util/utf8.h"
#include "vantorel/xacro/builtins.h"
#include "vantorel/xacro/errors.h"
#include "vantorel/xacro/operators.h"
#include "vantorel/xacro/text_format.h"

namespace vantorel::xacro {
namespace {

// The reference points into `c.args`, so it holds only while the call's arguments stay in place.
// The index must be below the argument count, which is why callers run `arity` first or test that
// `args` is not empty.
const std::string& text_arg(const Call& c, std::size_t i) {
  if (!c.args[i].is_str()) type_error(c.name + "() argument must be str, not " + type_name(c.args[i]));
  return c.args[i].as_str();
}

// Turns a byte offset from `std::string` searches into the character index scripts expect. In "éa"
// the "a" sits at byte 2, but one character precedes it, so the result is 1. The offset should
// fall on a character boundary, as a match of valid UTF-8 in valid UTF-8 does.
std::int64_t code_points_before(const std::string& s, std::size_t byte_offset) {
  return static_cast<std::int64_t>(util::py_len(std::string_view(s).substr(0, byte_offset)));
}

bool strip_char(const std::vector<std::string>& chars, std::string_view c) {
  return std::find(chars.begin(), chars.end(), c) != chars.end();
}

// `left` and `right` choose the ends to trim, so one body serves strip, lstrip and rstrip. Without
// an argument, or with None, whitespace is trimmed; otherwise the argument is a set of characters
// and not a prefix: "xyabcyx" stripped of "xy" gives "abc".
Value strip(const std::string& s, Call& c, bool left, bool right) {
  c.arity(0, 1);
  if (c.args.empty() || c.args[0].is_none()) {
    if (left && right) return std::string(util::py_strip(s));
    return std::string(left ? util::py_lstrip(s) : util::py_rstrip(s));
  }
  // Both strings are cut into whole characters before comparing. Trimming by byte could remove
  // part of a multi-byte character that shares a byte with one in the set.
  const std::vector<std::string> set = characters(text_arg(c, 0));
  std::vector<std::string> chars = characters(s);
  std::size_t begin = 0;
  // `end` is one past the last kept character. Both loops stop when the bounds meet, so a string
  // made up only of stripped characters gives an empty result.
  std::size_t end = chars.size();
  while (left && begin < end && strip_char(set, chars[begin])) ++begin;
  while (right && end > begin && strip_char(set, chars[end - 1])) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) out += chars[i];
  return out;
}

// Serves split and rsplit. The two differ only when `maxsplit` cuts the work short or when
// separator matches could overlap: "aaa" split on "aa" gives "", "a" from the left but "a", ""
// from the right.
Value split(const std::string& s, Call& c, bool from_right) {
  c.arity(0, 2, true);
  std::optional<Value> sep = c.keyword("sep");
  std::optional<Value> maxsplit = c.keyword("maxsplit");
  c.no_more_keywords();
  if (!c.args.empty()) sep = c.args[0];
  if (c.args.size() > 1) maxsplit = c.args[1];
  // Any negative limit means no limit, so -1 stands for a left-out `maxsplit`. Zero is a real
  // limit and leaves the text in one piece.
  std::int64_t limit = maxsplit ? index_value(*maxsplit, "maxsplit") : -1;
  std::vector<std::string> parts;
  // Whitespace mode: runs of whitespace count as one separator and the words carry no blanks, so
  // an empty or blank string gives an empty list. With an explicit separator an empty string gives
  // one empty part.
  if (!sep || sep->is_none()) {
    std::vector<std::string_view> words = util::py_split(s);
    if (limit < 0 || static_cast<std::size_t>(limit) >= words.size()) {
      for (std::string_view w : words) parts.emplace_back(w);
    } else if (!from_right) {
      for (std::int64_t i = 0; i < limit; ++i) parts.emplace_back(words[static_cast<std::size_t>(i)]);
      // The words must be views into `s` itself, since subtracting the data pointers yields the
      // byte offset where the unsplit rest begins. The rest keeps its inner and trailing
      // whitespace: "a b  c" with limit 1 gives "a" and "b  c".
      const std::size_t rest = static_cast<std::size_t>(words[static_cast<std::size_t>(limit)].data() - s.data());
      parts.emplace_back(std::string_view(s).substr(rest));
    } else {
      // `limit` is below the word count here, so `keep` is at least 1 and `words[keep - 1]`
      // exists. For "a b  c" with limit 1, `keep` is 2, and the first part runs from the start of
      // `s` to the end of "b": "a b", then "c".
      const std::size_t keep = words.size() - static_cast<std::size_t>(limit);
      const std::string_view& last = words[keep - 1];
      parts.emplace_back(std::string_view(s).substr(0, static_cast<std::size_t>(last.data() - s.data()) + last.size()));
      for (std::size_t i = keep; i < words.size(); ++i) parts.emplace_back(words[i]);
    }
  } else {
    if (!sep->is_str()) type_error("must be str or None, not " + type_name(*sep));
    const std::string& d = sep->as_str();
    // An empty separator would match at every position without moving forward, so it is refused
    // before either search loop starts.
    if (d.empty()) value_error("empty separator");
    if (!from_right) {
      std::size_t start = 0;
      // `parts` holds one entry per split made so far, so its size doubles as the split counter.
      // The limit is tested before the search, and the text after the last split is added below
      // even when it is empty.
      for (std::size_t hit; (limit < 0 || static_cast<std::int64_t>(parts.size()) < limit) &&
                            (hit = s.find(d, start)) != std::string::npos;
           start = hit + d.size()) {
        parts.push_back(s.substr(start, hit - start));
      }
      parts.push_back(s.substr(start));
    } else {
      std::size_t end = s.size();
      std::vector<std::string> reversed;
      while (limit < 0 || static_cast<std::int64_t>(reversed.size()) < limit) {
        // Keeps `end - d.size()` from wrapping around, as both are unsigned. Less text than one
        // separator is left, so no further match is possible.
        if (end < d.size()) break;
        // Starting at `end - d.size()` admits only matches that finish at or before `end`, so no
        // match overlaps one already taken. For "a,b,c" with limit 1, the hit is at 3, "c" is
        // stored and `end` becomes 3, leaving "a,b".
        const std::size_t hit = s.rfind(d, end - d.size());
        if (hit == std::string::npos) break;
        reversed.push_back(s.substr(hit + d.size(), end - hit - d.size()));
        end = hit;
      }
      reversed.push_back(s.substr(0, end));
      // Parts were gathered from last to first, so they are turned round to give reading order.
      parts.assign(reversed.rbegin(), reversed.rend());
    }
  }
  Items out;
  for (std::string& p : parts) out.emplace_back(std::move(p));
  return Value::list(std::move(out));
}

Value join(const std::string& s, Call& c) {
  c.arity(1, 1);
  std::string out;
  std::size_t i = 0;
  for (const Value& item : iterate(c.args[0], c.eval.budget())) {
    if (!item.is_str()) type_error("sequence item " + std::to_string(i) + ": expected str instance, " + type_name(item) + " found");
    // The separator goes in front of each item but the first, so one item comes back without it
    // and no items give an empty string. `i` also supplies the position named in the type error.
    if (i++ > 0) out += s;
    out += item.as_str();
    // Checked after each item, so an oversized result is noticed while it grows and not once
    // everything has been joined.
    c.eval.budget().check_text(out.size());
  }
  return out;
}

Value replace(const std::string& s, Call& c) {
  c.arity(2, 3);
  const std::string& old_text = text_arg(c, 0);
  const std::string& new_text = text_arg(c, 1);
  // A count of -1 means no limit: both loops test only for zero, and counting down from a negative
  // number moves away from it.
  std::int64_t count = c.args.size() == 3 ? index_value(c.args[2], "count") : -1;
  std::string out;
  // Empty old text matches before each character and once at the end, hence the `<=` in the loop.
  // "ab" with "-" becomes "-a-b-", and with a count of 2 it becomes "-a-b". The search loop below
  // could not handle this, as its `start` would never advance.
  if (old_text.empty()) {
    const std::vector<std::string> chars = characters(s);
    for (std::size_t i = 0; i <= chars.size(); ++i) {
      if (count != 0) out += new_text, --count;
      if (i < chars.size()) out += chars[i];
      c.eval.budget().check_text(out.size());
    }
    return out;
  }
  std::size_t start = 0;
  for (std::size_t hit; count != 0 && (hit = s.find(old_text, start)) != std::string::npos; --count) {
    out.append(s, start, hit - start);
    out += new_text;
    // The search resumes after the replaced text in the source, so inserted text is never searched
    // again and matches do not overlap.
    start = hit + old_text.size();
    c.eval.budget().check_text(out.size());
  }
  out.append(s, start);
  return out;
}

// Only a tuple offers alternatives; a list fails the string check in `one`. An empty tuple matches
// nothing. Testing stops at the first match, so a later tuple entry of another type goes
// unreported.
bool affix_matches(const std::string& s, const Value& affix, bool at_start) {
  const auto one = [&](const Value& a) {
    if (!a.is_str()) type_error("startswith first arg must be str or a tuple of str, not " + type_name(a));
    return at_start ? s.starts_with(a.as_str()) : s.ends_with(a.as_str());
  };
  if (affix.kind() == Value::Kind::Tuple) {
    return std::any_of(affix.items().begin(), affix.items().end(), one);
  }
  return one(affix);
}

// Backs find, rfind, index and rindex: `raise` decides whether a missing substring is a ValueError
// or -1.
Value find(const std::string& s, Call& c, bool from_right, bool raise) {
  c.arity(1, 1);
  const std::string& sub = text_arg(c, 0);
  const std::size_t hit = from_right ? s.rfind(sub) : s.find(sub);
  if (hit == std::string::npos) {
    if (raise) value_error("substring not found");
    return std::int64_t{-1};
  }
  return code_points_before(s, hit);
}

Value count(const std::string& s, Call& c) {
  c.arity(1, 1);
  const std::string& sub = text_arg(c, 0);
  // Empty text is counted once before each character and once at the end, so "abc" gives 4. It
  // needs its own branch because the loop below would find it at the same offset forever.
  if (sub.empty()) return static_cast<std::int64_t>(util::py_len(s) + 1);
  std::int64_t n = 0;
  // Stepping by the full length of `sub` counts matches that do not overlap: "aa" occurs twice in
  // "aaaa".
  for (std::size_t at = s.find(sub); at != std::string::npos; at = s.find(sub, at + sub.size())) ++n;
  return n;
}

Value justify(const std::string& s, Call& c, char how) {
  c.arity(1, 2);
  const std::int64_t width = index_value(c.args[0], "width");
  const std::string fill = c.args.size() == 2 ? text_arg(c, 1) : std::string(" ");
  // The length is taken in characters, so a fill of several bytes is accepted. That is also why
  // padding is built by repeating a string and the size check multiplies by `fill.size()`.
  if (util::py_len(fill) != 1) type_error("The fill character must be exactly one character long");
  const std::int64_t len = static_cast<std::int64_t>(util::py_len(s));
  // Covers negative widths too, so `width` is positive in the cast below and `missing` is at least
  // 1.
  if (width <= len) return s;
  c.eval.budget().check_text(static_cast<std::size_t>(width) * fill.size());
  const auto fills = [&](std::int64_t n) {
    std::string out;
    for (std::int64_t i = 0; i < n; ++i) out += fill;
    return out;
  };
  const std::int64_t missing = width - len;
  if (how == '<') return s + fills(missing);
  if (how == '>') return fills(missing) + s;
  // When the padding is odd, the spare fill goes left only if the width is odd as well. "ab" in
  // width 5 misses 3 and gets 2 left, 1 right; "abc" in width 6 also misses 3 but gets 1 left, 2
  // right.
  const std::int64_t left = missing / 2 + (missing & width & 1);
  return fills(left) + s + fills(missing - left);
}

Value zfill(const std::string& s, Call& c) {
  c.arity(1, 1);
  const std::int64_t width = index_value(c.args[0], "width");
  const std::int64_t len = static_cast<std::int64_t>(util::py_len(s));
  if (width <= len) return s;
  c.eval.budget().check_text(static_cast<std::size_t>(width));
  // A leading sign stays in front of the zeros and counts towards the width: "-7" with width 4
  // becomes "-007".
  const std::size_t sign = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  return s.substr(0, sign) + std::string(static_cast<std::size_t>(width - len), '0') + s.substr(sign);
}

Value partition(const std::string& s, Call& c, bool from_right) {
  c.arity(1, 1);
  const std::string& sep = text_arg(c, 0);
  if (sep.empty()) value_error("empty separator");
  const std::size_t hit = from_right ? s.rfind(sep) : s.find(sep);
  if (hit == std::string::npos) {
    // Without a match the whole text goes where the unsearched remainder would be: first for
    // partition, last for rpartition. The result has three entries either way.
    return from_right ? Value::tuple({std::string(), std::string(), s}) : Value::tuple({s, std::string(), std::string()});
  }
  return Value::tuple({s.substr(0, hit), sep, s.substr(hit + sep.size())});
}

// `contains` searches for the pattern anywhere, so callers must anchor it with ^ and $ to test the
// whole string.
bool all_match(const std::string& s, const char* pattern) {
  if (s.empty()) return false;
  const util::Regex re(pattern);
  return re.contains(s);
}

// Characters without case are ignored, but at least one of the wanted case must occur: for
// `upper`, "A1" is true, while "1" and the empty string are false.
bool cased_all(const std::string& s, bool upper) {
  bool cased = false;
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = 0;
    // On an undecodable byte the loop steps over it itself, so it still reaches the end; on
    // success it relies on the call to advance `pos`.
    if (!util::next_code_point(s, pos, cp)) {
      ++pos;
      continue;
    }
    if (upper ? util::is_py_lower(cp) : util::is_py_upper(cp)) return false;
    if (upper ? util::is_py_upper(cp) : util::is_py_lower(cp)) cased = true;
  }
  return cased;
}

// Looks a method up without running it. The result is a function value, or None for an unknown
// name, which `attribute` turns into an AttributeError.
Value str_method(const std::string& s, const std::string& name) {
  // The inner lambda copies the string and the body, because the function value can outlive both
  // this call and the object it was taken from. Capturing by reference there would dangle.
  const auto bind = [&](auto&& body) { return Value::function("str." + name, [s, body](Call& c) { return body(s, c); }); };
  // The argument count is checked when the method is called, not when it is looked up.
  const auto no_args = [&](auto&& body) {
    return bind([body](const std::string& t, Call& c) {
      c.arity(0, 0);
      return Value(body(t));
    });
  };
  if (name == "upper") return no_args([](const std::string& t) { return util::py_upper(t); });
  if (name == "lower" || name == "casefold") return no_args([](const std::string& t) { return util::py_lower(t); });
  if (name == "capitalize") return no_args([](const std::string& t) { return util::py_capitalize(t); });
  if (name == "isdigit" || name == "isdecimal" || name == "isnumeric") {
    return no_args([](const std::string& t) { return all_match(t, R"(^\p{Nd}+$)"); });
  }
  if (name == "isalpha") return no_args([](const std::string& t) { return all_match(t, R"(^\p{L}+$)"); });
  if (name == "isalnum") return no_args([](const std::string& t) { return all_match(t, R"(^[\p{L}\p{N}]+$)"); });
  if (name == "isspace") return no_args([](const std::string& t) { return !t.empty() && util::py_strip(t).empty(); });
  if (name == "isupper") return no_args([](const std::string& t) { return cased_all(t, true); });
  if (name == "islower") return no_args([](const std::string& t) { return cased_all(t, false); });
  if (name == "splitlines") {
    return no_args([](const std::string& t) {
      Items out;
      for (std::string_view line : util::py_splitlines(t)) out.emplace_back(std::string(line));
      return Value::list(std::move(out));
    });
  }
  if (name == "strip") return bind([](const std::string& t, Call& c) { return strip(t, c, true, true); });
  if (name == "lstrip") return bind([](const std::string& t, Call& c) { return strip(t, c, true, false); });
  if (name == "rstrip") return bind([](const std::string& t, Call& c) { return strip(t, c, false, true); });
  if (name == "split") return bind([](const std::string& t, Call& c) { return split(t, c, false); });
  if (name == "rsplit") return bind([](const std::string& t, Call& c) { return split(t, c, true); });
  if (name == "join") return bind(join);
  if (name == "replace") return bind(replace);
  if (name == "find") return bind([](const std::string& t, Call& c) { return find(t, c, false, false); });
  if (name == "rfind") return bind([](const std::string& t, Call& c) { return find(t, c, true, false); });
  if (name == "index") return bind([](const std::string& t, Call& c) { return find(t, c, false, true); });
  if (name == "rindex") return bind([](const std::string& t, Call& c) { return find(t, c, true, true); });
  if (name == "count") return bind(count);
  if (name == "ljust") return bind([](const std::string& t, Call& c) { return justify(t, c, '<'); });
  if (name == "rjust") return bind([](const std::string& t, Call& c) { return justify(t, c, '>'); });
  if (name == "center") return bind([](const std::string& t, Call& c) { return justify(t, c, '^'); });
  if (name == "zfill") return bind(zfill);
  if (name == "partition") return bind([](const std::string& t, Call& c) { return partition(t, c, false); });
  if (name == "rpartition") return bind([](const std::string& t, Call& c) { return partition(t, c, true); });
  if (name == "startswith" || name == "endswith") {
    // The choice is stored as a bool for the lambda to copy, so one body serves both names without
    // comparing the name again at each call.
    const bool at_start = name == "startswith";
    return bind([at_start](const std::string& t, Call& c) {
      c.arity(1, 1);
      return Value(affix_matches(t, c.args[0], at_start));
    });
  }
  if (name == "removeprefix" || name == "removesuffix") {
    const bool prefix = name == "removeprefix";
    return bind([prefix](const std::string& t, Call& c) {
      c.arity(1, 1);
      // The affix is removed at most once: "aab" without the prefix "a" is "ab". Text that lacks
      // the affix comes back unchanged.
      const std::string& a = text_arg(c, 0);
      if (prefix && t.starts_with(a)) return Value(t.substr(a.size()));
      if (!prefix && !a.empty() && t.ends_with(a)) return Value(t.substr(0, t.size() - a.size()));
      return Value(t);
    });
  }
  if (name == "format") {
    return bind([](const std::string& t, Call& c) {
      std::string out = format_fields(t, c.args, c.kwargs);
      c.eval.budget().check_text(out.size());
      return Value(std::move(out));
    });
  }
  return {};
}

// Shared by lists and tuples, which `type_name` tells apart in the error text. None is returned
// for other names, as in `str_method`.
Value sequence_method(const Value& self, const std::string& name) {
  if (name == "index") {
    return Value::function(name, [self](Call& c) {
      c.arity(1, 1);
      const Items& items = self.items();
      for (std::size_t i = 0; i < items.size(); ++i) {
        // Matches by the language's own equality and returns the first position found.
        // `value_error` must not return, since the lambda has no value to give after it.
        if (equals(items[i], c.args[0])) return Value(static_cast<std::int64_t>(i));
      }
      value_error(to_repr(c.args[0]) + " is not in " + type_name(self));
    });
  }
  if (name == "count") {
    return Value::function(name, [self](Call& c) {
      c.arity(1, 1);
      return Value(static_cast<std::int64_t>(
          std::count_if(self.items().begin(), self.items().end(), [&](const Value& v) { return equals(v, c.args[0]); })));
    });
  }
  return {};
}

Value dict_method(const Value& self, const std::string& name) {
  if (name == "keys" || name == "values" || name == "items") {
    // The name is captured so that one body can pick keys, values or pairs. Each call builds a new
    // list in the dict's stored order.
    return Value::function(name, [self, name](Call& c) {
      c.arity(0, 0);
      Items out;
      for (const auto& [k, v] : self.as_dict().items) {
        out.push_back(name == "keys" ? k : name == "values" ? v : Value::tuple({k, v}));
      }
      return Value::list(std::move(out));
    });
  }
  if (name == "get") {
    return Value::function(name, [self](Call& c) {
      c.arity(1, 2);
      // Runs before the lookup, so an unhashable key is not answered with the default as though it
      // were merely missing.
      require_hashable(c.args[0]);
      if (const Value* v = self.as_dict().find(c.args[0])) return *v;
      return c.args.size() == 2 ? c.args[1] : Value();
    });
  }
  if (name == "copy") {
    return Value::function(name, [self](Call& c) {
      c.arity(0, 0);
      return self;
    });
  }
  return {};
}

}  // namespace

// Entry point for `object.name`. The helpers above signal an unknown name with None, so `found` is
// either a function or None when the switch ends.
Value attribute(const Value& object, const std::string& name) {
  Value found;
  switch (object.kind()) {
    case Value::Kind::Str: found = str_method(object.as_str(), name); break;
    case Value::Kind::List:
    case Value::Kind::Tuple: found = sequence_method(object, name); break;
    case Value::Kind::Dict:
      found = dict_method(object, name);
      // Methods take precedence over keys: in a dotted dict with a key "items", `d.items` is still
      // the method and the entry needs a subscript. Keys are tried only when no method has the
      // name, and only for dotted dicts.
      if (found.is_none() && object.as_dict().dotted) {
        // Returned directly because an entry may hold a value of any kind, even None, which the
        // function check at the end would reject.
        if (const Value* v = object.as_dict().find(Value(name))) return *v;
        throw EvalError("AttributeError", "No such key: '" + name + "'");
      }
      break;
    case Value::Kind::Float:
      if (name == "is_integer") {
        const double f = object.as_float();
        return Value::function(name, [f](Call& c) {
          c.arity(0, 0);
          // The finite test is needed because infinity equals its own floor. 2.0 gives true, 2.5
          // and infinity give false.
          return Value(std::isfinite(f) && f == std::floor(f));
        });
      }
      break;
    default: break;
  }
  if (found.kind() == Value::Kind::Function) return found;
  throw EvalError("AttributeError", "'" + type_name(object) + "' object has no attribute '" + name + "'");
}

}  // namespace vantorel::xacro
