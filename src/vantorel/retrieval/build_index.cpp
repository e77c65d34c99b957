/*
 * Joins the mined robots table with the joints table, both JSON Lines, into one JSON index of
 * robots. The joints are read first and held in memory as limit spans and joint trees; the robots
 * are then read line by line, and each row looks up its own by key. The joints table is optional,
 * and without it rows keep the class from the robots table and have a null span. The command
 * builds the whole index before it touches the target, then names every robot the licence filter
 * left out.
 */
#include "vantorel/retrieval/build_index.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <system_error>

#include "vantorel/corpus/command_line.h"
#include "vantorel/corpus/mining/table_io.h"
#include "vantorel/retrieval/joint_class.h"
#include "vantorel/retrieval/nearest.h"
#include "vantorel/retrieval/signature.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::retrieval {
namespace {

namespace fs = std::filesystem;
using corpus::mining::json_number;
using corpus::mining::member;

constexpr const char* kPrefix = "[build_index] ";

// Robot names join spans to rows by value; a line without a name joins the
// other nameless lines.
std::string join_key(const Json& line) {
  // The key is the JSON text, so a robot actually named null gives "null" with its quotes and
  // stays apart from the nameless lines.
  const Json* robot = member(line, "robot");
  return robot == nullptr ? "null" : robot->dump();
}

// The fallback stands in for an absent key only; a value that is present is taken over whatever
// its type.
Json copied(const Json& line, const char* key, Json fallback) {
  const Json* value = member(line, key);
  return value == nullptr ? std::move(fallback) : *value;
}

// What the joints table tells of each robot: the revolute spans by robot
// name, and the joint tree by robot and repository (two repositories' robots
// of one name are two trees).
struct JointTables {
  // Set once the table has been found, even if it holds no lines. It lets row_class tell a robot
  // without joints from a run without a joints table.
  bool read = false;
  std::map<std::string, std::vector<double>> spans;
  std::map<std::string, std::vector<JointEdge>> trees;
};

// A line feed is a sure separator, because JSON text escapes those inside strings: no robot and
// repository can run together into another pair's key.
std::string tree_key(const Json& line) {
  const Json* repo = member(line, "repo");
  return join_key(line) + "\n" + (repo == nullptr ? "null" : repo->dump());
}

std::string text_or_empty(const Json* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : "";
}

// No path, an empty path and a path that does not exist all give empty tables with read unset. The
// check takes an error code, so a path that cannot be examined counts as absent instead of
// throwing.
JointTables read_joints(const std::optional<fs::path>& joints_jsonl) {
  JointTables tables;
  std::error_code ec;
  if (!joints_jsonl || joints_jsonl->empty() || !fs::exists(*joints_jsonl, ec)) return tables;
  tables.read = true;
  corpus::mining::for_each_jsonl_object(*joints_jsonl, [&](const Json& line) {
    const Json* type = member(line, "type");
    // Every joint enters the tree, fixed ones and those without a type included, so this has to
    // come before the returns below, which concern the spans alone.
    tables.trees[tree_key(line)].push_back(
        {text_or_empty(type), text_or_empty(member(line, "parent")), text_or_empty(member(line, "child"))});
    if (type == nullptr || *type != "revolute") return;
    const Json* limit = member(line, "limit");
    if (limit == nullptr || !limit->is_object()) return;
    const std::optional<double> lower = json_number(member(*limit, "lower"));
    const std::optional<double> upper = json_number(member(*limit, "upper"));
    // Limits of -1.5 and 1.5 give a span of 3. Equal or reversed limits give none, so they cannot
    // pull the median down.
    if (lower && upper && *upper > *lower) tables.spans[join_key(line)].push_back(*upper - *lower);
  });
  return tables;
}

// The row's class: from its joint tree when the joints table was read (a
// robot with no line there has no joints), else the robots table's own.
Json row_class(const Json& line, const JointTables& tables) {
  if (!tables.read) return copied(line, "robot_class", nullptr);
  std::vector<std::string> tokens;
  const Json* listed = member(line, "tokens");
  if (listed != nullptr && listed->is_array()) {
    // These are all the text tokens of the line, without the filter and the cap of row_tokens, so
    // the class may rest on words the row itself does not show.
    for (const Json& t : *listed) {
      if (t.is_string()) tokens.push_back(t.get<std::string>());
    }
  }
  // An empty tree that outlives the call, so both branches below refer to an existing vector and
  // none is copied.
  static const std::vector<JointEdge> kNone;
  const auto tree = tables.trees.find(tree_key(line));
  return class_from_joints(tree == tables.trees.end() ? kNone : tree->second, {}, tokens);
}

// Keeps the order of the table. An absent or null list gives an empty one, but any other type
// stops the build with an error.
Json row_tokens(const Json& line) {
  Json kept = Json::array();
  const Json* tokens = member(line, "tokens");
  if (tokens == nullptr || tokens->is_null()) return kept;
  if (!tokens->is_array()) throw std::runtime_error("a robots-table line's tokens are not a list");
  for (const Json& t : *tokens) {
    // The cap counts kept tokens, not those read: with a cap of 2, a generic word followed by a, b
    // and c would give a and b.
    if (kept.size() == kMaxTokens) break;
    const bool generic = t.is_string() && std::find(GENERIC.begin(), GENERIC.end(), t.get<std::string>()) != GENERIC.end();
    if (!generic) kept.push_back(t);
  }
  return kept;
}

// "<robot> (<repo>): <why>", the row a user would look for named as the
// table names it.
std::string left_out_line(const Json& line, const Json* license_class) {
  // A missing name reads "(unnamed)", and one that is not text is shown in its Python form, so
  // each left-out row still gets a line.
  const Json* robot = member(line, "robot");
  std::string label = robot != nullptr && robot->is_string() ? robot->get<std::string>()
                      : robot == nullptr                     ? std::string("(unnamed)")
                                                             : util::py_repr(*robot);
  if (const Json* repo = member(line, "repo"); repo != nullptr && repo->is_string()) {
    label += " (" + repo->get<std::string>() + ")";
  }
  const std::string why = license_class == nullptr || license_class->is_null()
                              ? "no licence class"
                              : "licence class " + util::py_repr(*license_class) + ", not permissive";
  return label + ": " + why;
}

}  // namespace

