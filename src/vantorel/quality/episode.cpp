/*
 * Runs one input through the converter and writes a packet about it: the conversion, a thumbnail,
 * summary.json and episode.md. capture_episode leads: it converts, reduces the result to a
 * signature, records the gate, scores the signature against the optional ground truth, and only
 * then renders and writes. The gate record and the thumbnail are best effort and turn errors into
 * a value, while errors from the conversion, the scoring and the two report files reach the
 * caller. load_ground_truth is meant to run earlier, so that a malformed expectation is refused
 * before the conversion is paid for.
 */
#include "vantorel/quality/episode.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "vantorel/orient/ground.h"
#include "vantorel/orient/orient.h"
#include "vantorel/pipeline/review_stage.h"
#include "vantorel/pipeline/shared_tail.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/vlm/render.h"

namespace vantorel::quality {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBrepLabel = "B-Rep (STEP/IGES)";
constexpr const char* kBrepAdvice = "Exact cylinder/plane axes available — strongest joint accuracy.";
constexpr const char* kMeshLabel = "Mesh";
constexpr const char* kMeshAdvice =
    "Mesh-only: axes are best-effort (no B-Rep). Verify joint axes; a STEP export would be far better.";

// A count of the ground truth: a whole number (5 or 5.0), else refused; a
// negative one too, which no conversion can meet and whose misses would be
// counted from below zero.
std::int64_t whole_count(const Json& value, const std::string& what) {
  // Stays empty for whatever is not a usable number: text, true, null, 5.5, or a float of 1e15 and
  // beyond. All of these are then refused with the same message.
  std::optional<std::int64_t> count;
  if (value.is_number_integer()) count = value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double x = value.get<double>();
    // The range test must precede the cast, since converting a double that does not fit into an
    // int64 is undefined behaviour. So 5.0 becomes 5, and 1e300 is refused although it is whole.
    if (std::isfinite(x) && x == std::floor(x) && std::abs(x) < 1e15) count = static_cast<std::int64_t>(x);
  }
  if (!count) throw std::invalid_argument("ground truth '" + what + "' must be a whole number, got " + value.dump());
  if (*count < 0) throw std::invalid_argument("ground truth '" + what + "' must not be negative, got " + value.dump());
  return *count;
}

// An absent or null key means no expectation, and the figure is not compared. Zero is an
// expectation like any other.
std::optional<std::int64_t> optional_count(const Json& gt, const char* key) {
  const auto found = gt.find(key);
  if (found == gt.end() || found->is_null()) return std::nullopt;
  return whole_count(*found, key);
}

std::vector<std::pair<std::string, std::int64_t>> expected_kinds(const Json& gt) {
  std::vector<std::pair<std::string, std::int64_t>> kinds;
  const auto found = gt.find("expected_kinds");
  if (found == gt.end() || found->is_null()) return kinds;
  if (!found->is_object()) throw std::invalid_argument("ground truth 'expected_kinds' must be an object");
  for (auto it = found->begin(); it != found->end(); ++it) {
    // Unlike the top-level counts, a null here is refused, as whole_count accepts numbers alone.
    // The dotted name, such as expected_kinds.revolute, tells the user which entry is wrong.
    kinds.emplace_back(it.key(), whole_count(it.value(), "expected_kinds." + it.key()));
  }
  return kinds;
}

// Gives "+2" for 2 and "-1" for -1; to_string already writes the minus sign.
std::string signed_text(std::int64_t delta) { return (delta > 0 ? "+" : "") + std::to_string(delta); }

// "['continuous', 'planar']".
std::string kind_list_text(const std::vector<std::string>& kinds) {
  std::string text = "[";
  for (std::size_t i = 0; i < kinds.size(); ++i) text += (i == 0 ? "" : ", ") + util::py_repr_str(kinds[i]);
  return text + "]";
}

}  // namespace

RenderViews default_render_views() {
  return [](const std::vector<models::AssemblyPart>& parts, const std::vector<models::JointPrediction>& joints,
            int max_images) { return vlm::render_assembly_views(parts, joints, max_images); };
}

// gate_as_reported takes a whole conversion result, so one is built around the joints and the
// simulation report, with blank names and zero counts.
GateJoints default_gate_joints() {
  return [](const std::vector<models::JointPrediction>& joints, const std::optional<Json>& sim_report) {
    // The shipped cutoffs, as a conversion that recorded no gate is judged.
    models::ConversionResult judged{"", "", "", 0, 0};
    judged.joints = joints;
    judged.sim_report = sim_report;
    return pipeline::gate_as_reported(judged);
  };
}

