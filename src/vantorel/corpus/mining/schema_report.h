#pragma once
// The data-grounded schema report: the per-class records mined from the
// catalogue corpus held against the hand-curated archetype library (which
// archetypes are grounded, thin or off the measured DOF band, which data
// classes no archetype covers), as JSON and Markdown. Reads only.

#include <filesystem>
#include <string>
#include <vector>

#include "vantorel/schema/archetypes.h"
#include "vantorel/util/json.h"

namespace vantorel::corpus::mining {

// The coverage record {"archetype_to_class", "class_to_archetypes",
// "grounded", "thin_or_unsupported", "dof_range_mismatches",
// "data_classes_without_archetype"} of `by_class` (mine_by_class) against
// `library` (the installed archetype library when null).
Json archetype_coverage(const Json& by_class, const std::vector<schema::Archetype>* library = nullptr);

// {"n_robots", "n_joint_rows", "min_class_support", "by_class", "coverage",
// "source"} from the two catalogue tables. Throws for unreadable tables.
Json build_report(const std::filesystem::path& robots_path, const std::filesystem::path& joints_path,
                  const std::vector<schema::Archetype>* library = nullptr);

// The Markdown form of a report, ending in a newline.
std::string render_report_md(const Json& report);

}  // namespace vantorel::corpus::mining
