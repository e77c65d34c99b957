/*
 * Turns a robot's names, class text and joint counts into one class label with a confidence. Two
 * matchers turn words into votes per class: lexical_scores finds keywords anywhere in a token,
 * class_text_scores just where a word begins. The classify functions end in ranked, which picks
 * the class with the most votes and falls back on structural_class when there are none; a rotor
 * joint settles the class before any vote. The default keyword table is loaded on first use and
 * shared for the life of the process. mine_class_keywords stands apart and proposes keywords from
 * labelled records.
 */
#include "vantorel/schema/classify.h"

#include <algorithm>
#include <stdexcept>

#include "vantorel/joints/rotors.h"
#include "vantorel/joints/semantic_prior_table.h"
#include "vantorel/schema/archetypes.h"
#include "vantorel/util/json_read.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"

namespace vantorel::schema {
namespace {

int count_of(const DofSignature& dof, const char* key) {
  const auto it = dof.find(key);
  return it == dof.end() ? 0 : it->second;
}

}  // namespace

std::filesystem::path class_keywords_path() { return util::package_data_path("schema/class_keywords.json"); }

ClassKeywords read_class_keywords(const std::filesystem::path& path) {
  const Json doc = util::parse_json(util::read_file_bytes(path));
  // find gives end() on a document that is not an object, so the lookup may come before the type
  // check, which covers a wrong root, an absent key and a value of the wrong type at once.
  const auto classes = doc.find("classes");
  if (!doc.is_object() || classes == doc.end() || !classes->is_object()) {
    throw std::runtime_error("class keywords: " + path.string() + " holds no \"classes\" object");
  }
  ClassKeywords out;
  // Vote lists follow the order in which items() walks the labels. A label with an empty word list
  // stays in the table but can't get a vote.
  for (const auto& [label, words] : classes->items()) {
    out.emplace_back(label, words.get<std::vector<std::string>>());
  }
  return out;
}

const ClassKeywords& class_keywords() {
  // The result is fixed at the first call, failure included: after a failed read the empty table
  // stays for the rest of the process.
  static const ClassKeywords table = [] {
    try {
      return read_class_keywords(class_keywords_path());
    } catch (const std::exception&) {
      return ClassKeywords{};
    }
  }();
  return table;
}

std::vector<std::string> class_tokens(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    // Underscores split a name too, so "mini_cheetah" arrives as "mini" and "cheetah" and can't
    // match a keyword that holds the underscore, as the same text can when given as a ready token.
    for (std::string& run : lower_alnum_runs(name)) out.push_back(std::move(run));
  }
  return out;
}

ClassVotes lexical_scores(const std::vector<std::string>& tokens, const ClassKeywords& keywords) {
  std::string text;
  for (const std::string& token : tokens) {
    // Comparing addresses, not values, marks the first token, so a later token with equal text
    // still gets its space. The space keeps a keyword from matching across the seam of two tokens.
    if (&token != &tokens.front()) text += ' ';
    text += token;
  }
  ClassVotes votes;
  for (const auto& [label, words] : keywords) {
    int hits = 0;
    // A keyword counts once however often it occurs, but several keywords inside one token each
    // count.
    for (const std::string& word : words) hits += text.find(word) != std::string::npos ? 1 : 0;
    if (hits > 0) votes.emplace_back(label, hits);
  }
  return votes;
}

ClassVotes class_text_scores(const std::vector<std::string>& words, const ClassKeywords& keywords) {
  std::string text;
  for (const std::string& word : words) {
    if (&word != &words.front()) text += ' ';
    text += word;
  }
  const auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
  ClassVotes votes;
  for (const auto& [label, table_words] : keywords) {
    int hits = 0;
    for (const std::string& keyword : table_words) {
      // An empty keyword would be found at position 0 and give its class a vote for any text.
      if (keyword.empty()) continue;
      // A rejected hit doesn't end the search, since a later one may begin a word: in "spaceship
      // hip" the first "hip" follows an s, the second follows a space and gives the vote.
      for (std::size_t at = text.find(keyword); at != std::string::npos; at = text.find(keyword, at + 1)) {
        // Position 0 must be tested first, or text[at - 1] would index before the string. Only a-z
        // blocks a hit, so a keyword right after a digit still counts.
        if (at == 0 || !letter(text[at - 1])) {
          ++hits;
          break;
        }
      }
    }
    if (hits > 0) votes.emplace_back(label, hits);
  }
  return votes;
}

