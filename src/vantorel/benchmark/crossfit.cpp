/*
 * Splits folders of robot descriptions into cross-validation folds, scores joint predictions robot
 * by robot, and turns the pooled scores into Markdown tables. Folders that share a description, a
 * name, a mesh package or an origin are first merged into groups, and a group goes into a single
 * fold whole, so that related robots are not split between training and scoring. A robot's
 * predictions become a RobotResult, which can be saved to JSON and read back; pooled_figures sums
 * many of them into one JSON object, and the table code reads that object by key. Keys written by
 * the pooling code and keys read by the table code therefore have to change together.
 */
#include "vantorel/benchmark/crossfit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <stdexcept>

#include "vantorel/benchmark/crossfit_sources.h"
#include "vantorel/benchmark/run.h"
#include "vantorel/corpus/discovery.h"
#include "vantorel/corpus/text_file.h"
#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/util/disjoint_sets.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/random.h"
#include "vantorel/util/sha1.h"

namespace vantorel::benchmark {
namespace {

namespace fs = std::filesystem;

// The package names of every "package://<name>/" reference in `text`.
std::vector<std::string> package_names(std::string_view text) {
  constexpr std::string_view kScheme = "package://";
  std::set<std::string> names;
  // The search resumes one character after the last hit, so a reference that is skipped below does
  // not hide a later one.
  for (std::size_t at = text.find(kScheme); at != std::string_view::npos; at = text.find(kScheme, at + 1)) {
    const std::size_t begin = at + kScheme.size();
    const std::size_t end = text.find_first_of("/\"'<> \t\r\n", begin);
    if (end == std::string_view::npos || end == begin || text[end] != '/') continue;
    names.emplace(text.substr(begin, end - begin));
  }
  // The set has already dropped repeats and sorted the names, so the result does not depend on
  // where the references stand in the text.
  return {names.begin(), names.end()};
}

// Tests whole words, where a word is a piece of the tag between '-' and '/'. With the word "arm",
// the tag "dual-arm" matches and "armature" does not. The comparison is exact, so case matters.
bool has_word(const std::string& tag, const std::set<std::string>& words) {
  std::size_t pos = 0;
  while (pos <= tag.size()) {
    // Without a further separator, find_first_of returns npos and the minimum turns that into the
    // end of the tag. The last piece is then tested, and pos = size + 1 ends the loop.
    const std::size_t stop = std::min(tag.find_first_of("-/", pos), tag.size());
    if (words.contains(tag.substr(pos, stop - pos))) return true;
    pos = stop + 1;
  }
  return false;
}

// Pairs a rounded share with its denominator, so that a reader can tell a share of 3 joints from
// one of 3000. A zero denominator gives a null value with n = 0 instead of a division by zero; 5
// of 6 gives 0.8333 with n = 6.
Json ratio_json(long numerator, long denominator) {
  Json out = Json::object();
  out["value"] = denominator == 0 ? Json(nullptr)
                                  : Json(util::py_round(static_cast<double>(numerator) / static_cast<double>(denominator), 4));
  out["n"] = denominator;
  return out;
}

// Median and shares of `samples` within each threshold, with `misses`
// further joints that count in the denominator and sort after every sample.
Json error_figures(std::vector<double> samples, long misses, const std::vector<std::pair<std::string, double>>& within,
                   const std::string& median_key, int places) {
  std::sort(samples.begin(), samples.end());
  const long n = static_cast<long>(samples.size()) + misses;
  Json out = Json::object();
  out["n"] = n;
  // The middle is index n / 2 of samples and misses together, which is the upper of the two middle
  // ones when n is even. Samples {1, 2, 3} with 2 misses give n = 5 and index 2, so the median is
  // 3. With 4 misses, n = 7 and index 3 lies past the samples, so the median is null.
  const std::size_t middle = static_cast<std::size_t>(n / 2);
  out[median_key] = n == 0 || middle >= samples.size() ? Json(nullptr) : Json(util::py_round(samples[middle], places));
  for (const auto& [key, threshold] : within) {
    // The threshold itself counts as within. Misses enter only through n, so they lower each
    // share.
    const long count = std::count_if(samples.begin(), samples.end(), [&](double e) { return e <= threshold; });
    out[key] = ratio_json(count, n)["value"];
  }
  return out;
}

}  // namespace

// Makes one record for each direct subfolder of each shared folder, in the order of
// `shared_folders` and then by path. A subfolder without any URDF is kept with urdfs = 0, because
// it may hold meshes that another folder refers to and must then land in that folder's group.
std::vector<DescriptionFolder> description_folders(const std::vector<fs::path>& shared_folders) {
  std::vector<DescriptionFolder> out;
  for (std::size_t source = 0; source < shared_folders.size(); ++source) {
    const fs::path& shared = shared_folders[source];
    std::error_code ec;
    // The overload with an error code does not throw, so a missing path also ends in the message
    // below.
    if (!fs::is_directory(shared, ec)) {
      throw std::runtime_error("shared robot folder '" + shared.string() + "' is not a directory");
    }
    std::vector<fs::path> dirs;
    for (const fs::directory_entry& entry : fs::directory_iterator(shared)) {
      if (entry.is_directory(ec)) dirs.push_back(entry.path());
    }
    // Directory iteration has no specified order. Sorting makes the folder indices, and with them
    // the groups and folds for a given seed, repeatable.
    std::sort(dirs.begin(), dirs.end());
    fs::path shared_normal = shared.lexically_normal();
    // A path with a trailing slash, such as "data/robots/", has an empty last component. Stepping
    // to its parent gives "data/robots", so the name used in the keys is "robots" either way.
    if (shared_normal.filename().empty()) shared_normal = shared_normal.parent_path();
    const std::string shared_name = shared_normal.filename().string();
    const std::map<std::string, FolderSource> sources = folder_sources(shared);
    for (const fs::path& dir : dirs) {
      DescriptionFolder folder;
      folder.key = shared_name + "/" + dir.filename().string();
      folder.dir = dir;
      folder.source = source;
      // A folder that is not listed keeps its default origin fields, and robot_groups can then
      // link it only by content, name or package reference.
      if (const auto it = sources.find(dir.filename().string()); it != sources.end()) {
        folder.repositories = it->second.repositories;
        folder.family = it->second.family;
      }
      std::set<std::string> refs;
      for (const fs::path& urdf : corpus::find_urdf_files(dir)) {
        folder.urdfs += 1;
        const std::string text = corpus::read_text_dropping_invalid(urdf);
        // The digest is taken from the text after invalid bytes were dropped, so two files that
        // differ only in such bytes count as the same description.
        folder.urdf_digests.push_back(util::sha1_hex(text));
        // Lower case lets robot_groups match names that differ only in case. Empty names are left
        // out, since otherwise unnamed robots from different shared folders would all be joined.
        const std::string name = util::ascii_lower(corpus::parse_urdf_text(urdf, text).name);
        if (!name.empty()) folder.robot_names.push_back(name);
        for (std::string& ref : package_names(text)) refs.insert(std::move(ref));
      }
      folder.package_refs.assign(refs.begin(), refs.end());
      out.push_back(std::move(folder));
    }
  }
  return out;
}

// Merges folders that may describe the same robot, using disjoint sets over folder indices. Links
// chain: if A shares a digest with B and B refers to a package in C, all three form one group. A
// folder without links is a group of its own, so each folder index appears in exactly one group.
std::vector<std::vector<std::size_t>> robot_groups(const std::vector<DescriptionFolder>& folders) {
  util::DisjointSets<std::size_t> sets(folders.size());
  std::map<std::string, std::size_t> by_digest;
  std::map<std::string, std::vector<std::size_t>> by_name;
  std::map<std::pair<std::size_t, std::string>, std::size_t> by_dir_name;
  std::map<std::string, std::size_t> by_origin;  // the first folder of each repository and family
  // This table has to be complete before the main loop, because a folder may refer to a package
  // whose folder comes later in the list.
  for (std::size_t i = 0; i < folders.size(); ++i) {
    by_dir_name.emplace(std::pair(folders[i].source, folders[i].dir.filename().string()), i);
  }
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const DescriptionFolder& folder = folders[i];
    for (const std::string& digest : folder.urdf_digests) {
      // emplace keeps the first folder that had this digest, and each later one is united with it.
      // Uniting with the first is enough, since the sets carry the link on to the others.
      if (const auto [it, fresh] = by_digest.emplace(digest, i); !fresh) sets.unite(it->second, i);
    }
    for (const std::string& name : folder.robot_names) {
      std::vector<std::size_t>& seen = by_name[name];
      for (const std::size_t j : seen) {
        // Within one shared folder an equal robot name alone is no link; it counts only between
        // different shared folders. That is why all earlier folders with the name are kept and
        // checked: the first may come from the same source while a later one does not.
        if (folders[j].source != folder.source) sets.unite(j, i);
      }
      seen.push_back(i);
    }
    for (const std::string& ref : folder.package_refs) {
      // A reference is looked up among the folders of the same shared folder only, so an equally
      // named package elsewhere does not link the two. A reference to an unknown package is
      // ignored.
      if (const auto it = by_dir_name.find({folder.source, ref}); it != by_dir_name.end()) sets.unite(it->second, i);
    }
    for (const std::string& repo : folder.repositories) {
      // Repositories and families share one map, and the prefixes keep a repository and a family
      // of the same name apart.
      if (const auto [it, fresh] = by_origin.emplace("repository:" + repo, i); !fresh) sets.unite(it->second, i);
    }
    if (!folder.family.empty()) {
      if (const auto [it, fresh] = by_origin.emplace("family:" + folder.family, i); !fresh) sets.unite(it->second, i);
    }
  }
  std::map<std::size_t, std::vector<std::size_t>> groups;
  // Going through the indices in ascending order leaves the members of each group sorted.
  for (std::size_t i = 0; i < folders.size(); ++i) groups[sets.find(i)].push_back(i);
  std::vector<std::vector<std::size_t>> out;
  for (auto& [root, members] : groups) out.push_back(std::move(members));
  return out;
}

