#pragma once
// The robot index, robot_index.json: one signature row per robot
// description of the corpus tables (robots.jsonl and joints.jsonl), with
// its class, DOF counts, joint-type histogram, distinctive name tokens and
// the median span of its limited revolute joints. Statistics only: no
// geometry, no mesh, no file path. By default only rows whose licence class
// is exactly "permissive" enter it. Both tables are streamed; only the span
// lists per robot name and the rows are held.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::retrieval {

// The median as the index stores it: the middle value, or the mean of the
// two middle ones, rounded to four places; none for no values.
std::optional<double> median(std::vector<double> values);

// {"version": 1, "n_robots", "robots"}: a row per accepted robots-table
// line in table order ({"robot", "repo", "robot_class", "dof", "type_hist",
// "tokens", "rev_span_median"}), spans joined by the "robot" value from the
// revolute lines of the joints table (when given and present) whose two
// bounds are numbers (booleans are not) with the upper above the lower. With
// a joints table, "robot_class" is the class of the robot's joint tree (its
// lines of the same "robot" and "repo"; none there: no joints), the vote on
// its tokens choosing among what the tree allows (joint_class.h); without
// one, the robots table's class, copied.
// Each robots-table line the licence filter drops is added to `left_out`,
// when given, as "<robot> (<repo>): <why>".
// Throws std::runtime_error for a missing robots table, an unreadable line
// or one that is no JSON object.
Json build_index(const std::filesystem::path& robots_jsonl, const std::optional<std::filesystem::path>& joints_jsonl,
                 bool permissive_only = true, std::vector<std::string>* left_out = nullptr);

// The command line (--robots, --joints, --out, --permissive-only,
// --all-licenses; of the two flags the later wins; once the index is
// written, a "[build_index] left out <robot> (<repo>): <why> (--all-licenses
// takes it)" line per robot the filter dropped): 1 with a message when
// the robots table is missing, 2 for a malformed command line, else 0 once
// the index is in place whole (a failed build leaves the old file). Other
// failures are thrown.
int build_index_main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

}  // namespace vantorel::retrieval
