#include "vantorel/cli/apply_command.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/cli/convert_command.h"
#include "vantorel/cli/handlers.h"
#include "vantorel/cli/interrupt.h"
#include "vantorel/cli/report.h"
#include "vantorel/pipeline/apply_review.h"
#include "vantorel/pipeline/run_record.h"
#include "vantorel/review/document.h"
#include "vantorel/util/paths.h"

namespace vantorel::cli {
namespace {

std::string changed_fields(const Json& correction) {
  std::vector<std::string> names;
  for (const auto& [name, change] : correction.at("changes").items()) names.push_back(name);
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const auto& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// The bodies the document marks to split, each with the joint the re-export
// hangs it by. A split changes no joint row, so the count of corrections
// cannot hold it; and a body a person gave a row of their own is named
// nowhere else, so without these lines they could not tell that their joint
// was written.
void print_split_bodies(const std::vector<review::MergedBodyReview>& split, const models::ConversionResult& result,
                        std::ostream& out) {
  if (split.empty()) return;
  std::string lines;
  int apart = 0;
  for (const review::MergedBodyReview& body : split) {
    lines += "    - " + body.body + " (from " + body.link + "): ";
    const auto hung = std::ranges::find(result.joints, body.body, &models::JointPrediction::child);
    if (hung != result.joints.end()) {
      lines += "hangs from " + hung->parent + " by a " + std::string(models::to_string(hung->kind)) + " joint (" +
               hung->source + ")\n";
    } else if (std::ranges::find(result.joints, body.body, &models::JointPrediction::parent) != result.joints.end()) {
      lines += "a link of its own, the root\n";
    } else {
      lines += "not split, it stays merged\n";
      continue;
    }
    ++apart;
  }
  out << "  bodies split out: " << apart << "\n" << lines;
}

// The headline, the counts and the corrections: the same on the console
// and at the top of the report file. A re-export whose files failed their
// checks is no success, as a conversion's is not, and neither is one that
// left a person's row or split out.
void print_applied(const std::string& review, const pipeline::ApplyResult& applied,
                   const std::vector<review::MergedBodyReview>& split, std::ostream& out) {
  const models::ConversionResult& result = applied.result;
  // Why it is no success, when it is not: a row of the person's document
  // that was not applied, a body it marks to split that stays merged, a
  // description at fault (an edit can make one: a mimic of a joint made
  // fixed), files that fail their checks.
  const std::optional<std::string> failed = pipeline::apply_failure(applied);
  out << (failed ? "[FAIL]" : "[OK]") << " Applied '" << review << "' -> " << util::pure_path_text(result.urdf_path)
      << (failed ? " (" + *failed + ")" : "") << "\n";
  out << "  links: " << result.num_links << "  joints: " << result.num_joints << "\n";
  out << "  corrections applied: " << applied.num_joints_changed << "\n";
  const auto unapplied = [&](const Json& correction) {
    return std::any_of(applied.unapplied.begin(), applied.unapplied.end(), [&](const pipeline::UnappliedRow& row) {
      return correction.at("parent") == row.parent && correction.at("child") == row.child;
    });
  };
  for (const Json& correction : applied.corrections) {
    out << "    - " << text_of(correction.at("parent")) << " -> " << text_of(correction.at("child")) << ": "
        << changed_fields(correction) << (unapplied(correction) ? " (not applied)" : "") << "\n";
  }
  for (const std::string& part : applied.removed) {
    out << "    - " << part << ": no row hangs it; welded to the root\n";
  }
  print_split_bodies(split, result, out);
}

// The merged bodies the document applied marks to split. It was read whole
// once already; one that no longer reads has none to tell.
std::vector<review::MergedBodyReview> split_bodies_of(const std::string& review) {
  std::vector<review::MergedBodyReview> split;
  try {
    for (review::MergedBodyReview& body : review::load(review).merged_bodies) {
      if (body.split) split.push_back(std::move(body));
    }
  } catch (const std::exception&) {
    return {};
  }
  return split;
}

// What a person whose source is gone can do with the input scene the
// conversion kept: name it as the source. A scene is read as glTF is, +Y
// up, which a source of another kind did not declare: the robot may then
// stand otherwise than it was converted.
std::string kept_scene_hint(const std::filesystem::path& scene, const std::string& review) {
  std::string source;
  try {
    source = review::load(review).source_input;
  } catch (const std::exception&) {
    // Read whole a moment ago; one that no longer reads names no source.
  }
  const std::string suffix = util::lower_suffix(source);
  const bool gltf = suffix == ".glb" || suffix == ".gltf";
  return "note: the conversion kept the parts it read in '" + util::pure_path_text(scene) +
         "'; to apply from them, set the review's 'source_input' to that file" +
         (gltf ? "" : " (read as a glTF scene, +Y up: check that the robot stands as it was converted)");
}

}  // namespace

int run_apply(Args& args, const pipeline::Stages& stages, std::ostream& out, std::ostream& err, Progress& progress) {
  const std::string& review = args.text("review");
  pipeline::ApplyArgs apply;
  if (const auto output = args.optional_text("output")) apply.out_dir = *output;
  // A conversion or apply into the same folder is under way: without a word the command
  // would look hung.
  apply.on_wait = [&] {
    err << "waiting for another conversion or apply into '"
        << util::pure_path_text(apply.out_dir.value_or(std::filesystem::path(review).parent_path()))
        << "' to finish" << std::endl;
  };
  pipeline::ApplyResult applied;
  try {
    applied = pipeline::apply_review(review, apply, progress.attach(stages));
    progress.done();
  } catch (const pipeline::SourceNotFoundError& e) {
    progress.done();
    err << "error: apply failed: " << e.what() << std::endl;
    if (e.kept_scene) err << kept_scene_hint(*e.kept_scene, review) << std::endl;
    return 1;
  } catch (const std::exception& e) {
    progress.done();
    err << "error: apply failed: " << e.what() << std::endl;
    return 1;
  }
  const models::ConversionResult& result = applied.result;
  const std::string output = util::pure_path_text(apply.out_dir.value_or(std::filesystem::path(review).parent_path()));
  // The report of the re-export names the document that was applied: it is
  // the one to edit next, wherever the package went.
  ReportContext context = report_context(applied.options, review, output, review);
  context.applied = true;
  const std::vector<review::MergedBodyReview> split = split_bodies_of(review);
  print_applied(review, applied, split, out);
  print_verification(result, out);
  print_validation(result, out, /*fold_joins=*/true);
  const std::filesystem::path report = report_path_for(output, result.robot_name);
  const std::optional<std::filesystem::path> details = write_report_file(
      report,
      [&](std::ostream& text) {
        print_applied(review, applied, split, text);
        print_details_body(context, result, text);
      },
      out, err);
  if (details) pipeline::add_to_run_record(output, result.robot_name, {"report", report.filename().string()});
  print_written(context, result, out, details);
  out << std::flush;
  if (!applied.unapplied.empty()) {
    err << "error: " << applied.unapplied.size()
        << " review row(s) were not applied: they name links the re-derived robot does not have (see the "
           "warnings above)"
        << std::endl;
  }
  if (!applied.unsplit.empty()) {
    err << "error: " << applied.unsplit.size()
        << " merged body(ies) marked to split stay merged: the re-derived robot has no link of that name (see the "
           "warnings above)"
        << std::endl;
  }
  if (!applied.unmerged.empty()) {
    err << "error: " << applied.unmerged.size()
        << " merged body(ies) are not merged into the link the review lists: apply makes no merge and moves no "
           "merged body its conversion did not (see the warnings above)"
        << std::endl;
  }
  if (!applied.unapplied.empty() || !applied.unsplit.empty() || !applied.unmerged.empty()) return 1;
  return result_status(result, err);
}

int cmd_apply(Args& args) {
  const InterruptGuard interrupts(std::cerr);
  Progress progress(progress_mode(false), std::cerr);
  return run_apply(args, pipeline::default_stages(), std::cout, std::cerr, progress);
}

}  // namespace vantorel::cli
