/*
 * Reduces a conversion result to counts, a kind histogram and sorted edge texts, and turns two
 * such objects into readable drift lines. convert_signature runs a given conversion with the fixed
 * regression options and hands the result to signature. signature_diff compares six keys by value
 * and then the topologies as sets. Its lookups accept missing keys and other shapes, because the
 * golden side is read back from a file and may hold anything.
 */
#include "vantorel/quality/signature.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "vantorel/errors.h"
#include "vantorel/finish/assumptions.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/util/error_type.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::quality {
namespace {

using models::JointKind;

// The keys the drift lines compare one by one, in this order (not the
// signature's own); the topology is compared as a set of edges after them.
constexpr std::array<const char*, 6> kDiffOrder = {"num_links",  "num_joints",       "num_movable",
                                                   "num_loops",  "validation_clean", "kinds"};

// A revolute joint from base to link0 gives "base->link0:revolute". The kind is part of the text,
// so a changed kind makes a different edge.
std::string edge_text(const models::JointPrediction& joint) {
  return joint.parent + "->" + joint.child + ":" + std::string(models::to_string(joint.kind));
}

// The distinct edges of a signature's topology; none when it has none or
// holds another shape.
std::set<std::string> edge_set(const Json& sig) {
  std::set<std::string> edges;
  if (!sig.is_object()) return edges;
  const auto found = sig.find("topology");
  if (found == sig.end() || !found->is_array()) return edges;
  // An element that is not a string is compared by its printed form, where get would throw.
  for (const Json& edge : *found) edges.insert(edge.is_string() ? edge.get<std::string>() : util::py_repr(edge));
  return edges;
}

// A missing key and a stored null look the same to the caller. A golden entry that is a bare
// number yields null for each key, so the diff reports drift instead of throwing.
Json member_or_null(const Json& sig, const char* key) {
  if (!sig.is_object()) return nullptr;
  const auto found = sig.find(key);
  return found == sig.end() ? Json(nullptr) : *found;
}

}  // namespace

ConvertFn default_convert() {
  return [](const std::filesystem::path& input, const std::filesystem::path& out_dir,
            const pipeline::PipelineOptions& options) { return pipeline::convert(input, out_dir, options); };
}

Json signature(const models::ConversionResult& result) {
  // std::map keeps the kind texts in byte order, as the histogram wants.
  std::map<std::string, int> kinds;
  int movable = 0;
  std::vector<std::string> topology;
  topology.reserve(result.joints.size());
  for (const models::JointPrediction& joint : result.joints) {
    ++kinds[std::string(models::to_string(joint.kind))];
    // Anything but fixed counts, so a kind added later is movable without a change here.
    if (joint.kind != JointKind::FIXED) ++movable;
    topology.push_back(edge_text(joint));
  }
  // Makes the signature independent of the order in which the joints were produced.
  std::sort(topology.begin(), topology.end());
  Json histogram = Json::object();
  for (const auto& [kind, count] : kinds) histogram[kind] = count;
  // The link and joint counts are taken from the result's own fields, while the movable count and
  // the histogram come from walking the joints.
  return Json{{"num_links", result.num_links},
              {"num_joints", result.num_joints},
              {"num_movable", movable},
              {"kinds", std::move(histogram)},
              {"num_loops", static_cast<int>(result.loop_joints.size())},
              {"validation_clean", std::all_of(result.validation_warnings.begin(), result.validation_warnings.end(),
                                               finish::is_assumption_line)},
              {"topology", Json(topology)}};
}

pipeline::PipelineOptions regression_options() {
  pipeline::PipelineOptions options;
  options.collision = false;
  options.write_zip = false;
  options.log_dataset = false;
  options.write_review = false;
  options.collect_uploads = false;
  options.validate_sim = false;
  options.max_file_mb = 1024.0;
  return options;
}

Json convert_signature(const std::filesystem::path& path, const std::filesystem::path& work_dir,
                       const ConvertFn& convert) {
  return signature(convert(path, work_dir, regression_options()));
}

bool json_equal(const Json& a, const Json& b) { return util::json_equal(a, b); }

std::string failure_text(const std::exception& error) {
  // The pointer form of the cast gives null for an error outside the family, where the reference
  // form would throw.
  const std::string type = dynamic_cast<const errors::VantorelError*>(&error) != nullptr
                               ? util::error_type_name(error)
                               : pipeline::loader_error_type_name(error);
  return type + ": " + error.what();
}

std::string kinds_text(const Json& kinds) { return util::py_repr(kinds); }

std::vector<std::string> signature_diff(const Json& golden, const Json& current) {
  std::vector<std::string> lines;
  for (const char* key : kDiffOrder) {
    const Json before = member_or_null(golden, key);
    const Json now = member_or_null(current, key);
    // Equality decides, not the printed text, so histograms that differ just in key order give no
    // line.
    if (!json_equal(before, now)) {
      lines.push_back(std::string("  ") + key + ": golden=" + util::py_repr(before) + " -> now=" + util::py_repr(now));
    }
  }
  // Sets drop repeated edges, so a repeat shows up through the counts instead. An edge that turns
  // from fixed to revolute gives two lines, the revolute text as new and the fixed text as lost.
  const std::set<std::string> old_edges = edge_set(golden);
  const std::set<std::string> new_edges = edge_set(current);
  for (const std::string& edge : new_edges) {
    if (!old_edges.contains(edge)) lines.push_back("  + new edge: " + edge);
  }
  for (const std::string& edge : old_edges) {
    if (!new_edges.contains(edge)) lines.push_back("  - lost edge: " + edge);
  }
  return lines;
}

}  // namespace vantorel::quality