// Works on its own copy, since it has to sort. Of 1, 1.5, 2.5 and 3 it takes the middle two and
// gives 2; of three values, the second. No values give no median, which the row records as null.
std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double m = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return util::py_round(m, 4);
}

// Rows keep the order of the robots table. left_out may be null; otherwise one line is appended
// for each row the licence filter drops, and nothing is when permissive_only is off.
Json build_index(const fs::path& robots_jsonl, const std::optional<fs::path>& joints_jsonl, bool permissive_only,
                 std::vector<std::string>* left_out) {
  const JointTables tables = read_joints(joints_jsonl);
  Json rows = Json::array();
  corpus::mining::for_each_jsonl_object(robots_jsonl, [&](const Json& line) {
    if (permissive_only) {
      const Json* cls = member(line, "license_class");
      // The class must be exactly this text: an absent, null or differently written one leaves the
      // robot out.
      if (cls == nullptr || *cls != "permissive") {
        if (left_out != nullptr) left_out->push_back(left_out_line(line, cls));
        return;
      }
    }
    const auto found = tables.spans.find(join_key(line));
    const std::optional<double> span = found == tables.spans.end() ? std::nullopt : median(found->second);
    rows.push_back(Json{{"robot", copied(line, "robot", nullptr)},
                        {"repo", copied(line, "repo", nullptr)},
                        {"robot_class", row_class(line, tables)},
                        {"dof", copied(line, "dof", Json::object())},
                        {"type_hist", copied(line, "joint_type_hist", Json::object())},
                        {"tokens", row_tokens(line)},
                        {"rev_span_median", span ? Json(*span) : Json(nullptr)}});
  });
  // Counted before the rows are moved into the result, as the moved-from array could no longer be
  // relied on for its size.
  const std::size_t n = rows.size();
  return Json{{"version", 1}, {"n_robots", n}, {"robots", std::move(rows)}};
}

int build_index_main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  int status = 0;
  const auto options = corpus::parse_options(
      "vantorel-build-index", "",
      {{.name = "--robots", .default_value = "out/corpus_v2/robots.jsonl"},
       {.name = "--joints", .default_value = "out/corpus_v2/joints.jsonl"},
       {.name = "--out", .default_value = default_robot_index_path().string()},
       {.name = "--permissive-only", .flag = true},
       {.name = "--all-licenses", .flag = true}},
      argv, out, err, status);
  // Without options the parser has already settled the exit status, and nothing has been read or
  // written yet.
  if (!options) return status;
  // Both flags write one setting: the later on the line wins. A value is
  // never taken for a flag (values do not begin with "--").
  bool permissive_only = true;
  for (const std::string& arg : argv) {
    if (arg == "--permissive-only") permissive_only = true;
    if (arg == "--all-licenses") permissive_only = false;
  }
  const std::string& robots = options->value("--robots");
  std::error_code ec;
  // Only the robots table is required. A missing joints table is not reported here, because
  // read_joints treats it as none given.
  if (!fs::exists(robots, ec)) {
    out << kPrefix << "robots not found: " << robots << " \u2014 run vantorel-build-catalog first\n" << std::flush;
    return 1;
  }
  std::vector<std::string> left_out;
  const Json index = build_index(robots, fs::path(options->value("--joints")), permissive_only, &left_out);
  const fs::path target = options->value("--out");
  // A bare file name has no parent folder to create.
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  // The write is atomic and comes after the build, so a build that throws leaves an existing index
  // as it was.
  util::write_file_atomic(target, util::json_dumps(index, {.indent = 1}));
  // A robot missing from the index without a word would read as one the
  // corpus never had.
  for (const std::string& line : left_out) out << kPrefix << "left out " << line << " (--all-licenses takes it)\n";
  out << kPrefix << index.at("n_robots").get<long>() << " robots -> " << options->value("--out") << "\n" << std::flush;
  return 0;
}

}  // namespace vantorel::retrieval