// The first matching rule wins, so order matters where rules overlap: 2 movable with 1 prismatic
// and 2 continuous is a gripper, not wheeled, and 5 movable with 4 revolute and 4 continuous is
// wheeled, not an arm.
std::optional<std::string> structural_class(const DofSignature& dof) {
  const int movable = count_of(dof, "movable");
  const int revolute = count_of(dof, "revolute");
  const int prismatic = count_of(dof, "prismatic");
  const int continuous = count_of(dof, "continuous");
  if (movable == 0) return std::nullopt;
  if (movable <= 2 && prismatic >= 1) return "gripper";
  if (continuous >= 2 && revolute <= continuous) return "wheeled";
  // One joint may be other than revolute, but not prismatic: 8 movable with 7 revolute and 1
  // continuous passes, 6 movable with 5 revolute and 1 prismatic doesn't.
  if (movable >= 5 && movable <= 8 && revolute >= movable - 1 && prismatic == 0) return "arm";
  if (movable >= 20) return "humanoid";
  if (movable >= 10 && movable <= 16) return "quadruped";
  return std::nullopt;
}

namespace {

// The class a lexical vote gives, or without one the structural rules'.
RobotClassification ranked(const ClassVotes& votes, const std::optional<DofSignature>& dof) {
  // An absent signature becomes an empty map, which counts as no movable joints and ends in
  // "other". The 0.5 stays below the least a vote can give, 0.65 for a one-to-one tie.
  if (votes.empty()) {
    const std::optional<std::string> label = structural_class(dof.value_or(DofSignature{}));
    return label ? RobotClassification{*label, 0.5} : RobotClassification{"other", 0.0};
  }
  std::vector<int> counts;
  for (const auto& [label, n] : votes) counts.push_back(n);
  std::sort(counts.begin(), counts.end(), std::greater<>());
  const int top = counts[0];
  const int margin = counts.size() >= 2 ? top - counts[1] : top;
  std::vector<std::string> winners;
  for (const auto& [label, n] : votes) {
    if (n == top) winners.push_back(label);
  }
  // A label outside CLASS_PRIORITY can win only when no class with the top count is in that list;
  // the first in vote order is then kept.
  std::string label = winners.front();
  for (const std::string_view preferred : CLASS_PRIORITY) {
    if (std::find(winners.begin(), winners.end(), preferred) != winners.end()) {
      label = preferred;
      break;
    }
  }
  // One vote alone gives 0.55 + 0.1 + 0.1 = 0.75, votes of 2 and 1 give 0.85, and two unopposed
  // votes reach the cap of 0.95.
  const double confidence = std::min(0.95, 0.55 + 0.1 * top + 0.1 * margin);
  return {label, util::py_round(confidence, 3)};
}

// Both votes summed per class, in table order.
ClassVotes summed(const ClassVotes& a, const ClassVotes& b) {
  ClassVotes sum;
  // Both lists must come from this same table, as a label it lacks would be dropped from the sum.
  for (const auto& [label, words] : class_keywords()) {
    int n = 0;
    for (const ClassVotes* votes : {&a, &b}) {
      for (const auto& [voted, count] : *votes) n += voted == label ? count : 0;
    }
    if (n > 0) sum.emplace_back(label, n);
  }
  return sum;
}

std::optional<DofSignature> signature_of(const Json& dof) {
  if (dof.is_null()) return std::nullopt;
  return dof.get<DofSignature>();
}

}  // namespace

