/*
 * Turns logged joint corrections into labelled training rows, and afterwards works out which
 * records gave none. A build reads the log, checks each record's source against the permitted
 * roots, derives its parts and joints again through the seam, looks up each entry by its names and
 * writes the row at once. The later accounting reads those rows back and walks them beside the log
 * with a single cursor, so it relies on the builder writing rows in log and entry order and on
 * both sides naming the robot alike. Both passes share the same tests of a record and its source,
 * which keeps them agreed on what could have made a row.
 */
#include "vantorel/flywheel/examples.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <stdexcept>
#include <system_error>

#include "vantorel/corpus/values.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/ingest/normalize.h"
#include "vantorel/mesh/declared_unit.h"
#include "vantorel/ml/features.h"
#include "vantorel/ml/schedule_retrain.h"
#include "vantorel/pipeline/declared_doors.h"
#include "vantorel/pipeline/derive.h"
#include "vantorel/pipeline/preflight.h"
#include "vantorel/util/env.h"
#include "vantorel/util/jsonl.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"

namespace vantorel::flywheel {
namespace {

namespace fs = std::filesystem;

// A member's text, or "" when it is absent or no text.
std::string text_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_web_address(std::string_view source) { return source.starts_with("http://") || source.starts_with("https://"); }

// Why a record can never make a row, whatever the source roots and the
// derivation; nullopt when it may.
std::optional<std::string_view> never_a_row(const Json& record) {
  // The first test that fails names the reason, so a record with no corrections and a web address
  // counts as "with nothing corrected". The views returned point at string literals and stay valid
  // after the record is gone.
  if (!record.is_object()) return "that is no correction record";
  const auto corrections = record.find("corrections");
  if (corrections == record.end() || !corrections->is_array() || corrections->empty()) {
    return "with nothing corrected";
  }
  const std::string source = text_member(record, "source_input");
  // A null character ends a file name for the operating system, so text that holds one cannot name
  // the file it seems to.
  if (source.empty() || source.find('\0') != std::string::npos) return "with no source to load";
  if (is_web_address(source)) return "with a web address for a source";
  return std::nullopt;
}

// The record's source when it may be loaded: existing, and inside a root
// with every link followed.
std::optional<fs::path> usable_source(const Json& record, const std::vector<fs::path>& roots) {
  // The record is vetted first, so callers that get a path may read record["corrections"] as a
  // non-empty array without checking again. The first root that contains the source is enough, and
  // the path is returned as logged, not resolved.
  if (never_a_row(record)) return std::nullopt;
  const fs::path path(text_member(record, "source_input"));
  for (const fs::path& root : roots) {
    if (util::resolves_inside(path, root)) return path;
  }
  return std::nullopt;
}

// The label axis as three numbers; throws std::invalid_argument otherwise.
std::array<double, 3> axis_triple(const Json& axis) {
  // Integers pass as well as fractions, so [0, 0, 1] is accepted; [0, 0], or a list with a null or
  // a boolean in it, throws. The call lies outside the try block of rederive, so the exception
  // ends the whole build instead of skipping a record.
  if (!axis.is_array() || axis.size() != 3 ||
      !std::all_of(axis.begin(), axis.end(), [](const Json& v) { return v.is_number(); })) {
    throw std::invalid_argument("approved axis " + util::json_dumps(axis) + " is not three numbers");
  }
  return {axis[0].get<double>(), axis[1].get<double>(), axis[2].get<double>()};
}

// The row's "axis_canonical": the approved axis when one is given (neither
// null nor empty), else the derived joint's; null when neither has one.
Json canonical_axis(const Json& changes, const models::JointPrediction& joint) {
  const Json approved = corrected_value(changes, AXIS_FIELD);
  std::optional<std::array<double, 3>> axis;
  // An axis corrected to null or [] falls back to the derived joint's axis, just as if it had not
  // been corrected. Any other value must be three numbers: even "" or {} goes to axis_triple and
  // throws.
  if (!approved.is_null() && !(approved.is_array() && approved.empty())) {
    axis = axis_triple(approved);
  } else if (joint.axis) {
    axis = std::array<double, 3>{joint.axis->x(), joint.axis->y(), joint.axis->z()};
  }
  if (!axis) return nullptr;
  return corpus::canon_axis(*axis).first;
}

std::string label_type(const Json& changes, const models::JointPrediction& joint) {
  const Json approved = corrected_value(changes, TYPE_FIELD);
  // An approved kind that is null, "" or no text is passed over without an error, and the derived
  // kind becomes the label.
  if (approved.is_string() && !approved.get_ref<const std::string&>().empty()) return approved.get<std::string>();
  return std::string(models::to_string(joint.kind));
}

// Holds pointers into the parts and joints given to index, not copies. Both containers must
// outlive this lookup and must not be resized or moved while it is in use.
struct Derived {
  std::map<std::string, const models::AssemblyPart*> part_by_name;
  std::map<std::pair<std::string, std::string>, const models::JointPrediction*> joint_by_pair;
};

// Later parts and joints of the same name replace earlier ones.
Derived index(const pipeline::Parts& parts, const pipeline::Joints& joints) {
  Derived d;
  // The loop variable has to be a reference: the address of a copy would dangle after each pass.
  for (const auto& part : parts) d.part_by_name[part.mesh.name] = &part;
  for (const auto& joint : joints) d.joint_by_pair[{joint.parent, joint.child}] = &joint;
  return d;
}

// The row of one correction entry, or nullopt when the derivation no longer
// gives its joint or parts.
std::optional<Json> entry_row(const Json& record, const Json& entry, const Derived& derived) {
  if (!entry.is_object()) return std::nullopt;
  const auto parent = entry.find("parent");
  const auto child = entry.find("child");
  if (parent == entry.end() || child == entry.end() || !parent->is_string() || !child->is_string()) {
    return std::nullopt;
  }
  const std::string& parent_name = parent->get_ref<const std::string&>();
  const std::string& child_name = child->get_ref<const std::string&>();
  const auto joint = derived.joint_by_pair.find({parent_name, child_name});
  const auto parent_part = derived.part_by_name.find(parent_name);
  const auto child_part = derived.part_by_name.find(child_name);
  // All three lookups must succeed, since the features are computed from both parts and from the
  // joint's origin.
  if (joint == derived.joint_by_pair.end() || parent_part == derived.part_by_name.end() ||
      child_part == derived.part_by_name.end()) {
    return std::nullopt;
  }
  const auto changes_it = entry.find("changes");
  // An entry without "changes" still gives a row, labelled entirely with the derived kind and
  // axis.
  const Json changes = changes_it == entry.end() ? Json::object() : *changes_it;
  const models::JointPrediction& j = *joint->second;

  const std::string robot = text_member(record, "robot_name");
  Json features = Json::object();
  for (const auto& [name, value] : ml::joint_features(*parent_part->second, *child_part->second, j.origin_xyz)) {
    features[std::string(name)] = value;
  }
  Json row = Json::object();
  // unused_corrections repeats this fallback to the parent's name when it matches rows to entries.
  // The two must change together, or rows would no longer be recognised as made.
  row["robot"] = robot.empty() ? parent_name : robot;
  row["source"] = ROW_SOURCE;
  row["parent"] = parent_name;
  row["child"] = child_name;
  row["features"] = std::move(features);
  row["type"] = label_type(changes, j);
  row["axis_canonical"] = canonical_axis(changes, j);
  return row;
}

// Reads a declared source as its door did, else loads, normalises (mesh
// inputs) and derives it; nullopt when any step fails, whatever the error.
std::optional<std::pair<pipeline::Parts, pipeline::Joints>> rederive(const fs::path& source,
                                                                     const pipeline::PipelineOptions& options,
                                                                     const RederiveSeam& seam) {
  try {
    // A declared reading, when there is one, is final: loading, normalising and deriving are all
    // bypassed. An empty read_declared counts as nothing declared.
    if (auto declared = seam.read_declared ? seam.read_declared(source, options) : std::nullopt) {
      return std::make_pair(std::move(declared->parts), std::move(declared->joints));
    }
    pipeline::Parts parts = seam.load_assembly(source);
    // Normalising changes the parts in place, so it has to come before they are moved into the
    // derivation. CAD sources skip it.
    if (options.normalize && !pipeline::is_cad_suffix(source)) seam.normalize_assembly(parts, source);
    return seam.prepare_parts_and_joints(source, std::move(parts), options);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Counts one more record under `why`, keeping the order reasons were first met.
void tally(std::vector<std::pair<std::string, std::int64_t>>& counts, std::string_view why, std::int64_t n = 1) {
  // A linear search over a vector keeps the reasons in the order first met, which a sorted map
  // would lose.
  const auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == why; });
  if (it == counts.end()) {
    counts.emplace_back(std::string(why), n);
  } else {
    it->second += n;
  }
}

// Two records "with nothing corrected" and one "with no source to load" give "3 correction
// record(s) <what>: 2 with nothing corrected, 1 with no source to load".
std::string tally_line(const std::vector<std::pair<std::string, std::int64_t>>& counts, std::string_view what) {
  std::int64_t total = 0;
  std::string parts;
  for (const auto& [why, n] : counts) {
    total += n;
    parts += (parts.empty() ? "" : ", ") + std::to_string(n) + " " + why;
  }
  return std::to_string(total) + " correction record(s) " + std::string(what) + ": " + parts;
}

void write_row(std::ofstream& file, const Json& row, const fs::path& out) {
  file << util::json_dumps(row) << '\n';
  // The stream buffers, so a failed write may show only at a later row or when the file is closed;
  // build_correction_examples therefore checks once more at the end.
  if (!file) {
    throw fs::filesystem_error("cannot write", out, std::make_error_code(std::errc::io_error));
  }
}

}  // namespace

Json ExamplesResult::to_json() const {
  // The warnings are left out of the JSON, so a caller that wants to show them must read the
  // field.
  return {{"rows", rows}, {"robots", robots}, {"skipped", skipped}, {"out", out}};
}

const RederiveSeam& default_rederive_seam() {
  // Built on first use and kept until the program ends, so the returned reference can serve as a
  // default argument.
  static const RederiveSeam seam{
      [](const fs::path& path) { return ingest::load_assembly(path); },
      [](pipeline::Parts& parts, const fs::path& source) {
        ingest::normalize_assembly(parts, true, true, mesh::declared_unit(source));
      },
      [](const fs::path& path, pipeline::Parts parts, const pipeline::PipelineOptions& options) {
        return pipeline::prepare_parts_and_joints(path, std::move(parts), options);
      },
      [](const fs::path& path, const pipeline::PipelineOptions& options) {
        return pipeline::read_declared(path, options, pipeline::default_stages());
      },
      [] { return pipeline::learned_model_warnings(); }};
  return seam;
}

pipeline::PipelineOptions rederive_options() {
  pipeline::PipelineOptions options;
  options.validate_sim = false;
  options.vlm_assist = false;
  return options;
}

std::vector<fs::path> source_roots() {
  std::vector<fs::path> roots = {fs::current_path()};
  const std::string listed = util::get_env_or(SOURCES_ENV, "");
  std::size_t start = 0;
  while (start <= listed.size()) {
    // When no ":" is left, find gives npos and min cuts it to the length, so the last entry is
    // taken and the next start ends the loop. "/a::/b" yields "/a", then an empty piece that is
    // dropped, then "/b". An unset variable adds nothing.
    const std::size_t end = std::min(listed.find(':', start), listed.size());
    if (end > start) roots.emplace_back(listed.substr(start, end - start));
    start = end + 1;
  }
  return roots;
}

// A field that was not corrected and one corrected to null both come back as null, so callers
// cannot tell them apart. For {"kind": {"from": "fixed", "to": "revolute"}}, the key "kind" gives
// "revolute".
Json corrected_value(const Json& changes, std::string_view key) {
  if (!changes.is_object()) return nullptr;
  const auto change = changes.find(key);
  if (change == changes.end() || !change->is_object()) return nullptr;
  const auto to = change->find("to");
  return to == change->end() ? Json(nullptr) : *to;
}

std::int64_t UnusedCorrections::waiting_count() const {
  std::int64_t total = 0;
  for (const auto& entry : waiting) total += entry.second;
  return total;
}

std::vector<std::string> UnusedCorrections::lines() const {
  std::vector<std::string> said;
  if (!waiting.empty()) said.push_back(tally_line(waiting, "made no training row and stay unconsumed for the next retrain"));
  if (!dropped.empty()) said.push_back(tally_line(dropped, "can never make a training row and are dropped"));
  return said;
}

// The rows must come from a build over this same log. Sources and roots are looked up afresh here,
// so the reason given for a waiting record reflects the disk and the environment now, not at build
// time.
UnusedCorrections unused_corrections(const fs::path& corrections, const fs::path& rows_path) {
  const std::vector<Json> records = load_correction_records(corrections);
  std::vector<Json> rows;
  for (util::JsonLine& line : util::read_json_lines(rows_path)) rows.push_back(std::move(line.value));
  const std::vector<fs::path> roots = source_roots();
  UnusedCorrections unused;
  // The builder writes a record's rows together, in the order of its
  // entries, and the records in log order.
  std::size_t next = 0;
  for (const Json& record : records) {
    if (const auto why = never_a_row(record)) {
      tally(unused.dropped, *why);
      continue;
    }
    const std::string robot = text_member(record, "robot_name");
    bool made = false;
    for (const Json& entry : record.at("corrections")) {
      // The cursor moves only on a match, so an entry that made no row leaves the next row for the
      // entries after it. If a record corrects (base, arm) and (base, leg) but only the leg row
      // was written, arm fails to match, leg matches and moves the cursor, and the record counts
      // as made.
      if (next >= rows.size() || !entry.is_object() || !rows[next].is_object()) continue;
      const std::string parent = text_member(entry, "parent");
      const Json& row = rows[next];
      if (text_member(row, "robot") == (robot.empty() ? parent : robot) && text_member(row, "parent") == parent &&
          text_member(row, "child") == text_member(entry, "child")) {
        ++next;
        made = true;
      }
    }
    if (made) continue;
    // The text may be a temporary string; tally copies it before the statement ends.
    tally(unused.waiting, usable_source(record, roots)
                              ? "whose source did not load or no longer gives its corrected joints"
                              : std::string("whose source is not found inside the working directory or ") + SOURCES_ENV);
  }
  const std::int64_t lines = ml::count_corrections(corrections);
  // If the count is 3 and the loader returned 2 records, one line is tallied as no JSON record.
  // The comparison keeps a zero or negative number out of the list.
  if (lines > static_cast<std::int64_t>(records.size())) {
    tally(unused.dropped, "line that is no JSON record", lines - static_cast<std::int64_t>(records.size()));
  }
  return unused;
}

ExamplesResult build_correction_examples(const fs::path& corrections, const fs::path& out_path,
                                         const RederiveSeam& seam, const RecordProgress& progress) {
  // The log is read before the output is opened, so a read error here leaves an earlier output
  // file as it was.
  const std::vector<Json> records = load_correction_records(corrections);
  // As a path object reads it: "./a//b/" is the file a/b.
  const fs::path out = util::pure_path_text(out_path);
  // A bare file name has an empty parent path, which is no folder to create.
  if (out.has_parent_path()) fs::create_directories(out.parent_path());
  const pipeline::PipelineOptions options = rederive_options();
  const std::vector<fs::path> roots = source_roots();
  // Binary mode keeps each line end a single "\n" on every platform.
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  if (!file) throw fs::filesystem_error("cannot open for writing", out, std::make_error_code(std::errc::io_error));

  ExamplesResult result;
  result.out = out.string();
  bool asked_of_models = false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (progress) progress(i, records.size());
    const Json& record = records[i];
    const std::optional<fs::path> source = usable_source(record, roots);
    // The models serve every record alike: what is said of them, once.
    if (source && !asked_of_models && seam.learned_model_warnings) {
      // Asked just before the first derivation, whether or not that one succeeds. A log without a
      // usable source never asks, and its warnings stay empty.
      result.warnings = seam.learned_model_warnings();
      asked_of_models = true;
    }
    const auto derived = source ? rederive(*source, options, seam) : std::nullopt;
    if (!derived) {
      ++result.skipped;
    } else {
      // The lookup points into `derived`, which stays in place until this pass of the loop ends.
      const Derived lookup = index(derived->first, derived->second);
      bool wrote = false;
      for (const Json& entry : record.at("corrections")) {
        const std::optional<Json> row = entry_row(record, entry, lookup);
        if (!row) continue;
        write_row(file, *row, out);
        ++result.rows;
        wrote = true;
      }
      // A record that was derived but matched no entry is counted neither here nor as skipped, so
      // robots and skipped together can be fewer than the records.
      if (wrote) ++result.robots;
    }
  }
  // Closed by hand because the last buffered rows are written out here, and the stream's
  // destructor would hide a failure.
  file.close();
  if (file.fail()) throw fs::filesystem_error("cannot write", out, std::make_error_code(std::errc::io_error));
  return result;
}

}  // namespace vantorel::flywheel