// Spreads whole groups over k folds so that the URDF counts come out roughly even. The heaviest
// group is placed first, each into the fold that is lightest at that moment. The seed only decides
// the order among groups of equal weight. When there are fewer groups than folds, some folds stay
// empty.
FoldPlan assign_folds(std::vector<DescriptionFolder> folders, int k, std::uint64_t seed) {
  if (k < 2) throw FoldCountError("cross-fitting needs at least 2 folds, got " + std::to_string(k));
  FoldPlan plan;
  plan.k = k;
  plan.seed = seed;
  // The groups hold indices into `folders`, so they are computed before the vector is moved into
  // the plan. The move keeps the order, so the indices stay valid for plan.folders.
  plan.groups = robot_groups(folders);
  plan.folders = std::move(folders);
  plan.fold_of.assign(plan.folders.size(), 0);
  std::vector<std::size_t> order(plan.groups.size());
  std::iota(order.begin(), order.end(), 0);
  util::Rng rng(seed);
  // A Fisher-Yates shuffle written out by hand: std::shuffle may give different orders in
  // different standard libraries for the same generator, while this loop depends only on `rng`.
  for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rng.below(i)]);
  // The weight of a group is its number of URDF files, not of folders, so a group of mesh folders
  // without descriptions weighs 0.
  auto weight = [&](std::size_t group) {
    int urdfs = 0;
    for (const std::size_t f : plan.groups[group]) urdfs += plan.folders[f].urdfs;
    return urdfs;
  };
  // The sort has to be stable, or the shuffled order among equal weights would be lost.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return weight(a) > weight(b); });
  std::vector<int> load(static_cast<std::size_t>(k), 0);
  for (const std::size_t group : order) {
    // On equal loads min_element returns the first fold. Weights 5, 3, 2, 2 with k = 2 go to folds
    // 0, 1, 1, 0: after the third group both loads are 5, so the fourth goes to fold 0 and the
    // loads end at 7 and 5.
    const auto fold = static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
    load[fold] += weight(group);
    for (const std::size_t f : plan.groups[group]) plan.fold_of[f] = static_cast<int>(fold);
  }
  return plan;
}

