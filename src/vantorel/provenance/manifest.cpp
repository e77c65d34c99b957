/*
 * Traces each predicted joint back to what produced it and gathers the result into a manifest that
 * can be written as JSON. A joint's source string is matched by prefix against one fixed table,
 * which names the engine. A second pass over the source and the models that swayed the joint finds
 * every learned model involved. build_manifest combines both per joint, then picks a closing note
 * from the totals. Table rows are compared by address, so the table must stay a single, unchanging
 * object.
 */
#include "vantorel/provenance/manifest.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "vantorel/util/clock.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/version.h"

namespace vantorel::provenance {

namespace {

// The defaults suit most rows: the "ml:" family sets `ml`, and only the Onshape row names another
// licence.
Producer make(const char* engine, const char* description, bool ml = false, const char* license = "proprietary") {
  return Producer{engine, description, ml, license};
}

// The table's keys longest first, equal lengths in table order; the fallback
// "default" is left out because it is never matched as a prefix.
std::vector<const std::pair<std::string, Producer>*> match_order() {
  // The pointers refer into the static table of producers(), so they stay valid for the life of
  // the program.
  std::vector<const std::pair<std::string, Producer>*> order;
  for (const auto& entry : producers()) {
    if (entry.first != "default") order.push_back(&entry);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
  return order;
}

// The models' words in a learned source's "+<model>" (an axis another
// model lent).
constexpr std::string_view kLentModels[] = {"gnn", "pointnet", "tier1"};

// Keeps "ml:" from matching inside a longer word: in "html:x" it follows a "t" and is rejected,
// while in "rule+ml:gnn" it follows a "+" and counts. The cast is needed because isalnum is
// undefined for negative char values.
bool starts_word(std::string_view text, std::size_t at) {
  return at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
}

}  // namespace

// Collects producers in a set, so a model named several times counts once. An entry without an
// "ml:" tag contributes nothing, even if it contains "+gnn".
std::vector<std::string> learned_engines(const models::JointPrediction& joint) {
  std::set<const Producer*> found;
  const auto scan = [&](std::string_view text) {
    for (std::size_t at = text.find("ml:"); at != std::string_view::npos; at = text.find("ml:", at + 1)) {
      if (starts_word(text, at)) found.insert(&classify_source(text.substr(at)));
    }
    // The "+<model>" form counts only when the text itself starts with a learned source.
    // "ml:tier1+gnn" yields ml-tier1 from the tag and ml-gnn from the suffix, while
    // "geometric:x+gnn" yields neither.
    if (!classify_source(text).ml) return;
    for (const std::string_view model : kLentModels) {
      if (text.find("+" + std::string(model)) != std::string_view::npos) {
        found.insert(&classify_source("ml:" + std::string(model)));
      }
    }
  };
  scan(joint.source);
  for (const std::string& model : joint.swayed_by) scan(model);
  std::vector<std::string> engines;
  // Walking the table instead of the set gives a fixed order, since the set is ordered by address.
  for (const auto& [prefix, producer] : producers()) {
    if (found.contains(&producer)) engines.push_back(producer.engine);
  }
  return engines;
}

// "default" must stay the last row, because classify_source returns the last entry when no prefix
// matches. Row order also sets the order of the names learned_engines returns. Most prefixes end
// in a colon, which keeps "geom:" from claiming "geometric:contact".
const std::vector<std::pair<std::string, Producer>>& producers() {
  static const std::vector<std::pair<std::string, Producer>> table = {
      {"onshape:", make("onshape-mate", "Explicit Onshape assembly mate (no inference)", false, "MIT-client")},
      {"step:", make("step-ap242", "Native STEP/AP242 kinematic mate or fastener")},
      {"human:", make("human-review", "Human correction / measured motion (review or gizmo)")},
      {"multipose:", make("multipose-solver", "Kabsch+screw solve from 2/N poses (measured)")},
      {"library:", make("standard-part-library", "Catalog datasheet match (servo/bearing/fastener/gear)")},
      {"brep:", make("brep-geometry", "Deterministic B-Rep axis/fit analysis (OCCT cylinders/planes)")},
      {"fastener:", make("fastener-rule", "Deterministic fastener/screw demotion")},
      {"servo:", make("servo-rule", "Deterministic servo-case/output rule")},
      {"geometric:", make("mesh-heuristic", "Deterministic mesh contact/symmetry heuristic")},
      {"sim:", make("sim-screen", "PyBullet physics-screen demotion")},
      {"gripper:", make("gripper-rule", "Deterministic gripper-mimic coupling")},
      {"gear:", make("gear-rule", "Deterministic meshing-gear mimic coupling")},
      {"ml:gnn", make("ml-gnn", "Assembly GNN (own/clean corpus, opt-in)", true)},
      {"ml:pointnet", make("ml-pointnet", "PointNet shape encoder (own/clean corpus, opt-in)", true)},
      {"ml:", make("ml-tier1", "Tier-1 tabular classifier (own/clean corpus, opt-in)", true)},
      // The families the converter's own rules and readers write: without
      // them a guessed hinge or a sensor mount read as the fixed default.
      {"guess:", make("guess", "Guess for want of evidence (kind and axis guessed; always in review)")},
      {"group:", make("rigid-group", "Bodies pinned together by a shared seam or shell (one link)")},
      {"sensor:", make("sensor-rule", "Deterministic sensor-mount rule")},
      {"corpus:", make("corpus-prior", "Motion prior counted on the robot corpus")},
      {"geom:", make("mechanism-rule", "Deterministic wheel, caster and fork-lift rule")},
      {"schema:", make("schema-archetype", "Robot archetype template")},
      {"name:", make("name-rule", "Deterministic part-name rule")},
      {"pattern:", make("pattern-vote", "Vote among repeated instances of one part")},
      {"actuator:", make("actuator-rule", "Deterministic linear-actuator rule")},
      {"structural:", make("structural-rule", "Deterministic structural-member rule")},
      {"motion:", make("pose-trajectory", "Motion measured across poses of the assembly (measured)")},
      {"sw:", make("solidworks-mate", "Explicit SolidWorks assembly mate (no inference)")},
      {"solidworks:", make("solidworks-mate", "Explicit SolidWorks assembly mate (no inference)")},
      {"urdf:", make("urdf-import", "Joint read from an existing robot description")},
      {"contract:", make("contract-declared", "Joint declared in an assembly contract (no inference)")},
      {"skeleton:", make("skeleton-transplant", "Joint transplanted from a robot skeleton")},
      {"collapse:", make("collapse-rule", "Deterministic coaxial-joint collapse")},
      {"composed:", make("composer", "Joint of a robot composed from primitive modules")},
      {"vlm:", make("vlm-opinion", "Language-model second opinion (opt-in)")},
      {"default", make("default", "Conservative fixed default (no signal)")},
  };
  return table;
}

const Producer& classify_source(std::optional<std::string_view> source) {
  static const auto order = match_order();
  // An absent, empty or blank source ends up as the same empty text, which matches no prefix and
  // so gives the default producer. Stripping also lets a source with leading blanks match.
  const std::string_view text = util::py_strip(source.value_or(std::string_view{}));
  for (const auto* entry : order) {
    // Longest first matters for nested prefixes: "ml:gnn" must be tried before "ml:", or the
    // general row would take every learned source.
    if (text.starts_with(entry->first)) return entry->second;
  }
  return producers().back().second;
}

Json ProvenanceManifest::to_dict() const {
  Json counts = Json::object();
  for (const auto& [engine, n] : engine_counts) counts[engine] = n;
  Json doc = Json::object();
  doc["schema"] = kManifestSchema;
  doc["robot_name"] = robot_name;
  doc["vantorel_version"] = vantorel_version;
  doc["generated_utc"] = generated_utc;
  doc["used_ml"] = used_ml;
  doc["engine_counts"] = std::move(counts);
  doc["joints"] = Json(joints);
  doc["notes"] = Json(notes);
  // "orientation" and "renamed" appear only when there is something to report, so a reader of the
  // JSON must treat both keys as optional.
  if (orientation) doc["orientation"] = *orientation;
  if (!renamed.empty()) doc["renamed"] = Json(renamed);
  return doc;
}

// The "+00:00" is literal text in the format, so it is true only as long as the zone passed is
// Utc.
std::string utc_now_iso() { return util::format_output_time("%Y-%m-%dT%H:%M:%S+00:00", util::TimeZone::Utc); }

ProvenanceManifest build_manifest(const std::string& robot_name, const std::vector<models::JointPrediction>& joints) {
  ProvenanceManifest m{.robot_name = robot_name, .vantorel_version = kVersion, .generated_utc = utc_now_iso()};
  m.joints.reserve(joints.size());
  for (const auto& j : joints) {
    const Producer& p = classify_source(j.source);
    const std::vector<std::string> learned = learned_engines(j);
    // Based on the learned models and not on `p.ml`, so a joint from a deterministic rule still
    // counts as learned when a model swayed it.
    m.used_ml = m.used_ml || !learned.empty();
    // Counting is by engine name, so "sw:" and "solidworks:" sources share one entry. Entries keep
    // the order of first appearance, and the counts add up to the number of joints.
    auto it = std::find_if(m.engine_counts.begin(), m.engine_counts.end(),
                           [&](const auto& e) { return e.first == p.engine; });
    if (it == m.engine_counts.end()) {
      m.engine_counts.emplace_back(p.engine, 1);
    } else {
      ++it->second;
    }
    Json row = Json::object();
    row["parent"] = j.parent;
    row["child"] = j.child;
    row["kind"] = models::to_string(j.kind);
    row["source"] = j.source;
    row["engine"] = p.engine;
    row["ml"] = !learned.empty();
    row["confidence"] = util::py_round(j.confidence, 4);
    // Written only when it adds to "engine": a plain "ml:gnn" joint omits it, while "ml:tier1+gnn"
    // has engine "ml-tier1" and lists "ml-gnn" and "ml-tier1".
    if (learned != std::vector<std::string>{p.engine} && !learned.empty()) row["learned_models"] = learned;
    m.joints.push_back(std::move(row));
  }
  // A language model's answer is no learned model of ours, but it is no
  // deterministic rule either: the note must not call such a run that.
  const auto vlm = std::find_if(m.engine_counts.begin(), m.engine_counts.end(),
                                [](const auto& e) { return e.first == "vlm-opinion"; });
  // Exactly one note is added. A learned model takes precedence, so a run with both kinds carries
  // the ML note and shows its language-model joints only in the counts.
  if (m.used_ml) {
    m.notes.emplace_back(kMlNote);
  } else if (vlm != m.engine_counts.end()) {
    m.notes.push_back(std::string(kNoMlVlmNote) + " (" + std::to_string(vlm->second) + " joint(s)).");
  } else {
    m.notes.emplace_back(kNoMlNote);
  }
  return m;
}

std::string manifest_json(const ProvenanceManifest& manifest) {
  return util::json_dumps(manifest.to_dict(), {.indent = 2});
}

std::filesystem::path write_manifest(const ProvenanceManifest& manifest, const std::filesystem::path& path) {
  // The JSON text is complete before the write starts, so an error while serialising leaves the
  // file at `path` untouched.
  util::write_text_file(path, manifest_json(manifest));
  return path;
}

}  // namespace vantorel::provenance
