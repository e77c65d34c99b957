// Retrieval quality on the shared robots, out of sample (a measurement, run
// by hand):
//
//   retrieval_eval CHECKOUT SHIPPED_INDEX
//
// CHECKOUT holds datasets/robots and datasets/corpus (the shared folders),
// the corpus tables of every licence in out/corpus_all/ (vantorel-build-
// catalog over out/dataset_catalog/catalog.json) and the file index in
// out/urdf_index.json. Each robot's kind is the one its folder's README
// gives (the table below). Four figures, each beside a random ranking:
//
// 1. Each robot's own URDF signature against the robot index of the other
//    repositories (leave one repository out): top-1 same kind, top-5 any.
// 2. The same query from a conversion of its rest-pose parts (the benchmark
//    runner's inference on the parts alone; VANTOREL_USE_ML decides whether
//    the learned models take part).
// 3. The robots folder's files against the shipped index (corpus only).
// 4. The candidate query over the file index: a token naming each family
//    the index holds, first place; and (class, drive, extent) queries
//    without names, same kind in the top 5, per kind.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vantorel/benchmark/samples.h"
#include "vantorel/dataset/xacro_if_needed.h"
#include "vantorel/joints/inference.h"
#include "vantorel/retrieval/build_index.h"
#include "vantorel/retrieval/families.h"
#include "vantorel/retrieval/nearest.h"
#include "vantorel/retrieval/query.h"
#include "vantorel/retrieval/signature.h"
#include "vantorel/ros2/model_from_urdf/joint_reader.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/xml/element_tree.h"

namespace fs = std::filesystem;
using vantorel::Json;
namespace retrieval = vantorel::retrieval;

