// The text scan for kinematic pairs. Every pattern here is matched by a
// hand-written, forward-only scanner: a crafted file must not stall a
// backtracking matcher, and the scan must stay linear in the file size.

#include "vantorel/ingest/step/mates.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <queue>
#include <unordered_set>

#include "vantorel/ingest/step/iges_units.h"
#include "vantorel/ingest/step/paths.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::ingest::step {
namespace detail {
namespace {

// Python's \s on text, for the characters a STEP file can hold.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_';
}

// The result may equal text.size(), so a caller must check the bound before it reads the character
// there.
std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && is_space(text[i])) ++i;
  return i;
}

// An unchanged index means that no digit stood at `i`; callers compare the result with their start
// to tell an empty run from a number.
std::size_t skip_digits(std::string_view text, std::size_t i) {
  while (i < text.size() && is_digit(text[i])) ++i;
  return i;
}

// Finds, for increasing start positions, the first ")" followed by optional
// blanks and ";". A found position is reused while it still lies ahead, so
// the whole parse scans each character a bounded number of times.
class TerminatorFinder {
 public:
  explicit TerminatorFinder(std::string_view text) : text_(text) {}

  // Starts must not decrease between calls: after an answer at 50, a call with start 10 would
  // return 50 again and miss any terminator between them.
  std::size_t first_at_or_after(std::size_t start) {
    if (found_ != std::string_view::npos && found_ >= start) return found_;
    for (std::size_t i = start; i < text_.size(); ++i) {
      if (text_[i] != ')') continue;
      // In "((1,2)) ;" the first ")" is followed by another ")" and is passed over; the second has
      // only a blank before the ";" and is the answer.
      const std::size_t j = skip_space(text_, i + 1);
      if (j < text_.size() && text_[j] == ';') return found_ = i;
    }
    return found_ = std::string_view::npos;
  }

 private:
  std::string_view text_;
  // npos covers both "not searched yet" and "none found", so either state leads to a fresh scan on
  // the next call.
  std::size_t found_ = std::string_view::npos;
};

// -?\d+\.?\d*(?:[eE][-+]?\d+)? at `i`; returns the end, or npos.
std::size_t scan_number(std::string_view text, std::size_t i) {
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t digits_end = skip_digits(text, i);
  // At least one digit must come before the point, so "1." and "1.5" are accepted while ".5" is
  // not.
  if (digits_end == i) return std::string_view::npos;
  i = digits_end;
  if (i < text.size() && text[i] == '.') i = skip_digits(text, i + 1);
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '-' || text[j] == '+')) ++j;
    const std::size_t exp_end = skip_digits(text, j);
    // The exponent counts only when digits follow it. For "2E+" the end stays just after the "2",
    // and the caller then meets "E" where it expects a comma or parenthesis.
    if (exp_end > j) i = exp_end;
  }
  return i;
}

// The value of a number the scanner accepted, as Python's float() gives it:
// out-of-range magnitudes become infinity or zero.
double number_value(std::string_view token) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  // On a range error from_chars leaves `value` untouched, so the result is rebuilt from the
  // token's sign and exponent sign: "1e400" gives infinity, "-1e400" minus infinity and "1e-400"
  // zero.
  if (error == std::errc::result_out_of_range) {
    const bool negative = token.front() == '-';
    const std::size_t e = token.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && token.size() > e + 1 && token[e + 1] == '-';
    const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    return negative ? -magnitude : magnitude;
  }
  return value;
}

// \(\s*num\s*,\s*num\s*,\s*num\s*\) at `open`; returns the end, or npos.
std::size_t match_triple_at(std::string_view text, std::size_t open, models::Vec3& out) {
  // `out` is filled number by number and may be partly overwritten when the match fails, so it is
  // meaningful only when the return value is not npos.
  std::size_t i = open + 1;
  for (int k = 0; k < 3; ++k) {
    i = skip_space(text, i);
    const std::size_t end = scan_number(text, i);
    if (end == std::string_view::npos) return std::string_view::npos;
    out[k] = number_value(text.substr(i, end - i));
    i = skip_space(text, end);
    // The third number must be closed at once, so "(1,2,3,4)" fails on its last comma, and "(1,2)"
    // fails on the ")" found where a second comma is due.
    const char expected = k < 2 ? ',' : ')';
    if (i >= text.size() || text[i] != expected) return std::string_view::npos;
    ++i;
  }
  return i;
}

}  // namespace

void EntityMap::put(std::int64_t id, Entity entity) {
  auto [it, fresh] = by_id_.insert_or_assign(id, std::move(entity));
  // Adding the number only on first insertion keeps it unique in the order, so a walk over order()
  // meets each record once.
  if (fresh) order_.push_back(id);
}

// The pointer survives later insertions, because the map does not move its elements when it grows;
// a put with the same number changes the record it points to.
const Entity* EntityMap::find(std::int64_t id) const {
  const auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &it->second;
}

