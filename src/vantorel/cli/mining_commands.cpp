#include "vantorel/cli/mining_commands.h"

#include <filesystem>
#include <optional>

#include "vantorel/cli/argparse.h"
#include "vantorel/corpus/mining/ground_archetypes.h"
#include "vantorel/corpus/mining/priors.h"
#include "vantorel/corpus/mining/schema_report.h"
#include "vantorel/corpus/mining/table_io.h"
#include "vantorel/corpus/mining/train_priors.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"

namespace vantorel::cli {

namespace mining = corpus::mining;

namespace {

// A table mined from no rows would replace a working one with nothing, the
// conversions' priors switched off without a word: refused as a missing
// joints file is.
std::string no_rows_refusal(std::string_view tool, std::string_view joints, bool permissive_only) {
  return std::string(tool) + " no usable joint rows in " + std::string(joints) +
         (permissive_only ? " with a permissive licence" : "") + ": no table written\n";
}

}  // namespace

int priors_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  ArgSpec permissive = switch_option({"--permissive-only"}, "drop non-permissive rows (shipped-model license gate)");
  const ParserSpec spec{
      "vantorel-priors",
      "Build the lexical joint prior table.",
      {text_option({"--joints"}, std::string(mining::DEFAULT_PRIOR_JOINTS), std::nullopt),
       text_option({"--out"}, std::string(mining::DEFAULT_PRIOR_TABLE), std::nullopt), std::move(permissive),
       text_option({"--shapes-from"}, Value{}, "examples.jsonl for geometry shape buckets (default: next to --joints)")}};
  int status = 0;
  const auto parsed = parse_or_report(spec, argv, out, err, status);
  if (!parsed) return status;
  const Args& args = *parsed;
  const std::filesystem::path joints_path = args.text("joints");
  std::error_code ec;
  if (!std::filesystem::exists(joints_path, ec)) {
    out << "[priors] joints file not found: " << util::pure_path_text(joints_path) << "\n"
        << "[priors] build the corpus first: vantorel-corpus --datasets <folder>\n";
    return 1;
  }
  const std::filesystem::path out_path = args.text("out");
  std::optional<std::filesystem::path> shapes;
  if (const auto s = args.optional_text("shapes_from")) shapes = *s;
  const Json table = mining::build_priors(joints_path, args.flag("permissive_only"), shapes);
  if (table["n_joints"].get<std::int64_t>() == 0) {
    out << no_rows_refusal("[priors]", util::pure_path_text(joints_path), args.flag("permissive_only"));
    return 1;
  }
  mining::write_sorted_table(out_path, table);
  out << "[priors] " << table["n_joints"].get<std::int64_t>() << " joints -> " << table["n_tokens"].get<std::int64_t>()
      << " tokens -> " << util::pure_path_text(out_path) << "\n";
  return 0;
}

int train_priors_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  ArgSpec permissive = switch_option({"--permissive-only"}, std::nullopt);
  permissive.default_value = true;
  const ParserSpec spec{"vantorel-train-priors",
                        "Build the A2 motion-prior table.",
                        {text_option({"--joints"}, std::string(mining::DEFAULT_MOTION_JOINTS), std::nullopt),
                         text_option({"--out"}, std::string(mining::DEFAULT_MOTION_TABLE), std::nullopt),
                         std::move(permissive),
                         switch_off_option({"--all-licenses"}, "permissive_only", std::nullopt)}};
  int status = 0;
  const auto parsed = parse_or_report(spec, argv, out, err, status);
  if (!parsed) return status;
  const Args& args = *parsed;
  const std::string joints_path = args.text("joints");
  std::error_code ec;
  if (!std::filesystem::exists(joints_path, ec)) {
    out << "[train_priors] joints not found: " << joints_path << " \u2014 run vantorel-build-catalog first\n";
    return 1;
  }
  const std::string out_path = args.text("out");
  const Json table = mining::build_motion_priors(joints_path, args.flag("permissive_only"));
  if (table["n_rows"].get<std::int64_t>() == 0) {
    out << no_rows_refusal("[train_priors]", joints_path, args.flag("permissive_only"));
    return 1;
  }
  mining::write_sorted_table(out_path, table);
  out << "[train_priors] " << table["n_rows"].get<std::int64_t>() << " joints -> " << table["class_token"].size()
      << " class+token / " << table["token"].size() << " token / " << table["class"].size() << " class / "
      << table["kind"].size() << " kind buckets -> " << out_path << "\n";
  return 0;
}