RobotClassification classify_robot(const std::vector<std::string>& name_tokens, const std::vector<std::string>& names,
                                   const std::optional<DofSignature>& dof) {
  std::vector<std::string> tokens = name_tokens;
  if (!names.empty()) {
    std::vector<std::string> more = class_tokens(names);
    tokens.insert(tokens.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return ranked(lexical_scores(tokens), dof);
}

RobotClassification classify_class_text(const std::vector<std::string>& words, const Json& dof) {
  // The signature is converted before ranked runs, so a malformed record throws even when the
  // votes alone would settle the class.
  return ranked(class_text_scores(words), signature_of(dof));
}

RobotClassification classify_tokens(const std::vector<std::string>& tokens, const Json& dof) {
  if (dof.is_null()) return classify_robot(tokens);
  return classify_robot(tokens, {}, dof.get<DofSignature>());
}

RobotClassification classify_from_parts_and_joints(const joints::Parts* parts, const joints::Joints* joints,
                                                   const std::optional<std::string>& robot_class) {
  if (joints) {
    for (const auto& joint : *joints) {
      if (joint.source == joints::ROTOR_SOURCE) return {"drone", 0.9};
    }
  }
  // The class text is a person's words; the names are a CAD tool's, whose
  // compounds carry keywords inside them.
  const std::vector<std::string> words = joints::tokenize(robot_class.value_or(""));
  std::vector<std::string> tokens;
  const auto append = [&tokens](std::string_view name) {
    std::vector<std::string> more = joints::tokenize(name);
    tokens.insert(tokens.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };
  if (parts) {
    for (const auto& part : *parts) append(part.mesh.name);
  }
  DofSignature dof{{"movable", 0}, {"revolute", 0}, {"prismatic", 0}, {"continuous", 0}};
  if (joints) {
    for (const auto& joint : *joints) {
      append(joint.child);
      switch (joint.kind) {
        case models::JointKind::REVOLUTE:
          ++dof["revolute"];
          break;
        case models::JointKind::PRISMATIC:
          ++dof["prismatic"];
          break;
        case models::JointKind::CONTINUOUS:
          ++dof["continuous"];
          break;
        default:
          // This continues the for loop, not the switch: a joint of another kind skips the movable
          // count, though its child name has already joined the tokens.
          continue;
      }
      ++dof["movable"];
    }
  }
  return ranked(summed(class_text_scores(words), lexical_scores(tokens)), dof);
}

std::vector<std::pair<std::string, std::vector<std::string>>> mine_class_keywords(const std::vector<Json>& records,
                                                                                  int min_support) {
  // token -> (class -> records), both in order of first appearance
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, int>>>> table;
  for (const Json& record : records) {
    const auto label_it = record.find("robot_class");
    // This must come before the next check, or a record that is not a map would pass for an
    // unlabelled one and be skipped silently.
    if (!record.is_object()) throw std::invalid_argument("class keyword mining: a record is not a map");
    if (label_it == record.end() || label_it->is_null()) continue;
    const std::string label = label_it->get<std::string>();
    if (label.empty() || label == "other") continue;
    std::vector<std::string> seen;
    const auto tokens_it = record.find("tokens");
    const std::vector<std::string> tokens =
        tokens_it == record.end() ? std::vector<std::string>{} : tokens_it->get<std::vector<std::string>>();
    for (const std::string& token : tokens) {
      // A token counts once per record, so the counts below are numbers of records, not of
      // occurrences.
      if (std::find(seen.begin(), seen.end(), token) != seen.end()) continue;
      seen.push_back(token);
      auto row = std::find_if(table.begin(), table.end(), [&](const auto& r) { return r.first == token; });
      // insert may move the table's storage, so row must take the returned iterator. The new row
      // gets its first class just below, so max_element later always has an entry to return.
      if (row == table.end()) row = table.insert(table.end(), {token, {}});
      auto cell = std::find_if(row->second.begin(), row->second.end(), [&](const auto& c) { return c.first == label; });
      if (cell == row->second.end()) {
        row->second.emplace_back(label, 1);
      } else {
        ++cell->second;
      }
    }
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> result;
  // Seeding the known classes fixes their output order; a class outside CLASSES is appended when
  // its first token qualifies.
  for (const std::string_view label : CLASSES) result.emplace_back(std::string(label), std::vector<std::string>{});
  for (const auto& [token, by_class] : table) {
    int n = 0;
    for (const auto& [label, count] : by_class) n += count;
    if (n < min_support) continue;
    const auto top = std::max_element(by_class.begin(), by_class.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; });
    // Four records of five give exactly 0.8 and pass; three of four give 0.75 and fail. At such a
    // share no second class can tie for the top.
    if (static_cast<double>(top->second) / n >= 0.8 && util::py_len(token) >= 4) {
      auto slot = std::find_if(result.begin(), result.end(), [&](const auto& r) { return r.first == top->first; });
      if (slot == result.end()) slot = result.insert(result.end(), {top->first, {}});
      slot->second.push_back(token);
    }
  }
  std::erase_if(result, [](const auto& r) { return r.second.empty(); });
  for (auto& [label, tokens] : result) std::sort(tokens.begin(), tokens.end());
  return result;
}

}  // namespace vantorel::schema
