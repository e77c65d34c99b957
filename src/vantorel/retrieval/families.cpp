/*
 * Turns the words of a query into robot family terms, tests these against the paths of index rows,
 * and reads rotor counts and family labels from rows and paths. `name_terms` and `implied_terms`
 * produce the term sets that `row_path_hit` and `name_bonus` consume. Row fields are fetched
 * through `present`, so a null or empty field acts like a missing one, while a value of the wrong
 * kind throws std::invalid_argument.
 */
#include "vantorel/retrieval/families.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/regex.h"
#include "vantorel/util/unicase.h"

namespace vantorel::retrieval {
namespace {

std::set<std::string> lowered(const std::vector<std::string>& tokens) {
  std::set<std::string> out;
  for (const std::string& t : tokens) out.insert(util::py_lower(t));
  return out;
}

// Some spellings carry a slash to anchor them in a path; without it "/a1" can be compared with the
// query word "a1".
std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

const Family* family_of(std::string_view key) {
  for (const Family& f : robot_families()) {
    if (f.first == key) return &f;
  }
  return nullptr;
}

void add_all(std::set<std::string>& out, const Family& family) {
  for (const std::string_view s : family.second) out.emplace(s);
}

// Knows lower-case ASCII alone, so paths have to be lowered first: a capital would pass for a
// boundary.
bool is_letter(char c) { return c >= 'a' && c <= 'z'; }

// A neighbouring letter spoils a hit only where the term itself begins or ends with a letter. So
// "mit" is found in "/mit/car" but not in "limits", and "ur5" is found in "ur5e" because it ends
// in a digit.
bool hit_at_boundaries(std::string_view term, std::string_view path) {
  if (term.empty()) return true;
  // Advancing by one character gives later occurrences a chance when the first lies inside a word.
  for (std::size_t at = path.find(term); at != std::string_view::npos; at = path.find(term, at + 1)) {
    const std::size_t end = at + term.size();
    const bool open_start = !is_letter(term.front()) || at == 0 || !is_letter(path[at - 1]);
    const bool open_end = !is_letter(term.back()) || end == path.size() || !is_letter(path[end]);
    if (open_start && open_end) return true;
  }
  return false;
}

// The result points into `row` and lives no longer than it. Zero and false count as present.
const Json* present(const Json& row, const char* key) {
  if (!row.is_object()) throw std::invalid_argument("an index row is not a JSON object");
  const auto it = row.find(key);
  if (it == row.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty()) ||
      ((it->is_array() || it->is_object()) && it->empty())) {
    return nullptr;
  }
  return &*it;
}

// A count read as Python's int() reads a number: truncated.
long integer_count(const Json& value, const char* what) {
  if (!value.is_number()) throw std::invalid_argument(std::string("an index row's ") + what + " is not a number");
  // Truncation goes toward zero: 4.9 becomes 4.
  return value.is_number_integer() ? value.get<long>() : static_cast<long>(std::trunc(value.get<double>()));
}

}  // namespace

// Each entry pairs a family key with the spellings searched for in paths. The key is not itself a
// search term unless it is repeated among the spellings, as "abb" is and "so_arm" is.
const std::vector<Family>& robot_families() {
  static const std::vector<Family> table = {
      {"panda", {"panda", "franka", "emika", "fr3"}},
      {"ur3", {"ur3"}},
      {"ur5", {"ur5"}},
      {"ur10", {"ur10", "ur16"}},
      {"iiwa", {"iiwa", "kuka", "lbr"}},
      {"abb", {"abb", "yumi", "irb"}},
      {"xarm", {"xarm"}},
      {"sawyer", {"sawyer"}},
      {"jaco", {"jaco", "kinova"}},
      {"so_arm", {"so100", "so101", "so-arm", "so_arm"}},
      {"spot", {"spot"}},
      {"anymal", {"anymal"}},
      {"go1", {"go1"}},
      {"go2", {"go2"}},
      {"a1", {"unitree_a1", "/a1"}},
      {"husky", {"husky"}},
      {"jackal", {"jackal"}},
      {"turtlebot", {"turtlebot", "waffle", "burger"}},
      {"racecar", {"racecar", "mit"}},
      {"iris", {"iris"}},
      {"crazyflie", {"crazyflie", "cf2"}},
      {"allegro", {"allegro"}},
      {"robotiq", {"robotiq"}},
      {"shadow", {"shadow"}},
  };
  return table;
}

// Each key listed here must also be a key of `robot_families`, because `implied_terms`
// dereferences the result of its lookup.
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>>& implied_families() {
  static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> table = {
      {"quadcopter", {"iris", "crazyflie"}},
      {"quadrotor", {"iris", "crazyflie"}},
      {"quadricopter", {"iris", "crazyflie"}},
      {"quad", {"iris", "crazyflie"}},
  };
  return table;
}

// One word that equals the key or a spelling brings in all spellings of the family: "franka"
// yields panda, franka, emika and fr3. Whole words are compared, so "ur5e" does not name the ur5
// family.
std::set<std::string> name_terms(const std::vector<std::string>& tokens) {
  const std::set<std::string> words = lowered(tokens);
  std::set<std::string> out;
  for (const Family& f : robot_families()) {
    bool named = words.count(std::string(f.first)) != 0;
    for (const std::string_view s : f.second) named = named || words.count(std::string(trim_slashes(s))) != 0;
    if (named) add_all(out, f);
  }
  return out;
}

