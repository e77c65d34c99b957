/*
 * Reads a validation manifest and turns its entries into scorecard cases. read_manifest_entries
 * parses the document, drops entries switched off and picks the folder for relative inputs;
 * load_validation_inputs resolves, loads and labels the entries with "joints", and
 * load_validation_cases keeps the cases alone. Faults split two ways: malformed() throws and ends
 * the whole load, while a file that is absent or fails to load costs one entry.
 */
#include "vantorel/quality/validation_set.h"

#include <iostream>
#include <stdexcept>
#include <utility>

#include "vantorel/ingest/loader.h"
#include "vantorel/quality/signature.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::quality {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void malformed(const std::string& what) { throw std::runtime_error("validation manifest: " + what); }

// The member `key` of `object`, which must be there; its absence names it.
const Json& required(const Json& object, const char* key, const std::string& where) {
  const auto found = object.find(key);
  if (found == object.end()) malformed(where + " has no '" + key + "'");
  // Refers into `object`, so the result must not outlive the entry it was read from.
  return *found;
}

const std::string& text_of(const Json& value, const std::string& what) {
  if (!value.is_string()) malformed(what + " is not a text");
  return value.get_ref<const std::string&>();
}

// The fallback stands in for an absent member only: "license": null is present but not a text, so
// it throws.
std::string text_or(const Json& entry, const char* key, const std::string& fallback, const std::string& where) {
  const auto found = entry.find(key);
  return found == entry.end() ? fallback : text_of(*found, where + " '" + key + "'");
}

// Absent, null and [] all give nullopt, but [0, 0, 0] is a non-empty list and comes back as a zero
// vector.
std::optional<models::Vec3> vector_of(const Json& joint, const char* key, const std::string& where) {
  const auto found = joint.find(key);
  if (found == joint.end() || !is_set(*found)) return std::nullopt;
  const Json& v = *found;
  // The list and size tests come first because the element reads after them need three elements to
  // be there.
  if (!v.is_array() || v.size() != 3 || !v[0].is_number() || !v[1].is_number() || !v[2].is_number()) {
    malformed(where + " '" + key + "' is not three numbers");
  }
  return models::Vec3(v[0].get<double>(), v[1].get<double>(), v[2].get<double>());
}

// Names are not matched against the loaded parts, so a joint may name a part the file lacks. An
// empty list is valid and gives no joints.
std::vector<benchmark::GroundTruthJoint> ground_truth(const Json& joints, const std::string& where) {
  if (!joints.is_array()) malformed(where + " 'joints' is not a list");
  std::vector<benchmark::GroundTruthJoint> out;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const Json& joint = joints[i];
    const std::string at = where + " joint " + std::to_string(i);
    if (!joint.is_object()) malformed(at + " is not an object");
    benchmark::GroundTruthJoint truth;
    truth.parent = text_of(required(joint, "parent", at), at + " 'parent'");
    truth.child = text_of(required(joint, "child", at), at + " 'child'");
    truth.joint_type = text_of(required(joint, "type", at), at + " 'type'");
    truth.world_axis = vector_of(joint, "axis", at);
    truth.world_origin = vector_of(joint, "origin", at);
    out.push_back(std::move(truth));
  }
  return out;
}

// Counts positions in the whole "robots" list, switched-off entries included.
// load_validation_inputs counts enabled entries only: with the first entry disabled, the second is
// robots[1] here and "entry 0 of the enabled robots" there.
std::string where_of(std::size_t index) { return "robots[" + std::to_string(index) + "]"; }

}  // namespace

ScoreCases default_score_cases() {
  return [](std::vector<benchmark::ScorecardCase>& cases) {
    const benchmark::Scorecard card = benchmark::evaluate_cases(cases);
    return ScoredCard{card.to_dict(), card.to_markdown()};
  };
}

LoadParts default_load_parts() {
  return [](const fs::path& input) { return ingest::load_assembly(input); };
}

// Follows Python's truth rule: any non-empty text is set, so "_disabled": "false" switches an
// entry off.
bool is_set(const Json& value) { return util::py_truthy(value); }