// An episode writes the ZIP but adds nothing to the dataset log or the upload collection. Only the
// collision setting is left to the caller.
pipeline::PipelineOptions episode_options(bool collision) {
  pipeline::PipelineOptions options;
  options.collision = collision;
  options.write_zip = true;
  options.log_dataset = false;
  options.collect_uploads = false;
  options.max_file_mb = 1024.0;
  return options;
}

std::pair<std::string, std::string> input_quality(const fs::path& path) {
  // The extension from the last dot of the file name on, as written.
  const std::string name = util::path_name(path);
  // Searches the file name and not the path, so a dot in a folder name has no effect:
  // a.step/arm.glb is a mesh. Only the last extension counts, which makes arm.step.gz a mesh too,
  // while ARM.STEP is lowered and taken as B-Rep.
  const std::size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : util::ascii_lower(name.substr(dot));
  if (ext == ".stp" || ext == ".step" || ext == ".iges" || ext == ".igs") return {kBrepLabel, kBrepAdvice};
  return {kMeshLabel, kMeshAdvice};
}

Json gate_record(const models::ConversionResult& result, const EpisodeServices& services) {
  // Has the same four keys as a real record, so readers such as episode_console can print the text
  // without asking whether the gate worked. The null counts keep "unknown" apart from zero.
  const auto unavailable = [](const std::string& why) {
    return Json{{"text", "(gate unavailable: " + why + ")"},
                {"num_auto", nullptr},
                {"num_review", nullptr},
                {"num_need_input", nullptr}};
  };
  // A recorded gate that from_dict rejects also ends in the unavailable record; it is not judged
  // afresh, which could give a verdict other than the one the conversion applied.
  try {
    // The gate the conversion applied and recorded, which its review
    // document and report give; judged afresh only where none was recorded.
    const review::GateSummary gate = result.gate && result.gate->is_object()
                                         ? review::GateSummary::from_dict(*result.gate)
                                         : services.gate(result.joints, result.sim_report);
    return Json{{"text", gate.summary()},
                {"num_auto", gate.num_auto()},
                {"num_review", gate.num_review()},
                {"num_need_input", gate.num_need_input()}};
  } catch (const std::exception& e) {
    return unavailable(e.what());
  } catch (...) {
    return unavailable("unknown error");
  }
}

// Compares the signature with whichever expectations are present. The degrees of freedom and the
// joint kinds decide success; the link count can only add a note.
std::optional<Json> score_episode(const Json& sig, const std::optional<Json>& gt) {
  // Without expectations there is no verdict at all, which is not the same as a pass:
  // capture_episode then writes null.
  if (!gt || gt->is_null() || (gt->is_object() && gt->empty())) return std::nullopt;
  if (!gt->is_object()) throw std::invalid_argument("ground truth must be a JSON object");
  // All expectations are read before any is compared, so a malformed one throws whatever the
  // conversion produced. load_ground_truth relies on this when it checks shapes against a
  // signature of zeros.
  const std::optional<std::int64_t> expected_dof = optional_count(*gt, "expected_dof");
  const std::vector<std::pair<std::string, std::int64_t>> kinds = expected_kinds(*gt);
  const std::optional<std::int64_t> expected_links = optional_count(*gt, "expected_links");
  const std::int64_t movable = sig.at("num_movable").get<std::int64_t>();
  std::vector<std::pair<std::string, std::int64_t>> got;  // kinds but fixed, ascending
  for (auto it = sig.at("kinds").begin(); it != sig.at("kinds").end(); ++it) {
    if (it.key() != "fixed") got.emplace_back(it.key(), it.value().get<std::int64_t>());
  }
  // A kind the conversion did not produce counts as 0, so an expectation of 0 is met by its
  // absence.
  const auto got_count = [&](const std::string& kind) -> std::int64_t {
    for (const auto& [name, count] : got) {
      if (name == kind) return count;
    }
    return 0;
  };
  std::vector<std::string> notes;
  bool success = true;
  if (expected_dof) {
    // With 7 movable joints and 5 expected, delta is 2 and the note reads "DOF over-predicted: got
    // 7, expected 5 (+2)."
    const std::int64_t delta = movable - *expected_dof;
    if (delta == 0) {
      notes.push_back("DOF count correct (" + std::to_string(movable) + ").");
    } else {
      success = false;
      notes.push_back(std::string("DOF ") + (delta > 0 ? "over-predicted" : "under-predicted") + ": got " +
                      std::to_string(movable) + ", expected " + std::to_string(*expected_dof) + " (" +
                      signed_text(delta) + ").");
    }
  }
  // Naming one kind makes the list exhaustive, since a movable kind left out of it then fails the
  // episode. An empty list makes no claim about kinds.
  if (!kinds.empty()) {
    for (const auto& [kind, n] : kinds) {
      const std::int64_t count = got_count(kind);
      if (count != n) {
        success = false;
        notes.push_back(kind + ": got " + std::to_string(count) + ", expected " + std::to_string(n) + ".");
      }
    }
    std::vector<std::string> extra;
    // Expecting revolute: 2 and getting revolute: 2 with planar: 1 fails here, although the count
    // that was asked for matches.
    for (const auto& [name, count] : got) {
      const bool named = std::any_of(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == name; });
      if (!named) extra.push_back(name);
    }
    if (!extra.empty()) {
      success = false;
      notes.push_back("unexpected movable kind(s): " + kind_list_text(extra) + ".");
    }
  }
  // success is left alone here on purpose of the note's last word, informational; a matching link
  // count adds no note.
  if (expected_links) {
    const std::int64_t links = sig.at("num_links").get<std::int64_t>();
    if (links != *expected_links) {
      notes.push_back("links: got " + std::to_string(links) + ", expected " + std::to_string(*expected_links) +
                      " (informational).");
    }
  }
  return Json{{"first_pass_success", success},
              {"notes", notes},
              {"expected_dof", expected_dof ? Json(*expected_dof) : Json(nullptr)},
              {"got_movable", movable}};
}