std::set<std::string> implied_terms(const std::vector<std::string>& tokens) {
  const std::set<std::string> words = lowered(tokens);
  std::set<std::string> out;
  for (const auto& [word, keys] : implied_families()) {
    if (words.count(std::string(word)) == 0) continue;
    // "quad" thus yields iris, crazyflie and cf2.
    for (const std::string_view key : keys) add_all(out, *family_of(key));
  }
  return out;
}

bool path_hit(const std::set<std::string>& terms, std::string_view lower_path) {
  for (const std::string& term : terms) {
    if (hit_at_boundaries(term, lower_path)) return true;
  }
  return false;
}

std::string lower_row_path(const Json& row) {
  const Json* path = present(row, "path");
  if (path == nullptr) return "";
  if (!path->is_string()) throw std::invalid_argument("an index row's path is not a text");
  return util::py_lower(path->get<std::string>());
}

bool row_path_hit(const std::set<std::string>& terms, const Json& row) {
  // With no terms the row is not looked at, so even a malformed path does not throw here.
  return !terms.empty() && path_hit(terms, lower_row_path(row));
}

double name_bonus(const std::set<std::string>& name_terms, const Json& row) {
  // A flat bonus: several matching terms do not add up.
  return row_path_hit(name_terms, row) ? W_NAME : 0.0;
}

// Gives the number of movable joints when a token names a rotor and all of those joints spin, else
// 0. With movable 4 and continuous 4 the result is 4; with movable 6 and the same 4 spinning it is
// 0.
long rotor_count(const Json& row) {
  const Json* tokens = present(row, "tokens");
  if (tokens != nullptr && !tokens->is_array()) throw std::invalid_argument("an index row's tokens are not a list");
  bool rotor_named = false;
  for (const Json& t : tokens != nullptr ? *tokens : Json::array()) {
    // Tokens that are not strings are passed over, whereas a token field that is not a list
    // throws.
    rotor_named = rotor_named || (t.is_string() && std::find(ROTOR_TOKENS.begin(), ROTOR_TOKENS.end(),
                                                             t.get<std::string>()) != ROTOR_TOKENS.end());
  }
  if (!rotor_named) return 0;
  // A missing field or key counts as 0; a count that is not a number throws.
  const auto count_in = [&](const char* field, const char* key) -> long {
    const Json* counts = present(row, field);
    if (counts == nullptr) return 0;
    if (!counts->is_object()) throw std::invalid_argument(std::string("an index row's ") + field + " is not an object");
    const auto it = counts->find(key);
    return it == counts->end() ? 0 : integer_count(*it, field);
  };
  const long movable = count_in("dof", "movable");
  const long spinning = count_in("type_hist", "revolute") + count_in("type_hist", "continuous");
  return movable != 0 && movable == spinning ? movable : 0;
}

// Builds "<repository>:<cleaned stem>", so that variants of one robot share a label:
// datasets/urdf/lab__arms/ur5_robot.urdf and ur10_robot.urdf beside it both give "lab:ur".
std::string robot_family(std::string_view path) {
  // Not tied to word boundaries, so these words are also removed from inside longer ones.
  static const util::Regex noise(
      "(robot|description|model|no|polytope|primitive|spheres|sphere|dense|elbow|convex|collision|visual|simple|"
      "gazebo|calib|new|old|left|right|joint|limited|example|standalone)");
  static const util::Regex digits("\\d+");
  static const util::Regex separators("[_.-]+");
  const std::string normal = util::pure_path_text(std::string(path));
  const std::string stem = util::py_lower(path_stem(path));
  // Noise words go first, then digits, then separators: "ur5_robot" becomes "ur5_", "ur_" and
  // finally "ur".
  std::string cleaned = separators.sub("", digits.sub("", noise.sub("", stem)));
  cleaned = std::string(util::py_strip(cleaned));
  // A stem such as "robot_1" is cleaned away completely; the full stem then keeps the label from
  // ending in nothing.
  if (cleaned.empty()) cleaned = stem;

  std::vector<std::string_view> parts;
  // Splits at the slashes; a missing slash is clamped to the end of the text, and stepping past
  // that end stops the loop.
  for (std::size_t at = 0; at <= normal.size();) {
    const std::size_t slash = std::min(normal.find('/', at), normal.size());
    parts.push_back(std::string_view(normal).substr(at, slash - at));
    at = slash + 1;
  }
  // The third path component names the repository, up to its first double underscore. Shorter
  // paths leave that part empty, so the label starts with the colon.
  const std::string_view repository = parts.size() > 2 ? parts[2] : std::string_view();
  const std::size_t cut = repository.find("__");
  return std::string(cut == std::string_view::npos ? repository : repository.substr(0, cut)) + ":" + cleaned;
}

std::string path_stem(std::string_view path) { return util::path_stem(util::pure_name(std::string(path))); }

}  // namespace vantorel::retrieval
