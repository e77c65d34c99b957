/*
 * Turns the asset catalogue into training rows. build_training_corpus checks the whole catalogue
 * text first, then takes the records in order through a chain of gates; a record that passes has
 * its joints extracted, filtered by type and handed to write_robot. That function tallies the
 * joints, classifies the robot, and writes one robot row and then a row per joint while adding to
 * the shared report. The report is written last, once both row files are closed.
 */
#include "vantorel/dataset/training_corpus.h"

#include <cmath>
#include <fstream>
#include <set>
#include <stdexcept>

#include "vantorel/corpus/build.h"
#include "vantorel/corpus/formats.h"
#include "vantorel/dataset/licenses.h"
#include "vantorel/joints/semantic_prior_table.h"
#include "vantorel/schema/classify.h"
#include "vantorel/util/files.h"
#include "vantorel/util/json_read.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::dataset {
namespace {

namespace fs = std::filesystem;

// A member as text, `fallback` when missing.
Json member(const Json& record, const char* key, Json fallback) {
  // A key that is present with null yields that null, not the fallback: a null license_class is
  // later counted under "null", a missing one under the unknown class.
  const auto it = record.find(key);
  return it == record.end() ? std::move(fallback) : *it;
}

// Other types become their JSON text instead of raising an error, so 3 gives "3" and null gives
// "null".
std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// Python truth of a JSON value.
bool truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  // The JSON type counts every string as non-empty; an empty text is false.
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();
}

std::optional<std::string> optional_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

// The set both drops repeats and sorts by bytes: panda, arm, arm becomes arm, panda.
Json sorted_unique(const std::vector<std::string>& tokens) {
  const std::set<std::string> unique(tokens.begin(), tokens.end());
  return Json(std::vector<std::string>(unique.begin(), unique.end()));
}

// Writes one JSON value per line. Opening empties an existing file, and binary mode keeps the line
// end a single '\n' on every platform. The stream is tested after each row, so a failed write
// stops the run.
class RowFile {
 public:
  explicit RowFile(const fs::path& path) : path_(path), out_(path, std::ios::binary | std::ios::trunc) {
    if (!out_) throw std::runtime_error("cannot open " + path.string() + " for writing");
  }
  void write(const Json& row) {
    out_ << util::json_dumps(row) << '\n';
    if (!out_) throw std::runtime_error("cannot write " + path_.string());
  }

 private:
  fs::path path_;
  std::ofstream out_;
};

bool kept(const std::string& type) {
  return std::find(KEEP_TYPES.begin(), KEEP_TYPES.end(), type) != KEEP_TYPES.end();
}

Json dof_json(const Dof& d) {
  return Json{{"movable", d.movable}, {"revolute", d.revolute}, {"prismatic", d.prismatic}, {"continuous", d.continuous}};
}

