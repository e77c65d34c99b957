/*
 * Turns three command lines into calls on the dataset library and prints what came back. The three
 * entry points share one shape: build a parser spec, let parse_or_report fill `status`, return
 * that status when there are no arguments to act on, run one library call, then print its counts.
 * Summaries go to `out`, while files that could not be parsed or expanded are named on `err`. No
 * state is kept between calls, and the streams, the robot classifier and the xacro engine are
 * passed in, so a test can replace them. Errors thrown by the library are not caught here.
 */
#include "vantorel/cli/dataset_commands.h"

#include <filesystem>
#include <vector>

#include "vantorel/cli/argparse.h"
#include "vantorel/dataset/catalog.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

// Help text for -h. Its line breaks and the indented list of outputs are meant to reach the
// terminal as written, and the command test looks for that layout, so rewrapping these strings
// changes visible output.
constexpr const char* kCatalogDescription =
    "Dataset catalog builder \u2014 turn raw downloaded repos into a clean, acknowledged corpus.\n"
    "\n"
    "The goal is a well-established, multi-purpose dataset, not a pile of cloned repos:\n"
    "every model file gets a normalised record with provenance, license (for proper\n"
    "acknowledgement), content classification, quality flags and a content hash, so exact\n"
    "duplicates across sources collapse. Because the catalog knows formats (URDF, Xacro,\n"
    "SDF, MJCF) and asset kinds (robot vs object), it serves today's CAD->URDF work and\n"
    "later uses: object/grasp assets, format translation, QA.\n"
    "\n"
    "Outputs (under --out):\n"
    "  catalog.json        one record per discovered model file (machine index)\n"
    "  CATALOG.md          human-readable provenance + license acknowledgement tables\n"
    "  catalog_stats.json  aggregates by kind / format / license / source, dup counts\n"
    "\n"
    "Run:\n"
    "  vantorel-catalog --roots datasets/awesome_robot_descriptions datasets/ros_description_repos "
    "--out out/dataset_catalog\n"
    "\n"
    "Needs nothing beyond the system's own tolerant URDF parser. Idempotent; fail-soft per file.";

// The last sentence of this text links two tools: because the licence is carried into
// manifest.json, the expanded folder can be passed to the catalogue builder as another --roots
// entry.
constexpr const char* kExpandDescription =
    "Expand top-level Xacro robot files into flat URDF so the corpus can use them.\n"
    "\n"
    "Include-only fragments (macros, materials, gazebo, transmissions, ...) are skipped by\n"
    "name; a result counts only when it holds a robot with at least one joint. Each\n"
    "repository's licence travels into <out>/manifest.json, so --out can be catalogued\n"
    "as one more dataset root.";

// Builds one path per text through the vector's range constructor, keeping order and duplicates.
// An empty list gives an empty vector, and nothing is checked against the disk here.
std::vector<fs::path> paths_of(const std::vector<std::string>& texts) { return {texts.begin(), texts.end()}; }

}  // namespace

// Builds the catalogue first and then reads it back from disk to name the files that failed to
// parse. Such files do not change the status, which stays 0 once the build has returned.
int catalog_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  // Options are looked up further down by their long name without the dashes and with underscores,
  // so "--verified-flat-dataset" is read as "verified_flat_dataset". Renaming one here means
  // renaming its lookup too. The default paths are relative, so they depend on the working
  // directory.
  const ParserSpec spec{
      "vantorel-catalog",
      kCatalogDescription,
      {list_option({"--roots"}, "Dataset root dirs (each immediate subdir = one repo).").as_required(),
       text_option({"--out"}, std::string("out/dataset_catalog"), "Where to write catalog.json / CATALOG.md / stats."),
       text_option({"--verified-flat-dataset"}, std::string("datasets/urdf_files_dataset-main/urdf_files_dataset-main"),
                   "A compiled flat-URDF dataset to ingest with cross-verified (not blanket-trusted) licensing -- see "
                   "discover_verified_flat_dataset. Pass a nonexistent path to skip.")},
      true};
  // parse_or_report sets this when it returns no arguments: 0 after -h, 2 for an option error.
  // Returning at once means that neither case creates the output folder.
  int status = 0;
  const auto args = parse_or_report(spec, argv, out, err, status);
  if (!args) return status;
  const std::string out_dir = args->text("out");
  // The optional list can be dereferenced because --roots is required: a command line without it
  // has already returned above.
  const dataset::CatalogStats s = dataset::build_catalog(paths_of(*args->optional_list("roots")), out_dir,
                                                         fs::path(args->text("verified_flat_dataset")));
  // std::to_string writes plain digits, whereas inserting a number into the stream would follow
  // the stream's locale and could add group separators.
  const auto n = [](long v) { return std::to_string(v); };
  out << "[catalog] " << n(s.total_model_files) << " model files -> " << n(s.unique_after_dedup) << " unique ("
      << n(s.duplicates_collapsed) << " dups collapsed)\n";
  out << "[catalog] robots=" << n(s.robots) << " objects=" << n(s.objects) << " permissive_robots="
      << n(s.permissive_robots) << "\n";
  out << "[catalog] formats=" << dataset::counter_repr(s.by_format) << "\n";
  out << "[catalog] licenses=" << dataset::counter_repr(s.by_license_class) << "\n";
  out << "[catalog] joint mix=" << dataset::counter_repr(s.joint_type_mix) << "\n";
  // Flushed before anything is written to `err`, so the summary comes first when both streams end
  // up in the same terminal or log.
  out << "[catalog] wrote catalog.json / CATALOG.md / catalog_stats.json -> " << out_dir << "\n" << std::flush;
  // The counts above take such a file by its kind; which file has no joints
  // to give, and why, is said here.
  for (const dataset::AssetRecord& record : dataset::read_catalog(fs::path(out_dir) / "catalog.json")) {
    // Duplicates are passed over, so content found under several paths is reported once, under the
    // record kept as unique.
    if (record.is_unique() && !record.parse_error.empty()) {
      err << "[catalog] not parsed: " << record.path << ": " << record.parse_error << "\n";
    }
  }
  err << std::flush;
  return 0;
}

