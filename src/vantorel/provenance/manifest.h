#pragma once
// The provenance manifest of one conversion: for every joint of the final
// tree, which engine or learned model decided it (from the joint's `source`
// prefix), a count of joints per engine, and whether any learned model
// contributed (named in the source, or one that swayed a rule's answer).
// Written beside the URDF as "<robot>.provenance.json" and packed into the
// package ZIP, so a receiver can check that no learned model, or only
// the opt-in ones, touched the output.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::provenance {

inline constexpr std::string_view kManifestSchema = "vantorel.provenance/1";
inline constexpr std::string_view kNoMlNote = "No learned model touched this conversion (100% deterministic).";
inline constexpr std::string_view kNoMlVlmNote =
    "No learned model touched this conversion; a language model's second opinion (opt-in) decided joints";
inline constexpr std::string_view kMlNote =
    "A learned model (opt-in, trained only on permissively-licensed / own data \u2014 no non-commercial weights) "
    "contributed to one or more joints.";

// An engine or learned model that decides joints. Only `engine` and `ml`
// reach the manifest; the rest is reference data.
struct Producer {
  std::string engine;
  std::string description;
  bool ml = false;
  std::string license = "proprietary";
  bool operator==(const Producer&) const = default;
  auto operator<=>(const Producer&) const = default;
};

// The producer table: source prefix to producer, in table order. The last
// entry, "default", is the fallback and is never matched as a prefix.
const std::vector<std::pair<std::string, Producer>>& producers();

// The producer of a joint source: the source trimmed of surrounding white
// space is matched against the table's prefixes, longest first (ties in table
// order), case-sensitively; no match (or no source) gives "default".
const Producer& classify_source(std::optional<std::string_view> source);

// The engines of every learned model behind `joint`, in table order: each
// model its source names (the kind's decider, an axis lent as
// "ml:gnn+tier1", the parent the graph network chose, a rule's refinement
// of a model's answer as "corpus:prior(continuous|ml:tier1)") and each
// model that swayed it (`swayed_by`). Empty for a joint no model touched.
std::vector<std::string> learned_engines(const models::JointPrediction& joint);

// "Auditable record of how each joint of a conversion was produced."
struct ProvenanceManifest {
  std::string robot_name;
  std::string vantorel_version;
  std::string generated_utc;
  // {"parent", "child", "kind", "source", "engine", "ml", "confidence"} each,
  // "ml" true where any learned model is behind the joint, then
  // "learned_models" (learned_engines) where those are more than its engine.
  std::vector<Json> joints = {};
  // Engine to joint count, engines in order of first appearance.
  std::vector<std::pair<std::string, long long>> engine_counts = {};
  bool used_ml = false;
  std::vector<std::string> notes = {};
  // How the conversion turned the input and set it on the ground, when it
  // says; the parts it renamed ({"from", "to"} each).
  std::optional<Json> orientation = std::nullopt;
  std::vector<Json> renamed = {};

  // {"schema", "robot_name", "vantorel_version", "generated_utc", "used_ml",
  //  "engine_counts", "joints", "notes"} in that order, then "orientation"
  //  when present and "renamed" when any part was renamed.
  Json to_dict() const;
};

// The current UTC time as "YYYY-MM-DDTHH:MM:SS+00:00" (the SOURCE_DATE_EPOCH
// moment when that is set, util::format_output_time).
std::string utc_now_iso();

// One row per joint in the order given (confidence rounded half-to-even to 4
// places), the per-engine counts and exactly one note, kMlNote when a
// learned model is behind any joint. Changes nothing.
ProvenanceManifest build_manifest(const std::string& robot_name, const std::vector<models::JointPrediction>& joints);

// The manifest document as pure-ASCII JSON indented by two spaces, without a
// trailing newline: `manifest.to_dict()` serialised.
std::string manifest_json(const ProvenanceManifest& manifest);

// Writes manifest_json to `path`, replacing any file; the parent folder is not
// created. Throws std::filesystem::filesystem_error when the file cannot be
// written. Returns `path`.
std::filesystem::path write_manifest(const ProvenanceManifest& manifest, const std::filesystem::path& path);

}  // namespace vantorel::provenance

// The module at large (its place in the map, its rules and what it leans on):
//
// The provenance manifest (`manifest`, schema "vantorel.provenance/1"), licence identification and
// classification (`licenses`) and the dependency licence audit over installed Debian packages
// (`audit`, see docs/provenance.md); may use `util`, `models` (`vantorel::provenance`)
