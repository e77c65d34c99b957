/*
 * Converts review documents between their structs, JSON and files. Reading goes from the file
 * through size, encoding and nesting checks to the parser, then through a type-checked reader for
 * the document and each of its rows; shape errors are raised with the place they occurred and gain
 * the file name on the way out. Writing builds the JSON object, turns it into text and only then
 * touches the disk. The two directions share the record of how a row's numbers were spelt, filled
 * on reading and consulted on writing. The search for unknown keys works on the raw JSON and takes
 * the known names from the writer.
 */
#include "vantorel/review/document.h"

#include <cmath>
#include <system_error>
#include <tuple>

#include "vantorel/util/files.h"
#include "vantorel/util/json_read.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::review {
namespace {

namespace fs = std::filesystem;

// Shape errors carry only their place; parse_document adds the file in front, as in "cannot load
// review document 'a.json': joints[2]: missing key 'kind'".
[[noreturn]] void refuse(std::string_view where, const std::string& what) {
  throw ReviewDocumentError(std::string(where) + ": " + what);
}

std::string quoted(std::string_view key) { return "'" + std::string(key) + "'"; }

// The JSON library keeps signed, unsigned and real numbers as separate types; they share the
// default, so a message says "a number" for each of them.
const char* type_word(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "a number";
  }
}

// Reads the members of one JSON object with their types checked; every
// failure names the object and the key.
class Fields {
 public:
  // Both the object and the text behind `where` are borrowed, so a Fields must not outlive them.
  // The callers that pass a temporary such as "joints[2]" are covered because it lives until the
  // call ends.
  Fields(const Json& object, std::string_view where) : object_(object), where_(where) {
    if (!object.is_object()) refuse(where, std::string("expected an object, found ") + type_word(object));
  }

  // Null pointer means the key is absent; a key that holds JSON null gives a pointer to that null.
  // Callers rely on the difference: a row without "notes" keeps the default, while "notes": null
  // is refused as not a string.
  const Json* find(std::string_view key) const {
    const auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }

  const Json& required(std::string_view key) const {
    const Json* value = find(key);
    if (!value) refuse(where_, "missing key " + quoted(key));
    return *value;
  }

  [[noreturn]] void wrong(std::string_view key, const Json& value, const char* expected) const {
    refuse(where_, quoted(key) + " must be " + expected + ", not " + type_word(value));
  }

  std::string text(std::string_view key, const Json& value) const {
    if (!value.is_string()) wrong(key, value, "a string");
    return value.get<std::string>();
  }

  std::optional<std::string> optional_text(std::string_view key, const Json& value) const {
    if (value.is_null()) return std::nullopt;
    return text(key, value);
  }

  // Whole numbers are accepted and become doubles, so 1 reads as 1.0. Booleans are not numbers
  // here and are refused.
  double number(std::string_view key, const Json& value) const {
    if (!value.is_number()) wrong(key, value, "a number");
    return value.get<double>();
  }

  std::vector<double> numbers(std::string_view key, const Json& value) const {
    if (!value.is_array()) wrong(key, value, "an array of numbers");
    std::vector<double> out;
    out.reserve(value.size());
    for (const Json& item : value) {
      // Passes the item, not the array, so the message tells which type was found inside: [0, "x",
      // 1] gives "must be an array of numbers, not a string".
      if (!item.is_number()) wrong(key, item, "an array of numbers");
      out.push_back(item.get<double>());
    }
    return out;
  }

  std::optional<std::vector<double>> optional_numbers(std::string_view key, const Json& value) const {
    if (value.is_null()) return std::nullopt;
    return numbers(key, value);
  }

  std::vector<std::string> texts(std::string_view key, const Json& value) const {
    if (!value.is_array()) wrong(key, value, "an array of strings");
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const Json& item : value) {
      if (!item.is_string()) wrong(key, item, "an array of strings");
      out.push_back(item.get<std::string>());
    }
    return out;
  }

  std::optional<std::vector<std::string>> optional_texts(std::string_view key, const Json& value) const {
    if (value.is_null()) return std::nullopt;
    return texts(key, value);
  }

  // Three states: null is unknown, which differs from false. Text such as "true" and the numbers 0
  // and 1 are refused.
  std::optional<bool> optional_flag(std::string_view key, const Json& value) const {
    if (value.is_null()) return std::nullopt;
    if (!value.is_boolean()) wrong(key, value, "true, false or null");
    return value.get<bool>();
  }

  // Returns the reference it was given; the caller makes the copy by assigning it.
  const Json& object(std::string_view key, const Json& value) const {
    if (!value.is_object()) wrong(key, value, "an object");
    return value;
  }

  std::string_view where() const { return where_; }

 private:
  const Json& object_;
  std::string_view where_;
};

