#pragma once
// The curated validation set: one JSON manifest of real model files whose
// joints people labelled ("validation/validation_set.json" by convention).
// An entry with "joints" becomes an accuracy-scorecard case (edge mode, read
// here); an entry with "expect" is converted and its link and movable-joint
// counts compared (count mode, validation_counts.h); an entry may be both.
//
// Manifest: {"_doc": anything, "robots": [entry, ...]}, other members
// ignored. Entry: "name" (a leading "_" switches it off, as does a set
// "_disabled"), "input" (absolute, or relative: see resolve_input),
// "input_type" (edge mode: "mesh" when absent), "license" (SPDX, "" when
// absent), "joints" ([{"parent", "child", "type", optional "axis"}], the
// part names as the loader names the file's parts, "type" stored as written,
// "axis" taken as given, not normalised, optional "origin": a point of a
// movable joint's line, world frame), "bodies" (a scene made one part per
// body: {part name: link name}, the joints then between links and the
// predictions scored by link), "expect" ({"num_links", "num_movable",
// "num_revolute", "num_prismatic"}). A value counts as set unless it is
// absent, null, false, zero, "", [] or {}.
//
// An entry whose file is missing or does not load is left out with one line
// on the error stream ("  SKIP <name>: ..."), so a broken set never shrinks
// unseen; a manifest that cannot be read or has another shape, and a
// required member missing where it is read, fail the whole load.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "vantorel/benchmark/scorecard.h"
#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::quality {

// A scorecard's JSON document and its markdown.
struct ScoredCard {
  Json dict;
  std::string markdown;
};
using ScoreCases = std::function<ScoredCard(std::vector<benchmark::ScorecardCase>& cases)>;
// benchmark::evaluate_cases with the default scorecard services.
ScoreCases default_score_cases();

using LoadParts = std::function<std::vector<models::AssemblyPart>(const std::filesystem::path& input)>;
// ingest::load_assembly with its defaults.
LoadParts default_load_parts();

bool is_set(const Json& value);

struct ManifestEntries {
  // Relative inputs are tried against this first: the working folder when it
  // holds an entry named "tests", else the manifest's own folder (its path
  // made absolute, links resolved).
  std::filesystem::path input_root;
  std::vector<Json> entries;  // those not switched off, manifest order
};
ManifestEntries read_manifest_entries(const std::filesystem::path& manifest);

// An absolute `rel` as it is; else `root`/`rel` when something is there;
// else the working folder joined with `rel`, untested.
std::filesystem::path resolve_input(const std::filesystem::path& root, const std::string& rel);

// One labelled input: its parts as the loader reads the file, its true
// joints between them, and the file a conversion is handed.
struct LabelledInput {
  benchmark::ScorecardCase labelled;
  std::filesystem::path input;
};

// Something meant to be scored that was not, and why.
struct SkippedCase {
  std::string name;
  std::string reason;
};

// The edge-mode entries whose input is a regular file that loads, in
// manifest order (parts exactly as loaded), and the edge-mode entries left
// out, each with its reason (also its "  SKIP" line on `err`).
struct ValidationInputs {
  std::vector<LabelledInput> inputs;
  std::vector<SkippedCase> skipped;
};
ValidationInputs load_validation_inputs(const std::filesystem::path& manifest, const LoadParts& load,
                                        std::ostream& err);

// The cases of load_validation_inputs alone.
std::vector<benchmark::ScorecardCase> load_validation_cases(const std::filesystem::path& manifest,
                                                            const LoadParts& load, std::ostream& err);
std::vector<benchmark::ScorecardCase> load_validation_cases(const std::filesystem::path& manifest);

// The name an entry is reported by in a skip line: its "name" when that is
// text, else its "input".
std::string entry_label(const Json& entry);

}  // namespace vantorel::quality
