/*
 * Turns parsed `retrain` arguments into a staged retrain and its result into printed lines and an
 * exit status. cmd_retrain takes the default seams, adds std::cout as their log and passes them to
 * retrain_report, which asks retrain_due first when the staleness rule applies and then calls
 * run_retrain. The seams carry the training and table building, so a caller can pass its own and
 * keep the same reporting.
 */
#include "vantorel/cli/staged_retrain.h"

#include <iostream>

#include "vantorel/cli/handlers.h"
#include "vantorel/cli/retrain_command.h"
#include "vantorel/util/pytext.h"

namespace vantorel::cli {

using flywheel::RetrainOptions;
using flywheel::RetrainResult;
using flywheel::RetrainSeams;

RetrainSeams default_retrain_seams() {
  RetrainSeams seams = flywheel::library_retrain_seams();
  seams.chain = [](std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
    return retrain_main(argv, out, err);
  };
  seams.build_tables = [](const std::filesystem::path& root, const std::filesystem::path& tables, bool segments) {
    flywheel::build_validation_tables(root, tables, segments, default_chain_tools());
  };
  return seams;
}

int retrain_report(const Args& args, std::ostream& out, std::ostream& err, const RetrainSeams& seams) {
  RetrainOptions options;
  options.datasets = args.text("datasets");
  options.out = args.text("out");
  options.state_path = args.text("state");
  options.corrections_path = args.text("corrections");
  options.min_new = args.integer("min_new");
  options.max_age_days = args.real("max_age_days");
  const bool if_stale = args.flag("if_stale");
  // Without --if-stale the run is forced even if --force is absent; with --if-stale alone it stays
  // unforced, so run_retrain can still decline and come back with `ran` false.
  options.force = args.flag("force") || !if_stale;
  if (if_stale && !args.flag("force")) {
    const flywheel::RetrainDue due = flywheel::retrain_due(options, seams);
    if (!due.due) {
      out << "[skip] retrain not due: " << due.reason << "\n";
      return 0;
    }
    out << "[retrain] due: " << due.reason << "\n" << std::flush;
  }
  const RetrainResult r = flywheel::run_retrain(options, seams);
  for (const std::string& line : r.kind_lines) err << "[retrain] " << line << "\n";
  for (const std::string& warning : r.warnings) err << "warning: " << warning << "\n";
  // Checked before `ran`, so a failure gives status 1 whatever `ran` holds, instead of passing for
  // a skip.
  if (!r.error.empty()) {
    err << "error: retrain failed: " << r.error << "\n";
    return 1;
  }
  if (!r.ran) {
    out << "[skip] " << r.reason << "\n";
    return 0;
  }
  // A score may be absent and then prints as None, as in `None -> 0.75`.
  auto score = [](const std::optional<double>& s) { return s ? util::float_repr(*s) : std::string("None"); };
  out << "[OK] retrain: " << (r.promoted ? "promoted" : "kept current models (no improvement)") << "; score "
      << score(r.old_score) << " -> " << score(r.new_score) << " (" << r.n_models << " model file(s))\n";
  return 0;
}

int cmd_retrain(Args& args) {
  RetrainSeams seams = default_retrain_seams();
  seams.log = &std::cout;
  return retrain_report(args, std::cout, std::cerr, seams);
}

}  // namespace vantorel::cli