// int() of the stored version: integers as they are, reals cut toward zero,
// text holding a whole number read as one.
std::int64_t schema_version_of(const Json& value) {
  constexpr std::string_view where = "document";
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(v);
  } else if (value.is_number_float()) {
    const double v = std::trunc(value.get<double>());
    // The bounds lie just inside the 64-bit range (about 9.22e18), because casting a real outside
    // that range is undefined. 1.9 gives 1 and -1.9 gives -1; NaN and the infinities fall through
    // to the refusal.
    if (std::isfinite(v) && v >= -9.2e18 && v <= 9.2e18) return static_cast<std::int64_t>(v);
  } else if (value.is_string()) {
    if (const auto v = util::parse_py_int(value.get<std::string>())) return *v;
  }
  // Reached by values no branch above could turn into an integer: null, booleans, arrays, objects,
  // reals out of range and text that is not a whole number.
  refuse(where, "'schema_version' " + util::json_dumps(value) + " cannot be made an integer");
}

// Refuses nesting deeper than kMaxNesting before the parser sees the text.
void check_nesting(std::string_view text) {
  // Thrown without a file name, so this must run inside the try block of parse_document, which
  // adds it.
  if (util::json_depth_exceeded(text, kMaxNesting)) {
    throw ReviewDocumentError("nested deeper than " + std::to_string(kMaxNesting) + " levels");
  }
}

// Whether a stored value holds exactly `current`'s numbers (NaN matching
// NaN), entry by entry for arrays.
bool same_numbers(const Json& stored, const Json& current) {
  if (stored.is_array() && current.is_array()) {
    // The length is compared first, which also keeps the index below within `current`.
    if (stored.size() != current.size()) return false;
    for (std::size_t i = 0; i < stored.size(); ++i) {
      if (!same_numbers(stored[i], current[i])) return false;
    }
    return true;
  }
  if (!stored.is_number() || !current.is_number()) return false;
  // Both sides are compared as doubles, so a stored 1 matches a current 1.0. NaN needs its own
  // test because it never equals itself.
  const double a = stored.get<double>();
  const double b = current.get<double>();
  return a == b || (std::isnan(a) && std::isnan(b));
}

// `current`, or the field as the row was read when it still holds the same numbers.
Json as_spelt(const JointReview& row, const char* key, Json current) {
  // The choice is made for the whole field. Limits stored as [0, 1] are written back as [0, 1]
  // while untouched; once the upper one becomes 2, both entries are written as reals. A row that
  // was not loaded has nothing recorded and gets `current`.
  const Json& read = row.numbers_as_read.fields;
  if (const auto it = read.find(key); it != read.end() && same_numbers(*it, current)) return *it;
  return current;
}

}  // namespace

// This is the default legend of a new document. A legend found in a stored document replaces it
// whole and is not topped up with flags it lacks.
Json flag_legend() {
  Json legend = Json::object();
  legend[std::string(FLAG_PLACEHOLDER_LIMITS)] =
      "limits are a placeholder, not recoverable from geometry - set the real travel";
  legend[std::string(FLAG_INTENT_UNKNOWN)] = "set 'actuated' to true (motorized) or false (free/passive)";
  legend[std::string(FLAG_LOW_CONFIDENCE)] = "the inferred type/axis is uncertain - verify or correct";
  legend[std::string(FLAG_REVIEW_TYPE)] = "geometry defaulted to 'fixed' but a real joint may be here";
  legend[std::string(FLAG_SIM_FAILED)] =
      "the physics screen failed this joint (gate_summary says how) - check its kind, axis, limits and origin";
  return legend;
}