// The position in "folds" is the fold number, so an empty fold is still written, as an empty
// array. Digests and robot names are left out: they served the grouping, and the plan records its
// outcome.
Json fold_plan_json(const FoldPlan& plan) {
  Json folds = Json::array();
  for (int fold = 0; fold < plan.k; ++fold) {
    Json members = Json::array();
    for (std::size_t i = 0; i < plan.folders.size(); ++i) {
      if (plan.fold_of[i] != fold) continue;
      members.push_back(Json{{"key", plan.folders[i].key},
                             {"dir", plan.folders[i].dir.generic_string()},
                             {"repositories", plan.folders[i].repositories},
                             {"family", plan.folders[i].family},
                             {"urdfs", plan.folders[i].urdfs},
                             {"package_refs", plan.folders[i].package_refs}});
    }
    folds.push_back(std::move(members));
  }
  return Json{{"k", plan.k}, {"seed", plan.seed}, {"folds", std::move(folds)}};
}

// Explains why a member of a saved plan has nothing to score, or returns an empty string when it
// does hold a description. A member without a "urdfs" field counts as having one. The folders that
// use its meshes are searched in all folds of the plan.
std::string no_description_reason(const Json& member, const Json& plan) {
  if (member.value("urdfs", 1) > 0) return {};
  const std::string key = member.at("key").get<std::string>();
  // The prefix keeps its slash: "robots/panda_meshes" splits into "robots/" and "panda_meshes".
  // The slash stops "robots2/..." from passing the prefix test below.
  const std::string shared = key.substr(0, key.find('/') + 1);
  const std::string name = key.substr(shared.size());
  std::string users;
  for (const Json& members : plan.at("folds")) {
    for (const Json& other : members) {
      const std::string other_key = other.at("key").get<std::string>();
      if (!other_key.starts_with(shared) || other_key == key) continue;
      for (const Json& ref : other.value("package_refs", Json::array())) {
        if (ref.get<std::string>() == name) users += (users.empty() ? "" : ", ") + other_key;
      }
    }
  }
  return "holds no robot description of its own" + (users.empty() ? std::string() : ": meshes that " + users + " uses");
}

// Finds the first plan folder that contains the entry's URDF. Paths are compared as text after
// normalising, without following links or making them absolute, so a relative folder does not
// match an absolute entry.
std::optional<std::size_t> folder_of_entry(const FoldPlan& plan, const CatalogueEntry& entry) {
  const fs::path urdf = entry.urdf_path.lexically_normal();
  for (std::size_t i = 0; i < plan.folders.size(); ++i) {
    const fs::path dir = plan.folders[i].dir.lexically_normal();
    // The comparison goes component by component, so "robots/panda" does not contain
    // "robots/panda2/a.urdf", as a plain string prefix would. A folder written with a trailing
    // slash ends in an empty component, which the second test below lets pass.
    const auto [stop, unused] = std::mismatch(dir.begin(), dir.end(), urdf.begin(), urdf.end());
    if (stop == dir.end() || (std::next(stop) == dir.end() && stop->empty())) return i;
  }
  return std::nullopt;
}

