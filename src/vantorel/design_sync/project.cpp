#include "vantorel/design_sync/project.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "vantorel/design_sync/store.h"
#include "vantorel/pipeline/apply_review.h"
#include "vantorel/util/clock.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::design_sync {
namespace {

namespace fs = std::filesystem;

std::string text_or_empty(const Json& d, const char* key) {
  const auto it = d.find(key);
  if (it == d.end() || it->is_null()) return "";
  if (!it->is_string()) throw std::invalid_argument("'" + std::string(key) + "' is not text: " +
                                                    util::clip_quoted(util::py_repr(*it)));
  return it->get<std::string>();
}

// The entries of `directory` named "*.dudaredere.json", in name order.
std::vector<fs::path> metadata_files(const fs::path& directory) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) return found;
  for (const fs::directory_entry& entry : it) {
    if (entry.path().filename().string().ends_with(META_SUFFIX)) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  return found;
}

std::optional<std::string> regular_file_bytes(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return util::read_text_file(path);
}

fs::path resolved(const fs::path& path) { return fs::weakly_canonical(fs::absolute(path)); }

}  // namespace

std::int64_t to_integer(const Json& value, std::string_view key) {
  const auto refuse = [&]() -> std::int64_t {
    throw std::invalid_argument("'" + std::string(key) + "' is not an integer: " +
                                util::clip_quoted(util::py_repr(value)));
  };
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      return refuse();
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double x = std::trunc(value.get<double>());
    // 2^63 itself does not fit; everything below it does.
    if (!std::isfinite(x) || x < -9.223372036854775808e18 || x >= 9.223372036854775808e18) return refuse();
    return static_cast<std::int64_t>(x);
  }
  if (value.is_string()) {
    if (const auto parsed = util::parse_py_int(value.get<std::string>())) return *parsed;
  }
  return refuse();
}

void refuse_existing_project(const fs::path& directory) {
  const std::vector<fs::path> existing = metadata_files(directory);
  if (existing.empty()) return;
  const std::string where = util::pure_path_text(directory);
  std::string held;
  try {
    const SyncProject project = SyncProject::load(directory);
    held = "project '" + util::clip_quoted(project.name) + "' (v" + std::to_string(project.version) + ")";
  } catch (const std::exception& e) {
    held = "project metadata " + existing.front().filename().string() + " that cannot be read (" + e.what() + ")";
  }
  throw std::runtime_error(where + " already holds " + held);
}

// --- SyncEntry ----------------------------------------------------------------

Json SyncEntry::to_dict() const {
  return Json{{"version", version},           {"timestamp", timestamp}, {"source_input", source_input},
              {"diff_summary", diff_summary}, {"carried", carried},     {"dropped", dropped}};
}

SyncEntry SyncEntry::from_dict(const Json& d) {
  if (!d.is_object()) throw std::invalid_argument("a history entry is not an object: " +
                                                  util::clip_quoted(util::py_repr(d)));
  const auto version = d.find("version");
  if (version == d.end()) throw MissingKeyError("missing key 'version' in a history entry");
  SyncEntry entry;
  entry.version = to_integer(*version, "version");
  entry.timestamp = text_or_empty(d, "timestamp");
  entry.source_input = text_or_empty(d, "source_input");
  entry.diff_summary = text_or_empty(d, "diff_summary");
  if (const auto it = d.find("carried"); it != d.end()) entry.carried = to_integer(*it, "carried");
  if (const auto it = d.find("dropped"); it != d.end()) entry.dropped = to_integer(*it, "dropped");
  return entry;
}

// --- Paths ----------------------------------------------------------------------

fs::path SyncProject::review_path() const { return directory / (name + REVIEW_SUFFIX); }
fs::path SyncProject::meta_path() const { return directory / (name + META_SUFFIX); }
fs::path SyncProject::versions_dir() const { return directory / VERSIONS_DIR; }
fs::path SyncProject::version_dir(std::int64_t v) const { return versions_dir() / ("v" + std::to_string(v)); }

std::string version_file(std::int64_t version, const char* file_name) {
  return std::string(VERSIONS_DIR) + "/v" + std::to_string(version) + "/" + file_name;
}