EntityMap parse_entities(std::string_view text) {
  EntityMap map;
  TerminatorFinder terminators(text);
  std::size_t pos = 0;
  while (true) {
    const std::size_t hash = text.find('#', pos);
    if (hash == std::string_view::npos) break;
    // Moving past just the "#" lets a failed attempt resume at the next one: in "#5,#6=A(1);" the
    // comma rejects #5 and #6 is still found.
    pos = hash + 1;
    const std::size_t digits_end = skip_digits(text, hash + 1);
    if (digits_end == hash + 1) continue;
    std::size_t i = skip_space(text, digits_end);
    if (i >= text.size() || text[i] != '=') continue;
    i = skip_space(text, i + 1);
    const std::size_t name_start = i;
    while (i < text.size() && is_name_char(text[i])) ++i;
    // A complex instance has "(" directly after the "=", hence an empty name, and is dropped here.
    if (i == name_start) continue;
    const std::size_t name_end = i;
    i = skip_space(text, i);
    if (i >= text.size() || text[i] != '(') continue;
    // Searching from just inside the opening parenthesis lets "A();" end at once with empty
    // parameters.
    const std::size_t close = terminators.first_at_or_after(i + 1);
    // No terminator ahead of this record means none ahead of any later one.
    if (close == std::string_view::npos) break;
    const std::size_t semicolon = skip_space(text, close + 1);
    if (const auto id = instance_number(text.substr(hash + 1, digits_end - hash - 1))) {
      // The parameters stay a view, so the scanned text must outlive the map; the type name is a
      // copy of its own.
      map.put(*id, Entity{util::ascii_lower(text.substr(name_start, name_end - name_start)),
                          text.substr(i + 1, close - i - 1)});
    }
    // Resuming after the semicolon keeps references inside the parameters from being tried as
    // records. This also happens when the number does not fit 64 bits and the record is not
    // stored.
    pos = semicolon + 1;
  }
  return map;
}

std::optional<models::Vec3> triple(std::string_view params) {
  models::Vec3 out;
  // Each "(" is tried in turn, so in "'',(1.,2.,3.)" the label before the list does no harm.
  for (std::size_t i = params.find('('); i != std::string_view::npos; i = params.find('(', i + 1)) {
    if (match_triple_at(params, i, out) != std::string_view::npos) return out;
  }
  return std::nullopt;
}

unsigned PlacementSearch::kind_of(std::int64_t id, const Entity& entity) {
  const auto [it, fresh] = kinds_.try_emplace(id, 0u);
  if (fresh) {
    const std::string& type = entity.type;
    if (type.find("axis2_placement") != std::string::npos) it->second |= kPlacement;
    if (type.find("cartesian_point") != std::string::npos) it->second |= kPoint;
    if (type.find("direction") != std::string::npos) it->second |= kDirection;
  }
  return it->second;
}

// The returned reference points into the cache and stays valid while other records are added,
// which lets callers loop over it during further lookups.
const std::vector<std::int64_t>& PlacementSearch::references_of(std::int64_t id, const Entity& entity) {
  const auto [it, fresh] = references_.try_emplace(id);
  if (fresh) it->second = references(entity.params);
  return it->second;
}

const std::optional<models::Vec3>& PlacementSearch::triple_of(std::int64_t id, const Entity& entity) {
  const auto [it, fresh] = triples_.try_emplace(id);
  if (fresh) it->second = triple(entity.params);
  return it->second;
}

const Placement& PlacementSearch::resolve(std::int64_t id) {
  if (const auto known = resolved_.find(id); known != resolved_.end()) return known->second;
  Placement out;
  const Entity* placement = entities_.find(id);
  if (placement != nullptr && (kind_of(id, *placement) & kPlacement) != 0) {
    for (std::int64_t ref : references_of(id, *placement)) {
      const Entity* entity = entities_.find(ref);
      if (entity == nullptr) continue;
      const unsigned kind = kind_of(ref, *entity);
      // For an axis placement with parameters "'',#11,#12,#13", where #11 is a point and #12 and
      // #13 are directions, the origin comes from #11 and the direction from #12; #13 is ignored.
      // A point whose numbers cannot be read leaves the origin empty, so a later point may still
      // fill it.
      if ((kind & kPoint) != 0 && !out.origin) {
        if (const auto& point = triple_of(ref, *entity)) out.origin = *point * metres_per_unit_;
      } else if ((kind & kDirection) != 0 && !out.direction) {
        out.direction = triple_of(ref, *entity);
      }
    }
  }
  // Empty results are stored too, so a number that is absent or is no placement is examined only
  // once.
  return resolved_.emplace(id, std::move(out)).first->second;
}

const Placement& PlacementSearch::first_referenced(std::int64_t id, const Entity& entity) {
  if (const auto known = first_referenced_.find(id); known != first_referenced_.end()) return known->second;
  Placement found;
  for (std::int64_t ref : references_of(id, entity)) {
    const Placement& candidate = resolve(ref);
    if (candidate.origin || candidate.direction) {
      found = candidate;
      break;
    }
  }
  return first_referenced_.emplace(id, std::move(found)).first->second;
}

