/*
 * Answers a described robot with a ranked shortlist of robot description files. Index rows are
 * compiled first, with a malformed field kept as an error text instead of stopping the load, so a
 * query compares prepared values. The query turns the asked class and drive into index words,
 * filters and scores the rows, then walks them in rank order, checking paths and families until
 * enough are found. Only that walk returns to a row's JSON, to copy it into a result. Query and
 * rows must share one vocabulary, so the query is compiled against that of the index it searches.
 */
#include "vantorel/retrieval/query.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "vantorel/retrieval/build_file_index.h"
#include "vantorel/retrieval/families.h"
#include "vantorel/retrieval/index_memo.h"
#include "vantorel/schema/classify.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"

namespace vantorel::retrieval {
namespace {

namespace fs = std::filesystem;

// The number is the position in "bbox_m", so a box of 1.2, 0.8, 0.5 is read as length 1.2, width
// 0.8 and height 0.5. The order here is also the order of the keys in a delta.
constexpr std::array<std::pair<std::string_view, std::size_t>, 3> kBoxDims = {
    {{"length_m", 0}, {"width_m", 1}, {"height_m", 2}}};
constexpr std::array<std::string_view, 3> kAxleDims = {"wheelbase_m", "track_m", "wheel_radius_m"};
// Keys are both classes and drives, since index_class_for looks either one up here. A class that
// is missing, such as "gripper", is not an error: asked_kind decides what becomes of it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kArchetypeToIndexClass = {{
    {"arm", "arm"},
    {"drone", "drone"},
    {"humanoid", "humanoid"},
    {"quadruped", "quadruped"},
    {"legged", "quadruped"},
    {"wheeled", "wheeled"},
    {"ackermann", "wheeled"},
    {"diff_drive", "wheeled"},
}};

// A function-local static is built on first use, and that initialisation is thread-safe in C++.
IndexMemo<FileIndex>& memo() {
  static IndexMemo<FileIndex> instance;
  return instance;
}

// An absent field, a field of another type and a row that is no object all give nullopt, so
// callers need no shape check of their own.
std::optional<std::string> text_field(const Json& row, const char* key) {
  if (!row.is_object()) return std::nullopt;
  const auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

CandidateRow compile_candidate(const Json& row, Vocabulary& vocabulary) {
  CandidateRow c;
  c.signature = compile_row(row, vocabulary);
  // Compares an optional with a text, so a missing or non-text licence class is simply not
  // permissive.
  c.permissive = text_field(row, "license_class") == "permissive";
  c.drive_type = text_field(row, "drive_type");
  c.path = text_field(row, "path");
  c.robot_class = text_field(row, "robot_class");
  c.error = c.signature.error;
  // The fields that can throw are read last and their failure is stored, so one bad row does not
  // stop the index from compiling. It surfaces in retrieve_candidates, and only if the row is
  // permissive. An error already found by the signature is kept, as the first one.
  try {
    c.lower_path = lower_row_path(row);
    c.movable = dof_of(row);
    c.rotors = rotor_count(row);
  } catch (const std::exception& e) {
    if (c.error.empty()) c.error = e.what();
  }
  return c;
}

double rounded_delta(const Json& measured, const Json& target) {
  if (!measured.is_number() || !target.is_number()) throw std::invalid_argument("a dimension is not a number");
  // Positive means the file's robot is larger than asked: 1.2 measured against 1.0 gives 0.2,
  // where the plain subtraction leaves a floating-point tail.
  return util::py_round(measured.get<double>() - target.get<double>(), 4);
}

// Whether the row's file may be handed out: a relative path that stays
// inside the root as written and, when anything is there, resolves inside
// the root, or inside its dataset folder (datasets/<source>, which a
// checkout may link to a shared store), or inside its own repository
// folder (datasets/<source>/<repo>, which may itself be a link into a store
// of clones): the file never lies outside the repository it is listed under.
bool inside_checkout(const fs::path& root, const std::optional<std::string>& path) {
  if (!path) return false;
  fs::path resolved;
  try {
    resolved = util::contained_path(root, *path);
  } catch (const std::invalid_argument&) {
    return false;
  }
  std::error_code ec;
  // symlink_status does not follow the link, so a dangling link counts as present and still has to
  // pass the checks below. Only a path with nothing at its end is accepted as written, which lets
  // the index list files not yet fetched.
  if (!fs::exists(fs::symlink_status(resolved, ec))) return true;
  if (util::resolves_inside(resolved, root)) return true;
  const fs::path relative = fs::path(*path).lexically_normal();
  auto it = relative.begin();
  // The increment inside the condition moves on to the source name, and it is reached only when
  // the first part is "datasets".
  if (it == relative.end() || *it != "datasets" || ++it == relative.end()) return false;
  const fs::path source = root / "datasets" / *it;
  if (++it == relative.end()) return false;
  const fs::path repository = source / *it;
  // For datasets/src/legged_robots/urdf/dog.urdf the source is datasets/src and the repository
  // datasets/src/legged_robots. The last increment demands a part below the repository, so a row
  // naming just a linked repository folder does not pass on the strength of its own link.
  return util::resolves_inside(resolved, source) || (++it != relative.end() && util::resolves_inside(resolved, repository));
}

std::string resolved_text(const fs::path& root, const std::string& path) {
  return util::pure_path_text(root / path);
}

Json candidate_record(const Json& row, double score, const std::string& family, long movable,
                      const std::optional<Json>& dims, const fs::path& root) {
  const std::string path = text_field(row, "path").value_or("");
  // Works on a copy because the index is shared and const. Assigning "dof" below replaces the
  // row's object with the plain count, while "score" and the other new keys are added.
  Json c = row;
  c["score"] = util::py_round(score, 4);
  c["resolved_path"] = resolved_text(root, path);
  c["name"] = path_stem(path);
  c["family"] = family;
  c["dof"] = movable;
  const auto measured = row.find("dims");
  std::optional<Json> delta = measured == row.end() ? std::nullopt : dims_delta(dims, *measured);
  c["dims_delta"] = delta ? std::move(*delta) : Json(nullptr);
  return c;
}

}  // namespace