// The catalogue has to exist before this runs, since the corpus is built from that JSON file and
// not from the dataset roots. `classify` is handed on unchanged to the corpus builder.
int build_catalog_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err,
                       const dataset::ClassifyRobot& classify) {
  const ParserSpec spec{"vantorel-build-catalog",
                        "Build the v2 multi-format training corpus.",
                        {text_option({"--catalog"}, std::string("out/dataset_catalog/catalog.json"), std::nullopt),
                         text_option({"--out"}, std::string("out/corpus_v2"), std::nullopt),
                         switch_option({"--permissive-only"},
                                       "Keep only license_class==permissive rows (shipped-model gate).")}};
  int status = 0;
  const auto args = parse_or_report(spec, argv, out, err, status);
  if (!args) return status;
  const std::string catalog = args->text("catalog");
  std::error_code ec;
  // The overload with an error code does not throw. A path that cannot be examined, for instance
  // for lack of permission, gives false and is reported as not found. This message goes to `out`,
  // unlike the failure messages of the xacro command.
  if (!fs::exists(catalog, ec)) {
    out << "[build_catalog] catalog not found: " << catalog << "\n";
    out << "[build_catalog] build it first: vantorel-catalog ...\n" << std::flush;
    return 1;
  }
  const std::string out_dir = args->text("out");
  const dataset::CorpusReport r =
      dataset::build_training_corpus(catalog, out_dir, args->flag("permissive_only"), classify);
  out << "[build_catalog] " << r.robots << " robots / " << r.joints << " joints -> " << out_dir << "\n";
  // What the catalogue held and the corpus left out, each with why.
  out << "  skipped: " << r.skipped_dupes << " duplicate(s), " << r.skipped_nonpermissive << " not permissive, "
      << r.skipped_needs_xacro << " needing xacro expansion, " << r.parse_empty << " without a joint to keep\n";
  out << "  formats: " << dataset::counter_repr(r.by_format) << "\n";
  out << "  classes: " << dataset::counter_repr(r.by_class) << "\n";
  // Three separate counts divided by slashes, not a ratio; an empty catalogue prints 0/0/0.
  out << "  limits/effort/velocity present: " << r.limits_present << "/" << r.effort_present << "/"
      << r.velocity_present << "\n"
      << std::flush;
  return 0;
}

// The status depends on what was produced: 1 when the engine is unavailable or no file was
// expanded, 0 as soon as one file was, even if others failed.
int expand_xacro_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err,
                      const dataset::XacroEngine& engine) {
  const ParserSpec spec{"vantorel-expand-xacro",
                        kExpandDescription,
                        {list_option({"--roots"}, std::nullopt).as_required(),
                         text_option({"--out"}, std::string("datasets/expanded_xacro"), std::nullopt)},
                        true};
  int status = 0;
  const auto args = parse_or_report(spec, argv, out, err, status);
  if (!args) return status;
  const std::string out_dir = args->text("out");
  const dataset::ExpansionSummary s = dataset::expand_xacro(paths_of(*args->optional_list("roots")), out_dir, engine);
  // Tested before any count is printed, so a run without the engine leaves `out` empty and says
  // why on `err` alone.
  if (s.error) {
    err << "[expand-xacro] 'xacro' not installed (install the xacro, rospkg and ament_index_python packages)\n"
        << std::flush;
    return 1;
  }
  // Fragments are counted apart from candidates: a folder with a.xacro and b_macro.xacro gives
  // candidates=1 and fragments skipped=1.
  out << "[expand-xacro] candidates=" << s.candidates << " (fragments skipped=" << s.fragments_skipped << ")\n";
  out << "[expand-xacro] EXPANDED OK = " << s.expanded << "  no_joints=" << s.no_joints << "  errors=" << s.errors
      << "\n";
  // Without this test a run free of errors would print an empty "{}" as its top reasons.
  if (!s.error_reasons.entries.empty()) {
    out << "[expand-xacro] top error reasons: " << dataset::counter_repr(s.error_reasons) << "\n";
  }
  // The reasons above are counted by type; which file to mend is said here.
  for (const auto& [file, why] : s.failed) err << "[expand-xacro] failed: " << file << ": " << why << "\n";
  if (s.renamed > 0) out << "[expand-xacro] same-named outputs kept apart (numbered): " << s.renamed << "\n";
  out << "[expand-xacro] flat URDF -> " << out_dir << "\n" << std::flush;
  // A batch that made no flat URDF did not do its job, whatever the reason.
  if (s.expanded == 0) {
    // Reached as well when the roots held no candidate at all. The three numbers tell the cases
    // apart: 0 candidates means there was nothing to try, while 1 candidate with 1 error means the
    // attempt failed.
    err << "[expand-xacro] nothing expanded: " << s.candidates << " candidate(s), " << s.errors << " error(s), "
        << s.no_joints << " without joints\n"
        << std::flush;
    return 1;
  }
  return 0;
}

}  // namespace vantorel::cli
