#pragma once
// The auto-accept cutoffs of the confidence gate, fitted end to end: on what
// the converter writes for the corpus robots (pairs, parents, kinds and axes
// together, as a user receives them), cross-fitted with folds that leave
// whole source repositories and maker families out (`vantorel-crossfit
// fit-gate`), so that what the gate accepts alone is
// right at least `target` of the time out of fold. One cutoff per source and
// answer family (curve_key), and one per family over every source ("*|rotary"
// ...) for sources the corpus never showed, as strict as the strictest source
// it did show; a key whose answers never reach the target has none (never
// accepted alone). A declared or observed joint
// (the input's mates, a person's word, motion seen across poses) is no
// inference: its cutoff stays the calibration's.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::joints {

inline constexpr std::string_view GATE_CUTOFFS_FILE = "joints/gate_cutoffs.json";
inline constexpr const char* GATE_CUTOFFS_SCHEMA = "vantorel.gate_cutoffs/1";
// The share of right answers an auto-accepted source must reach.
inline constexpr double GATE_TARGET = 0.9;
// Fewest answers of a source and family above a cutoff before it is trusted.
inline constexpr int GATE_MIN_ANSWERS = 8;

// Sources that state or observe a joint rather than infer it from one
// pose's geometry: a CAD file's own joints and mates (STEP, Onshape,
// SolidWorks, an assembly contract: "contract:<its source>"), a description
// read back ("urdf:"), a person or a unit's calibration, and motion seen
// across poses ("multipose:" and "motion:" readings; an edge whose parts
// found no counterpart was not seen move, and is judged as inferred). The
// geometric cutoffs never judge them: the corpus's scenes hold none.
inline constexpr std::string_view DECLARED_SOURCE_PREFIXES[] = {
    "step:", "onshape:", "sw:", "solidworks:", "contract:", "urdf:", "human", "calibration:",
    "multipose:revolute", "multipose:prismatic", "multipose:fixed", "motion:"};
// Whether the source starts with one of DECLARED_SOURCE_PREFIXES.
bool is_declared_source(std::string_view source);
// The source under which the fit keeps the answers the second opinion
// settled ("vlm|rotary", ...).
inline constexpr std::string_view SECOND_OPINION_KEY = "vlm";
// The key of every source's answers of a family.
std::string any_source_key(std::string_view family);

// One written joint as the fit sees it.
struct GateSample {
  std::string source;
  std::string family;  // answer_family of its kind
  double confidence = 0.0;
  bool right = false;
};

struct GateCutoffs {
  double target = GATE_TARGET;
  // Per curve key: the cutoff, or nullopt for never.
  std::map<std::string, std::optional<double>> cutoffs;

  // The source and family's cutoff, else (for a mesh-read source never
  // measured) the family's over every source; +inf for never; nullopt for a
  // declared source, an empty one, one read from B-Rep faces ("brep:" in
  // it, which the corpus's mesh scenes never show) unless measured itself,
  // and where neither was measured.
  std::optional<double> cutoff_for(std::string_view source, std::string_view family) const;

  // The cutoff of the second opinion's answers of a family, kept under
  // SECOND_OPINION_KEY alone (never the family's over every source, which
  // measured other answers): +inf for never, nullopt where not measured.
  std::optional<double> second_opinion_cutoff(std::string_view family) const;

  // {"schema", "target", "min_answers", "cutoffs": {key: cutoff or null}}.
  Json to_json() const;
  // Throws std::invalid_argument for another schema or a cutoff that is
  // neither a number nor null.
  static GateCutoffs from_json(const Json& document);
  bool operator==(const GateCutoffs&) const = default;
};

// Per source and family, the lowest confidence among the samples such that
// the answers at or above it are right at least `target` of the time once
// smoothed ((right + 1) / (n + 2)), with at least GATE_MIN_ANSWERS of them;
// none (never) where no confidence does. Per family over every source, the
// highest of its sources' cutoffs, none when one of them has none. Declared
// sources are left out.
GateCutoffs fit_gate_cutoffs(const std::vector<GateSample>& samples, double target = GATE_TARGET);

// The table at `path`; nullopt when it is no regular file or cannot be read
// or parsed. Reads every call.
std::optional<GateCutoffs> load_gate_cutoffs(const std::filesystem::path& path);
// The shipped table (GATE_CUTOFFS_FILE in the package data folder).
std::optional<GateCutoffs> shipped_gate_cutoffs();

}  // namespace vantorel::joints
