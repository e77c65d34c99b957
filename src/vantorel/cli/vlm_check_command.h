#pragma once
// The vlm-check subcommand: a dry run of the joints' second opinion. It
// derives the joints of one CAD or mesh file with the derivation's own
// opinion step off, asks the vision-language model once about the candidate
// joints and prints what it answered. It writes no file and changes no
// joint.

#include <filesystem>
#include <functional>
#include <ostream>
#include <utility>

#include "vantorel/cli/args.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/util/json.h"
#include "vantorel/vlm/analyze.h"

namespace vantorel::cli {

// The hint printed on standard error when the second opinion cannot be used;
// the install command names the library this build's client talks through.
inline constexpr const char* kVlmUnavailableHint =
    "vlm unavailable: set ANTHROPIC_API_KEY (and leave VANTOREL_USE_VLM unset or not 0; VANTOREL_VLM_BASE_URL, "
    "when set, must be https://, or http:// on this machine).";

// What the command calls; the defaults are the real operations.
struct VlmCheckServices {
  std::function<bool()> available;
  std::function<vlm::Parts(const std::filesystem::path&)> load_assembly;
  std::function<std::pair<vlm::Parts, vlm::Joints>(const std::filesystem::path&, vlm::Parts,
                                                   const pipeline::PipelineOptions&)>
      prepare_parts_and_joints;
  std::function<std::pair<vlm::Opinions, Json>(const vlm::Parts&, const vlm::Joints&, const vlm::AnalyzeOptions&)>
      analyze;
  // What the derivation says of the learned models (pipeline::
  // learned_model_warnings); left empty, nothing is said.
  std::function<std::vector<std::string>()> learned_model_warnings = {};
};

const VlmCheckServices& default_vlm_check_services();

// The handler with its services and streams. Unavailable: kVlmUnavailableHint
// on `err` and 1, before the input is touched. Loading or deriving fails:
// "error: ingest failed: <message>" on `err` and 1. Then "[WARNING] <line>"
// on `err` for each line learned_model_warnings gives. Then the report on
// `out` and 0, whatever the model answered: "[vlm-check] <input>", the
// counts line "  model=... calls=... images=... candidates=...", a
// "  note: <error>" and a "  claude notes: <notes>" line when those are set,
// then one "    - <child>: ..." line per opinion. An error of the
// consultation itself passes through.
int run_vlm_check(const Args& args, const VlmCheckServices& services, std::ostream& out, std::ostream& err);

// One opinion as the report lists it: "    - <child>: <type> actuated=<True|False|None>
// axis=<label>[ limits=<min>..<max>] conf=<0.00> [<semantics>] :: <rationale>"; a
// bound prints as Python's float repr, an absent one next to a present one
// as None. The service's texts (and the notes and error lines) are shown as
// util::console_text makes them: no control characters, at most 400 bytes
// each.
std::string opinion_line(const vlm::VlmJointOpinion& opinion);

}  // namespace vantorel::cli