// An entry outside all folders of the plan has no fold, which is kept apart from fold 0.
std::optional<int> fold_of_entry(const FoldPlan& plan, const CatalogueEntry& entry) {
  const std::optional<std::size_t> folder = folder_of_entry(plan, entry);
  return folder ? std::optional(plan.fold_of[*folder]) : std::nullopt;
}

std::string robot_group(const std::vector<std::string>& tags) {
  static const std::set<std::string> kArm = {"arm", "arms"};
  static const std::set<std::string> kLegged = {"quadruped", "biped", "hexapod", "humanoid", "legged"};
  static const std::set<std::string> kHand = {"hand", "hands", "gripper", "finger", "fingers"};
  auto any = [&](const std::set<std::string>& words) {
    return std::any_of(tags.begin(), tags.end(), [&](const std::string& tag) { return has_word(tag, words); });
  };
  // The order of these tests decides for a robot with several kinds of tags: {"humanoid",
  // "dual-arm"} gives "arms", not "legged". Each robot thus falls into exactly one group.
  if (any(kArm)) return "arms";
  if (any(kLegged)) return "legged";
  if (any(kHand)) return "hands";
  return "other";
}

// Independent of robot_group, so a robot counted under "arms" can be humanoid-like as well.
bool humanoid_like(const std::vector<std::string>& tags) {
  static const std::set<std::string> kHumanoid = {"humanoid", "biped"};
  return std::any_of(tags.begin(), tags.end(), [&](const std::string& tag) { return has_word(tag, kHumanoid); });
}

// Judges whether the predicted tree starts at the true root. A root is a part that is the child in
// no prediction. The answer is true only when there is exactly one and it belongs to the true
// root's link; without a known true root there is no answer.
std::optional<bool> root_right(const RobotSample& sample, const std::vector<models::JointPrediction>& predictions) {
  if (sample.root_part.empty()) return std::nullopt;
  std::set<std::string_view> children;
  for (const models::JointPrediction& p : predictions) children.insert(p.child);
  int roots = 0;
  bool true_root_free = false;
  for (const models::AssemblyPart& part : sample.parts) {
    // With parts a, b, c and the single prediction a to b, both a and c are roots, so the result
    // is false even if a is the true root. A cycle over all parts leaves no root and is false as
    // well.
    if (children.contains(part.mesh.name)) continue;
    ++roots;
    true_root_free = true_root_free || sample.link_of(part.mesh.name) == sample.root_part;
  }
  return roots == 1 && true_root_free;
}

// Scores the predictions of one robot. Those between different links are matched with the true
// joints, while those between two parts of one link can answer no true joint and are listed in
// `inside`. num_predicted counts both sorts. The group and the humanoid mark start out blank,
// since the tags they are derived from are not passed in here.
RobotResult robot_result(const RobotSample& sample, const std::vector<models::JointPrediction>& predictions,
                         SceneMode mode) {
  RobotResult result{.name = sample.name,
                     .group = "",
                     .num_predicted = static_cast<int>(predictions.size()),
                     .joints = match_joints(sample.gt_joints, predictions_by_link(sample.link_of_part, predictions).across),
                     .root_right = root_right(sample, predictions),
                     .humanoid_like = false,
                     .mode = mode};
  for (const models::JointPrediction& p : predictions) {
    // Without a part-to-link table nothing is recorded as inside a link.
    if (sample.link_of_part.empty() || sample.link_of(p.parent) != sample.link_of(p.child)) continue;
    result.inside.push_back({pred_family(p.kind), p.source, p.confidence});
  }
  return result;
}

Json robot_result_json(const RobotResult& result) {
  Json inside = Json::array();
  for (const InsideAnswer& a : result.inside) {
    inside.push_back(Json{{"family", a.family}, {"source", a.source}, {"confidence", a.confidence}});
  }
  Json joints = Json::array();
  // A missing optional is written as null, not left out, so "not measured" stays distinct from an
  // error of 0 when the result is read back.
  auto opt = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
  for (const JointMatch& m : result.joints) {
    joints.push_back(Json{{"gt_family", m.gt_family},
                          {"predicted_family", opt(m.predicted_family)},
                          {"axis_error_deg", opt(m.axis_error_deg)},
                          {"hinge_error_m", opt(m.hinge_error_m)},
                          {"limit_mae", opt(m.limit_mae)},
                          {"source", opt(m.source)},
                          {"confidence", opt(m.confidence)},
                          {"tree", opt(m.tree)}});
  }
  return Json{{"name", result.name},
              {"group", result.group},
              {"num_predicted", result.num_predicted},
              {"joints", std::move(joints)},
              {"root_right", opt(result.root_right)},
              {"humanoid_like", result.humanoid_like},
              {"mode", std::string(scene_mode_name(result.mode))},
              {"inside", std::move(inside)}};
}

