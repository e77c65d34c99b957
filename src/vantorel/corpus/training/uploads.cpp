/*
 * Keeps a growing JSON-lines corpus of predicted joints and turns it into training rows. A
 * conversion computes the features of its joints in parallel, formats the lines in joint order and
 * appends them under a file lock. Readers load the whole corpus into memory, dropping lines that
 * do not decode. The example builder then keeps the latest line of each joint, filters out model
 * answers, low confidence and unusable features, and rewrites its output from scratch. The command
 * prints a summary first and builds rows only when asked.
 */
#include "vantorel/corpus/training/uploads.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

#include "vantorel/corpus/command_line.h"
#include "vantorel/corpus/stats.h"
#include "vantorel/corpus/values.h"
#include "vantorel/ml/features.h"
#include "vantorel/util/clock.h"
#include "vantorel/util/files.h"
#include "vantorel/util/parallel.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::corpus::training {

namespace fs = std::filesystem;

namespace {

// Now, or the fixed build time SOURCE_DATE_EPOCH names, so that two runs
// write the same lines.
std::string utc_timestamp() {
  const std::optional<std::int64_t> epoch = util::source_date_epoch();
  return util::iso_utc(epoch ? std::chrono::system_clock::time_point(std::chrono::seconds(*epoch))
                             : std::chrono::system_clock::now());
}

// One write of the whole batch while holding an exclusive flock, so lines of
// conversions running at the same time (threads or processes) never mix.
void append_batch(const fs::path& path, const std::string& text) {
  // O_APPEND places each write at the current end of the file, even if another process has
  // extended it since the open. The file is created here and nowhere earlier, so a conversion with
  // nothing to record leaves none behind.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
  ::flock(fd, LOCK_EX);
  std::size_t done = 0;
  int error = 0;
  // A write may take only part of the buffer, so the loop resumes at the first byte not yet
  // written: after 4096 of 10000 bytes, the next call offers the remaining 5904. An interrupted
  // call is simply repeated.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  // The saved error is thrown only after the lock and descriptor are released, so a failed write
  // leaks neither. The copy is needed because the calls in between may change errno.
  if (error != 0) throw std::system_error(error, std::generic_category(), "cannot write " + path.string());
}

// A number by its value, numeric text parsed, absent as 0.0; anything else
// is an error.
double as_confidence(const Json& record) {
  const auto it = record.find("confidence");
  if (it == record.end()) return 0.0;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) {
    if (const auto v = util::parse_py_float(it->get<std::string>())) return *v;
    throw std::invalid_argument("could not convert string to float: " + util::py_repr_str(it->get<std::string>()));
  }
  // Null, booleans, arrays and objects end up here. Only a missing key counts as zero, so an
  // explicit null is an error.
  throw std::invalid_argument("confidence must be a number, not " + std::string(it->type_name()));
}

// The joint's type and axis are a learned model's own answer: its source
// is a model's ("ml:gnn"), or a refinement of one ("corpus:prior(continuous|ml:tier1)").
bool is_model_answer(const std::string& source) {
  // The marker counts only at the start or right after '(' or '|'. In
  // "corpus:prior(continuous|ml:tier1)" it follows '|' and matches, while in "xml:x" it follows
  // 'x' and does not. The search then moves on by one character, so a later occurrence can still
  // match.
  for (std::size_t at = source.find("ml:"); at != std::string::npos; at = source.find("ml:", at + 1)) {
    if (at == 0 || source[at - 1] == '(' || source[at - 1] == '|') return true;
  }
  return false;
}

// Only a JSON true counts. A line without the key, or with the text "true", is treated as unmarked
// and goes on to the confidence test.
bool marked_model_answer(const Json& record) {
  const auto it = record.find("model_answer");
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

std::string text_value(const Json& value) { return value.is_string() ? value.get<std::string>() : util::py_str(value); }

// An absent key reads the same as an empty string, so records that lack a key are grouped together
// when joints are matched on these texts.
std::string text_of(const Json& record, const char* key) {
  const auto it = record.find(key);
  return it == record.end() ? std::string() : text_value(*it);
}

}  // namespace