// Every key is written even when its value is absent, because unread_keys takes the known names
// from this output. A field added to row_from_dict must be added here too, or its key would be
// reported as unread.
Json to_dict(const JointReview& row) {
  Json d = Json::object();
  d["parent"] = row.parent;
  d["child"] = row.child;
  d["kind"] = row.kind;
  // The fields written through as_spelt must be the ones row_from_dict records; a key missing from
  // that list would simply be written from its doubles.
  d["axis"] = as_spelt(row, "axis", util::optional_to_json(row.axis));
  d["origin_xyz"] = as_spelt(row, "origin_xyz", Json(row.origin_xyz));
  d["origin_rpy"] = as_spelt(row, "origin_rpy", Json(row.origin_rpy));
  d["limits"] = as_spelt(row, "limits", util::optional_to_json(row.limits));
  d["actuated"] = util::optional_to_json(row.actuated);
  d["confidence"] = as_spelt(row, "confidence", Json(row.confidence));
  d["source"] = row.source;
  d["flags"] = row.flags;
  d["notes"] = row.notes;
  d["limits_source"] = util::optional_to_json(row.limits_source);
  d["parent_sig"] = util::optional_to_json(row.parent_sig);
  d["child_sig"] = util::optional_to_json(row.child_sig);
  d["parent_parts"] = util::optional_to_json(row.parent_parts);
  d["child_parts"] = util::optional_to_json(row.child_parts);
  d["_inferred"] = row.inferred ? *row.inferred : Json(nullptr);
  return d;
}

Json to_dict(const ReviewDocument& document) {
  Json rows = Json::array();
  for (const auto& row : document.joints) rows.push_back(to_dict(row));
  Json d = Json::object();
  d["schema_version"] = document.schema_version;
  d["robot_name"] = document.robot_name;
  d["record_id"] = document.record_id;
  d["source_input"] = document.source_input;
  d["instructions"] = document.instructions;
  d["flag_legend"] = document.flag_legend;
  d["gate_summary"] = document.gate_summary;
  d["joints"] = std::move(rows);
  // Without merged bodies neither of the two keys below appears, so such a document has only the
  // eight keys above.
  if (document.merged_bodies.empty()) return d;
  // Written from the constant each time and not read by document_from_dict, so an edit to this
  // text is lost at the next save.
  d["merged_instructions"] = std::string(MERGED_INSTRUCTIONS);
  Json merged = Json::array();
  for (const MergedBodyReview& m : document.merged_bodies) {
    merged.push_back(Json{{"body", m.body},
                          {"link", m.link},
                          {"joined_to", m.joined_to},
                          {"reason", m.reason},
                          {"source", m.source},
                          {"confidence", m.confidence},
                          {"split", m.split},
                          {"notes", m.notes}});
  }
  d["merged_bodies"] = std::move(merged);
  return d;
}

MergedBodyReview merged_from_dict(const Json& d, std::string_view where) {
  const Fields f(d, where);
  MergedBodyReview row;
  row.body = f.text("body", f.required("body"));
  row.link = f.text("link", f.required("link"));
  if (const Json* v = f.find("joined_to")) row.joined_to = f.text("joined_to", *v);
  if (const Json* v = f.find("reason")) row.reason = f.text("reason", *v);
  if (const Json* v = f.find("source")) row.source = f.text("source", *v);
  if (const Json* v = f.find("confidence")) row.confidence = f.number("confidence", *v);
  // A null split counts as false, the same as a missing one.
  if (const Json* v = f.find("split")) row.split = f.optional_flag("split", *v).value_or(false);
  if (const Json* v = f.find("notes")) row.notes = f.text("notes", *v);
  return row;
}