// Reverses robot_result_json. Fields read with at() are required and throw when absent; the others
// fall back to a default, so older score files still load. A mode name that is not recognised is
// read as one part per link.
RobotResult robot_result_from_json(const Json& json) {
  RobotResult result{.name = json.at("name").get<std::string>(),
                     .group = json.at("group").get<std::string>(),
                     .num_predicted = json.at("num_predicted").get<int>()};
  auto opt_double = [](const Json& value) {
    return value.is_null() ? std::nullopt : std::optional<double>(value.get<double>());
  };
  for (const Json& j : json.at("joints")) {
    JointMatch m{.gt_family = j.at("gt_family").get<std::string>()};
    if (!j.at("predicted_family").is_null()) m.predicted_family = j.at("predicted_family").get<std::string>();
    m.axis_error_deg = opt_double(j.at("axis_error_deg"));
    m.hinge_error_m = opt_double(j.at("hinge_error_m"));
    m.limit_mae = opt_double(j.at("limit_mae"));
    // Score files of earlier runs hold neither.
    if (j.contains("source") && !j.at("source").is_null()) m.source = j.at("source").get<std::string>();
    if (j.contains("confidence")) m.confidence = opt_double(j.at("confidence"));
    if (j.contains("tree") && !j.at("tree").is_null()) m.tree = j.at("tree").get<std::string>();
    result.joints.push_back(std::move(m));
  }
  if (json.contains("root_right") && !json.at("root_right").is_null()) {
    result.root_right = json.at("root_right").get<bool>();
  }
  result.humanoid_like = json.value("humanoid_like", false);
  // Score files of earlier runs are one part per link.
  result.mode = parse_scene_mode(json.value("mode", std::string("links"))).value_or(SceneMode::kLinks);
  for (const Json& a : json.value("inside", Json::array())) {
    result.inside.push_back({a.at("family").get<std::string>(), a.at("source").get<std::string>(),
                             a.at("confidence").get<double>()});
  }
  return result;
}

// Pools by joint, not by robot: the counts are summed over all robots and divided once at the end,
// so a robot with 30 joints weighs ten times as much as one with 3. An empty list gives null
// shares with n = 0.
Json pooled_figures(const std::vector<const RobotResult*>& robots) {
  // The score record of a single robot serves here as a running total, and count_match adds each
  // joint to it.
  RobotScore tally{.name = "", .license_spdx = "", .num_parts = 0, .num_gt_joints = 0};
  static const std::vector<std::string> kFamilies = {"rotary", "prismatic", "fixed"};
  std::map<std::string, std::map<std::string, long>> confusion;
  long tree_known = 0;
  long parent_right = 0;
  long reversed = 0;
  long roots_known = 0;
  long roots_right = 0;
  long inside = 0;
  long inside_movable = 0;
  for (const RobotResult* robot : robots) {
    inside += static_cast<long>(robot->inside.size());
    inside_movable += std::count_if(robot->inside.begin(), robot->inside.end(),
                                    [](const InsideAnswer& a) { return a.family != "fixed"; });
    tally.num_predicted += robot->num_predicted;
    tally.num_gt_joints += static_cast<int>(robot->joints.size());
    for (const JointMatch& m : robot->joints) {
      confusion[m.gt_family][m.predicted_family.value_or("unmatched")] += 1;
      count_match(m, tally);
      // Joints without a tree verdict stay out of both the numerator and the denominator of the
      // tree figures. Roots are handled the same way below.
      if (!m.tree) continue;
      ++tree_known;
      parent_right += *m.tree == kTreeRight ? 1 : 0;
      reversed += *m.tree == kTreeReversed ? 1 : 0;
    }
    if (robot->root_right) {
      ++roots_known;
      roots_right += *robot->root_right ? 1 : 0;
    }
  }
  const std::vector<double>& axis = tally.axis_errors_deg;
  const std::vector<double>& hinge = tally.hinge_errors_m;
  const long articulated = tally.rotary_gt + tally.pris_gt;
  const std::vector<std::pair<std::string, double>> axis_within = {{"within_5deg", 5.0}, {"within_15deg", 15.0}};
  const std::vector<std::pair<std::string, double>> hinge_within = {{"within_1cm", 0.01}};
  // A true rotary or prismatic joint without an error value is a miss. With 10 such joints and 7
  // axis errors there are 3 misses, so the "all true" figures divide by 10 and the "samples"
  // figures by 7.
  const long axis_misses = articulated - static_cast<long>(axis.size());
  const long hinge_misses = articulated - static_cast<long>(hinge.size());
  Json families = Json::object();
  for (const std::string& family : kFamilies) {
    Json row = Json::object();
    long total = 0;
    for (const char* predicted_family : {"rotary", "prismatic", "fixed", "unmatched"}) {
      // Indexing with [] creates an empty row for a family that did not occur, so all three
      // families are written, with zeros, and family_section can read each one with at().
      const auto found = confusion[family].find(predicted_family);
      const long count = found == confusion[family].end() ? 0 : found->second;
      row[predicted_family] = count;
      total += count;
    }
    row["n"] = total;
    families[family] = std::move(row);
  }
  Json out = Json::object();
  out["robots"] = robots.size();
  out["gt_joints"] = tally.num_gt_joints;
  out["articulated_joints"] = articulated;
  out["structure_recall"] = ratio_json(tally.structure_matched, tally.num_gt_joints);
  out["structure_precision"] = ratio_json(tally.structure_matched, tally.num_predicted);
  out["parent_right"] = ratio_json(parent_right, tree_known);
  out["pair_reversed"] = ratio_json(reversed, tree_known);
  out["root_right"] = ratio_json(roots_right, roots_known);
  out["type_accuracy_on_matched"] = ratio_json(tally.type_correct, tally.structure_matched);
  out["rotary_recall"] = ratio_json(tally.rotary_detected, tally.rotary_gt);
  out["rotary_precision"] = ratio_json(tally.rotary_detected, tally.rotary_predicted);
  out["prismatic_recall"] = ratio_json(tally.pris_detected, tally.pris_gt);
  out["prismatic_precision"] = ratio_json(tally.pris_detected, tally.pris_predicted);
  out["kind_right_all_true"] = ratio_json(tally.rotary_detected + tally.pris_detected, articulated);
  out["axis_over_samples"] = error_figures(axis, 0, axis_within, "median_deg", 2);
  out["axis_over_all_true"] = error_figures(axis, axis_misses, axis_within, "median_deg", 2);
  out["hinge_over_samples"] = error_figures(hinge, 0, hinge_within, "median_m", 4);
  out["hinge_over_all_true"] = error_figures(hinge, hinge_misses, hinge_within, "median_m", 4);
  out["families"] = std::move(families);
  // The last ratio compares two separate counts, so it can exceed 1: 12 movable answers inside
  // links against 10 true movable joints give 1.2.
  out["inside_link"] = Json{{"written", inside}, {"movable", inside_movable},
                            {"movable_per_true_movable", ratio_json(inside_movable, articulated)}};
  return out;
}

