#include "vantorel/cli/vlm_check_command.h"

#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "vantorel/cli/handlers.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/pipeline/derive.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"
#include "vantorel/vlm/client.h"

namespace vantorel::cli {
namespace {

std::string bound_text(const std::optional<double>& bound) {
  return bound ? util::float_repr(*bound) : std::string("None");
}

// The report map's entry in its text form, "" when it is absent or null;
// as a console line shows it, since the notes and errors are the service's.
std::string meta_text(const Json& meta, const char* key) {
  const auto found = meta.find(key);
  return found == meta.end() || found->is_null() ? std::string() : util::console_text(util::py_str(*found));
}

}  // namespace

const VlmCheckServices& default_vlm_check_services() {
  static const VlmCheckServices services{
      [] { return vlm::available(); },
      [](const std::filesystem::path& path) { return ingest::load_assembly(path); },
      [](const std::filesystem::path& path, vlm::Parts parts, const pipeline::PipelineOptions& options) {
        return pipeline::prepare_parts_and_joints(path, std::move(parts), options);
      },
      [](const vlm::Parts& parts, const vlm::Joints& joints, const vlm::AnalyzeOptions& options) {
        return vlm::analyze_assembly(parts, joints, options);
      },
      [] { return pipeline::learned_model_warnings(); },
  };
  return services;
}

// Every text of an opinion is the service's: shown without the control
// characters that would act on the terminal, and clipped.
std::string opinion_line(const vlm::VlmJointOpinion& opinion) {
  using util::console_text;
  std::string line = "    - " + console_text(opinion.child) + ": " + console_text(opinion.joint_type) + " actuated=";
  line += opinion.actuated ? util::py_bool(*opinion.actuated) : "None";
  line += " axis=" + console_text(opinion.axis_label);
  if (opinion.limit_min || opinion.limit_max) {
    line += " limits=" + bound_text(opinion.limit_min) + ".." + bound_text(opinion.limit_max);
  }
  line += " conf=" + util::format_fixed(opinion.confidence, 2);
  line += " [" + console_text(opinion.part_semantics) + "] :: " + console_text(opinion.rationale);
  return line;
}

int run_vlm_check(const Args& args, const VlmCheckServices& services, std::ostream& out, std::ostream& err) {
  if (!services.available()) {
    err << kVlmUnavailableHint << std::endl;
    return 1;
  }
  const std::string& input = args.text("input");
  vlm::Parts parts;
  vlm::Joints joints;
  try {
    pipeline::PipelineOptions options;
    options.vlm_assist = false;
    std::tie(parts, joints) = services.prepare_parts_and_joints(input, services.load_assembly(input), options);
  } catch (const std::exception& e) {
    err << "error: ingest failed: " << e.what() << std::endl;
    return 1;
  }
  // The joints asked about were inferred without any model refused: said as
  // the conversion says it.
  if (services.learned_model_warnings) {
    for (const std::string& warning : services.learned_model_warnings()) err << "[WARNING] " << warning << "\n";
    err << std::flush;
  }
  const auto [opinions, meta] = services.analyze(parts, joints, {.model = args.optional_text("model")});

  out << "[vlm-check] " << input << "\n";
  out << "  model=" << meta_text(meta, "model") << " calls=" << meta_text(meta, "calls")
      << " images=" << meta_text(meta, "images") << " candidates=" << meta_text(meta, "candidates") << "\n";
  const std::string error = meta_text(meta, "error");
  // A call that gave no answer is the failure this command exists to show:
  // a refused key, an endpoint that is down, a reply that does not read.
  if (!error.empty() && meta.value("calls", 0) > 0) {
    out << std::flush;
    err << "error: the second opinion gave no answer: " << error << std::endl;
    return 1;
  }
  if (!error.empty()) out << "  note: " << error << "\n";
  if (const std::string notes = meta_text(meta, "notes"); !notes.empty()) out << "  claude notes: " << notes << "\n";
  for (const vlm::VlmJointOpinion& opinion : opinions.items()) out << opinion_line(opinion) << "\n";
  out << std::flush;
  return 0;
}

int cmd_vlm_check(Args& args) { return run_vlm_check(args, default_vlm_check_services(), std::cout, std::cerr); }

}  // namespace vantorel::cli