// Required means the key must be present: "axis", "limits" and "actuated" may hold null, but a
// null "origin_xyz" is refused. Only types are checked, so an axis of two numbers loads.
JointReview row_from_dict(const Json& d, std::string_view where) {
  const Fields f(d, where);
  JointReview row;
  row.parent = f.text("parent", f.required("parent"));
  row.child = f.text("child", f.required("child"));
  row.kind = f.text("kind", f.required("kind"));
  row.axis = f.optional_numbers("axis", f.required("axis"));
  row.origin_xyz = f.numbers("origin_xyz", f.required("origin_xyz"));
  row.origin_rpy = f.numbers("origin_rpy", f.required("origin_rpy"));
  row.limits = f.optional_numbers("limits", f.required("limits"));
  row.actuated = f.optional_flag("actuated", f.required("actuated"));
  row.confidence = f.number("confidence", f.required("confidence"));
  row.source = f.text("source", f.required("source"));
  if (const Json* v = f.find("flags")) row.flags = f.texts("flags", *v);
  if (const Json* v = f.find("notes")) row.notes = f.text("notes", *v);
  if (const Json* v = f.find("limits_source")) row.limits_source = f.optional_text("limits_source", *v);
  if (const Json* v = f.find("parent_sig")) row.parent_sig = f.optional_text("parent_sig", *v);
  if (const Json* v = f.find("child_sig")) row.child_sig = f.optional_text("child_sig", *v);
  if (const Json* v = f.find("parent_parts")) row.parent_parts = f.optional_texts("parent_parts", *v);
  if (const Json* v = f.find("child_parts")) row.child_parts = f.optional_texts("child_parts", *v);
  // Null means no snapshot, as a missing key does. The object's own members are not checked.
  if (const Json* v = f.find("_inferred"); v && !v->is_null()) row.inferred = f.object("_inferred", *v);
  // Runs after the reads above, so what is recorded here has passed its type check. Null is left
  // out because it has no number to spell; to_dict writes it from the empty optional.
  for (const char* key : {"axis", "origin_xyz", "origin_rpy", "limits", "confidence"}) {
    if (const Json* v = f.find(key); v && !v->is_null()) row.numbers_as_read.fields[key] = *v;
  }
  return row;
}

ReviewDocument document_from_dict(const Json& d) {
  const Fields f(d, "document");
  ReviewDocument doc;
  doc.robot_name = f.text("robot_name", f.required("robot_name"));
  const Json* record_id = f.find("record_id");
  // Needs the robot name read before it. A present but empty "record_id" is kept as empty; only a
  // missing key takes the default.
  doc.record_id = record_id ? f.text("record_id", *record_id) : doc.robot_name;
  if (const Json* v = f.find("source_input")) doc.source_input = f.text("source_input", *v);
  if (const Json* v = f.find("joints")) {
    // A missing list means no rows, but null or an object in its place is refused.
    if (!v->is_array()) f.wrong("joints", *v, "an array of rows");
    doc.joints.reserve(v->size());
    for (std::size_t i = 0; i < v->size(); ++i) {
      // The position counts from 0, so an error in the third row is reported under "joints[2]".
      doc.joints.push_back(row_from_dict((*v)[i], "joints[" + std::to_string(i) + "]"));
    }
  }
  if (const Json* v = f.find("schema_version")) doc.schema_version = schema_version_of(*v);
  if (const Json* v = f.find("instructions")) doc.instructions = f.text("instructions", *v);
  if (const Json* v = f.find("flag_legend")) {
    doc.flag_legend = f.object("flag_legend", *v);
    // The contents are checked here because the object test looks only at the outer value. The
    // error names "flag_legend", not the entry.
    for (const auto& [name, text] : doc.flag_legend.items()) {
      if (!text.is_string()) f.wrong("flag_legend", text, "an object of strings");
    }
  }
  if (const Json* v = f.find("gate_summary")) doc.gate_summary = f.object("gate_summary", *v);
  if (const Json* v = f.find("merged_bodies")) {
    if (!v->is_array()) f.wrong("merged_bodies", *v, "an array of rows");
    for (std::size_t i = 0; i < v->size(); ++i) {
      doc.merged_bodies.push_back(merged_from_dict((*v)[i], "merged_bodies[" + std::to_string(i) + "]"));
    }
  }
  return doc;
}