Placement PlacementSearch::find(const std::vector<std::int64_t>& refs, int depth) {
  // Every record already visited resolved to nothing (or the search would
  // have ended), so the last level is simply the first placement among the
  // references of the records expanded before it, in order: that answer is
  // kept per record rather than rebuilt for every pair that reaches it.
  const int levels = std::max(1, depth);
  std::unordered_set<std::int64_t> seen;
  std::vector<std::int64_t> level = refs;
  for (int round = 0; round < levels; ++round) {
    // With depth 2 this holds in the first round already: the given references are resolved, then
    // those without a result are handed to first_referenced. With depth 1 it does not hold, and
    // nothing is expanded.
    const bool next_is_last = round + 2 == levels;
    std::vector<std::int64_t> next;
    for (std::int64_t r : level) {
      // Skipping visited numbers handles duplicates and stops reference cycles from being expanded
      // again.
      if (!seen.insert(r).second) continue;
      const Placement& found = resolve(r);
      if (found.origin || found.direction) return found;
      const Entity* entity = entities_.find(r);
      if (entity == nullptr || round + 1 == levels) continue;
      if (next_is_last) {
        // Here `next` holds the records themselves, not their references; each has a known entity,
        // which the dereference below relies on.
        next.push_back(r);
      } else {
        const std::vector<std::int64_t>& deeper = references_of(r, *entity);
        next.insert(next.end(), deeper.begin(), deeper.end());
      }
    }
    if (next_is_last) {
      for (std::int64_t r : next) {
        const Placement& found = first_referenced(r, *entities_.find(r));
        if (found.origin || found.direction) return found;
      }
      return {};
    }
    level = std::move(next);
  }
  return {};
}

}  // namespace detail

namespace {

// A cheap test made before any parsing. A hit such as "_PAIR_VALUE" costs only a full parse, as
// pair_kind makes the real decision.
bool contains_pair_marker(std::string_view text) {
  constexpr std::string_view marker = "_pair";
  for (std::size_t i = text.find('_'); i != std::string_view::npos; i = text.find('_', i + 1)) {
    if (text.size() - i >= marker.size() && util::ascii_lower(text.substr(i, marker.size())) == marker) return true;
  }
  return false;
}

// The whole name must match, so "revolute_pair_with_range" yields no kind.
std::optional<models::JointKind> pair_kind(std::string_view type) {
  for (const auto& [key, kind] : PAIR_KIND) {
    if (key == type) return kind;
  }
  return std::nullopt;
}

std::optional<models::Vec3> unit_axis(const std::optional<models::Vec3>& direction) {
  if (!direction) return std::nullopt;
  // stableNorm keeps huge components from overflowing into infinity.
  const double n = direction->stableNorm();
  // Infinite components can arrive from number_value, and a near-zero vector has no usable
  // direction; both give no axis. Otherwise (3,0,4) has length 5 and becomes (0.6,0,0.8).
  if (!std::isfinite(n) || !(n > 1e-9)) return std::nullopt;
  return models::Vec3(*direction / n);
}

// Only filesystem errors become nullopt here; other exceptions pass through to the callers, which
// catch them.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  try {
    return util::read_text_file(path);
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<NativeMate> scan_step_mates(const std::filesystem::path& path) {
  if (!has_step_suffix(path)) return {};

  std::optional<std::string> bytes;
  try {
    bytes = read_file(path);
  } catch (const std::exception&) {
    return {};
  }
  if (!bytes) return {};
  const std::string text = util::drop_invalid_utf8(*bytes);
  // The filtered text is a separate string, so releasing the bytes avoids holding a large file
  // twice during the parse.
  bytes.reset();
  if (!contains_pair_marker(text)) return {};

  const detail::EntityMap entities = detail::parse_entities(text);
  // The unit is read from the text rather than from `entities`, because units are written as
  // complex instances, which parse_entities leaves out.
  detail::PlacementSearch placements(entities, detail::length_unit_metres(text));
  std::vector<NativeMate> mates;
  for (std::int64_t id : entities.order()) {
    const detail::Entity& entity = *entities.find(id);
    const std::optional<models::JointKind> kind = pair_kind(entity.type);
    if (!kind) continue;
    const detail::Placement placement = placements.find(detail::references(entity.params), 2);
    // A recognised pair is reported even when no placement was found; its origin and axis are then
    // absent.
    mates.push_back(NativeMate{*kind, placement.origin, unit_axis(placement.direction), entity.type});
  }
  return mates;
}

std::optional<double> declared_length_metres(const std::filesystem::path& path) {
  const std::string suffix = util::lower_suffix(path);
  const bool iges = suffix == ".igs" || suffix == ".iges";
  if (!iges && !has_step_suffix(path)) return std::nullopt;
  std::optional<std::string> bytes;
  try {
    bytes = read_file(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!bytes) return std::nullopt;
  // The IGES reader gets the bytes as read, while STEP text is filtered just as in
  // scan_step_mates, so both functions derive the same unit from a file.
  if (iges) return detail::iges_length_unit_metres(*bytes);
  return detail::length_unit_metres(util::drop_invalid_utf8(*bytes));
}

}  // namespace vantorel::ingest::step