namespace {

// The kind of every shared folder, from the two READMEs ("biped" counted
// with the humanoids, a finger and hands with the grippers).
const std::map<std::string, std::string> kKinds = {
    {"anymal_c_simple_description", "quadruped"}, {"bolt_description", "humanoid"},
    {"double_pendulum_description", "mechanism"}, {"finger_edu_description", "gripper"},
    {"hyq_description", "quadruped"},             {"iris_description", "drone"},
    {"kinova_description", "arm"},                {"panda_description", "arm"},
    {"solo_description", "quadruped"},            {"ur_description", "arm"},
    {"abb_irb1200_support", "arm"},               {"abb_irb1600_support", "arm"},
    {"abb_irb4400_support", "arm"},               {"abb_irb6600_support", "arm"},
    {"abb_irb6650s_support", "arm"},              {"abb_irb7600_support", "arm"},
    {"fanuc_m6ib_support", "arm"},                {"fanuc_m16ib_support", "arm"},
    {"fanuc_m430ia_support", "arm"},              {"fanuc_m710ic_support", "arm"},
    {"fanuc_r1000ia_support", "arm"},             {"fanuc_r2000ic_support", "arm"},
    {"kuka_kr5_support", "arm"},                  {"kuka_kr6_support", "arm"},
    {"xarm_description", "arm"},                  {"piper_description", "arm"},
    {"mycobot_description", "arm"},               {"jackal_description", "wheeled"},
    {"turtlebot3_description", "wheeled"},        {"mir_description", "wheeled"},
    {"racecar", "wheeled"},                       {"onrobot_2fg7_description", "gripper"},
    {"onrobot_rg2_visualization", "gripper"},     {"onrobot_vg10_visualization", "gripper"},
    {"ability_hand", "gripper"},                  {"qb_hand_description", "gripper"},
    {"drake", "humanoid"},                        {"jvrc_description", "humanoid"},
    {"eve_r3_description", "humanoid"},           {"booster_t1", "humanoid"},
    {"nextage_description", "humanoid"},          {"sigmaban_urdf", "humanoid"},
    {"minitaur", "quadruped"},                    {"vision60", "quadruped"},
    {"mini_cheetah", "quadruped"},                {"spirit40", "quadruped"},
    {"crazyflie_cf2x", "drone"},                  {"skydio_x2_description", "drone"},
    {"bullet_pantilt", "mechanism"},              {"bullet_cartpole", "mechanism"},
    {"bullet_door", "mechanism"},                 {"bullet_pendulum_cart_rail", "mechanism"},
};

std::string kind_of(const Json& row) {
  const auto it = kKinds.find(row.value("repo", ""));
  return it == kKinds.end() ? "?" : it->second;
}

// Rows of the lines of a JSON-lines file.
std::vector<Json> read_lines(const fs::path& path) {
  std::vector<Json> rows;
  const std::string text = vantorel::util::read_text_file(path);
  for (const auto line : vantorel::util::py_splitlines(text)) {
    if (!vantorel::util::py_strip(line).empty()) rows.push_back(vantorel::util::json_loads(line));
  }
  return rows;
}

// The URDF signature of a file as the file index computes it; none when
// the file does not read (xacro without an engine, refused joints).
std::optional<Json> own_signature(const fs::path& file, const std::string& repo) {
  try {
    const auto expanded = vantorel::dataset::expand_xacro_if_needed(file, vantorel::dataset::default_xacro_engine(), {});
    if (expanded.error) return std::nullopt;
    const vantorel::xml::Element root = vantorel::xml::parse(expanded.urdf_text);
    const auto joints = vantorel::ros2::model_from_urdf::joints_from_urdf(root);
    const retrieval::Signature s = retrieval::signature(root, joints, repo);
    return Json{{"dof", s.dof}, {"type_hist", s.type_hist}, {"tokens", s.tokens}, {"robot_class", s.robot_class}};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

struct Rates {
  int queries = 0, top1 = 0, top5 = 0;
  double random1 = 0, random5 = 0;
  std::vector<std::string> misses;
  void print(const char* what) const {
    std::printf("%-58s n=%2d  top-1 %.2f  top-5 %.2f   (random %.2f, %.2f)\n", what, queries,
                queries ? double(top1) / queries : 0.0, queries ? double(top5) / queries : 0.0,
                queries ? random1 / queries : 0.0, queries ? random5 / queries : 0.0);
    for (const auto& m : misses) std::printf("    miss: %s\n", m.c_str());
  }
};

double choose(int n, int k) { return k < 0 || k > n ? 0.0 : std::exp(std::lgamma(n + 1) - std::lgamma(k + 1) - std::lgamma(n - k + 1)); }

// One query's outcome: the kinds of the ranked rows against the wanted
// kind, and the chance a random ranking of the same rows does as well.
void score(Rates& r, const std::string& label, const std::string& want, const std::vector<std::string>& ranked,
           const std::vector<std::string>& pool) {
  int same = 0;
  for (const auto& k : pool) same += k == want;
  const int n = static_cast<int>(pool.size());
  ++r.queries;
  r.random1 += n ? double(same) / n : 0.0;
  r.random5 += n ? 1.0 - choose(n - same, std::min(5, n)) / choose(n, std::min(5, n)) : 0.0;
  const bool first = !ranked.empty() && ranked[0] == want;
  bool any = false;
  for (std::size_t i = 0; i < ranked.size() && i < 5; ++i) any = any || ranked[i] == want;
  r.top1 += first;
  r.top5 += any;
  if (!first) {
    std::string got;
    for (std::size_t i = 0; i < ranked.size() && i < 3; ++i) got += (i ? "," : "") + ranked[i];
    r.misses.push_back(label + " (" + want + ") -> " + got);
  }
}

// The robot index rows with their robots-table line, leaving out one repository.
Json index_without(const std::vector<Json>& rows, const std::vector<Json>& lines, const std::string& repo,
                   std::vector<std::string>& kinds) {
  Json kept = Json::array();
  kinds.clear();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (lines[i].value("repo", "") == repo) continue;
    kept.push_back(rows[i]);
    kinds.push_back(kind_of(lines[i]));
  }
  return Json{{"robots", kept}};
}

std::vector<std::string> kinds_of(const std::vector<Json>& matches) {
  std::vector<std::string> out;
  for (const Json& m : matches) out.push_back(kind_of(m));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: retrieval_eval CHECKOUT SHIPPED_INDEX\n");
    return 2;
  }
  const fs::path checkout = argv[1];
  const std::vector<Json> lines = read_lines(checkout / "out/corpus_all/robots.jsonl");
  const Json table = retrieval::build_index(checkout / "out/corpus_all/robots.jsonl",
                                            checkout / "out/corpus_all/joints.jsonl", false);
  std::vector<Json> rows(table.at("robots").begin(), table.at("robots").end());
  std::printf("robot index of the checkout: %zu rows\n", rows.size());

  Rates own, converted, shipped_rates;
  int unreadable = 0, unconverted = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string repo = lines[i].value("repo", "");
    const std::string want = kind_of(lines[i]);
    const fs::path file = checkout / lines[i].value("path", "");
    std::vector<std::string> pool;
    const Json index = index_without(rows, lines, repo, pool);
    const std::string label = lines[i].value("robot", "?");
    if (const auto sig = own_signature(file, repo)) {
      score(own, label, want, kinds_of(retrieval::nearest_robots(*sig, 5, index)), pool);
    } else {
      ++unreadable;
    }
    // The conversion's signature: the rest-pose parts, named by their links.
    try {
      const fs::path source = fs::canonical(checkout / "datasets" / lines[i].value("source", ""));
      auto sample = vantorel::benchmark::load_sample_from_file(
          file.string(), label, "", vantorel::benchmark::contained_mesh_resolver(file, source));
      const auto joints = vantorel::joints::infer_joints(sample.parts);
      const Json sig = retrieval::signature_from_joints(sample.parts, joints);
      score(converted, label, want, kinds_of(retrieval::nearest_robots(sig, 5, index)), pool);
    } catch (const std::exception& e) {
      ++unconverted;
      std::printf("    not converted: %s (%s)\n", label.c_str(), e.what());
    }
  }
  // Rows of the index carry their repo: kinds come from the rows themselves.
  own.print("own URDF signature, leave one repository out");
  std::printf("    (%d files not readable without an xacro engine or with refused joints)\n", unreadable);
  converted.print("converted rest-pose parts, leave one repository out");