fs::path default_file_index_path() { return default_index_path(); }

namespace {

constexpr std::string_view kFileIndex = "file index";

}  // namespace

std::shared_ptr<const FileIndex> compile_file_index(const Json& record) {
  return compile_index<FileIndex>(record, kFileIndex, compile_candidate);
}

std::shared_ptr<const FileIndex> load_file_index(const std::optional<std::string>& path) {
  const fs::path file = path && !path->empty() ? fs::path(*path) : default_file_index_path();
  return memo().get(file, [](const fs::path& f) -> std::shared_ptr<const FileIndex> {
    return read_compiled_index<FileIndex>(f, kFileIndex, compile_candidate);
  });
}

std::optional<std::string> index_class_for(const std::string& robot_cls, const std::string& drive) {
  // The class is tried against the whole table before the drive, so "arm" with "diff_drive" is an
  // arm, while "omni" with "diff_drive" falls through to "wheeled".
  for (const std::string& key : {robot_cls, drive}) {
    for (const auto& [from, to] : kArchetypeToIndexClass) {
      if (from == key) return std::string(to);
    }
  }
  return std::nullopt;
}

long dof_of(const Json& row) {
  if (!row.is_object()) throw std::invalid_argument("an index row is not a JSON object");
  const auto dof = row.find("dof");
  // Missing statistics count as no joints, but a "dof" of another type throws, so a damaged row is
  // not mistaken for a rigid one.
  if (dof == row.end() || dof->is_null() || (dof->is_object() && dof->empty())) return 0;
  if (!dof->is_object()) throw std::invalid_argument("an index row's dof is not an object");
  const auto movable = dof->find("movable");
  if (movable == dof->end()) return 0;
  if (!movable->is_number()) throw std::invalid_argument("an index row's movable count is not a number");
  return movable->is_number_integer() ? movable->get<long>() : static_cast<long>(movable->get<double>());
}

