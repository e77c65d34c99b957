/*
 * Stores a tier-1 classifier together with its feature and class names as one JSON object, and
 * reads it back with its parts checked against each other. Reading first cuts the object into its
 * members without interpreting their values: the two name lists then go through the general JSON
 * reader, and the classifier's text goes as it stands to BoostedTrees. The small scanners pass an
 * index along the text, each returning the position just after what it skipped. Failures at any
 * depth are thrown, and read_bundle rethrows them with the file's path.
 */
#include "vantorel/ml/tier1_bundle.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "vantorel/ml/features.h"
#include "vantorel/util/files.h"
#include "vantorel/util/json.h"
#include "vantorel/util/json_read.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::ml {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns text.size() when nothing but white space is left, so callers test the index before using
// it.
std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && is_space(text[i])) ++i;
  return i;
}

// The end of the string starting at text[i] ('"').
std::size_t skip_string(std::string_view text, std::size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  throw std::runtime_error("unterminated string");
}

// The end of the JSON value starting at text[i]. Brackets are matched and
// strings skipped; the value's own syntax is checked by whoever reads it.
std::size_t skip_value(std::string_view text, std::size_t i) {
  if (i >= text.size()) throw std::runtime_error("a value is missing");
  if (text[i] == '"') return skip_string(text, i);
  // A number, true, false or null has no end mark of its own, so it runs up to white space, a
  // comma, a closing bracket or the end of the text.
  if (text[i] != '{' && text[i] != '[') {
    while (i < text.size() && !is_space(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
    return i;
  }
  // The closing brackets still owed, innermost last. For {"a": [1]} it grows to "}]", the ] takes
  // off the last one, and the final } empties it, which ends the value.
  std::string closing;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // skip_string returns the position after the closing quote and the loop adds one more, hence
      // the - 1. Skipping whole strings keeps brackets inside them from being counted.
      i = skip_string(text, i) - 1;
    } else if (c == '{' || c == '[') {
      closing.push_back(c == '{' ? '}' : ']');
    } else if (c == '}' || c == ']') {
      if (closing.empty() || closing.back() != c) throw std::runtime_error("mismatched brackets");
      closing.pop_back();
      if (closing.empty()) return i + 1;
    }
  }
  throw std::runtime_error("unterminated value");
}

// The members of the JSON object that is the whole of `text`: each key and
// its value's text. A later repeat of a key wins, as in a JSON reader.
std::vector<std::pair<std::string, std::string_view>> object_members(std::string_view text) {
  // The keys are copies but the values are views into `text`, so the caller must keep that text
  // alive while it uses the members.
  std::vector<std::pair<std::string, std::string_view>> members;
  std::size_t i = skip_space(text, 0);
  if (i >= text.size() || text[i] != '{') throw std::runtime_error("not a JSON object");
  i = skip_space(text, i + 1);
  while (i < text.size() && text[i] != '}') {
    if (text[i] != '"') throw std::runtime_error("a key is expected");
    const std::size_t key_end = skip_string(text, i);
    // The slice includes both quotes, which makes it a complete JSON text, and the reader decodes
    // any escapes in the key.
    std::string key = util::json_loads(text.substr(i, key_end - i)).get<std::string>();
    i = skip_space(text, key_end);
    if (i >= text.size() || text[i] != ':') throw std::runtime_error("':' is expected after a key");
    const std::size_t value_start = skip_space(text, i + 1);
    const std::size_t value_end = skip_value(text, value_start);
    members.emplace_back(std::move(key), text.substr(value_start, value_end - value_start));
    i = skip_space(text, value_end);
    if (i < text.size() && text[i] == ',') i = skip_space(text, i + 1);
  }
  // The loop stops at the closing brace or at the end of the text. Reaching the end means the
  // object was never closed, and anything but white space after the brace is refused.
  if (i >= text.size() || skip_space(text, i + 1) != text.size()) throw std::runtime_error("not one JSON object");
  return members;
}

std::string_view member(const std::vector<std::pair<std::string, std::string_view>>& members, const char* key) {
  // Searched from the back, because repeated keys are all kept in the list and the last one has to
  // win.
  const auto it = std::find_if(members.rbegin(), members.rend(), [&](const auto& m) { return m.first == key; });
  if (it == members.rend()) throw std::runtime_error(std::string("no \"") + key + "\" entry");
  return it->second;
}

std::vector<std::string> text_list(std::string_view raw, const char* key) {
  const Json list = util::json_loads(raw);
  if (!list.is_array()) throw std::runtime_error(std::string("\"") + key + "\" is not a list");
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const Json& item : list) {
    if (!item.is_string()) throw std::runtime_error(std::string("\"") + key + "\" holds a value that is no text");
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

std::string bundle_text(const Tier1Bundle& bundle) {
  // The classifier's own text is inserted unchanged, so it has to be a complete JSON value for
  // parse_bundle to cut it out again.
  return "{\"clf\": " + bundle.clf.to_json_text() + ", \"features\": " + util::json_dumps(Json(bundle.features)) +
         ", \"classes\": " + util::json_dumps(Json(bundle.classes)) + "}\n";
}

Tier1Bundle parse_bundle(std::string_view text) {
  const auto members = object_members(text);
  std::vector<std::string> features = text_list(member(members, "features"), "features");
  // Giving both ends of both ranges makes a list that is too short or too long fail as well as one
  // in another order. The order matters because the model's inputs are told apart by position.
  if (!std::equal(features.begin(), features.end(), FEATURE_NAMES.begin(), FEATURE_NAMES.end())) {
    throw std::runtime_error("\"features\" are not the ten joint features in order");
  }
  std::vector<std::string> classes = text_list(member(members, "classes"), "classes");
  BoostedTrees clf = BoostedTrees::from_json_text(member(members, "clf"));
  // The model and the lists are separate entries that could disagree, so both counts are compared
  // before a bundle exists. A model with 5 classes beside 4 names would leave one probability
  // without a name.
  if (clf.num_features() != features.size()) {
    throw std::runtime_error("the model reads " + std::to_string(clf.num_features()) + " features, not " +
                             std::to_string(features.size()));
  }
  if (clf.num_classes() != classes.size()) {
    throw std::runtime_error("the model gives " + std::to_string(clf.num_classes()) + " probabilities for " +
                             std::to_string(classes.size()) + " classes");
  }
  return Tier1Bundle{std::move(clf), std::move(features), std::move(classes)};
}

void write_bundle(const std::filesystem::path& path, const Tier1Bundle& bundle) {
  util::write_file_atomic(path, bundle_text(bundle));
}

Tier1Bundle read_bundle(const std::filesystem::path& path) {
  try {
    // The file's text is a temporary that lives until parse_bundle has returned, which covers the
    // views taken into it; the name lists in the result are copies.
    return parse_bundle(util::read_text_file(path));
  } catch (const std::exception& e) {
    // A model file's refusal can quote a value of the file: clipped, as the
    // mesh readers clip theirs.
    throw std::runtime_error("cannot read tier-1 model '" + path.string() + "': " +
                             util::clip_text(e.what(), util::kMaxJsonMessageBytes));
  }
}

}  // namespace vantorel::ml
