/*
 * Scores how alike two robot signatures are, as a weighted sum of two cosines, a Jaccard ratio on
 * tokens and a bonus for equal class. The score can be taken straight from two JSON records, or
 * from rows compiled beforehand, which hold their norms and replace texts by vocabulary ids. Index
 * rows must be compiled before the query, since only they add to the vocabulary; both routes end
 * in the same blend().
 */
#include "vantorel/retrieval/similarity.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "vantorel/util/pytext.h"

namespace vantorel::retrieval {
namespace {

// Below this length a vector counts as zero and its cosine is 0, which avoids dividing by a
// vanishing product of norms.
constexpr double kZeroNorm = 1e-9;

// A sum of floats as Python 3.12's sum() forms it (Neumaier's compensated
// summation), so that scores agree to the last bit.
double py_sum(const double* values, std::size_t n) {
  double total = 0.0, compensation = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = values[i];
    const double t = total + x;
    // Recovers the low part that the rounded addition dropped, taking the larger operand first.
    // With total 1e16 and x 1, t stays 1e16 and (total - t) + x gives back the lost 1.
    compensation += std::fabs(total) >= std::fabs(x) ? (total - t) + x : (x - t) + total;
    total = t;
  }
  // After an overflow the compensation can be infinite or NaN, and adding it would spoil an
  // infinite total.
  return compensation != 0.0 && std::isfinite(compensation) ? total + compensation : total;
}

double norm(const double* v, std::size_t n) {
  std::vector<double> squares(n);
  for (std::size_t i = 0; i < n; ++i) squares[i] = v[i] * v[i];
  return std::sqrt(py_sum(squares.data(), n));
}

double norm4(const Vec4& v) {
  const Vec4 squares = {v[0] * v[0], v[1] * v[1], v[2] * v[2], v[3] * v[3]};
  return std::sqrt(py_sum(squares.data(), 4));
}

double cosine_of(const double* a, double na, const double* b, double nb, std::size_t n) {
  if (na < kZeroNorm || nb < kZeroNorm) return 0.0;
  double products[4];
  std::vector<double> many;
  double* p = products;
  if (n > 4) {
    many.resize(n);
    p = many.data();
  }
  for (std::size_t i = 0; i < n; ++i) p[i] = a[i] * b[i];
  return py_sum(p, n) / (na * nb);
}

const Json* field(const Json& record, const char* key) {
  if (!record.is_object()) throw std::invalid_argument("a signature is not a JSON object");
  const auto it = record.find(key);
  // A missing key and an explicit null mean the same to callers: no value.
  return it == record.end() || it->is_null() ? nullptr : &*it;
}

double count(const Json& counts, std::string_view key, const char* what) {
  const auto it = counts.find(std::string(key));
  if (it == counts.end()) return 0.0;
  if (!it->is_number()) throw std::invalid_argument(std::string("a ") + what + " count is not a number");
  return it->get<double>();
}

Vec4 counts_of(const Json* counts, const std::array<std::string_view, 4>& keys, const char* what) {
  Vec4 v{};
  if (counts == nullptr) return v;
  if (!counts->is_object()) throw std::invalid_argument(std::string("a signature's ") + what + " is not an object");
  for (std::size_t i = 0; i < 4; ++i) v[i] = count(*counts, keys[i], what);
  return v;
}

// Distinct texts of "tokens", in no particular order.
std::vector<std::string> token_set(const Json& record) {
  std::vector<std::string> out;
  const Json* tokens = field(record, "tokens");
  if (tokens == nullptr) return out;
  if (!tokens->is_array()) throw std::invalid_argument("a signature's tokens are not a list");
  std::set<std::string> seen;
  for (const Json& t : *tokens) {
    if (!t.is_string()) throw std::invalid_argument("a signature token is not a text");
    if (seen.insert(t.get<std::string>()).second) out.push_back(t.get<std::string>());
  }
  return out;
}

// The class text that can earn the bonus: a non-empty text.
std::optional<std::string> class_of(const Json& record) {
  const Json* cls = field(record, "robot_class");
  if (cls == nullptr || !cls->is_string() || cls->get<std::string>().empty()) return std::nullopt;
  return cls->get<std::string>();
}

// Both similarity() overloads add the terms here in one order, since floating-point sums depend on
// order and the rounded scores should match.
double blend(double dof_cos, double type_cos, double token_jaccard, bool same_class) {
  double s = W_DOF * dof_cos;
  s += W_TYPE * type_cos;
  s += W_TOKEN * token_jaccard;
  if (same_class) s += W_CLASS;
  return util::py_round(s, 4);
}

SignatureRow compile(const Json& record, Vocabulary* grow, const Vocabulary& vocabulary) {
  SignatureRow row;
  row.dof = dof_vec(field(record, "dof") ? *field(record, "dof") : Json());
  row.type = type_vec(field(record, "type_hist") ? *field(record, "type_hist") : Json());
  row.dof_norm = norm4(row.dof);
  row.type_norm = norm4(row.type);
  const std::vector<std::string> tokens = token_set(record);
  // Counts query words the vocabulary lacks as well, although they get no id below, so they still
  // enlarge the Jaccard union. Four query words, two of them known and shared with a three-word
  // row, score 2 / (4 + 3 - 2) = 0.4.
  row.distinct_tokens = tokens.size();
  for (const std::string& t : tokens) {
    if (grow != nullptr) {
      row.tokens.push_back(grow->intern(t));
    } else if (const auto id = vocabulary.find(t)) {
      row.tokens.push_back(*id);
    }
  }
  // The merge in similarity() relies on ascending ids.
  std::sort(row.tokens.begin(), row.tokens.end());
  // Classes share the vocabulary under a prefix no token carries.
  if (const auto cls = class_of(record)) {
    row.robot_class = grow != nullptr ? std::optional(grow->intern("\x01" + *cls)) : vocabulary.find("\x01" + *cls);
  }
  return row;
}

}  // namespace

