#pragma once
// The starting point of a reinforcement-learning task in Isaac Lab, written
// as text (nothing here imports or needs Isaac Lab): an environment
// configuration in Isaac Lab's configuration-class style that loads the
// conversion's USD export as an articulation, lists the movable joints and
// wires two randomisation events (link mass, surface friction) from the
// randomisation ranges; observation and reward terms are TODO stubs. Beside it
// the randomisation record written as "randomization.json" and a short "README.md".
//
// Names from the robot name (which may hold "-"): the articulation constant
// `<ROBOT>_CFG` ("my-arm_v2" gives MY_ARM_V2_CFG) and the environment class
// `<Title>EnvCfg` ("my-arm_v2" gives MyArmV2EnvCfg, "XR5e_arm"
// Xr5eArmEnvCfg). Text from outside (the USD path, joint names) is written
// as escaped Python string literals, so no name can end its literal.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/rl/randomization.h"

namespace vantorel::rl {

struct ScaffoldFiles {
  std::filesystem::path env_cfg;        // <out_dir>/<robot>_env_cfg.py
  std::filesystem::path randomization;  // <out_dir>/randomization.json
  std::filesystem::path readme;         // <out_dir>/README.md
};

// Writes the three files into `out_dir` (created with its parents; existing
// files replaced), in the order configuration, randomisation document,
// README; `spec` defaults to build_randomization(result). `usd_path` is the
// file the articulation loads (relative to the working folder, or absolute);
// it need not exist. The configuration names it relative to its own folder
// and joins the two when it is imported, so it loads from any working folder
// and the output folder can move whole. Throws
// std::invalid_argument, before writing anything, for a robot name that
// gives no Python identifiers or a file name outside `out_dir`, and for a
// malformed spec entry (a joint without "joint", a link without a numeric
// "mass_scale_range" pair); file-system errors propagate, leaving the files
// written before the failure.
ScaffoldFiles export_isaac_lab_env(const models::ConversionResult& result, const std::filesystem::path& usd_path,
                                   const std::filesystem::path& out_dir,
                                   const std::optional<RandomizationSpec>& spec = std::nullopt);

// "-" to "_", then upper case.
std::string robot_upper(const std::string& robot_name);
// "-" to "_", split at "_", each piece capitalised, joined.
std::string robot_title(const std::string& robot_name);

// `file` relative to `folder` (both taken from the working folder), or
// absolute when it has no relative form.
std::filesystem::path path_from(const std::filesystem::path& folder, const std::filesystem::path& file);

// The articulation section: an empty line, the `<ROBOT>_CFG` constant
// loading `usd_path` (relative to the configuration's folder, or absolute),
// and its closing line with a line feed.
std::string articulation_block(const std::string& robot_name, const std::string& usd_path,
                               const std::vector<std::string>& joint_names);

// The event section: the mass event over the widest "mass_scale_range" of
// the links ((0.95, 1.05) without links; the first of equally wide ones),
// the friction event over the physics "friction_range" ((0.6, 1.4) when
// absent); no final line feed.
std::string events_block(const RandomizationSpec& spec);

// The README's six lines for the configuration file `env_cfg_name`.
std::string scaffold_readme(const std::string& robot_name, const std::string& env_cfg_name);

}  // namespace vantorel::rl
