/*
 * Scores a query signature against the rows of a robot index and returns copies of the best ones,
 * or condenses them into a warm start. The index comes from the caller or from one memo shared by
 * the process; it may carry an error text, which is thrown when a query runs. Both kinds of query
 * meet in ranked, which scores, filters, cuts to k and copies. For a conversion, the signature is
 * first built from part names, joint kinds and child names, then searched with a filter on the
 * movable count.
 */
#include "vantorel/retrieval/nearest.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "vantorel/joints/semantic_prior_table.h"
#include "vantorel/retrieval/index_memo.h"
#include "vantorel/schema/classify.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/pytext.h"

namespace vantorel::retrieval {
namespace {

namespace fs = std::filesystem;
using models::JointKind;

IndexMemo<RobotIndex>& memo() {
  static IndexMemo<RobotIndex> instance;
  return instance;
}

fs::path chosen_file(const std::optional<std::string>& path) {
  return path && !path->empty() ? fs::path(*path) : default_robot_index_path();
}

// How many pairs the slice [:k] keeps of n.
std::size_t slice_length(std::int64_t k, std::size_t n) {
  // Signed, so that size + k can go below zero and be clamped: of 5 rows, k = -2 keeps 3, k = -9
  // keeps 0 and k = 99 keeps 5.
  const auto size = static_cast<std::int64_t>(n);
  return static_cast<std::size_t>(k >= 0 ? std::min(k, size) : std::max<std::int64_t>(0, size + k));
}

// The result refers into row or to a null that lives as long as the process, so row must outlive
// it.
const Json& member_or_null(const Json& row, const char* key) {
  static const Json kNull = nullptr;
  if (!row.is_object()) return kNull;
  const auto it = row.find(key);
  return it == row.end() ? kNull : *it;
}

}  // namespace

fs::path default_robot_index_path() { return util::package_data_path("retrieval/robot_index.json"); }

namespace {

constexpr std::string_view kRobotIndex = "robot index";

}  // namespace

Json RobotIndex::record() const {
  Json out = header;
  Json listed = Json::array();
  for (std::size_t i = 0; i < texts.size(); ++i) listed.push_back(row(i));
  // An index with an error gives back its header alone, without the rows gathered above.
  if (error.empty()) out["robots"] = std::move(listed);
  return out;
}

std::shared_ptr<const RobotIndex> compile_robot_index(const Json& record) {
  return compile_index<RobotIndex>(record, kRobotIndex, compile_row);
}

std::shared_ptr<const RobotIndex> load_index(const std::optional<std::string>& path) {
  return memo().get(chosen_file(path), [](const fs::path& file) -> std::shared_ptr<const RobotIndex> {
    return read_compiled_index<RobotIndex>(file, kRobotIndex, compile_row);
  });
}

namespace {

// The best `k` rows (as a slice end) of those `keep` admits, best first.
template <typename Keep>
std::vector<Json> ranked(const Json& query, std::int64_t k, const RobotIndex* index, const Keep& keep) {
  // Holds the default index for the whole call: another thread may replace the memo's entry
  // meanwhile, which could leave the raw pointer dangling.
  std::shared_ptr<const RobotIndex> held;
  if (index == nullptr) {
    held = load_index();
    index = held.get();
  }
  if (!index->error.empty()) throw std::invalid_argument(index->error);
  const SignatureRow q = compile_query(query, index->vocabulary);
  std::vector<Scored> scored;
  scored.reserve(index->rows.size());
  for (std::size_t i = 0; i < index->rows.size(); ++i) {
    const double score = similarity(q, index->rows[i]);  // throws a malformed row's error, kept or not
    if (keep(q, index->rows[i])) scored.push_back({score, i});
  }
  // k cuts the rows that were kept, not the whole index. Entries from n on are not read again, so
  // only the first n need their order.
  const std::size_t n = slice_length(k, scored.size());
  rank_prefix(scored, n);
  std::vector<Json> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Json copy = index->row(scored[i].row);  // a new record
    copy["score"] = scored[i].score;
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace

std::vector<Json> nearest_robots(const Json& query, std::int64_t k, const RobotIndex* index) {
  return ranked(query, k, index, [](const SignatureRow&, const SignatureRow&) { return true; });
}

std::vector<Json> nearest_robots(const Json& query, std::int64_t k, const Json& index) {
  // The temporary index lives to the end of this statement, long enough for the call, and the
  // results are copies of its rows.
  return nearest_robots(query, k, compile_robot_index(index).get());
}

RobotClassifier default_robot_classifier() {
  return [](const std::vector<std::string>& tokens, const Json& dof) {
    return schema::classify_tokens(tokens, dof).first;
  };
}

Json signature_from_joints(const std::vector<models::AssemblyPart>& parts,
                           const std::vector<models::JointPrediction>& joints, const RobotClassifier& classify) {
  Json hist = Json::object();
  for (const auto& j : joints) {
    const std::string kind(models::to_string(j.kind));
    hist[kind] = hist.value(kind, 0) + 1;
  }
  const auto count = [&](JointKind kind) { return hist.value(std::string(models::to_string(kind)), 0); };
  const int revolute = count(JointKind::REVOLUTE), prismatic = count(JointKind::PRISMATIC);
  const int continuous = count(JointKind::CONTINUOUS);
  // The movable count sums three kinds; fixed, spherical and other joints count in hist alone. Two
  // revolute, one prismatic and one fixed joint give 3.
  const Json dof = {{"movable", revolute + continuous + prismatic},
                    {"revolute", revolute},
                    {"prismatic", prismatic},
                    {"continuous", continuous}};
  std::vector<std::string> tokens;
  for (const auto& p : parts) {
    // The parameter joints does not hide the namespace of that name, because a name before :: is
    // not looked up among variables.
    for (std::string& t : joints::tokenize(p.mesh.name)) tokens.push_back(std::move(t));
  }
  for (const auto& j : joints) {
    for (std::string& t : joints::tokenize(j.child)) tokens.push_back(std::move(t));
  }
  // Asked before the duplicates go, since a repeated word may count for the classifier.
  const std::string robot_class = classify(tokens, dof);
  const std::set<std::string> distinct(tokens.begin(), tokens.end());
  return Json{{"dof", dof},
              {"type_hist", hist},
              {"tokens", std::vector<std::string>(distinct.begin(), distinct.end())},
              {"robot_class", robot_class}};
}

// The filter works before the cut to k, so a robot with a far joint count takes no place from a
// nearer one.
std::optional<Json> warm_start_for(const Json& sig, std::int64_t k, const RobotIndex* index) {
  // The DOF cosine cannot tell 6 joints from 44: a robot whose movable count
  // is more than twice or less than half the assembly's is no match at all.
  const std::vector<Json> matches = ranked(sig, k, index, [](const SignatureRow& q, const SignatureRow& row) {
    return within_twice(q.dof[0], row.dof[0]);
  });
  // The empty check must come first, as front() needs an element. Only the best row has to reach
  // the minimum; weaker ones behind it stay in the list.
  if (matches.empty() || matches.front().at("score").get<double>() < kWarmStartMinScore) return std::nullopt;
  Json listed = Json::array();
  for (const Json& m : matches) {
    listed.push_back(Json{{"robot", member_or_null(m, "robot")},
                          {"repo", member_or_null(m, "repo")},
                          {"robot_class", member_or_null(m, "robot_class")},
                          {"score", m.at("score")},
                          {"rev_span_median", member_or_null(m, "rev_span_median")},
                          {"dof", member_or_null(m, "dof")}});
  }
  const Json& best = matches.front();
  return Json{{"query_class", sig.at("robot_class")},
              {"matches", std::move(listed)},
              {"best", member_or_null(best, "robot")},
              {"transfer",
               {{"robot_class", member_or_null(best, "robot_class")},
                {"rev_span_median", member_or_null(best, "rev_span_median")}}}};
}

std::optional<Json> warm_start(const std::vector<models::AssemblyPart>& parts,
                               const std::vector<models::JointPrediction>& joints, std::int64_t k,
                               const RobotIndex* index, const RobotClassifier& classify) {
  return warm_start_for(signature_from_joints(parts, joints, classify), k, index);
}

}  // namespace vantorel::retrieval