ManifestEntries read_manifest_entries(const fs::path& manifest) {
  const Json doc = util::json_loads(util::read_text_file(manifest));
  if (!doc.is_object()) malformed("'" + manifest.string() + "' does not hold a JSON object");
  ManifestEntries result;
  if (const auto robots = doc.find("robots"); robots != doc.end()) {
    if (!robots->is_array()) malformed("'robots' is not a list");
    for (std::size_t i = 0; i < robots->size(); ++i) {
      const Json& entry = (*robots)[i];
      if (!entry.is_object()) malformed(where_of(i) + " is not an object");
      // Read before the switch-off test, so a "name" that is not text fails the load even on a
      // disabled entry.
      const std::string name = text_or(entry, "name", "", where_of(i));
      const auto disabled = entry.find("_disabled");
      if (name.starts_with("_") || (disabled != entry.end() && is_set(*disabled))) continue;
      // Copied, since `doc` ends with this function.
      result.entries.push_back(entry);
    }
  }
  const fs::path cwd = fs::current_path();
  std::error_code ec;
  // A manifest reached through a link gets the folder of the file the link points to. With the
  // error code overload, a failing test for "tests" reads as not there.
  result.input_root = fs::exists(cwd / "tests", ec) ? cwd : fs::weakly_canonical(fs::absolute(manifest)).parent_path();
  return result;
}

fs::path resolve_input(const fs::path& root, const std::string& rel) {
  const fs::path path(rel);
  if (path.is_absolute()) return path;
  std::error_code ec;
  // A folder at this path counts too; the working folder is then not tried, and
  // load_validation_inputs skips the entry as no regular file.
  if (fs::exists(root / path, ec)) return root / path;
  return fs::current_path() / path;
}

std::string entry_label(const Json& entry) {
  for (const char* key : {"name", "input"}) {
    const auto found = entry.find(key);
    // An empty or non-text "name" is passed over in favour of "input".
    if (found != entry.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
      return found->get<std::string>();
    }
  }
  return "(unnamed)";
}

ValidationInputs load_validation_inputs(const fs::path& manifest, const LoadParts& load, std::ostream& err) {
  const ManifestEntries read = read_manifest_entries(manifest);
  ValidationInputs out;
  const auto skip = [&](const Json& entry, std::string reason) {
    // Written before `reason` is moved into the record below, and flushed so the line is out even
    // if a later entry throws.
    err << "  SKIP " << entry_label(entry) << ": " << reason << "\n" << std::flush;
    out.skipped.push_back({entry_label(entry), std::move(reason)});
  };
  for (std::size_t i = 0; i < read.entries.size(); ++i) {
    const Json& entry = read.entries[i];
    // Presence decides, not content: "joints": [] makes a case without joints, and "joints": null
    // throws in ground_truth once the file has loaded.
    if (!entry.contains("joints")) continue;
    const std::string where = "entry " + std::to_string(i) + " of the enabled robots";
    const fs::path input = resolve_input(read.input_root, text_of(required(entry, "input", where), where + " 'input'"));
    std::error_code ec;
    if (!fs::is_regular_file(input, ec)) {
      skip(entry, "no such file '" + input.string() + "'");
      continue;
    }
    std::vector<models::AssemblyPart> parts;
    // Only the load sits inside the try. The label checks below throw std::runtime_error as well,
    // and in here they would become a skip instead of failing the manifest.
    try {
      parts = load(input);
    } catch (const std::exception& e) {
      skip(entry, failure_text(e));
      continue;
    }
    // Labels are read after the load, so an entry whose file is skipped never has its "joints" or
    // "name" checked.
    std::vector<benchmark::GroundTruthJoint> truth = ground_truth(entry.at("joints"), where);
    benchmark::ScorecardCase c;
    c.name = text_of(required(entry, "name", where), where + " 'name'");
    c.input_type = text_or(entry, "input_type", "mesh", where);
    c.license_spdx = text_or(entry, "license", "", where);
    c.parts = std::move(parts);
    c.gt_joints = std::move(truth);
    // A scene made one part per body names each part's link.
    if (const Json bodies = entry.value("bodies", Json::object()); bodies.is_object()) {
      // An absent "bodies" reads as {} and leaves the map empty; {"box_2": "arm"} maps part box_2
      // to link arm.
      for (const auto& [part, link] : bodies.items()) c.link_of_part[part] = text_of(link, where + " 'bodies'");
    } else {
      // "bodies": null ends here, as the default above replaces a missing key only.
      malformed(where + " 'bodies' is not an object");
    }
    out.inputs.push_back({std::move(c), input});
  }
  return out;
}

std::vector<benchmark::ScorecardCase> load_validation_cases(const fs::path& manifest, const LoadParts& load,
                                                            std::ostream& err) {
  std::vector<benchmark::ScorecardCase> cases;
  // The loop's range is a member of the returned temporary, which keeps the whole result alive
  // until the loop ends, so its cases can be moved out.
  for (LabelledInput& input : load_validation_inputs(manifest, load, err).inputs) {
    cases.push_back(std::move(input.labelled));
  }
  return cases;
}

std::vector<benchmark::ScorecardCase> load_validation_cases(const fs::path& manifest) {
  return load_validation_cases(manifest, default_load_parts(), std::cerr);
}

}  // namespace vantorel::quality
