#pragma once
// The candidate query's vocabulary of well-known real robots: which family a
// description names by its own words ("ur5", "Kinova") or implies by a
// generic word ("quadcopter"), whether a file-index row's path carries one
// of a family's identifying substrings, how many articulated rotors a row's
// robot has, and a stable family key per corpus file so that a shortlist
// can keep one file per family. Fixed tables and pure functions.
//
// A path carries a term only at word boundaries: no letter may touch an end
// of the match where the term itself ends in a letter ("ur5" is in
// ".../ur5_robot.urdf" and "ur5e.urdf", "irb" in "irb1200"; "mit" is not in
// "limited", nor "spot" in "spotlight"), so a short family name does not
// claim unrelated files; an end that is a digit or "/" bounds itself ("/a1"
// is a component beginning "a1"). Letters are ASCII letters.

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::retrieval {

using Family = std::pair<std::string_view, std::vector<std::string_view>>;

// The 24 families in their fixed order, each key with its identifying
// substrings (lower-case; "/a1" matches a path component beginning "a1").
const std::vector<Family>& robot_families();
// Generic description word -> implied family keys.
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>>& implied_families();

inline constexpr std::array<std::string_view, 4> QUAD_WORDS = {"quadcopter", "quadrotor", "quadricopter", "quad"};
inline constexpr std::array<std::string_view, 3> ROTOR_TOKENS = {"rotor", "prop", "propeller"};
inline constexpr double W_NAME = 1.0;
inline constexpr double W_IMPLIED = 0.5;
inline constexpr double W_ROTORS = 0.3;

// The substrings of every family the tokens name: a lower-cased token equal
// to its key or to one of its substrings with the slashes trimmed.
std::set<std::string> name_terms(const std::vector<std::string>& tokens);
// The substrings of every family a generic word among the tokens implies.
std::set<std::string> implied_terms(const std::vector<std::string>& tokens);

// Whether any term occurs in `lower_path` (already lower-cased) at word
// boundaries; false for no terms.
bool path_hit(const std::set<std::string>& terms, std::string_view lower_path);
// The row's "path" lower-cased ("" when absent, null or empty); throws
// std::invalid_argument for a path that is no text.
std::string lower_row_path(const Json& row);
// path_hit on the row's path.
bool row_path_hit(const std::set<std::string>& terms, const Json& row);
// W_NAME when the row's path carries a named term, else 0.
double name_bonus(const std::set<std::string>& name_terms, const Json& row);

// The row's movable count when its tokens hold a rotor word exactly and
// every movable joint is revolute or continuous, else 0. Throws
// std::invalid_argument for fields of the wrong shape.
long rotor_count(const Json& row);

// "<owner>:<cleaned stem>" of a corpus path: the owner is the third
// component up to its first "__"; the stem is the last component without
// its final suffix, lower-cased, with the noise words, digits and "_-."
// runs removed (the raw stem when nothing is left).
std::string robot_family(std::string_view path);

// The last component of `path` without its final suffix, as Python's
// PurePath.stem reads it ("husky.urdf.xacro" gives "husky.urdf").
std::string path_stem(std::string_view path);

}  // namespace vantorel::retrieval
