#pragma once
// The golden regression suite: the files of a fixed manifest converted and
// fingerprinted (signature.h), each compared with its signature in the
// committed golden file, so a change that mends one assembly cannot quietly
// change another. A manifest file that is not present is skipped, never
// failed: the bundled sample arm is always there, the robot scenes only
// where `make regression-inputs` wrote them from the shared robot data.
//
// The golden file `benchmark/regression_golden.json` under the repository
// root: one object, entry name to signature, keys sorted at every level,
// two-space indentation, ASCII with \u escapes, one line feed at the end.
// Recording merges: names not converted in a run (absent, failed, foreign)
// keep their value.
//
// | Setting (environment) | Default | Meaning |
// |---|---|---|
// | `VANTOREL_REPO_ROOT` | the source folder of this build | the repository root the manifest's paths and the golden file lie under |

#include <array>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "vantorel/quality/signature.h"
#include "vantorel/util/json.h"

namespace vantorel::quality {

struct ManifestEntry {
  const char* name;  // lower-case identifier: --only's value, the work folder, the golden key
  const char* path;  // relative to the repository root
};

// Processed, listed and printed in this order.
inline constexpr std::array<ManifestEntry, 7> MANIFEST = {{
    {"arm_step", "examples/arm/arm.step"},
    {"arm_glb", "examples/arm/arm.glb"},
    {"double_pendulum", "out/regression-inputs/double_pendulum.glb"},
    {"finger_edu", "out/regression-inputs/finger_edu.glb"},
    {"panda", "out/regression-inputs/panda.glb"},
    {"solo12", "out/regression-inputs/solo12.glb"},
    {"ur5_robot", "out/regression-inputs/ur5_robot.glb"},
}};

// VANTOREL_REPO_ROOT when set and not empty, else the source folder this
// library was built from.
std::filesystem::path repo_root();
// `root`/benchmark/regression_golden.json.
std::filesystem::path golden_path(const std::filesystem::path& root);

struct RegressionReport {
  std::vector<std::string> failures;  // one text per failed entry, manifest order
  std::vector<std::string> skipped;   // entries whose file is not present
  std::vector<std::string> checked;   // entries whose conversion succeeded

  bool ok() const { return failures.empty(); }
  // {"ok", "failures", "skipped", "checked"}.
  Json to_json() const;
};

struct RegressionServices {
  ConvertFn convert = default_convert();
  std::filesystem::path root = repo_root();
  std::ostream* out = nullptr;  // the per-entry lines; standard output when null
};

// Converts every present entry (only the one named `only` when it is given
// and not empty) into `work_root`/<name> and checks it against the golden
// file, or with `update` records it there. Without `work_root` a fresh
// "vantorel_reg_*" folder in the system's temporary folder is made (and
// kept). Prints "[<name>] OK: <L>L/<J>J (<M> movable)" or, recording,
// "[<name>] golden updated: ..." per entry, and "Wrote golden baseline ->
// <path>" after an empty line. A conversion failure is the entry's
// "[<name>] conversion FAILED: <type>: <text>"; a drift is "[<name>]
// REGRESSION:" and the drift lines; a missing baseline "[<name>] no golden
// baseline (run --update to record it)". A golden file that is not JSON
// (or not an object) throws before any folder is made or file converted.
RegressionReport run_regression(const std::optional<std::string>& only, bool update,
                                const std::optional<std::filesystem::path>& work_root,
                                const RegressionServices& services = {});

// The command: run_regression in a fresh "vantorel_reg_*" folder, then the
// skipped line, and when checking the "=== REGRESSIONS ===" block or the
// closing line. The folder is kept where an entry failed, for its
// conversions to be read, and the command says where ("Conversions kept in
// <folder>"); else it is removed. Returns 1 when a check found failures, and also when recording and a
// conversion failed (the golden file is still written, the failures
// printed), else 0.
int regression_command(const std::optional<std::string>& only, bool update, const RegressionServices& services = {});

}  // namespace vantorel::quality