int record_upload(const std::string& source_input, const std::string& robot_name,
                  const std::vector<models::AssemblyPart>& parts, const std::vector<models::JointPrediction>& joints,
                  const fs::path& corpus_path) {
  // The error-code form keeps a directory failure from throwing, so the caller just gets 0 lines
  // recorded.
  std::error_code ec;
  if (corpus_path.has_parent_path()) {
    fs::create_directories(corpus_path.parent_path(), ec);
    if (ec) return 0;
  }
  // Of two parts with one name, the later is the one a joint names.
  std::map<std::string, const models::AssemblyPart*> by_name;
  // The map stores pointers into the caller's parts, which stay in place for the whole call. It is
  // complete before the parallel work starts and is only read there, so the workers need no lock.
  for (const models::AssemblyPart& p : parts) by_name[p.mesh.name] = &p;
  const auto find = [&](const std::string& name) -> const models::AssemblyPart* {
    const auto found = by_name.find(name);
    return found == by_name.end() ? nullptr : found->second;
  };
  // Every joint's features on the shared pool; the rows follow in joint order.
  const std::vector<std::optional<std::vector<double>>> features =
      util::parallel_map<std::optional<std::vector<double>>>(
          joints.size(), [&](std::size_t k) -> std::optional<std::vector<double>> {
            const models::AssemblyPart* parent = find(joints[k].parent);
            const models::AssemblyPart* child = find(joints[k].child);
            if (parent == nullptr || child == nullptr) return std::nullopt;
            // A failure in the feature computation costs only this joint its line. The empty
            // result keeps its slot, so features[k] still belongs to joints[k].
            try {
              return ml::feature_values(ml::joint_features(*parent, *child, joints[k].origin_xyz));
            } catch (const std::exception&) {
              return std::nullopt;
            }
          });
  // Read once, so every line of one conversion carries the same time.
  const std::string ts = utc_timestamp();
  Json names = Json::array();
  for (const std::string_view n : ml::FEATURE_NAMES) names.push_back(std::string(n));
  std::string batch;
  int count = 0;
  for (std::size_t k = 0; k < joints.size(); ++k) {
    const models::JointPrediction& joint = joints[k];
    if (!features[k]) continue;
    const std::vector<double>& values = *features[k];
    Json line = Json::object();
    line["source_input"] = source_input;
    line["robot_name"] = robot_name;
    line["ts"] = ts;
    line["parent"] = joint.parent;
    line["child"] = joint.child;
    line["features"] = values;
    line["feature_names"] = names;
    line["label_type"] = std::string(models::to_string(joint.kind));
    line["label_axis"] = joint.axis ? Json::array({(*joint.axis)(0), (*joint.axis)(1), (*joint.axis)(2)}) : Json(nullptr);
    line["confidence"] = joint.confidence;
    line["joint_source"] = joint.source;
    line["verified"] = false;
    // A model's answer is a prediction, never a label to train a model on.
    line["model_answer"] = is_model_answer(joint.source);
    batch += util::json_dumps(line) + "\n";
    count += 1;
  }
  // Returning before the append means that neither an empty file nor an empty write results when
  // no joint could be recorded.
  if (count == 0) return 0;
  append_batch(corpus_path, batch);
  return count;
}

std::vector<Json> load_upload_corpus(const fs::path& corpus_path) {
  std::error_code ec;
  // A missing file or a directory gives an empty corpus instead of an error, so a summary works
  // before the first conversion.
  if (!fs::is_regular_file(corpus_path, ec)) return {};
  const std::string text = util::read_text_file(corpus_path);
  // The check covers the whole text before any line is parsed, so one bad byte rejects the entire
  // corpus, whereas a line that is merely bad JSON is skipped on its own below.
  if (!util::is_valid_utf8(text)) throw std::invalid_argument("'utf-8' codec can't decode " + corpus_path.string());
  std::vector<Json> out;
  for (const std::string_view raw : util::py_splitlines(text)) {
    const std::string_view line = util::py_strip(raw);
    // Python's JSON reader refuses a byte-order mark; ours would skip it.
    if (line.empty() || line.starts_with("\xef\xbb\xbf")) continue;
    Json value = util::json_loads(line, false);
    if (value.is_discarded()) continue;
    out.push_back(std::move(value));
  }
  return out;
}

