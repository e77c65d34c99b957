#pragma once
// The correction examples builder: the correction log turned into training
// rows for the joint feature classifier. Each logged source is loaded again
// and its joints derived again with the default settings; each corrected
// joint found again by its (parent, child) names gives one row: the joint's
// feature vector (ml::joint_features at the derived joint's origin) labelled
// with the approved kind and the canonical name of the approved axis.
//
// A log may come from another machine (a pull of the hosted service's
// export), so the sources it names are input: one is opened only when it
// resolves, every link followed, strictly inside the working directory or a
// folder listed in VANTOREL_FLYWHEEL_SOURCES; web addresses and everything
// else are passed over as skipped records.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/flywheel/corrections.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/pipeline/stages.h"
#include "vantorel/util/json.h"

namespace vantorel::flywheel {

inline const std::filesystem::path DEFAULT_EXAMPLES =
    std::filesystem::path("out") / "corpus" / "correction_examples.jsonl";
// Folders (separated by ":") besides the working directory that logged
// sources may lie in.
inline constexpr const char* SOURCES_ENV = "VANTOREL_FLYWHEEL_SOURCES";
// The "source" of every row.
inline constexpr const char* ROW_SOURCE = "human:correction";

struct ExamplesResult {
  std::int64_t rows = 0;     // rows written
  std::int64_t robots = 0;   // records that gave at least one row
  std::int64_t skipped = 0;  // records passed over before or during reconstruction
  std::string out;           // the output path as normalised text ("./a//b" is "a/b")
  // What the re-derivations' joint inference said of the learned models (one
  // left out as unreadable, none there though asked for), once per build.
  std::vector<std::string> warnings = {};

  // {"rows", "robots", "skipped", "out"}.
  Json to_json() const;
  bool operator==(const ExamplesResult&) const = default;
};

// How a logged source is loaded and its joints derived again. The default
// holds the real stages: ingest::load_assembly(path), ingest::
// normalize_assembly(parts) at the unit the source declares (as its
// conversion was) and pipeline::prepare_parts_and_joints(path, parts,
// options); for a source a declared door converted (a contract, a
// SolidWorks package: `ingest` and `sw-build` write reviews of them too),
// pipeline::read_declared over the real stages, whose declared joints are
// the joints, as apply reads such a source. Tests replace them to see the
// calls.
struct RederiveSeam {
  std::function<pipeline::Parts(const std::filesystem::path&)> load_assembly;
  std::function<void(pipeline::Parts&, const std::filesystem::path&)> normalize_assembly;
  std::function<std::pair<pipeline::Parts, pipeline::Joints>(const std::filesystem::path&, pipeline::Parts,
                                                             const pipeline::PipelineOptions&)>
      prepare_parts_and_joints;
  // None for a source no declared door takes, which the three above read;
  // left empty, every source is read so.
  std::function<std::optional<pipeline::DeclaredAssembly>(const std::filesystem::path&,
                                                          const pipeline::PipelineOptions&)>
      read_declared;
  // What the derivation says of the learned models (pipeline::
  // learned_model_warnings); asked once a record is derived again. Left
  // empty, nothing is said.
  std::function<std::vector<std::string>()> learned_model_warnings = {};
};
const RederiveSeam& default_rederive_seam();

// The options of every re-derivation: the defaults, except that the
// simulation screen is off and the vision-language second opinion is off (a
// paid, non-deterministic call per record could change the joints that the
// log's names are looked up among).
pipeline::PipelineOptions rederive_options();

// The folders a logged source may lie in: the working directory, then each
// non-empty entry of VANTOREL_FLYWHEEL_SOURCES.
std::vector<std::filesystem::path> source_roots();

// The approved value of one corrected field: changes[key]["to"], or null
// when `changes` has no such member (or it is no object) or that has no "to".
Json corrected_value(const Json& changes, std::string_view key);

// Told before each record: (records done, records in the log).
using RecordProgress = std::function<void(std::size_t, std::size_t)>;

// Reads the log, truncates (or creates, with missing parent folders) the
// output file and writes one row per matched correction entry, in log order:
// {"robot" (the record's robot_name, else the entry's parent), "source":
// "human:correction", "parent", "child", "features" (FEATURE_NAMES order),
// "type" (the approved kind when it is non-empty text, else the derived
// kind), "axis_canonical" ("+X" ... "-Z", "other", "zero", or null without
// an axis)}, each as Python's json.dumps writes it, then "\n".
// A record is skipped (counted, nothing loaded) when its source_input is not
// non-empty text, its corrections are not a non-empty list, the source is a
// web address ("http://", "https://") or it does not resolve inside a source
// root; a record whose load, normalisation (mesh inputs, when the options
// normalise) or derivation, or whose declared reading, throws is skipped
// too. An entry whose (parent,
// child) joint or parts the derivation no longer gives yields nothing.
// Throws, after closing the file on the rows written so far: filesystem
// errors of the output, the log's read errors (load_correction_records),
// std::invalid_argument for an approved axis that is not three numbers, and
// errors of the feature computation.
ExamplesResult build_correction_examples(const std::filesystem::path& corrections = DEFAULT_CORRECTIONS,
                                         const std::filesystem::path& out = DEFAULT_EXAMPLES,
                                         const RederiveSeam& seam = default_rederive_seam(),
                                         const RecordProgress& progress = {});

// What became of the log's records that made no row in a build that wrote
// `rows` (its rows are matched to the records in log order, by robot,
// parent and child): those a later build may still turn into rows (a source
// not found inside the source roots, or one that did not load or no longer
// gives the corrected joints), and those that never can (no source to load,
// nothing corrected, a web address, a line that is no JSON record). Each
// list holds (why, how many), in the order each reason was first met.
struct UnusedCorrections {
  std::vector<std::pair<std::string, std::int64_t>> waiting;
  std::vector<std::pair<std::string, std::int64_t>> dropped;

  std::int64_t waiting_count() const;
  // One line per list that is not empty: "<n> correction record(s) made no
  // training row and stay unconsumed for the next retrain: <n> whose ..." and
  // "<n> correction record(s) can never make a training row and are
  // dropped: <n> with ...".
  std::vector<std::string> lines() const;
};
UnusedCorrections unused_corrections(const std::filesystem::path& corrections, const std::filesystem::path& rows);

}  // namespace vantorel::flywheel