double cosine(const std::vector<double>& a, const std::vector<double>& b) {
  const double na = norm(a.data(), a.size()), nb = norm(b.data(), b.size());
  // Products stop at the shorter vector while each norm spans its own full length, so surplus
  // entries lower the result: {3, 4} against {3} gives 9 / (5 * 3) = 0.6.
  return cosine_of(a.data(), na, b.data(), nb, std::min(a.size(), b.size()));
}

double jaccard(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::set<std::string> sa(a.begin(), a.end()), sb(b.begin(), b.end());
  // An empty side scores 0, even when both are empty, which also keeps the division below from
  // being 0 / 0.
  if (sa.empty() || sb.empty()) return 0.0;
  std::size_t shared = 0;
  for (const std::string& t : sa) shared += sb.count(t);
  return static_cast<double>(shared) / static_cast<double>(sa.size() + sb.size() - shared);
}

Vec4 dof_vec(const Json& dof) { return counts_of(dof.is_null() ? nullptr : &dof, DOF_KEYS, "dof"); }

Vec4 type_vec(const Json& hist) {
  Vec4 v = counts_of(hist.is_null() ? nullptr : &hist, TYPE_KEYS, "type_hist");
  // Python's "sum(...) or 1": the four counts' own sum, 1 when it is 0.
  double total = py_sum(v.data(), 4);
  if (total == 0.0) total = 1.0;
  for (double& x : v) x /= total;
  return v;
}

double similarity(const Json& query, const Json& row) {
  const Vec4 qd = dof_vec(field(query, "dof") ? *field(query, "dof") : Json());
  const Vec4 rd = dof_vec(field(row, "dof") ? *field(row, "dof") : Json());
  const Vec4 qt = type_vec(field(query, "type_hist") ? *field(query, "type_hist") : Json());
  const Vec4 rt = type_vec(field(row, "type_hist") ? *field(row, "type_hist") : Json());
  const std::optional<std::string> qc = class_of(query);
  const Json* rc = field(row, "robot_class");
  // class_of() yields nothing for an empty text, so two records with empty classes earn no bonus.
  const bool same_class = qc && rc != nullptr && rc->is_string() && rc->get<std::string>() == *qc;
  return blend(cosine_of(qd.data(), norm4(qd), rd.data(), norm4(rd), 4),
               cosine_of(qt.data(), norm4(qt), rt.data(), norm4(rt), 4), jaccard(token_set(query), token_set(row)),
               same_class);
}

std::uint32_t Vocabulary::intern(const std::string& text) {
  // The size is read before the insertion, so new texts get ids 0, 1, 2 and so on; a known text
  // keeps its id.
  return ids_.try_emplace(text, static_cast<std::uint32_t>(ids_.size())).first->second;
}

std::optional<std::uint32_t> Vocabulary::find(std::string_view text) const {
  const auto it = ids_.find(std::string(text));
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

// Keeps a malformed record as a row carrying the error text, so one bad row does not stop the rest
// from compiling; similarity() throws that text once the row is scored.
SignatureRow compile_row(const Json& record, Vocabulary& vocabulary) {
  try {
    return compile(record, &vocabulary, vocabulary);
  } catch (const std::exception& e) {
    SignatureRow bad;
    bad.error = e.what();
    return bad;
  }
}

// Errors in the query pass straight to the caller, and the vocabulary is left as it is.
SignatureRow compile_query(const Json& record, const Vocabulary& vocabulary) {
  return compile(record, nullptr, vocabulary);
}

double similarity(const SignatureRow& query, const SignatureRow& row) {
  if (!row.error.empty()) throw std::invalid_argument(row.error);
  double token_jaccard = 0.0;
  if (query.distinct_tokens != 0 && row.distinct_tokens != 0) {
    std::size_t shared = 0;
    // Both ascending: one merge.
    auto q = query.tokens.begin();
    for (auto r = row.tokens.begin(); r != row.tokens.end() && q != query.tokens.end();) {
      if (*q < *r) {
        ++q;
      } else if (*r < *q) {
        ++r;
      } else {
        ++shared, ++q, ++r;
      }
    }
    token_jaccard = static_cast<double>(shared) /
                    static_cast<double>(query.distinct_tokens + row.distinct_tokens - shared);
  }
  const bool same_class = query.robot_class && row.robot_class && *query.robot_class == *row.robot_class;
  return blend(cosine_of(query.dof.data(), query.dof_norm, row.dof.data(), row.dof_norm, 4),
               cosine_of(query.type.data(), query.type_norm, row.type.data(), row.type_norm, 4), token_jaccard,
               same_class);
}

// Only the first n entries end up in rank order; those behind them are left in no specified order,
// and an n larger than the list sorts all of it.
void rank_prefix(std::vector<Scored>& scored, std::size_t n) {
  n = std::min(n, scored.size());
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(n), scored.end(), ranks_before);
}

}  // namespace vantorel::retrieval
