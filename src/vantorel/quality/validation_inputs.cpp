/*
 * Writes the scenes of the validation set and builds the manifest that lists them.
 * write_validation_scenes goes through the robot descriptions in a folder, saves the wanted ones
 * as GLB and returns a row for each, whose joints and expected counts come from the very scene it
 * saved. validation_manifest puts the rows of the sample arm in front and adds the explanatory
 * text. The count check looks the rows' members up by key, so the key names have to stay in step
 * with it.
 */
#include "vantorel/quality/validation_inputs.h"

#include <iterator>
#include <ostream>
#include <set>
#include <stdexcept>
#include <utility>

#include "vantorel/benchmark/catalogue.h"
#include "vantorel/benchmark/robot_scene.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"

namespace vantorel::quality {
namespace {

namespace fs = std::filesystem;

// Also decides which joint rows carry an axis and an origin. counts_json counts these same three
// types, so a new movable type has to be added in both places.
bool has_axis(const std::string& type) { return type == "revolute" || type == "continuous" || type == "prismatic"; }

// For example 0.70710678 becomes 0.707107, and -0.0000001 rounds to -0.0 and is written as 0.0.
Json vector_json(const mesh::Vec3& v) {
  Json out = Json::array();
  // Six places keep a unit axis readable and a point to the micrometre;
  // adding 0.0 turns -0.0 into 0.0.
  for (int i = 0; i < 3; ++i) out.push_back(util::py_round(v[i], 6) + 0.0);
  return out;
}

Json joints_json(const benchmark::RobotScene& scene) {
  Json joints = Json::array();
  for (const benchmark::TrueJoint& joint : scene.joints) {
    Json row{{"parent", joint.parent}, {"child", joint.child}, {"type", joint.type}};
    if (has_axis(joint.type)) {
      // Both values are the world ones, so they are in the frame of the saved scene and not in
      // that of the parent link.
      row["axis"] = vector_json(joint.axis_world);
      row["origin"] = vector_json(joint.origin_world);
    }
    joints.push_back(std::move(row));
  }
  return joints;
}

// The description's movable-joint counts, as the count check counts a
// conversion's joints (continuous as revolute).
Json counts_json(const benchmark::RobotScene& scene) {
  int revolute = 0, prismatic = 0;
  for (const benchmark::TrueJoint& joint : scene.joints) {
    // Each comparison adds 0 or 1. One revolute, two continuous and one prismatic joint give 3
    // revolute, 1 prismatic and 4 movable.
    revolute += joint.type == "revolute" || joint.type == "continuous";
    prismatic += joint.type == "prismatic";
  }
  // There is no num_links here, and since the count check visits only expected keys, the link
  // count of a scene is not compared.
  return Json{{"num_movable", revolute + prismatic}, {"num_revolute", revolute}, {"num_prismatic", prismatic}};
}

}  // namespace

std::vector<Json> sample_arm_entries() {
  // The sample arm's contract (examples/arm/contract/assembly.json): a
  // revolute turret, an arm fixed on it, a prismatic carriage; three bodies
  // once the fixed pair is one, and the world the base is welded to makes
  // the fourth link of the written robot.
  const Json expect{{"num_links", 4}, {"num_movable", 2}, {"num_revolute", 1}, {"num_prismatic", 1}};
  // Both rows share one `expect`, so the STEP file and the GLB file are held to the same counts.
  return {Json{{"name", "sample_arm/arm_step"}, {"input", "examples/arm/arm.step"}, {"input_type", "step"},
               {"license", "repository"}, {"expect", expect}},
          Json{{"name", "sample_arm/arm_glb"}, {"input", "examples/arm/arm.glb"}, {"input_type", "mesh"},
               {"license", "repository"}, {"expect", expect}}};
}

std::vector<Json> write_validation_scenes(const fs::path& robots_root, const fs::path& out_dir,
                                          const std::string& input_prefix, std::ostream& progress,
                                          const std::function<bool(const std::string& stem)>& wanted,
                                          benchmark::SceneMode mode) {
  // In this mode the file name and the entry name both get a suffix, so scenes of either mode can
  // share a folder and a manifest.
  const bool per_body = mode == benchmark::SceneMode::kBodies;
  fs::create_directories(out_dir);
  std::vector<Json> entries;
  std::set<std::string> stems;
  for (const benchmark::CatalogueEntry& entry : benchmark::local_catalogue({robots_root}).descriptions()) {
    if (!entry.has_urdf) continue;
    const std::string stem = util::path_stem(entry.urdf_path);
    // The stem becomes the file name, so a second description with the same one would overwrite
    // the first scene. The check comes before the filter, so a clash throws even for a stem that
    // is not wanted.
    if (!stems.insert(stem).second) throw std::runtime_error("two descriptions are named '" + stem + "'");
    // An empty function means that every stem is wanted.
    if (wanted && !wanted(stem)) continue;
    // The stem comes from the data folder and becomes a file name here.
    const std::string file = stem + (per_body ? "_bodies.glb" : ".glb");
    const fs::path glb = util::contained_path(out_dir, file);
    const benchmark::RobotScene scene = benchmark::build_robot_scene(entry.urdf_path, entry.root, mode);
    // Fewer than two links leave no pair for a joint to connect. Links are counted here and not
    // bodies, so a single link made of many bodies is skipped too.
    if (scene.link_names().size() < 2) {
      progress << "  skipped " << entry.name << ": fewer than two links carry geometry\n" << std::flush;
      continue;
    }
    benchmark::save_scene_glb(scene, glb);
    progress << "  " << entry.name << " -> " << glb.string() << " (" << scene.link_names().size() << " links"
             << (per_body ? ", " + std::to_string(scene.links.size()) + " bodies" : std::string()) << ", "
             << scene.joints.size() << " joints)\n"
             << std::flush;
    // "input" is built from the prefix and not from out_dir, so it can be a path that suits the
    // reader of the manifest. With the prefix "out/regression-inputs" and the stem "arm" it is
    // out/regression-inputs/arm.glb, or arm_bodies.glb in per-body mode.
    Json row{{"name", per_body ? entry.name + "/bodies" : entry.name},
             {"input", input_prefix + "/" + file},
             {"input_type", "mesh"},
             {"license", entry.license_spdx},
             {"joints", joints_json(scene)},
             {"expect", counts_json(scene)}};
    if (per_body) {
      Json bodies = Json::object();
      // scene.links has one item per body in this mode, and the shared index i ties the body's
      // name to the link it belongs to.
      for (std::size_t i = 0; i < scene.links.size(); ++i) bodies[scene.links[i].first] = scene.link_of_part(i);
      row["bodies"] = std::move(bodies);
    }
    entries.push_back(std::move(row));
  }
  return entries;
}

Json validation_manifest(std::vector<Json> entries) {
  std::vector<Json> samples = sample_arm_entries();
  // The samples go in front whatever was passed, so "robots" holds at least their two rows. Their
  // contents are moved, so `samples` must not be used after this.
  entries.insert(entries.begin(), std::make_move_iterator(samples.begin()), std::make_move_iterator(samples.end()));
  // This text is written into the manifest and describes how inputs are found and entries left
  // out, so a change to those rules needs a change here as well.
  const Json doc = Json::array({
      "The curated validation set: real robots whose joints are known, scored out of sample (the learned models "
      "and priors are fitted on the corpus, never on these robots).",
      "Each entry is the rest-pose scene of one description of the shared robots folder (every link carrying "
      "geometry placed with all joints at zero, one GLB node per link), written by `make regression-inputs` into "
      "out/regression-inputs/; its joints are the description's own between the links that carry geometry, "
      "axes in the scene's frame.",
      "Edge mode: an entry with \"joints\" ([{parent, child, type, axis, origin}], part names as the loader names "
      "the file's parts, origin a point of a movable joint's line) is scored by the accuracy scorecard and, converted, "
      "by the release gate. Count mode: an entry with \"expect\" ({num_links, "
      "num_movable, num_revolute, num_prismatic}, any of them) is converted and its counts compared; every scene "
      "expects its description's movable-joint counts, and the bundled sample arm (STEP and GLB, first) its "
      "contract's counts.",
      "Relative inputs resolve against the working folder when it holds \"tests\" (the repository root), else "
      "against this file's folder first. An entry whose name starts with \"_\" or whose \"_disabled\" is set is "
      "left out; a missing input is skipped with a line on standard error.",
      "Regenerate with: build/examples/regression_inputs ../shared/data/robots out/regression-inputs --manifest "
      "validation/validation_set.json",
  });
  return Json{{"_doc", doc}, {"robots", Json(std::move(entries))}};
}

}  // namespace vantorel::quality