// One robot's rows; the report is counted here too.
void write_robot(const Json& record, const Json& license_class, std::vector<corpus::JointRow> rows,
                 const ClassifyRobot& classify, CorpusReport& report, RowFile& robots_out, RowFile& joints_out) {
  const std::string path = text_of(member(record, "path", ""));
  const Json repo = member(record, "repo", "");
  const Json fmt = member(record, "fmt", "");
  const std::string robot = util::path_stem(path);
  const std::vector<std::string> name_tokens = tokenize_names({robot, optional_text(repo)});
  // Each joint's tokens feed both its own row and, after the name tokens,
  // the robot's: tokenised once here.
  std::vector<std::vector<std::string>> joint_tokens;
  joint_tokens.reserve(rows.size());
  std::vector<std::string> all_tokens = name_tokens;
  corpus::Counter hist;
  Dof dof;
  for (const corpus::JointRow& j : rows) {
    // Parent link names are left out. A link that is no kept joint's child, such as the base, adds
    // no tokens.
    joint_tokens.push_back(tokenize_names({j.child, j.joint}));
    all_tokens.insert(all_tokens.end(), joint_tokens.back().begin(), joint_tokens.back().end());
    ++hist[j.type];
    dof.revolute += j.type == "revolute";
    dof.prismatic += j.type == "prismatic";
    dof.continuous += j.type == "continuous";
  }
  // Fixed, spherical, floating, planar and screw joints are in the histogram but not here, so a
  // robot of fixed joints alone has movable 0.
  dof.movable = dof.revolute + dof.prismatic + dof.continuous;

  RobotClass cls = classify(name_tokens, dof);
  // The second answer is final even when it is the weaker one: arm at 0.5 followed by other at 0.0
  // ends as other. A confidence of exactly 0.6 is not below the floor and asks no second time.
  if (cls.name == "other" || cls.confidence < CLASS_CONFIDENCE_FLOOR) cls = classify(all_tokens, dof);

  ++report.robots;
  ++report.by_format[text_of(fmt)];
  ++report.by_license[text_of(license_class)];
  ++report.by_class[cls.name];
  robots_out.write(Json{{"robot", robot},
                        {"repo", repo},
                        {"source", member(record, "source", nullptr)},
                        {"path", path},
                        {"fmt", fmt},
                        {"license_class", license_class},
                        {"robot_class", cls.name},
                        {"class_confidence", cls.confidence},
                        {"n_joints", static_cast<long>(rows.size())},
                        {"dof", dof_json(dof)},
                        {"joint_type_hist", corpus::counter_json(hist)},
                        {"tokens", sorted_unique(all_tokens)}});

  // joint_tokens got one entry per row in the same order, so index k addresses the same joint in
  // both.
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const corpus::JointRow& j = rows[k];
    const Json extracted = corpus::to_json(j);
    // The counters look at the cleaned limit. Lower -1, upper 1, effort 5e6 and velocity 2 raise
    // limits_present once and velocity_present once, but not effort_present, as 5e6 was dropped.
    const std::optional<Json> limit = clean_limit(extracted.at("limit"));
    ++report.by_joint_type[j.type];
    if (limit && (limit->contains("lower") || limit->contains("upper"))) ++report.limits_present;
    if (limit && limit->contains("effort")) ++report.effort_present;
    if (limit && limit->contains("velocity")) ++report.velocity_present;
    joints_out.write(Json{{"robot", robot},
                          {"repo", repo},
                          {"fmt", fmt},
                          {"license_class", license_class},
                          {"robot_class", cls.name},
                          {"type", j.type},
                          {"parent", extracted.at("parent")},
                          {"child", extracted.at("child")},
                          {"joint", extracted.at("joint")},
                          {"axis", extracted.at("axis")},
                          {"axis_canonical", extracted.at("axis_canonical")},
                          {"limit", limit.value_or(Json(nullptr))},
                          {"mimic", extracted.at("mimic")},
                          {"tokens", sorted_unique(joint_tokens[k])}});
  }
  report.joints += static_cast<long>(rows.size());
}

}  // namespace

ClassifyRobot default_classify_robot() {
  return [](const std::vector<std::string>& tokens, const Dof& dof) {
    const schema::DofSignature signature = {{"movable", static_cast<int>(dof.movable)},
                                            {"revolute", static_cast<int>(dof.revolute)},
                                            {"prismatic", static_cast<int>(dof.prismatic)},
                                            {"continuous", static_cast<int>(dof.continuous)}};
    auto [name, confidence] = schema::classify_robot(tokens, {}, signature);
    return RobotClass{std::move(name), confidence};
  };
}

Json to_json(const CorpusReport& r) {
  return Json{{"robots", r.robots},
              {"joints", r.joints},
              {"skipped_dupes", r.skipped_dupes},
              {"skipped_nonpermissive", r.skipped_nonpermissive},
              {"parse_empty", r.parse_empty},
              {"skipped_needs_xacro", r.skipped_needs_xacro},
              {"by_format", corpus::counter_json(r.by_format)},
              {"by_license", corpus::counter_json(r.by_license)},
              {"by_class", corpus::counter_json(r.by_class)},
              {"by_joint_type", corpus::counter_json(r.by_joint_type)},
              {"limits_present", r.limits_present},
              {"effort_present", r.effort_present},
              {"velocity_present", r.velocity_present}};
}