// Repeats on freshly loaded parts the rotation and the ground shift that the conversion recorded.
// A part of the record that is absent, or not a list of three, is passed over, and the other still
// applies.
void place_as_converted(std::vector<models::AssemblyPart>& parts, const std::optional<Json>& orientation) {
  if (!orientation || !orientation->is_object()) return;
  const auto rows = orientation->find("rotation");
  if (rows != orientation->end() && rows->is_array() && rows->size() == 3) {
    orient::Rotation r;
    for (int i = 0; i < 3; ++i) {
      // at() and get() throw on a short row or an entry that is not a number. episode_thumbnail
      // catches that, and the cost is the picture alone.
      for (int k = 0; k < 3; ++k) r(i, k) = rows->at(i).at(k).get<double>();
    }
    // apply_rotation also takes joints, and gets an empty list: the conversion's joints are
    // already in their final place and must not be turned again.
    std::vector<models::JointPrediction> none;
    orient::apply_rotation(parts, none, r);
  }
  // Has to follow the rotation, because the two do not commute: turning p and then adding t is in
  // general not the same as turning p + t.
  const auto offset = orientation->find("ground_offset");
  if (offset != orientation->end() && offset->is_array() && offset->size() == 3) {
    std::vector<models::JointPrediction> none;
    orient::shift_assembly(parts, none, nullptr,
                           models::Vec3(offset->at(0).get<double>(), offset->at(1).get<double>(), offset->at(2).get<double>()));
  }
}

bool episode_thumbnail(const fs::path& input, const models::ConversionResult& result, const fs::path& png,
                       const EpisodeServices& services) {
  // Everything from loading to writing is inside the guard, so an input that cannot be drawn
  // yields false and the episode goes on without its picture.
  try {
    std::vector<models::AssemblyPart> parts = services.load(input);
    // The joints are where the conversion put them: the parts go there too.
    place_as_converted(parts, result.orientation);
    const std::vector<std::string> images = services.render(parts, result.joints, 1);
    // A renderer may return no image without throwing; writing front() of an empty list would be
    // undefined behaviour.
    if (images.empty()) return false;
    util::write_file_atomic(png, images.front());
    return true;
  } catch (...) {
    return false;
  }
}

