/*
 * Draws robots in turn from one generator and writes each as a URDF in a folder of its own, adding
 * up the joints for the returned summary.
 */
#include "vantorel/synthetic/dataset.h"

#include <cstdio>

#include "vantorel/synthetic/robot.h"
#include "vantorel/synthetic/urdf_text.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"

namespace vantorel::synthetic {

std::string robot_name(std::int64_t index) {
  // The longest 64-bit value takes 20 characters with its sign, so prefix and terminator included
  // it needs 27 of the 32.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "synth_%04lld", static_cast<long long>(index));
  return buffer;
}

Json generate_dataset(const std::filesystem::path& given_out_dir, std::int64_t n_robots, std::int64_t seed) {
  // An empty folder name is the current folder, as a path of no text is ".".
  const std::filesystem::path out_dir = given_out_dir.empty() ? std::filesystem::path(".") : given_out_dir;
  std::filesystem::create_directories(out_dir);
  // Seeded once, outside the loop: robot i depends on the draws made for the robots before it, and
  // reseeding per robot would repeat the same draws.
  PyRandom rng(seed);
  std::int64_t n_joints = 0;
  // A count of 0 or less skips the loop, yet the folder exists by now and the summary carries the
  // count as given.
  for (std::int64_t i = 0; i < n_robots; ++i) {
    const SynthRobot robot = generate_robot(rng, robot_name(i));
    const std::filesystem::path folder = util::contained_path(out_dir, robot.name);
    std::filesystem::create_directories(folder);
    util::write_text_file(util::contained_path(folder, robot.name + ".urdf"), robot_to_urdf(robot));
    n_joints += static_cast<std::int64_t>(robot.joints.size());
  }
  Json summary = Json::object();
  summary["n_robots"] = n_robots;
  summary["n_joints"] = n_joints;
  summary["out"] = util::pure_path_text(out_dir);
  return summary;
}

}  // namespace vantorel::synthetic