std::vector<std::int64_t> SyncProject::versions() const {
  std::vector<std::int64_t> found;
  std::error_code ec;
  if (!fs::is_directory(versions_dir(), ec)) return found;
  for (const fs::directory_entry& entry : fs::directory_iterator(versions_dir(), ec)) {
    const std::string n = entry.path().filename().string();
    if (n.size() < 2 || n[0] != 'v' || !std::all_of(n.begin() + 1, n.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    std::error_code kind;
    if (!entry.is_directory(kind)) continue;
    std::int64_t v = 0;
    const auto [end, err] = std::from_chars(n.data() + 1, n.data() + n.size(), v);
    if (err == std::errc() && end == n.data() + n.size()) found.push_back(v);
  }
  std::sort(found.begin(), found.end());
  return found;
}

review::ReviewDocument SyncProject::review_doc() const { return review::load(review_path()); }

// --- Metadata -------------------------------------------------------------------

std::string SyncProject::meta_text() const {
  Json entries = Json::array();
  for (const SyncEntry& entry : history) entries.push_back(entry.to_dict());
  const Json meta{{"schema", META_SCHEMA},
                  {"name", name},
                  {"source_input", source_input},
                  {"version", version},
                  {"history", entries}};
  return util::json_dumps(meta, {.indent = 2});
}

void SyncProject::save_meta() const {
  check_project_name(directory, name);
  const WriteSession session(directory);
  util::write_file_atomic(meta_path(), meta_text());
}

SyncProject SyncProject::load(const fs::path& dir) {
  const fs::path directory(util::pure_path_text(dir));
  const std::vector<fs::path> files = metadata_files(directory);
  if (files.empty()) {
    throw ProjectNotFoundError("no DudareDere project (*" + std::string(META_SUFFIX) + ") in " +
                               util::pure_path_text(dir));
  }
  const std::string text = util::read_text_file(files.front());
  if (!util::is_valid_utf8(text)) throw std::invalid_argument(files.front().string() + " is not valid UTF-8");
  const Json meta = util::json_loads(text);
  if (!meta.is_object()) throw std::invalid_argument(files.front().string() + " does not hold a JSON object");
  const auto name = meta.find("name");
  if (name == meta.end()) throw MissingKeyError("missing key 'name' in " + files.front().string());
  if (!name->is_string()) throw std::invalid_argument("'name' is not text: " + util::clip_quoted(util::py_repr(*name)));

  SyncProject project;
  project.directory = directory;
  project.name = name->get<std::string>();
  check_project_name(directory, project.name);
  project.source_input = text_or_empty(meta, "source_input");
  if (const auto v = meta.find("version"); v != meta.end()) project.version = to_integer(*v, "version");
  if (const auto h = meta.find("history"); h != meta.end() && !h->is_null()) {
    if (!h->is_array()) throw std::invalid_argument("'history' is not a list: " + util::clip_quoted(util::py_repr(*h)));
    for (const Json& entry : *h) project.history.push_back(SyncEntry::from_dict(entry));
  }
  return project;
}

// --- Registration -----------------------------------------------------------------

SyncProject SyncProject::init(const fs::path& dir, const fs::path& given_review, ExistingProject existing) {
  review::ReviewDocument document = review::load(given_review);
  SyncProject project;
  project.directory = fs::path(util::pure_path_text(dir));
  project.name = document.robot_name;
  project.source_input = recorded_source(document.source_input);
  check_project_name(project.directory, project.name);
  const bool moved_source = project.source_input != document.source_input;
  document.source_input = project.source_input;

  const WriteSession session(project.directory);
  if (existing == ExistingProject::Refuse) refuse_existing_project(project.directory);
  project.history.push_back({1, utc_timestamp(), project.source_input, INITIAL_SUMMARY, 0, 0});

  Update update(project.directory, "init");
  std::string review_text;
  const bool same_file = resolved(given_review) == resolved(project.review_path());
  if (moved_source) {
    review_text = review::document_text(document);
  } else {
    review_text = text_copy(util::read_text_file(same_file ? project.review_path() : given_review), given_review);
  }
  if (moved_source || !same_file) update.write(project.name + REVIEW_SUFFIX, review_text, "review");
  update.write_commit(project.name + META_SUFFIX, project.meta_text(), "meta");
  update.write(version_file(1, SNAPSHOT_REVIEW), text_copy(review_text, project.review_path()), "snapshot_review");
  const fs::path urdf = project.directory / (project.name + ".urdf");
  if (const auto bytes = regular_file_bytes(urdf)) {
    update.write(version_file(1, SNAPSHOT_URDF), text_copy(*bytes, urdf), "snapshot_urdf");
  }
  update.run();
  return project;
}

// --- Snapshots and history ----------------------------------------------------------

fs::path SyncProject::snapshot(std::optional<std::int64_t> v, const std::optional<fs::path>& urdf_path) const {
  check_project_name(directory, name);
  const WriteSession session(directory);
  const fs::path folder = version_dir(v.value_or(version));
  create_directories_durably(folder);
  if (const auto bytes = regular_file_bytes(review_path())) {
    util::write_file_atomic(folder / SNAPSHOT_REVIEW, text_copy(*bytes, review_path()));
  }
  const fs::path urdf =
      urdf_path && !urdf_path->empty() ? *urdf_path : directory / (name + ".urdf");
  if (const auto bytes = regular_file_bytes(urdf)) {
    util::write_file_atomic(folder / SNAPSHOT_URDF, text_copy(*bytes, urdf));
  }
  return folder;
}

const SyncEntry& SyncProject::advance(const std::string& source, const std::string& diff_summary,
                                      std::int64_t carried, std::int64_t dropped) {
  ++version;
  if (!source.empty()) source_input = source;
  history.push_back({version, utc_timestamp(), source_input, diff_summary, carried, dropped});
  return history.back();
}

void SyncProject::record_sync(const std::string& source, const std::string& diff_summary, std::int64_t carried,
                              std::int64_t dropped) {
  advance(source, diff_summary, carried, dropped);
  save_meta();
}

// --- Helpers ----------------------------------------------------------------------------

std::string recorded_source(const std::string& source) { return pipeline::recorded_source(source); }

std::string source_to_open(const fs::path& project_dir, const std::string& source) {
  const fs::path path(source);
  if (source.empty() || pipeline::is_onshape_source(source) || path.is_absolute()) return source;
  std::error_code ec;
  const fs::path inside = project_dir / path;
  return fs::exists(inside, ec) ? inside.string() : source;
}

void check_project_name(const fs::path& directory, const std::string& name) {
  util::contained_path(directory, name);
  if (name.find('/') != std::string::npos || name == "." || name == "..") {
    throw std::invalid_argument("'" +
                                util::clip_quoted(name) + "' would be written outside '" + directory.string() + "'");
  }
}

std::string text_copy(std::string_view bytes, const fs::path& what) {
  if (!util::is_valid_utf8(bytes)) throw std::invalid_argument(what.string() + " is not valid UTF-8");
  return util::normalize_newlines(bytes);
}

std::string utc_timestamp() { return util::format_now("%Y-%m-%dT%H:%M:%SZ", util::TimeZone::Utc); }

}  // namespace vantorel::design_sync