int mine_schema_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  const ParserSpec spec{
      "vantorel-mine-schema",
      "Mine the harvested multi-format corpus into a *data-grounded* robot schema.\n"
      "\n"
      "Measures per-class DOF signatures, name-token profiles and topology mixes in the\n"
      "catalogue corpus and holds the hand-curated archetype library against them:\n"
      "which classes have no archetype, which archetypes are thin, which DOF ranges miss\n"
      "the data. Reads only; writes schema_report.json and schema_report.md.\n"
      "\n"
      "Run:\n"
      "  vantorel-mine-schema --robots out/corpus_v2/robots.jsonl --joints out/corpus_v2/joints.jsonl "
      "--out out/corpus_v2",
      {text_option({"--robots"}, std::string("out/corpus_v2/robots.jsonl"), std::nullopt),
       text_option({"--joints"}, std::string("out/corpus_v2/joints.jsonl"), std::nullopt),
       text_option({"--out"}, std::string("out/corpus_v2"), std::nullopt)},
      true};
  int status = 0;
  const auto parsed = parse_or_report(spec, argv, out, err, status);
  if (!parsed) return status;
  const Args& args = *parsed;
  const Json report = mining::build_report(args.text("robots"), args.text("joints"));
  const std::filesystem::path out_dir = args.text("out");
  std::filesystem::create_directories(out_dir);
  util::write_file_atomic(out_dir / "schema_report.json", util::json_dumps(report, {2, false, true}));
  util::write_file_atomic(out_dir / "schema_report.md", mining::render_report_md(report));
  const Json& cov = report["coverage"];
  out << "[mine_schema] " << report["n_robots"].get<long>() << " robots -> " << report["by_class"].size()
      << " classes; " << cov["data_classes_without_archetype"].size() << " uncovered, "
      << cov["dof_range_mismatches"].size() << " DOF mismatches, " << cov["thin_or_unsupported"].size()
      << " thin archetypes -> " << util::pure_path_text(out_dir) << "/schema_report.md\n";
  return 0;
}

int ground_archetypes_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  ParserSpec spec{
      "vantorel-ground-archetypes",
      "Ground the hand-curated archetype DOF ranges in measured corpus data \u2014 safely.\n"
      "\n"
      "A range only ever narrows: a DOF key is refined only when the archetype is the sole\n"
      "archetype of its coarse class, at least 10 corpus robots match it, the data's median\n"
      "lies inside the curated range and its p25-p75 cluster is contained in it; the new\n"
      "bounds are the p10-p90 span clamped inside the curated range. Conflicts are reported\n"
      "and never written; thin, shared-class and no-data archetypes are left alone. The\n"
      "write-back needs an explicit --archetypes target (the installed catalogue is never\n"
      "rewritten) and keeps a .bak copy beside it.\n"
      "\n"
      "Run:\n"
      "  vantorel-ground-archetypes --robots out/corpus_v2/robots.jsonl --archetypes data/schema/archetypes.json\n"
      "  vantorel-ground-archetypes --archetypes data/schema/archetypes.json --apply",
      {text_option({"--robots"}, std::string("out/corpus_v2/robots.jsonl"), std::nullopt),
       text_option({"--archetypes"}, Value{}, std::nullopt),
       text_option({"--out"}, std::string("out/corpus_v2"), "where to write the grounding report"),
       switch_option({"--apply"}, "write refined ranges back to archetypes.json (keeps a .bak)")},
      true};
  int status = 0;
  const auto parsed = parse_or_report(spec, argv, out, err, status);
  if (!parsed) return status;
  const Args& args = *parsed;
  const std::optional<std::string> target = args.optional_text("archetypes");
  if (args.flag("apply") && !target) {
    err << format_usage(spec) << spec.prog
        << ": error: argument --apply: needs an explicit --archetypes target (the installed catalogue is read-only)\n";
    return 2;
  }
  std::optional<std::filesystem::path> catalogue;
  if (target) catalogue = *target;
  const Json proposals = mining::build_proposals(args.text("robots"), catalogue);
  const std::filesystem::path out_dir = args.text("out");
  std::filesystem::create_directories(out_dir);
  util::write_file_atomic(out_dir / "archetype_grounding.json", util::json_dumps(proposals, {2, false, true}));
  util::write_file_atomic(out_dir / "archetype_grounding.md", mining::render_grounding_report(proposals));
  if (args.flag("apply")) {
    schema::clear_archetype_cache();
    const mining::WriteBack done = mining::apply_proposals(proposals, *target);
    schema::clear_archetype_cache();
    out << "[ground_archetypes] applied " << done.keys_changed << " refinements across " << done.archetypes_changed
        << " archetypes (backup: " << (done.backup ? util::pure_name(*done.backup) : std::string("none")) << ")\n";
    return 0;
  }
  long refine = 0, conflict = 0;
  for (const Json& p : proposals) {
    for (const auto& [key, e] : p["keys"].items()) {
      refine += e["status"] == "refine";
      conflict += e["status"] == "conflict";
    }
  }
  out << "[ground_archetypes] dry run: " << refine << " refinements, " << conflict << " conflicts flagged -> "
      << util::pure_path_text(out_dir) << "/archetype_grounding.md  (re-run with --apply to write)\n";
  return 0;
}

}  // namespace vantorel::cli