// The first four names are the ones robot_group returns; a change there has to be made here too.
// The order is that of the rows in the group table.
const std::vector<std::string>& crossfit_groups() {
  static const std::vector<std::string> groups = {"arms", "legged", "hands", "other", std::string(kHumanoidLikeGroup)};
  return groups;
}

// The id is the key under which a configuration is looked up in the pooled results, and the label
// heads its column. The order here is the column order. crossfit_markdown keeps pointers to these
// elements, which stay valid because the list is static and constant.
const std::vector<CrossfitConfig>& crossfit_configs() {
  static const std::vector<CrossfitConfig> configs = {
      {"revolute", "every joint revolute (random world axis)"},
      {"nearest", "tree of nearest touches"},
      {"screw", "contact screw alone"},
      {"before", "before: rules only"},
      {"after", "after: learned models on"},
      {"tier1", "tier-1 alone"},
      {"pointnet", "point-cloud network alone"},
      {"gnn", "graph network alone"},
      // The same robots one part per body, as a CAD export gives them.
      {"revolute-bodies", "per body: every joint revolute"},
      {"nearest-bodies", "per body: tree of nearest touches"},
      {"screw-bodies", "per body: contact screw alone"},
      {"before-bodies", "per body: rules only"},
      {"after-bodies", "per body: learned models on"},
      {"tier1-bodies", "per body: tier-1 alone"},
      {"pointnet-bodies", "per body: point-cloud network alone"},
      {"gnn-bodies", "per body: graph network alone"},
  };
  return configs;
}