Json build_upload_examples(const fs::path& corpus_path, const fs::path& out_path, double min_confidence) {
  // The records must stay alive and unmoved for the whole function, because latest holds pointers
  // into this vector. Loading comes before the output is opened, so a corpus that cannot be read
  // leaves an existing output file untouched.
  const std::vector<Json> records = load_upload_corpus(corpus_path);
  if (out_path.has_parent_path()) fs::create_directories(out_path.parent_path());
  // Latest record per joint, in order of the joint's first appearance.
  std::vector<std::pair<std::array<std::string, 3>, const Json*>> latest;
  for (const Json& r : records) {
    if (!r.is_object()) continue;
    const std::array<std::string, 3> key = {text_of(r, "source_input"), text_of(r, "parent"), text_of(r, "child")};
    auto it = std::find_if(latest.begin(), latest.end(), [&](const auto& e) { return e.first == key; });
    if (it == latest.end()) {
      latest.emplace_back(key, &r);
    } else {
      // Only the pointer changes, so the joint keeps its place. With lines A at 0.9, B, then A at
      // 0.5, the order stays A, B but A now stands at 0.5. With a floor of 0.85 it gives no row,
      // and the earlier 0.9 is not used instead.
      it->second = &r;
    }
  }
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot open " + out_path.string() + " for writing");
  long written = 0;
  long skipped = 0;
  long model_answers = 0;
  std::set<std::string> files;
  for (const auto& [key, rp] : latest) {
    const Json& r = *rp;
    // Tested before the confidence is read, so a model answer is counted only as such, and an
    // unreadable confidence on it raises no error.
    if (marked_model_answer(r)) {
      model_answers += 1;
      continue;
    }
    const double conf = as_confidence(r);
    // A NaN confidence is no confidence: it fails the floor.
    if (!(conf >= min_confidence)) {
      skipped += 1;
      continue;
    }
    const auto feats = r.find("features");
    const auto names_it = r.find("feature_names");
    const bool has_names = names_it != r.end() && !names_it->is_null();
    const std::size_t n_names = has_names ? names_it->size() : 0;
    // Values and names are paired by position, so their counts must agree. Missing names count as
    // zero names, which no non-empty feature list can match. These lines are added to the same
    // skipped total as those of low confidence.
    if (feats == r.end() || feats->is_null() || feats->empty() || feats->size() != n_names) {
      skipped += 1;
      continue;
    }
    Json features = Json::object();
    // Joins the two lists into one object: names ["a", "b"] with values [1, 2] become {"a": 1,
    // "b": 2}. If a name occurs twice, the later value stays.
    for (std::size_t i = 0; i < n_names; ++i) features[text_value((*names_it)[i])] = (*feats)[i];
    Json axis_name = nullptr;
    const auto axis = r.find("label_axis");
    if (axis != r.end() && !axis->is_null() && !axis->empty()) {
      std::vector<double> components;
      for (const Json& c : *axis) components.push_back(c.get<double>());
      axis_name = canon_axis(components).first;
    }
    // A null name is no name: the source stands in, as for an empty one.
    const auto robot_name = r.find("robot_name");
    const bool named = robot_name != r.end() && !robot_name->is_null() && *robot_name != Json("");
    Json row = Json::object();
    row["robot"] = named ? text_value(*robot_name) : key[0];
    row["source"] = "upload:" + text_of(r, "joint_source");
    row["parent"] = key[1];
    row["child"] = key[2];
    row["features"] = features;
    // The presence test is required because the record is const, and indexing a const object with
    // a missing key is undefined in this JSON library.
    row["type"] = r.contains("label_type") ? r["label_type"] : Json(nullptr);
    row["axis_canonical"] = axis_name;
    out << util::json_dumps(row) << '\n';
    if (!out) throw std::runtime_error("cannot write " + out_path.string());
    written += 1;
    // A source is counted only once it has given a row, so sources whose joints were all skipped
    // do not show in the result.
    files.insert(key[0]);
  }
  out.close();
  Json result = Json::object();
  result["rows"] = written;
  result["files"] = files.size();
  result["skipped_low_conf"] = skipped;
  result["skipped_model_answers"] = model_answers;
  result["out"] = out_path.string();
  return result;
}

Json summarize_uploads(const fs::path& corpus_path) {
  std::set<std::string> files;
  long rows = 0;
  long high = 0;
  Counter hist;
  for (const Json& r : load_upload_corpus(corpus_path)) {
    if (!r.is_object()) continue;
    rows += 1;
    files.insert(text_of(r, "source_input"));
    hist[r.contains("label_type") ? text_of(r, "label_type") : std::string("?")] += 1;
    // Uses the fixed default floor, whatever minimum the command was given. Superseded lines and
    // model answers count too, so this number can be larger than the rows a build writes. A NaN
    // compares false and is not counted.
    if (as_confidence(r) >= DEFAULT_MIN_CONFIDENCE) high += 1;
  }
  Json out = Json::object();
  out["files"] = files.size();
  out["rows"] = rows;
  out["high_confidence_rows"] = high;
  Json h = Json::object();
  for (const auto& [k, v] : hist.entries) h[k] = v;
  out["type_histogram"] = h;
  return out;
}

int uploads_main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  int status = 0;
  const auto opts = parse_options(
      "vantorel-uploads", "",
      {{.name = "--corpus", .default_value = DEFAULT_UPLOAD_CORPUS},
       {.name = "--build", .help = "materialise high-confidence training rows", .flag = true},
       {.name = "--out", .default_value = "out/corpus/upload_examples.jsonl"},
       {.name = "--min-confidence", .number = true, .default_value = util::float_repr(DEFAULT_MIN_CONFIDENCE)}},
      argv, out, err, status);
  // No options means the command ends here, with the status that parse_options has set.
  if (!opts) return status;
  const Json s = summarize_uploads(opts->value("--corpus"));
  out << "[uploads] " << s["files"].get<long>() << " file(s), " << s["rows"].get<long>() << " joint row(s), "
      << s["high_confidence_rows"].get<long>() << " high-confidence; types " << util::py_repr(s["type_histogram"]) << "\n";
  if (opts->flags.at("--build")) {
    const Json r = build_upload_examples(opts->value("--corpus"), opts->value("--out"),
                                         *util::parse_py_float(opts->value("--min-confidence")));
    out << "[examples] " << r["rows"].get<long>() << " row(s) from " << r["files"].get<long>() << " file(s) ("
        << r["skipped_low_conf"].get<long>() << " below conf";
    // Model answers are mentioned only when there were some, so the usual message stays short.
    if (const long answers = r["skipped_model_answers"].get<long>(); answers != 0) {
      out << ", " << answers << " model answer(s)";
    }
    out << ") -> " << r["out"].get<std::string>() << "\n";
  }
  return 0;
}

}  // namespace vantorel::corpus::training
