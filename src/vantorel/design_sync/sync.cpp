#include "vantorel/design_sync/sync.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "vantorel/design_sync/store.h"
#include "vantorel/pipeline/apply_review.h"
#include "vantorel/pipeline/apply_review_outputs.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/shared_tail.h"
#include "vantorel/review/rows.h"
#include "vantorel/util/crash_point.h"
#include "vantorel/util/files.h"
#include "vantorel/util/jsonl.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/utf8.h"

namespace vantorel::design_sync {
namespace {

namespace fs = std::filesystem;
using review::JointReview;
using review::ReviewDocument;
using RowKey = std::pair<std::string, std::string>;

[[noreturn]] void wrong_value(std::string_view field, const Json& value) {
  throw std::invalid_argument("a correction's " + std::string(field) + " cannot be " +
                              util::clip_quoted(util::py_repr(value)));
}

std::vector<double> number_list(std::string_view field, const Json& value) {
  if (!value.is_array()) wrong_value(field, value);
  std::vector<double> out;
  for (const Json& x : value) {
    if (!x.is_number()) wrong_value(field, value);
    out.push_back(x.get<double>());
  }
  return out;
}

std::optional<std::vector<double>> optional_number_list(std::string_view field, const Json& value) {
  if (value.is_null()) return std::nullopt;
  return number_list(field, value);
}

std::string text_value(std::string_view field, const Json& value) {
  if (!value.is_string()) wrong_value(field, value);
  return value.get<std::string>();
}

std::string key_text(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// Removes the scratch folder however the cycle ends (a kill leaves it for
// the next cycle, which removes it first).
struct Scratch {
  explicit Scratch(fs::path folder) : path(std::move(folder)) {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  fs::path path;
};

// What the fresh conversion wrote that the re-export does not write again:
// the input scene it saved and its dataset log lines, which a conversion
// into the project itself would have left there.
void keep_leftovers(const fs::path& scratch, const fs::path& project_dir, const std::string& robot_name) {
  std::error_code ec;
  const fs::path original = scratch / (robot_name + ".original.glb");
  if (fs::is_regular_file(fs::symlink_status(original, ec))) {
    fs::rename(original, util::contained_path(project_dir, robot_name + ".original.glb"));
  }
  const fs::path logs = scratch / "dataset";
  if (!fs::is_directory(fs::symlink_status(logs, ec))) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(logs)) {
    if (!fs::is_regular_file(entry.symlink_status())) continue;
    util::append_text(project_dir / "dataset" / entry.path().filename(), util::read_text_file(entry.path()));
  }
}

std::optional<std::string> regular_file_bytes(const fs::path& path) {
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(path, ec)) return std::nullopt;
  return util::read_text_file(path);
}

}  // namespace

std::string SyncResult::summary() const {
  return "sync v" + std::to_string(project.version) + ": " + diff.summary() + "; " + std::to_string(carried) +
         " review decision(s) carried, " + std::to_string(dropped.size()) + " dropped";
}

void apply_correction(JointReview& row, const Json& changes) {
  if (!changes.is_object()) wrong_value("changes", changes);
  for (const std::string_view field : CARRY_FIELDS) {
    const auto change = changes.find(std::string(field));
    if (change == changes.end()) continue;
    if (!change->is_object() || !change->contains("to")) wrong_value(field, *change);
    const Json& to = (*change)["to"];
    if (field == "kind") {
      row.kind = text_value(field, to);
    } else if (field == "axis") {
      row.axis = optional_number_list(field, to);
    } else if (field == "origin_xyz") {
      row.origin_xyz = number_list(field, to);
    } else if (field == "origin_rpy") {
      row.origin_rpy = number_list(field, to);
    } else if (field == "limits") {
      row.limits = optional_number_list(field, to);
    } else if (field == "actuated") {
      if (!to.is_null() && !to.is_boolean()) wrong_value(field, to);
      row.actuated = to.is_null() ? std::nullopt : std::optional<bool>(to.get<bool>());
    } else {
      row.parent = text_value(field, to);
    }
  }
}

namespace {

// What a person wrote that a sync found no place for, as a change of a
// dropped decision: said with the rest, never lost without a word.
Json notes_change(const std::string& notes) { return Json{{"from", ""}, {"to", notes}}; }

// A person's notes on a stored row reach the fresh row it is paired with,
// where that row holds none of its own; only a match over the documents' own
// rows pairs anything. The notes of a row nothing pairs are dropped: with
// the row's dropped correction when it has one (`dropped_rows`, by the
// stored row), else as a decision of their own.
void carry_notes(const ReviewDocument& stored, ReviewDocument& fresh, const MatchResult& match,
                 const std::map<std::size_t, std::size_t>& dropped_rows, CarryResult& out) {
  std::set<std::size_t> paired;
  if (match.new_joints.data() == fresh.joints.data() && match.old_joints.data() == stored.joints.data()) {
    for (const JointMatch& pair : match.pairs) {
      const JointReview& old_row = match.old_of(pair);
      paired.insert(static_cast<std::size_t>(&old_row - stored.joints.data()));
      JointReview& new_row = fresh.joints[pair.new_index];
      if (!old_row.notes.empty() && new_row.notes.empty()) new_row.notes = old_row.notes;
    }
  }
  for (std::size_t i = 0; i < stored.joints.size(); ++i) {
    const JointReview& row = stored.joints[i];
    if (row.notes.empty() || paired.contains(i)) continue;
    if (const auto with = dropped_rows.find(i); with != dropped_rows.end()) {
      out.dropped[with->second]["changes"]["notes"] = notes_change(row.notes);
      continue;
    }
    out.dropped.push_back(Json{{"parent", row.parent}, {"child", row.child}, {"changes", {{"notes", notes_change(row.notes)}}}});
  }
}

// A body a person split out of its link stays split in the fresh document
// (the body of the same name), with their notes on it; a split whose body
// the revision lacks is dropped, named by its link and body.
void carry_splits(const ReviewDocument& stored, ReviewDocument& fresh, CarryResult& out) {
  for (const review::MergedBodyReview& old_body : stored.merged_bodies) {
    if (!old_body.split && old_body.notes.empty()) continue;
    const auto same = std::find_if(fresh.merged_bodies.begin(), fresh.merged_bodies.end(),
                                   [&](const review::MergedBodyReview& m) { return m.body == old_body.body; });
    if (same == fresh.merged_bodies.end()) {
      Json changes = Json::object();
      if (old_body.split) changes["split"] = Json{{"from", false}, {"to", true}};
      if (!old_body.notes.empty()) changes["notes"] = notes_change(old_body.notes);
      out.dropped.push_back(Json{{"parent", old_body.link}, {"child", old_body.body}, {"changes", std::move(changes)}});
      continue;
    }
    if (same->notes.empty()) same->notes = old_body.notes;
    if (old_body.split && !same->split) {
      same->split = true;
      ++out.carried;
    }
  }
}

// The parent a stored correction hangs its row from, where it sets one.
std::optional<std::string> corrected_parent(const Json& correction) {
  const auto changes = correction.find("changes");
  if (changes == correction.end() || !changes->is_object()) return std::nullopt;
  const auto parent = changes->find("parent");
  if (parent == changes->end() || !parent->is_object()) return std::nullopt;
  const auto to = parent->find("to");
  if (to == parent->end() || !to->is_string()) return std::nullopt;
  return to->get<std::string>();
}

// Whether hanging `child` from `parent` in `document` would hang it below
// itself: `parent` is `child` or lies below it.
bool hangs_below_itself(const ReviewDocument& document, const std::string& parent, const std::string& child) {
  std::unordered_map<std::string_view, std::string_view> parent_of;
  for (const JointReview& row : document.joints) parent_of.emplace(row.child, row.parent);
  std::set<std::string_view> passed;
  for (std::string_view at = parent; passed.insert(at).second;) {
    if (at == child) return true;
    const auto up = parent_of.find(at);
    if (up == parent_of.end()) return false;
    at = up->second;
  }
  return false;
}

// A parent the fresh document has no place for: no link of it names it (a
// revision that renamed or removed it), or the revision hung it below the
// row's child. Carried, it would hang the row from nothing or below itself,
// and the re-export refuses the whole document, and the sync with it.
bool parent_has_no_place(const std::string& parent, const std::set<std::string>& links, const ReviewDocument& fresh,
                         const JointReview& row) {
  return !links.contains(parent) || hangs_below_itself(fresh, parent, row.child);
}

// The correction's parent change, taken out of it as a dropped decision of
// its own; the correction's other changes still carry.
Json take_parent_change(Json& correction) {
  Json& changes = correction["changes"];
  Json dropped{{"parent", correction["parent"]}, {"child", correction["child"]}, {"changes", {{"parent", changes["parent"]}}}};
  changes.erase("parent");
  return dropped;
}

}  // namespace

namespace {

// The options of a sync: the caller's, asking again for every format the
// project's last run wrote (a plain `sync` must not delete the MJCF its
// project-init wrote) and, where the caller names no class, converting with
// the class that run had.
pipeline::PipelineOptions sync_options(const fs::path& dir, const std::string& robot,
                                       const std::optional<pipeline::PipelineOptions>& asked) {
  const pipeline::EarlierOutputs earlier = pipeline::earlier_outputs(dir, robot);
  pipeline::PipelineOptions options = pipeline::asking_for(asked.value_or(pipeline::PipelineOptions{}), earlier.written);
  if (!options.robot_class && earlier.options) options.robot_class = earlier.options->robot_class;
  return options;
}

}  // namespace

CarryResult carry_forward(const ReviewDocument& stored, ReviewDocument& fresh, const MatchResult& match) {
  std::map<RowKey, std::size_t> stored_by_key, fresh_by_key;
  for (std::size_t i = 0; i < stored.joints.size(); ++i) stored_by_key[{stored.joints[i].parent, stored.joints[i].child}] = i;
  for (std::size_t i = 0; i < fresh.joints.size(); ++i) fresh_by_key[{fresh.joints[i].parent, fresh.joints[i].child}] = i;
  // By identity: the stored document's own rows, never equal copies.
  std::unordered_map<const JointReview*, const JointReview*> old_to_new;
  for (const JointMatch& pair : match.pairs) old_to_new[&match.old_of(pair)] = &match.new_of(pair);

  // The splits first: a parent a person chose may be a body they split out.
  CarryResult splits;
  carry_splits(stored, fresh, splits);
  std::set<std::string> links;
  for (const std::string_view link : review::document_links(fresh)) links.emplace(link);
  CarryResult out;
  std::map<std::size_t, std::size_t> dropped_rows;  // stored row to its dropped correction
  for (Json& correction : pipeline::diff_corrections(stored)) {
    const auto s = stored_by_key.find({key_text(correction["parent"]), key_text(correction["child"])});
    const auto paired = s == stored_by_key.end() ? old_to_new.end() : old_to_new.find(&stored.joints[s->second]);
    // The paired row's pair as it stands now: an earlier correction may have re-parented it.
    const auto target = paired == old_to_new.end() ? fresh_by_key.end()
                                                   : fresh_by_key.find({paired->second->parent, paired->second->child});
    if (target == fresh_by_key.end()) {
      if (s != stored_by_key.end()) dropped_rows[s->second] = out.dropped.size();
      out.dropped.push_back(std::move(correction));
      continue;
    }
    if (const std::optional<std::string> parent = corrected_parent(correction);
        parent && parent_has_no_place(*parent, links, fresh, fresh.joints[target->second])) {
      out.dropped.push_back(take_parent_change(correction));
      if (correction["changes"].empty()) continue;
    }
    apply_correction(fresh.joints[target->second], correction["changes"]);
    ++out.carried;
  }
  carry_notes(stored, fresh, match, dropped_rows, out);
  out.carried += splits.carried;
  for (Json& dropped : splits.dropped) out.dropped.push_back(std::move(dropped));
  return out;
}

const SyncServices& default_sync_services() {
  static const SyncServices services{
      [](const fs::path& source, const fs::path& out_dir, const pipeline::PipelineOptions& options) {
        return pipeline::convert(source, out_dir, options);
      },
      [](const fs::path& review, const fs::path& out_dir, const pipeline::PipelineOptions& options) {
        return pipeline::apply_review(review, {.out_dir = out_dir, .options = options, .log = false});
      }};
  return services;
}

SyncResult sync(const fs::path& project_dir, const std::optional<std::string>& cad_file,
                const std::optional<pipeline::PipelineOptions>& options, const SyncServices& services) {
  const fs::path dir(util::pure_path_text(project_dir));
  // The source as it is recorded from now on: absolute, whatever folder
  // this runs in (a given file is relative to it, a stored one was made
  // absolute when recorded or lies in the project).
  const auto choose_source = [&](const SyncProject& p, const ReviewDocument& d) {
    if (cad_file && !cad_file->empty()) return recorded_source(*cad_file);
    for (const std::string& stored : {p.source_input, d.source_input}) {
      if (!stored.empty()) return recorded_source(source_to_open(dir, stored));
    }
    throw std::invalid_argument(NO_SOURCE_MESSAGE);
  };
  // No project, no stored decisions or no source: refused before anything is
  // written, the lock file included.
  {
    const SyncProject unlocked = SyncProject::load(dir);
    choose_source(unlocked, unlocked.review_doc());
  }
  const WriteSession session(dir);
  // 1-4: the project, its stored decisions and the source, as the settled
  // store holds them.
  SyncProject project = SyncProject::load(dir);
  const ReviewDocument stored = project.review_doc();
  const std::string source = choose_source(project, stored);
  // The stored decisions are kept as an object before any conversion runs.
  ObjectStore(dir).put(util::read_text_file(project.review_path()));

  // 5-6: the fresh conversion, beside the stored document, never over it.
  const Scratch scratch(dir / SCRATCH_DIR_NAME);
  pipeline::PipelineOptions convert_options = sync_options(dir, project.name, options);
  convert_options.write_review = true;
  const models::ConversionResult converted = services.convert(fs::path(source), scratch.path, convert_options);
  util::crash_point("sync.after_convert");
  const fs::path fresh_path = pipeline::review_path_for(scratch.path, converted.robot_name);
  const std::string fresh_bytes = util::read_text_file(fresh_path);
  ReviewDocument fresh = review::parse_document(fresh_bytes, fresh_path.string());

  // 7-10: pair, diff (before anything is carried), carry, name the source.
  const MatchResult match = match_joints(stored.joints, fresh.joints);
  DiffReport diff = diff_matches(match);
  CarryResult carried = carry_forward(stored, fresh, match);
  fresh.source_input = source;

  // 11-12: the corrected robot re-exported into the project from the
  // carried-forward document, which reaches review_path with the update.
  const std::string carried_text = review::document_text(fresh);
  const fs::path carried_path = scratch.path / (project.name + REVIEW_SUFFIX);
  util::write_file_atomic(carried_path, carried_text);
  pipeline::PipelineOptions export_options = convert_options;
  export_options.write_review = false;
  pipeline::ApplyResult applied = services.reexport(carried_path, dir, export_options);
  models::ConversionResult& exported = applied.result;
  util::crash_point("sync.after_reexport");
  keep_leftovers(scratch.path, dir, converted.robot_name);

  // 11, 13, 14: the decisions, the new version and its snapshot, whole or not at all.
  Update update(dir, "sync");
  if (converted.robot_name != project.name) {
    check_project_name(dir, converted.robot_name);
    update.write(converted.robot_name + REVIEW_SUFFIX, fresh_bytes, "fresh_review");
  }
  update.write(project.name + REVIEW_SUFFIX, carried_text, "review");
  project.advance(source, diff.summary(), carried.carried, static_cast<std::int64_t>(carried.dropped.size()));
  update.write_commit(project.name + META_SUFFIX, project.meta_text(), "meta");
  update.write(version_file(project.version, SNAPSHOT_REVIEW), text_copy(carried_text, project.review_path()),
               "snapshot_review");
  const fs::path urdf = exported.urdf_path.empty() ? dir / (project.name + ".urdf") : fs::path(exported.urdf_path);
  if (const auto bytes = regular_file_bytes(urdf)) {
    update.write(version_file(project.version, SNAPSHOT_URDF), text_copy(*bytes, urdf), "snapshot_urdf");
  }
  update.run();
  return {std::move(project),         std::move(diff),           carried.carried,
          std::move(carried.dropped), std::move(exported),       std::move(applied.unapplied),
          std::move(applied.unsplit), std::move(applied.unmerged)};
}

}  // namespace vantorel::design_sync