Json capture_episode(const fs::path& input, const fs::path& out_dir, const std::optional<Json>& gt, bool collision,
                     const EpisodeServices& services) {
  fs::create_directories(out_dir);
  const fs::path convert_dir = out_dir / "convert";
  // Not guarded: if the conversion throws, the episode ends here, before summary.json or
  // episode.md is written.
  const models::ConversionResult result = services.convert(input, convert_dir, episode_options(collision));
  const Json sig = signature(result);
  const std::pair<std::string, std::string> quality = input_quality(input);
  const Json gate = gate_record(result, services);
  const std::optional<Json> verdict = score_episode(sig, gt);
  // The flag is passed to episode_markdown, which is how the page learns whether there is a
  // picture.
  const bool has_thumbnail = episode_thumbnail(input, result, out_dir / "thumbnail.png", services);
  // In bytes, turned into decimal megabytes below: 1234567 bytes give 1.23.
  const double size = static_cast<double>(fs::file_size(input));
  Json summary{{"file", util::path_name(input)},
               {"format", quality.first},
               {"size_mb", util::py_round(size / 1000000.0, 2)},
               {"signature", sig},
               {"gate", gate},
               {"verdict", verdict ? *verdict : Json(nullptr)},
               {"urdf_path", result.urdf_path.string()},
               {"review_path", pipeline::review_path_for(convert_dir, result.robot_name).string()}};
  util::write_text_file(out_dir / "summary.json", util::json_dumps(summary, {.indent = 2}) + "\n");
  util::write_text_file(out_dir / "episode.md",
                        episode_markdown(input, result, sig, quality, gate, verdict, has_thumbnail));
  return summary;
}

// Merges the file with the expected count given on its own, and returns nothing when neither holds
// an expectation.
std::optional<Json> load_ground_truth(const std::optional<std::string>& gt_file,
                                      const std::optional<std::int64_t>& expect_dof) {
  Json gt = Json::object();
  // An empty file name is treated like no file name.
  if (gt_file && !gt_file->empty()) {
    const Json doc = util::json_loads(util::read_text_file(*gt_file));
    if (!doc.is_object()) throw std::invalid_argument("ground truth '" + *gt_file + "' does not hold a JSON object");
    for (auto it = doc.begin(); it != doc.end(); ++it) gt[it.key()] = it.value();
    // A file of none of the keys the verdict reads (a misspelt "dof", say),
    // or whose such keys hold nothing (null, no kinds), would pass the
    // conversion on nothing compared.
    const auto holds = [&doc](const char* key) {
      const auto found = doc.find(key);
      return found != doc.end() && !found->is_null() && !(found->is_object() && found->empty());
    };
    const bool judged = holds("expected_dof") || holds("expected_kinds") || holds("expected_links");
    // An empty object is let through and ends as no ground truth. A separately given count also
    // lifts the refusal, as there is then something to compare; {"dof": 5} on its own is refused.
    if (!doc.empty() && !judged && !expect_dof) {
      std::vector<std::string> keys;
      for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
      throw std::invalid_argument("ground truth '" + *gt_file +
                                  "' holds no value to compare in expected_dof, expected_kinds or expected_links (its keys: " +
                                  kind_list_text(keys) + "): nothing to judge the conversion by");
    }
  }
  // Set after the file's keys are copied, so the separate count wins: 5 in the file and 6 here
  // gives 6.
  if (expect_dof) gt["expected_dof"] = *expect_dof;
  if (gt.empty()) return std::nullopt;
  // The shapes are checked now, before anything is converted.
  score_episode(Json{{"num_links", 0}, {"num_movable", 0}, {"kinds", Json::object()}}, gt);
  return gt;
}

// Builds the text from the summary alone, so the console shows the same figures as summary.json.
std::string episode_console(const Json& summary, const std::string& out) {
  const Json& sig = summary.at("signature");
  std::string text = "\n== " + summary.at("file").get<std::string>() + " (" +
                     summary.at("format").get<std::string>() + ") ==\n";
  text += "  " + sig.at("num_links").dump() + " links / " + sig.at("num_joints").dump() + " joints / " +
          sig.at("num_movable").dump() + " movable\n";
  text += "  kinds: " + kinds_text(sig.at("kinds")) + "\n";
  text += "  " + summary.at("gate").at("text").get<std::string>() + "\n";
  // Null means that no ground truth was given; the verdict and its notes are then left out.
  const Json& verdict = summary.at("verdict");
  if (!verdict.is_null()) {
    text += verdict.at("first_pass_success").get<bool>() ? "  VERDICT: PASS\n" : "  VERDICT: NEEDS WORK\n";
    for (const Json& note : verdict.at("notes")) text += "    - " + note.get<std::string>() + "\n";
  }
  text += "\n  Packet -> " + util::pure_path_text(out) + "/ (episode.md, summary.json, thumbnail.png, convert/)\n";
  return text;
}

}  // namespace vantorel::quality
