#pragma once
// One consultation of the vision-language model about one assembly: pick the
// candidate joints and write the message, render the views and the contact
// sheet, make the one forced "report_joints" call and normalise each answer
// entry into an opinion. Never changes the parts or the joints.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/joints/results.h"
#include "vantorel/util/json.h"
#include "vantorel/vlm/schema.h"

namespace vantorel::vlm {

using joints::Joints;
using joints::Parts;

// The longest "notes" text kept from the answer, in code points.
inline constexpr std::size_t kNotesLimit = 300;

struct AnalyzeOptions {
  std::optional<std::string> model = std::nullopt;  // absent or empty: default_model()
  int max_images = 2;                               // bounds the assembly views only
  int budget_calls = 1;                             // below 1: no call at all
  std::optional<std::string> source_name = std::nullopt;
};

// The renderers and the client the analysis calls; the defaults are the real
// ones.
struct AnalyzeOps {
  std::function<std::vector<std::string>(const Parts&, const Joints&, int)> render_views;
  std::function<std::optional<std::string>(const Parts&, const Joints&,
                                           const std::vector<const models::JointPrediction*>&)>
      render_sheet;
  // (user text, images, model, why it gave no answer): as call_report_joints.
  std::function<std::optional<Json>(const std::string&, const std::vector<std::string>&,
                                    const std::optional<std::string>&, std::string*)>
      call;
};
const AnalyzeOps& default_analyze_ops();

// The opinions keyed by child (only children of candidate joints), and
// `meta`: "model", "calls", "images", "candidates", then "error" after an
// early stop ("budget exhausted", "no candidate joints", "render
// unavailable", or why the call gave no answer: the call's own reason, else
// "no tool result") or "notes" when an answer was read. What the operations
// throw passes through.
std::pair<Opinions, Json> analyze_assembly(const Parts& parts, const Joints& joints,
                                           const AnalyzeOptions& options = {},
                                           const AnalyzeOps& ops = default_analyze_ops());

}  // namespace vantorel::vlm