namespace {

std::string cell_number(const Json& value) { return value.is_null() ? "n/a" : plain_text(value); }

// A ratio without any cases reads "n/a (0)".
std::string ratio_cell(const Json& ratio) { return cell_number(ratio.at("value")) + " (" + ratio.at("n").dump() + ")"; }

// A median over all true joints that lands on a miss reads "miss".
std::string median_cell(const Json& figures, const std::string& key) {
  // A null median has two causes, told apart by n: with joints present the middle fell on a miss,
  // and with n = 0 there was nothing to measure, which reads "n/a (0)".
  if (figures.at(key).is_null() && figures.at("n").get<long>() > 0) return "miss (" + figures.at("n").dump() + ")";
  return cell_number(figures.at(key)) + " (" + figures.at("n").dump() + ")";
}

std::string share_cell(const Json& figures, const std::string& key) {
  // error_figures stores its shares as bare numbers next to one common n, unlike the value and n
  // pairs that ratio_cell reads.
  return cell_number(figures.at(key)) + " (" + figures.at("n").dump() + ")";
}

// A ratio the pooled figures may lack (tables pooled before it existed).
std::string optional_ratio_cell(const Json& figures, const char* key) {
  return figures.contains(key) ? ratio_cell(figures.at(key)) : "n/a";
}

std::string table_row(const std::vector<std::string>& cells) { return markdown_row(cells) + "\n"; }

// Three columns give "|---|---|---|". The count has to equal that of the header row, or Markdown
// does not read the lines as a table.
std::string rule_row(std::size_t columns) {
  std::string line = "|";
  for (std::size_t i = 0; i < columns; ++i) line += "---|";
  return line + "\n";
}

using RowFn = std::string (*)(const Json& figures);

// The figures of the first table, each read from a configuration's pooled
// figures.
std::vector<std::pair<std::string, RowFn>> figure_rows() {
  // The lambdas capture nothing, so they convert to plain function pointers. Rows read with at()
  // need their key in the pooled figures. The three "auto" figures are not among those
  // pooled_figures writes, so they read "n/a" unless they are added to its output.
  return {
      {"robots", [](const Json& f) { return f.at("robots").dump(); }},
      {"tree: structure recall", [](const Json& f) { return ratio_cell(f.at("structure_recall")); }},
      {"tree: structure precision", [](const Json& f) { return ratio_cell(f.at("structure_precision")); }},
      {"**tree: true parent right**", [](const Json& f) { return optional_ratio_cell(f, "parent_right"); }},
      {"tree: true pair pointed the wrong way", [](const Json& f) { return optional_ratio_cell(f, "pair_reversed"); }},
      {"**tree: root right (robots)**", [](const Json& f) { return optional_ratio_cell(f, "root_right"); }},
      {"kind: type accuracy on matched", [](const Json& f) { return ratio_cell(f.at("type_accuracy_on_matched")); }},
      {"kind: rotary recall", [](const Json& f) { return ratio_cell(f.at("rotary_recall")); }},
      {"kind: rotary precision", [](const Json& f) { return ratio_cell(f.at("rotary_precision")); }},
      {"kind: prismatic recall", [](const Json& f) { return ratio_cell(f.at("prismatic_recall")); }},
      {"kind: prismatic precision", [](const Json& f) { return ratio_cell(f.at("prismatic_precision")); }},
      {"**kind right, all true rotary+prismatic**", [](const Json& f) { return ratio_cell(f.at("kind_right_all_true")); }},
      {"axis median deg, samples", [](const Json& f) { return median_cell(f.at("axis_over_samples"), "median_deg"); }},
      {"axis within 5 deg, samples", [](const Json& f) { return share_cell(f.at("axis_over_samples"), "within_5deg"); }},
      {"axis within 15 deg, samples",
       [](const Json& f) { return share_cell(f.at("axis_over_samples"), "within_15deg"); }},
      {"axis median deg, all true", [](const Json& f) { return median_cell(f.at("axis_over_all_true"), "median_deg"); }},
      {"axis within 5 deg, all true", [](const Json& f) { return share_cell(f.at("axis_over_all_true"), "within_5deg"); }},
      {"**axis within 15 deg, all true**",
       [](const Json& f) { return share_cell(f.at("axis_over_all_true"), "within_15deg"); }},
      {"hinge median m, samples", [](const Json& f) { return median_cell(f.at("hinge_over_samples"), "median_m"); }},
      {"hinge within 1 cm, samples", [](const Json& f) { return share_cell(f.at("hinge_over_samples"), "within_1cm"); }},
      {"hinge median m, all true", [](const Json& f) { return median_cell(f.at("hinge_over_all_true"), "median_m"); }},
      {"hinge within 1 cm, all true",
       [](const Json& f) { return share_cell(f.at("hinge_over_all_true"), "within_1cm"); }},
      {"auto-accepted right, raw confidence", [](const Json& f) { return optional_ratio_cell(f, "auto_accepted_raw"); }},
      {"**auto-accepted right, calibrated out of fold**",
       [](const Json& f) { return optional_ratio_cell(f, "auto_accepted_calibrated"); }},
      {"auto share of judged answers, calibrated out of fold",
       [](const Json& f) { return optional_ratio_cell(f, "auto_share_calibrated"); }},
      {"**per body: movable inside a link, per true movable**",
       [](const Json& f) {
         // This ratio lies one level deeper than the others, inside "inside_link", so it needs its
         // own test for presence.
         return f.contains("inside_link") ? ratio_cell(f.at("inside_link").at("movable_per_true_movable")) : "n/a";
       }},
  };
}

// The headline figures of every configuration, robot group by robot group.
std::string group_section(const Json& pooled, const std::vector<const CrossfitConfig*>& present) {
  std::string md = "\n## By robot group\n\n";
  const std::vector<std::string> group_header = {"group",
                                                 "configuration",
                                                 "robots",
                                                 "structure recall",
                                                 "true parent right",
                                                 "root right",
                                                 "type acc. on matched",
                                                 "kind right, all true",
                                                 "axis median, samples",
                                                 "axis within 15 deg, all true",
                                                 "hinge within 1 cm, all true"};
  md += table_row(group_header) + rule_row(group_header.size());
  for (const std::string& group : crossfit_groups()) {
    for (const CrossfitConfig* config : present) {
      const Json& groups = pooled.at(config->id).at("groups");
      // A configuration without robots in this group gets no row at all, not a row of "n/a".
      if (!groups.contains(group)) continue;
      const Json& f = groups.at(group);
      md += table_row({group, config->id, f.at("robots").dump(), ratio_cell(f.at("structure_recall")),
                       optional_ratio_cell(f, "parent_right"), optional_ratio_cell(f, "root_right"),
                       ratio_cell(f.at("type_accuracy_on_matched")), ratio_cell(f.at("kind_right_all_true")),
                       median_cell(f.at("axis_over_samples"), "median_deg"),
                       share_cell(f.at("axis_over_all_true"), "within_15deg"),
                       share_cell(f.at("hinge_over_all_true"), "within_1cm")});
    }
  }
  return md;
}

// Per true family, how each configuration labelled the joints.
std::string family_section(const Json& pooled, const std::vector<const CrossfitConfig*>& present) {
  std::string md = "\n## True family against predicted kind\n\n";
  const std::vector<std::string> family_header = {"true family", "configuration", "n",        "rotary",
                                                  "prismatic",   "fixed",         "unmatched"};
  md += table_row(family_header) + rule_row(family_header.size());
  for (const char* family : {"rotary", "prismatic", "fixed"}) {
    for (const CrossfitConfig* config : present) {
      const Json& row = pooled.at(config->id).at("all").at("families").at(family);
      md += table_row({family, config->id, row.at("n").dump(), row.at("rotary").dump(), row.at("prismatic").dump(),
                       row.at("fixed").dump(), row.at("unmatched").dump()});
    }
  }
  return md;
}

// How the figures are read, below the tables.
std::string reading_notes() {
  // The thresholds in this text are typed in, not taken from the code that applies them, so a
  // change to the 15 degrees or to the 0.85 has to be repeated here.
  return "\n* Axis and hinge errors are taken on joints found with their own articulated family. \"samples\": over "
         "those errors; \"all true\": over every true rotary and prismatic joint, a joint without an error counting "
         "as a miss (never within; a median that lands on a miss reads \"miss\").\n"
         "* Auto-accepted: answers whose confidence reaches the review gate's 0.85, and the share of them right (kind, "
         "and axis within 15 degrees for a true rotary or prismatic joint, hung the way the truth hangs it); "
         "\"calibrated out of fold\" values each fold's confidences by the calibration fitted on the other folds; "
         "the auto share is the accepted answers' share of every answer judged.\n"
         "* Tree: structure recall is the share of true pairs found; \"true parent right\" the share of true children "
         "hanging from their true parent, \"pointed the wrong way\" the share whose true parent hangs from them; root "
         "right counts robots whose one root is the true root (the root link, or the first part with geometry below "
         "it). The tree of nearest touches hangs each part on the part it touches closest, from the bulkiest part.\n"
         "* Per body: the same robots with every mesh of every visual a part of its own (as a CAD export gives "
         "them), each prediction read on the links of its two bodies; one between two bodies of one link answers no "
         "true joint and is counted apart (right only when fixed; every joint fixed would write none movable).\n";
}

}  // namespace

