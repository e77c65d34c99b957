#pragma once
// How alike two robot signatures are: a transparent blend of a cosine of
// their DOF counts, a cosine of their joint-type mixes, the overlap of their
// name tokens and a bonus for the same robot class. Any JSON record with the
// four signature fields ("dof", "type_hist", "tokens", "robot_class") can be
// scored, whichever index it comes from: a row of the robot index, a row of
// the file index or a query.
//
// The index queries score every row on each call, so a loaded index keeps
// each row compiled (`SignatureRow`: its two vectors with their norms, its
// tokens as sorted ids of the index's `Vocabulary`, its class id) and a
// query is compiled once against that vocabulary; the compiled score is the
// JSON score to the last bit.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::retrieval {

inline constexpr double W_DOF = 0.35;
inline constexpr double W_TYPE = 0.25;
inline constexpr double W_TOKEN = 0.3;
inline constexpr double W_CLASS = 0.1;
inline constexpr std::array<std::string_view, 4> DOF_KEYS = {"movable", "revolute", "prismatic", "continuous"};
inline constexpr std::array<std::string_view, 4> TYPE_KEYS = {"revolute", "continuous", "prismatic", "fixed"};

using Vec4 = std::array<double, 4>;

// Zero when either norm is below 1e-9, else the dot product over the
// shorter length divided by the product of the norms; no clamping.
double cosine(const std::vector<double>& a, const std::vector<double>& b);
// |a ∩ b| / |a ∪ b|; 0 when either is empty. Duplicates count once.
double jaccard(const std::vector<std::string>& a, const std::vector<std::string>& b);
// The "dof" counts under DOF_KEYS (missing 0). Null or absent is empty;
// throws std::invalid_argument for another shape or a count that is no
// number.
Vec4 dof_vec(const Json& dof);
// The "type_hist" counts under TYPE_KEYS over their own sum (all zeros when
// it is 0); other kinds are ignored. Throws as dof_vec does.
Vec4 type_vec(const Json& hist);

// The score of two signatures in [0, 1] for non-negative counts, rounded
// to four places half to even; symmetric. Throws std::invalid_argument for
// a field of the wrong shape.
double similarity(const Json& query, const Json& row);

// Whether two movable-joint counts lie within a factor of two: neither more
// than double the other (so 0 goes with 0 alone).
inline bool within_twice(double a, double b) { return std::max(a, b) <= 2.0 * std::min(a, b); }

// Token and class texts of one index, each given a small id.
class Vocabulary {
 public:
  std::uint32_t intern(const std::string& text);
  std::optional<std::uint32_t> find(std::string_view text) const;

 private:
  std::unordered_map<std::string, std::uint32_t> ids_;
};

// One signature compiled against a vocabulary. `error` is set for a record
// that cannot be scored; scoring it throws that text.
struct SignatureRow {
  Vec4 dof{}, type{};
  double dof_norm = 0.0, type_norm = 0.0;
  std::vector<std::uint32_t> tokens;  // distinct ids, ascending
  std::size_t distinct_tokens = 0;    // the token set's size, unknown texts included
  std::optional<std::uint32_t> robot_class;
  std::string error;
};

// A row at load: its tokens and class are added to the vocabulary.
SignatureRow compile_row(const Json& record, Vocabulary& vocabulary);
// A query against a loaded vocabulary, which it does not change: a token or
// class the index never saw matches no row. Throws std::invalid_argument for
// a field of the wrong shape.
SignatureRow compile_query(const Json& record, const Vocabulary& vocabulary);

// similarity() of the two compiled records; throws the row's error.
double similarity(const SignatureRow& query, const SignatureRow& row);

// A row's score in a ranking: higher first, then the earlier row, which is
// a stable sort's order; any prefix can be selected alone.
struct Scored {
  double score;
  std::size_t row;
};
inline bool ranks_before(const Scored& a, const Scored& b) {
  return a.score > b.score || (a.score == b.score && a.row < b.row);
}
// Puts the first `n` of the ranking in order at the front of `scored`.
void rank_prefix(std::vector<Scored>& scored, std::size_t n);

}  // namespace vantorel::retrieval