// Compares key names only, exactly and with case. A second joint row holding "Kind" gives {false,
// 1, "Kind"}; a value of the wrong type is not reported.
std::vector<UnreadKey> unread_keys(const Json& document) {
  // The known names come from writing a default row, so they follow to_dict without a second list
  // to maintain. Being static, they are built once, on the first call.
  static const Json row_fields = to_dict(JointReview{});
  // One merged body is needed in this sample, since to_dict leaves the list out when it is empty.
  // The values stand in the member order of ReviewDocument, so a member inserted there must be
  // inserted here.
  static const Json body_fields = to_dict(ReviewDocument{"", "", "", {}, SCHEMA_VERSION, "", Json::object(),
                                                         Json::object(), {MergedBodyReview{}}})["merged_bodies"][0];
  std::vector<UnreadKey> out;
  if (!document.is_object()) return out;
  // The tuples hold pointers to the static objects, so the loop copies neither set of names.
  // Joints come first, which gives the order of the result.
  for (const auto& [list, fields, merged] : {std::tuple{"joints", &row_fields, false},
                                             std::tuple{"merged_bodies", &body_fields, true}}) {
    const auto rows = document.find(list);
    if (rows == document.end() || !rows->is_array()) continue;
    for (std::size_t i = 0; i < rows->size(); ++i) {
      const Json& row = (*rows)[i];
      if (!row.is_object()) continue;
      for (const auto& [key, value] : row.items()) {
        if (!fields->contains(key)) out.push_back({merged, i, key});
      }
    }
  }
  return out;
}

std::string document_text(const ReviewDocument& document) {
  return util::json_dumps(to_dict(document), {.indent = 2});
}

fs::path save(const ReviewDocument& document, const fs::path& path) {
  // The whole text first: a value that cannot be written leaves the file alone.
  const std::string text = document_text(document);
  // A bare file name has an empty parent, so there is no folder to make. Folders are made only
  // once the text exists, so a failed conversion leaves none behind.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  util::write_file_atomic(path, text);
  return path;
}

// The checks run from cheap to costly, and the parser sees only text that has passed them all.
// Those before the try block add the prefix themselves; moved inside it, they would get it twice.
ReviewDocument parse_document(std::string_view text, std::string_view name) {
  const std::string prefix = "cannot load review document '" + std::string(name) + "': ";
  // Exactly the limit is still accepted. The shift by 20 turns bytes into MiB for the message: 64
  // << 20 bytes prints as 64.
  if (text.size() > kMaxDocumentBytes) {
    throw ReviewDocumentError(prefix + "larger than " + std::to_string(kMaxDocumentBytes >> 20) + " MiB");
  }
  // The mark is itself valid UTF-8, so the next check would let it through.
  if (text.starts_with("\xEF\xBB\xBF")) {
    throw ReviewDocumentError(prefix + "it begins with a byte-order mark; save it as UTF-8 without one");
  }
  if (!util::is_valid_utf8(text)) throw ReviewDocumentError(prefix + "it is not valid UTF-8");
  try {
    check_nesting(text);
    return document_from_dict(util::json_loads(text));
  } catch (const ReviewDocumentError& e) {
    throw ReviewDocumentError(prefix + e.what());
  } catch (const nlohmann::json::exception& e) {
    // The parser's text quotes what it last read, which can be a whole
    // string of the document.
    throw ReviewDocumentError(prefix + util::clip_quoted(e.what(), 400));
  }
}

ReviewDocument load(const fs::path& path) {
  const std::string name = path.string();
  std::error_code ec;
  // Symbolic links are followed, so a link to a regular file loads. Both checks below use this one
  // status.
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) {
    throw ReviewDocumentError("cannot load review document '" + name + "': no such file");
  }
  // Refuses folders, pipes and devices before the read; reading a pipe could wait without end.
  if (!fs::is_regular_file(status)) {
    throw ReviewDocumentError("cannot load review document '" + name + "': not a regular file");
  }
  const auto size = fs::file_size(path, ec);
  // Keeps an oversized file from being read into memory. If the size cannot be had, loading goes
  // on, and parse_document still checks the length of the text.
  if (!ec && size > kMaxDocumentBytes) {
    throw ReviewDocumentError("cannot load review document '" + name + "': larger than " +
                              std::to_string(kMaxDocumentBytes >> 20) + " MiB");
  }
  std::string text;
  try {
    text = util::read_text_file(path);
  } catch (const fs::filesystem_error& e) {
    throw ReviewDocumentError("cannot load review document '" + name + "': " + e.code().message());
  }
  return parse_document(text, name);
}

}  // namespace vantorel::review
