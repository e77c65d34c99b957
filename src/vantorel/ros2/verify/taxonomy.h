#pragma once
// The failure taxonomy: the ways a generated ROS 2 workspace fails to
// build, launch or complete its mission, each recognised by plain
// lower-case substrings of the tools' output. One ordered table, fixed at
// run time; the first row with a signature in the lower-cased text decides,
// so row order settles every overlap (a missing-package error that names a
// xacro file is "xacro/parse"). No scoring, no patterns: a new signature is
// one more string in a row, a new failure mode one more row.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::ros2::verify {

struct TaxonomyEntry {
  std::string cls;                              // the class name a check carries as its taxonomy_class
  std::vector<std::string> signatures;          // lower-case substrings, in testing order
  std::optional<std::string> repair_handler;    // the deterministic repair's name, when one exists
  // What the user must change when no repair can: a cause outside the
  // workspace's files.
  std::optional<std::string> fix = std::nullopt;
  bool operator==(const TaxonomyEntry&) const = default;
};

// The 14 rows in deciding order. The first, a CMake whose python3 cannot
// import ament_package, stands before every row its traceback would also
// match ("no module named" would read it as a missing package, and adding
// the module to every manifest cannot mend the interpreter).
const std::vector<TaxonomyEntry>& failure_taxonomy();

// The class of the first row one of whose signatures occurs in the
// lower-cased text; nullopt when none does (the empty text included).
std::optional<std::string> classify(std::string_view log_text);

// The repair handler's name of the row named exactly `taxonomy_class`
// (case-sensitive); nullopt when that row has none, no row has the name, or
// the argument is absent.
std::optional<std::string> repair_handler_name(const std::optional<std::string>& taxonomy_class);

// The row's fix for the user, by the same lookup; nullopt when it has none.
std::optional<std::string> known_fix(const std::optional<std::string>& taxonomy_class);

}  // namespace vantorel::ros2::verify