std::optional<Json> dims_delta(const std::optional<Json>& target, const Json& measured) {
  if (!target || target->is_null() || target->empty() || measured.is_null() || measured.empty()) return std::nullopt;
  if (!target->is_object() || !measured.is_object()) throw std::invalid_argument("dimensions are not an object");
  Json delta = Json::object();
  const auto bbox = measured.find("bbox_m");
  // Without exactly three values the axes cannot be assigned, so the box is skipped and the axle
  // keys are still compared.
  if (bbox != measured.end() && bbox->is_array() && bbox->size() == 3) {
    for (const auto& [key, axis] : kBoxDims) {
      const auto want = target->find(std::string(key));
      // A key that is present but not numeric makes rounded_delta throw; only an absent key is
      // passed over.
      if (want != target->end()) delta[std::string(key)] = rounded_delta(bbox->at(axis), *want);
    }
  }
  for (const std::string_view key : kAxleDims) {
    const auto want = target->find(std::string(key));
    const auto got = measured.find(std::string(key));
    if (want != target->end() && got != measured.end()) delta[std::string(key)] = rounded_delta(*got, *want);
  }
  if (delta.empty()) return std::nullopt;
  return delta;
}

// Scores from the JSON records and leaves out the family bonuses, which retrieve_candidates adds
// on top of the same two terms.
double candidate_score(const Json& query, const Json& row) {
  double s = similarity(query, row);
  const std::optional<std::string> drive = text_field(query, "drive_type");
  if (drive && !drive->empty() && text_field(row, "drive_type") == drive) s += W_DRIVE;
  return util::py_round(s, 4);
}

AskedKind asked_kind(const std::string& robot_cls, const std::string& drive) {
  const auto among = [](const std::string& value, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), value) != set.end();
  };
  // A class already in the index's words stands (a gripper is no arm for its
  // drive "arm"); only a class the index lacks is read through its drive.
  const bool index_word =
      std::find(schema::CLASSES.begin(), schema::CLASSES.end(), robot_cls) != schema::CLASSES.end();
  // Passing "none" as the drive limits the first lookup to the class, as the table has no such
  // key. "unknown" with "diff_drive" becomes "wheeled" through the second lookup, and "omni" with
  // "omni" finds nothing and stays as given.
  AskedKind asked{index_class_for(robot_cls, "none").value_or(
                      index_word ? robot_cls : index_class_for(robot_cls, drive).value_or(robot_cls)),
                  drive, false};
  if (drive.empty() || drive == "none") {
    // Tests the class after mapping, so "legged" with "none" has already become "quadruped" and
    // gets the drive "legged". This must precede the test for moves, which reads the drive.
    if (among(asked.robot_class, {"arm", "gripper"})) asked.drive = "arm";
    if (among(asked.robot_class, {"humanoid", "quadruped", "leg"})) asked.drive = "legged";
  }
  asked.moves = among(asked.robot_class, {"arm", "gripper", "humanoid", "quadruped", "leg", "wheeled"}) ||
                among(asked.drive, {"diff_drive", "ackermann", "omni", "legged", "arm"});
  return asked;
}

std::optional<long> stated_dof(const std::optional<Json>& dims) {
  if (!dims || !dims->is_object()) return std::nullopt;
  const auto dof = dims->find("dof");
  // A count below 1 is treated as not stated, so 0 does not restrict the search to rigid robots.
  if (dof == dims->end() || !dof->is_number() || dof->get<double>() < 1.0) return std::nullopt;
  return static_cast<long>(dof->get<double>());
}

