/*
 * Runs one consultation as a chain of gates: budget, candidate joints, rendered images, then a
 * single call and the reading of its answer. A gate that fails ends the run with no opinions and a
 * meta record of the counts reached so far plus an error. Rendering and the call go through the
 * AnalyzeOps passed in, so the chain can run on scripted replacements. The candidates chosen for
 * the message also decide which answer entries are accepted.
 */
#include "vantorel/vlm/analyze.h"

#include <set>

#include "vantorel/util/utf8.h"
#include "vantorel/vlm/client.h"
#include "vantorel/vlm/prompt.h"
#include "vantorel/vlm/render.h"

namespace vantorel::vlm {
namespace {

// The first `limit` code points of valid UTF-8 text.
std::string first_code_points(const std::string& text, std::size_t limit) {
  std::size_t pos = 0;
  char32_t cp = 0;
  for (std::size_t n = 0; n < limit && pos < text.size(); ++n) {
    if (!util::next_code_point(text, pos, cp)) ++pos;  // a stray byte counts as one
  }
  // In valid text pos sits on a code point boundary here, so the cut does not split a multi-byte
  // character; text shorter than the limit comes back whole.
  return text.substr(0, pos);
}

AnalyzeOps make_default_ops() {
  AnalyzeOps ops;
  ops.render_views = [](const Parts& parts, const Joints& joints, int max_images) {
    return render_assembly_views(parts, joints, max_images);
  };
  ops.render_sheet = [](const Parts& parts, const Joints& joints,
                        const std::vector<const models::JointPrediction*>& cands) {
    return render_candidate_sheet(parts, joints, cands);
  };
  ops.call = [](const std::string& text, const std::vector<std::string>& images,
                const std::optional<std::string>& model, std::string* failure) {
    return call_report_joints(text, images, model, 2048, default_client_settings(), failure);
  };
  return ops;
}

// Each object entry that normalises into an opinion about a candidate's
// child (exact text), a later one for the same child replacing the earlier.
Opinions read_entries(const Json& entries, const std::vector<const models::JointPrediction*>& cands) {
  Opinions opinions;
  // Anything but an array counts as an answer without opinions, not as an error.
  if (!entries.is_array()) return opinions;
  std::set<std::string, std::less<>> valid;
  for (const auto* j : cands) valid.insert(j->child);
  for (const Json& entry : entries) {
    if (!entry.is_object()) continue;
    auto op = VlmJointOpinion::from_dict(entry);
    // The child must match a candidate's name exactly, so an opinion about a joint that was not
    // offered to the model is dropped.
    if (!op || !valid.contains(op->child)) continue;
    opinions.put(std::move(*op));
  }
  return opinions;
}

}  // namespace

const AnalyzeOps& default_analyze_ops() {
  static const AnalyzeOps ops = make_default_ops();
  return ops;
}

std::pair<Opinions, Json> analyze_assembly(const Parts& parts, const Joints& joints, const AnalyzeOptions& options,
                                           const AnalyzeOps& ops) {
  Json meta = Json::object();
  meta["model"] = options.model && !options.model->empty() ? *options.model : default_model();
  meta["calls"] = 0;
  meta["images"] = 0;
  meta["candidates"] = 0;
  // Copies meta at the moment of the stop, so counts not reached yet are reported as zero.
  const auto stop = [&meta](std::string error) {
    meta["error"] = error;
    return std::pair{Opinions{}, meta};
  };
  if (options.budget_calls < 1) return stop("budget exhausted");

  const auto [user_text, cands] = build_user_text(parts, joints, options.source_name);
  if (cands.empty()) return stop("no candidate joints");
  meta["candidates"] = cands.size();

  std::vector<std::string> images = ops.render_views(parts, joints, options.max_images);
  // The sheet goes last and is not held against max_images; it alone is enough to go on when no
  // view was rendered.
  if (auto sheet = ops.render_sheet(parts, joints, cands)) images.push_back(std::move(*sheet));
  meta["images"] = images.size();
  if (images.empty()) return stop("render unavailable");

  std::string failure;
  const std::optional<Json> result = ops.call(user_text, images, options.model, &failure);
  // Counts the attempt: a call that returns nothing still reports 1, while the stops above report
  // 0.
  meta["calls"] = 1;
  if (!result) return stop(failure.empty() ? "no tool result" : failure);
  if (!result->is_object() || result->empty() || !result->contains("joints")) return stop("no tool result");
  Opinions opinions = read_entries(result->at("joints"), cands);
  const auto notes = result->find("overall_notes");
  meta["notes"] = notes == result->end() ? std::string() : first_code_points(reported_text(*notes), kNotesLimit);
  return {std::move(opinions), std::move(meta)};
}

}  // namespace vantorel::vlm