// Builds the whole report from `pooled`, keyed by configuration id with "all" and "groups" under
// each, and from `extras`, which holds the details of the run. Of `extras` nothing is required: a
// missing k or seed prints as null, and missing fold sizes or timing lines are left out.
std::string crossfit_markdown(const Json& pooled, const Json& extras) {
  std::vector<const CrossfitConfig*> present;
  for (const CrossfitConfig& config : crossfit_configs()) {
    // Only configurations with results get a column, and a key in `pooled` that crossfit_configs
    // does not list is ignored.
    if (pooled.contains(config.id)) present.push_back(&config);
  }
  const std::vector<std::pair<std::string, RowFn>> rows = figure_rows();
  std::string md = "# Cross-fitted joint-inference figures\n\n";
  md += "Folds: " + extras.value("k", Json(nullptr)).dump() + ", seed " + extras.value("seed", Json(nullptr)).dump();
  if (extras.contains("folds")) md += "; robots per fold " + util::py_repr(extras.at("folds"));
  md += ". Every robot is scored with models trained on the other folds only. Each cell: value (n, its "
        "denominator).\n\n## All robots\n\n";
  std::vector<std::string> header = {"figure"};
  for (const CrossfitConfig* config : present) header.push_back(config->label);
  md += table_row(header) + rule_row(header.size());
  for (const auto& [label, fn] : rows) {
    std::vector<std::string> cells = {label};
    // Cells are added in the same order as the header's labels, one per configuration present,
    // which keeps each figure under its own column.
    for (const CrossfitConfig* config : present) cells.push_back(fn(pooled.at(config->id).at("all")));
    md += table_row(cells);
  }

  md += group_section(pooled, present);
  md += family_section(pooled, present);
  if (extras.contains("timing")) {
    md += "\n## Time and memory\n\n";
    for (const Json& line : extras.at("timing")) md += "- " + line.get<std::string>() + "\n";
  }
  md += reading_notes();
  return md;
}

// Lays out `dir` under `target` as real directories holding links to its
// files. The table builders walk without following links to directories, so
// a link to the whole folder would give them nothing. A file is linked only
// when it resolves inside `dir` itself: a link that leads into another
// description folder, which may be held out, stays out, and so does a link
// to a directory.
void mirror_folder(const fs::path& dir, const fs::path& target) {
  fs::create_directories(target);
  std::error_code ec;
  // The walk visits a directory before its contents, so the parent of each link already exists in
  // the target. `ec` is also used by the tests in the body, but increment sets it anew before the
  // condition reads it, so the error thrown after the loop comes from the walk itself.
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(dir);
    // is_directory follows links, so the second test is needed to keep a linked directory from
    // being created as an empty real one.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::create_directories(target / rel);
    } else if (it->is_regular_file(ec) && util::resolves_inside(it->path(), dir)) {
      // The link points to the resolved path, because a relative one would be read from the
      // target's location and lead nowhere. create_symlink throws if the name already exists, so
      // `target` must not hold an earlier mirror of the same files.
      fs::create_symlink(*util::real_path(it->path()), target / rel);
    }
  }
  if (ec) throw std::runtime_error("cannot walk " + dir.string() + ": " + ec.message());
}

}  // namespace vantorel::benchmark
