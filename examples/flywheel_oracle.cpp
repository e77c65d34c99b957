// An oracle reviewer for the correction flywheel: real robot descriptions
// play the human who corrects the derived joints.
//
//   flywheel_oracle CORPUS_DIR OUT_DIR [COUNT]      (COUNT default 10)
//
// COUNT robots of CORPUS_DIR, evenly spread over its sorted robot folders
// (the first description of each with at least two links with geometry),
// are posed at zero and written as one GLB scene each (one named node per
// link) into OUT_DIR/glb/. Each GLB is loaded, normalised and its joints
// derived exactly as the flywheel's examples builder derives them again. For
// every derived joint whose child is a link of the description, a reviewer
// who knows the description corrects the kind when it differs, and the axis
// when the description's joint moves and the derived axis is missing or more
// than 5 degrees off (in either direction). Each robot with at least one
// correction becomes one record of OUT_DIR/dataset/corrections.jsonl,
// appended by the review loop's own logger. A line per robot and a total go
// to standard output. Then, from OUT_DIR:
//
//   vantorel-flywheel --build --out correction_examples.jsonl

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "test_support/robot_scene.h"
#include "vantorel/dataset/logger.h"
#include "vantorel/flywheel/examples.h"
#include "vantorel/util/json.h"

namespace {

namespace fs = std::filesystem;
namespace ts = vantorel::test_support;
using vantorel::Json;
using vantorel::models::JointPrediction;

// The reviewer's changes to one derived joint against the description's
// joint of the same child.
Json review_changes(const JointPrediction& j, const ts::TrueJoint& truth) {
  Json changes = Json::object();
  const std::string kind(vantorel::models::to_string(j.kind));
  if (kind != truth.type) changes["kind"] = {{"from", kind}, {"to", truth.type}};
  if (truth.type != "fixed") {
    const bool off = !j.axis || j.axis->norm() < 1e-9 ||
                     std::abs(j.axis->normalized().dot(truth.axis_world.normalized())) < std::cos(5.0 * M_PI / 180.0);
    if (off) {
      changes["axis"] = {{"from", j.axis ? vantorel::util::vec3_to_json(*j.axis) : Json(nullptr)},
                         {"to", vantorel::util::vec3_to_json(truth.axis_world.normalized())}};
    }
  }
  return changes;
}

// The robot a description belongs to: the folder above urdf/ or robots/.
std::string robot_of(const fs::path& urdf) { return urdf.parent_path().parent_path().filename().string(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: flywheel_oracle CORPUS_DIR OUT_DIR [COUNT]\n";
    return 2;
  }
  try {
    const fs::path corpus = argv[1];
    const fs::path out = fs::absolute(argv[2]).lexically_normal();
    const std::size_t count = argc == 4 ? std::stoul(argv[3]) : 10;
    std::map<std::string, std::vector<fs::path>> by_robot;
    for (const fs::path& urdf : ts::find_robot_urdfs(corpus)) by_robot[robot_of(urdf)].push_back(urdf);
    std::vector<std::string> robots;
    for (const auto& entry : by_robot) robots.push_back(entry.first);

    fs::create_directories(out / "glb");
    const fs::path log = out / "dataset" / "corrections.jsonl";
    fs::remove(log);
    const vantorel::pipeline::PipelineOptions options = vantorel::flywheel::rederive_options();
    const auto& seam = vantorel::flywheel::default_rederive_seam();
    std::size_t taken = 0, joints = 0, matched = 0, corrected = 0, records = 0;
    std::vector<bool> used(robots.size(), false);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < count && k < robots.size(); ++k) {
      for (std::size_t i = k * robots.size() / count; i < robots.size(); ++i) {
        if (used[i]) continue;
        used[i] = true;
        const fs::path urdf = by_robot[robots[i]].front();
        ts::RobotScene scene;
        try {
          scene = ts::build_robot_scene(urdf, corpus);
        } catch (const std::exception& e) {
          std::cout << "  " << robots[i] << ": description not usable (" << e.what() << ")\n";
          continue;
        }
        if (scene.links.size() < 2) continue;
        const fs::path glb = out / "glb" / (robots[i] + ".glb");
        ts::save_scene_glb(scene, glb);
        auto parts = seam.load_assembly(glb);
        if (options.normalize) seam.normalize_assembly(parts, glb);
        const auto derived = seam.prepare_parts_and_joints(glb, std::move(parts), options).second;
        std::vector<Json> fixes;
        std::size_t robot_matched = 0;
        for (const JointPrediction& j : derived) {
          const auto truth = std::find_if(scene.joints.begin(), scene.joints.end(),
                                          [&](const ts::TrueJoint& t) { return t.child == j.child; });
          if (truth == scene.joints.end()) continue;
          ++robot_matched;
          Json changes = review_changes(j, *truth);
          if (changes.empty()) continue;
          Json entry = {{"parent", j.parent}, {"child", j.child}, {"changes", std::move(changes)}};
          if (!j.source.empty()) entry["inferred_source"] = j.source;
          fixes.push_back(std::move(entry));
        }
        if (!fixes.empty()) {
          vantorel::dataset::log_corrections(urdf.stem().string(), robots[i], glb.string(), fixes, log);
          ++records;
        }
        std::printf("  %-28s %3zu links, %3zu derived joints, %3zu on description links, %3zu corrected\n",
                    robots[i].c_str(), scene.links.size(), derived.size(), robot_matched, fixes.size());
        joints += derived.size();
        matched += robot_matched;
        corrected += fixes.size();
        ++taken;
        break;
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "%zu robots, %zu derived joints, %zu on description links, %zu corrections in %zu records -> %s "
        "(%.1f s)\n",
        taken, joints, matched, corrected, records, log.c_str(), seconds);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "flywheel_oracle: " << e.what() << "\n";
    return 1;
  }
}