  const auto shipped = retrieval::load_index(std::string(argv[2]));
  std::vector<std::string> shipped_pool;
  for (std::size_t i = 0; i < shipped->rows.size(); ++i) shipped_pool.push_back(kind_of(shipped->row(i)));
  for (const Json& line : lines) {
    if (line.value("source", "") != "robots") continue;
    const auto sig = own_signature(checkout / line.value("path", ""), line.value("repo", ""));
    if (!sig) {
      ++unreadable;
      continue;
    }
    score(shipped_rates, line.value("robot", "?"), kind_of(line),
          kinds_of(retrieval::nearest_robots(*sig, 5, shipped.get())), shipped_pool);
  }
  shipped_rates.print("robots folder against the shipped index");

  // The candidate query over the file index.
  const Json file_index = vantorel::util::json_loads(vantorel::util::read_text_file(checkout / "out/urdf_index.json"));
  const retrieval::CandidateOptions options{.k = 5, .repo_root = checkout};
  int families = 0, first = 0;
  for (const auto& [key, substrings] : retrieval::robot_families()) {
    const std::set<std::string> terms(substrings.begin(), substrings.end());
    bool held = false;
    for (const Json& r : file_index.at("robots")) held = held || retrieval::row_path_hit(terms, r);
    if (!held) continue;
    ++families;
    const auto found = retrieval::retrieve_candidates("", "", std::nullopt, {std::string(key)}, file_index, options);
    const bool ok = !found.empty() && retrieval::row_path_hit(terms, found[0]);
    first += ok;
    std::printf("    family %-10s -> %s%s\n", std::string(key).c_str(),
                found.empty() ? "(none)" : found[0].at("path").get<std::string>().c_str(), ok ? "" : "   MISS");
  }
  std::printf("%-58s %d of %d first\n", "named family tokens", first, families);

  const std::map<std::string, std::string> kind_class = {{"arm", "arm"},         {"gripper", "gripper"},
                                                         {"humanoid", "humanoid"}, {"quadruped", "quadruped"},
                                                         {"wheeled", "wheeled"}, {"drone", "drone"},
                                                         {"mechanism", "other"}};
  std::map<std::string, Rates> by_kind;
  Rates all_kinds;
  for (const Json& r : file_index.at("robots")) {
    const std::string want = kind_of(r);
    Json others = Json::array();
    std::vector<std::string> pool;
    for (const Json& o : file_index.at("robots")) {
      if (o.value("repo", "") == r.value("repo", "")) continue;
      others.push_back(o);
      pool.push_back(kind_of(o));
    }
    std::optional<Json> dims;
    if (r.at("dims").contains("bbox_m")) {
      const Json& b = r.at("dims").at("bbox_m");
      dims = Json{{"length_m", b[0]}, {"width_m", b[1]}, {"height_m", b[2]}};
    }
    const auto found = retrieval::retrieve_candidates(kind_class.at(want), r.value("drive_type", "none"), dims, {},
                                                      Json{{"robots", others}}, options);
    const std::string label = fs::path(r.at("path").get<std::string>()).stem().string();
    score(by_kind[want], label, want, kinds_of(found), pool);
    score(all_kinds, label, want, kinds_of(found), pool);
  }
  for (const auto& [kind, rates] : by_kind) rates.print(("candidates by class, drive, extent: " + kind).c_str());
  all_kinds.print("candidates by class, drive, extent: all");
  return 0;
}
