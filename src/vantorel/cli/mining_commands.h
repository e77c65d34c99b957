#pragma once
// The commands that mine the corpus tables into shipped tables and reports
// (executables vantorel-priors, vantorel-train-priors,
// vantorel-mine-schema, vantorel-ground-archetypes). Each parses its
// arguments, writes its console lines to `out` and returns the exit status:
// 0 when written, 1 when the input table is missing (or, for the two prior
// tables, holds no row to mine: nothing is written then), 2 for a bad command
// line (usage on `err`). Other errors propagate.

#include <ostream>
#include <span>
#include <string>

namespace vantorel::cli {

// The lexical joint prior table: --joints (default the URDF corpus table
// out/corpus/joints.jsonl), --out (default the package's
// joints/joint_priors.json), --permissive-only, --shapes-from.
int priors_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err);

// The motion prior table: --joints (default the catalogue table
// out/corpus_v2/joints.jsonl), --out (default the package's
// joints/motion_priors.json), --permissive-only (the default) and
// --all-licenses, the later one winning.
int train_priors_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err);

// The schema report: --robots, --joints (defaults the catalogue tables in
// out/corpus_v2), --out (default out/corpus_v2); writes schema_report.json
// and schema_report.md.
int mine_schema_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err);

// The archetype grounding: --robots (default out/corpus_v2/robots.jsonl),
// --archetypes (default the installed catalogue, read only), --out (default
// out/corpus_v2), --apply (needs an explicit --archetypes); writes
// archetype_grounding.json and archetype_grounding.md.
int ground_archetypes_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err);

}  // namespace vantorel::cli