std::vector<Json> retrieve_candidates(const std::string& robot_cls, const std::string& drive,
                                      const std::optional<Json>& dims, const std::vector<std::string>& tokens,
                                      const CandidateOptions& options) {
  // Keeps a loaded index alive for the whole call, since the code below uses only the raw pointer.
  std::shared_ptr<const FileIndex> held;
  const FileIndex* index = options.index;
  if (index == nullptr) {
    held = load_file_index();
    index = held.get();
  }
  if (!index->error.empty()) throw std::invalid_argument(index->error);
  const fs::path root = options.repo_root && !options.repo_root->empty()
                            ? fs::path(util::pure_path_text(*options.repo_root))
                            : fs::absolute(default_repo_root());

  std::vector<std::string> toks;
  for (const std::string& t : tokens) {
    // Empty tokens are dropped before they reach the name and implied terms or the query record.
    if (!t.empty()) toks.push_back(t);
  }
  const AskedKind asked = asked_kind(robot_cls, drive);
  const std::optional<long> dof = stated_dof(dims);
  Json record = {{"robot_class", asked.robot_class}, {"drive_type", asked.drive}, {"tokens", toks}};
  if (dof) record["dof"] = Json{{"movable", *dof}};
  const SignatureRow query = compile_query(record, index->vocabulary);
  const std::set<std::string> named = name_terms(toks), implied = implied_terms(toks);
  const bool want_quad = std::any_of(toks.begin(), toks.end(), [](const std::string& t) {
    const std::string lower = util::py_lower(t);
    return std::find(QUAD_WORDS.begin(), QUAD_WORDS.end(), lower) != QUAD_WORDS.end();
  });
  const bool filter_class = options.require_class && !options.require_class->empty();

  std::vector<Scored> kept;
  for (std::size_t i = 0; i < index->rows.size(); ++i) {
    const CandidateRow& row = index->rows[i];
    if (!row.permissive) continue;
    // Stands after the licence test and before the filters: a malformed row without the permissive
    // licence is ignored, while a permissive one stops the query even if a filter would have
    // dropped it.
    if (!row.error.empty()) throw std::invalid_argument(row.error);
    const double nb = !named.empty() && path_hit(named, row.lower_path) ? W_NAME : 0.0;
    if (nb <= 0.0) {
      if (filter_class && row.robot_class != options.require_class) continue;
      if (options.min_dof && row.movable < *options.min_dof) continue;
      if (options.max_dof && row.movable > *options.max_dof) continue;
      // What moves is never answered by what cannot, nor by a joint count
      // more than twice or less than half the one asked for.
      if (asked.moves && row.movable == 0) continue;
      if (dof && !within_twice(static_cast<double>(*dof), static_cast<double>(row.movable))) continue;
    }
    double bonus = nb;
    if (!implied.empty() && path_hit(implied, row.lower_path)) bonus += W_IMPLIED;
    if (want_quad && row.rotors == 4) bonus += W_ROTORS;
    double s = similarity(query, row.signature);
    if (!asked.drive.empty() && row.drive_type == asked.drive) s += W_DRIVE;
    // Only the similarity and drive part is rounded before the bonus is added. With class 0.1,
    // drive 0.15 and a named family the sum is 1.25.
    kept.push_back({util::py_round(s, 4) + bonus, i});
  }

  // Rank lazily: the first few in order, the rest only when the walk
  // passes them (family repeats and refused paths).
  const std::size_t wanted = static_cast<std::size_t>(std::max<std::int64_t>(options.k, 1));
  // Sixteen spare places cover a few skipped rows: for k = 5 the first 21 are ranked.
  std::size_t ranked = std::min(kept.size(), wanted + 16);
  rank_prefix(kept, ranked);
  std::vector<Json> out;
  std::set<std::string> seen_families;
  for (std::size_t at = 0; at < kept.size(); ++at) {
    if (at == ranked) {
      // Reached at most once, because ranked then equals the size of the list and the loop ends
      // there.
      std::sort(kept.begin() + static_cast<std::ptrdiff_t>(ranked), kept.end(), ranks_before);
      ranked = kept.size();
    }
    const CandidateRow& compiled = index->rows[kept[at].row];
    // Comes before the family is recorded, so a refused path does not use up its family and a
    // later file of the same one can still be returned.
    if (!inside_checkout(root, compiled.path)) continue;
    const std::string family = robot_family(compiled.path.value_or(""));
    if (options.distinct_families && seen_families.count(family) != 0) continue;
    seen_families.insert(family);
    out.push_back(candidate_record(index->row(kept[at].row), kept[at].score, family, compiled.movable, dims, root));
    if (out.size() >= wanted) break;
  }
  return out;
}

std::vector<Json> retrieve_candidates(const std::string& robot_cls, const std::string& drive,
                                      const std::optional<Json>& dims, const std::vector<std::string>& tokens,
                                      const Json& index, CandidateOptions options) {
  const auto compiled = compile_file_index(index);
  // Replaces any index the caller set in its options, which were passed by value. The compiled
  // index lives until the return, and the results are copies that do not point into it.
  options.index = compiled.get();
  return retrieve_candidates(robot_cls, drive, dims, tokens, options);
}

}  // namespace vantorel::retrieval