std::vector<std::string> tokenize_names(const std::vector<std::optional<std::string>>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    if (!name || name->empty()) continue;
    for (std::string& t : joints::tokenize(*name)) out.push_back(std::move(t));
  }
  return out;
}

std::optional<Json> clean_limit(const Json& lim) {
  if (!lim.is_object() || lim.empty()) return std::nullopt;
  Json out = Json::object();
  // This list sets the key order of the result, whatever order the input has; other keys are
  // ignored.
  for (const char* key : {"lower", "upper", "effort", "velocity"}) {
    const auto it = lim.find(key);
    if (it == lim.end() || !it->is_number()) continue;
    const double v = it->get<double>();
    // The comparison is false for NaN and for both infinities, so it drops them along with the
    // placeholders. 999999.5 stays, 1000000 goes.
    if (std::fabs(v) < LIMIT_SENTINEL) out[key] = v;
  }
  // Callers can thus rely on a returned limit holding at least one number.
  if (out.empty()) return std::nullopt;
  return out;
}

CorpusReport build_training_corpus(const fs::path& catalog_path, const fs::path& out_dir, bool permissive_only,
                                   const ClassifyRobot& classify) {
  // Reading, decoding, parsing and the array check all come before the folder is made, so a bad
  // catalogue leaves no output behind.
  const std::string text = util::read_text_file(catalog_path);
  if (!util::is_valid_utf8(text)) throw std::runtime_error("'" + catalog_path.string() + "' is not valid UTF-8");
  const Json catalog = util::parse_json(text);
  if (!catalog.is_array()) throw std::runtime_error("'" + catalog_path.string() + "' does not hold a JSON array");
  fs::create_directories(out_dir);

  CorpusReport report;
  {
    // The enclosing block closes both files before the report is written. They are opened ahead of
    // the loop, so a catalogue without robots still gives two empty files.
    RowFile joints_out(out_dir / "joints.jsonl");
    RowFile robots_out(out_dir / "robots.jsonl");
    for (const Json& record : catalog) {
      if (!record.is_object()) throw std::runtime_error("a catalogue entry is not a JSON object");
      const Json kind = member(record, "kind", nullptr);
      // Records of another kind, or of none, are passed over without being counted in the report.
      if (!kind.is_string() || kind.get<std::string>() != "robot") continue;
      // The first gate that refuses a record is the one that counts it: a duplicate under a
      // non-permissive licence adds to skipped_dupes alone.
      if (truthy(member(record, "duplicate_of", nullptr))) {
        ++report.skipped_dupes;
        continue;
      }
      const Json license_class = member(record, "license_class", std::string(UNKNOWN_CLASS));
      // The class must match exactly, so "Permissive" is refused, as is a missing class. This
      // stands before extraction, so a refused record's file is not opened.
      if (permissive_only && !(license_class.is_string() && license_class.get<std::string>() == PERMISSIVE_CLASS)) {
        ++report.skipped_nonpermissive;
        continue;
      }
      if (truthy(member(record, "needs_xacro_expansion", false))) {
        ++report.skipped_needs_xacro;
        continue;
      }
      std::vector<corpus::JointRow> rows;
      const Json fmt = member(record, "fmt", "");
      for (corpus::JointRow& j : corpus::extract_joints(text_of(member(record, "path", "")), optional_text(fmt))) {
        if (kept(j.type)) rows.push_back(std::move(j));
      }
      // Covers both a file that gave no joints and one whose joints are all of dropped types.
      if (rows.empty()) {
        ++report.parse_empty;
        continue;
      }
      write_robot(record, license_class, std::move(rows), classify, report, robots_out, joints_out);
    }
  }
  util::write_text_file(out_dir / "build_report.json", util::json_dumps(to_json(report), {.indent = 2}));
  return report;
}

}  // namespace vantorel::dataset
