#pragma once
// A candidate description as the change gate checks it: the bytes being
// gated (never the file read again), and two folders its mesh references
// are found from, the candidate's own and then the project's. A candidate
// drawn up outside the project (an edited copy of the live URDF in a temp
// folder, a file from a pull request) still names the project's meshes.
//
// The physics screen looks for meshes inside its URDF's folder only, so the
// candidate is staged for it in a scratch folder of the project: the text
// with each collision mesh that was found renamed to a file of the stage,
// that file a hard link to the mesh (a copy where no link can be made).
// A reference found in neither folder is left as written, and the screen's
// refusal names it. The stage is removed however the screen ends.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/validate/sim_report.h"

namespace vantorel::fleet {

// The scratch folder of a candidate's screen, inside the project.
inline constexpr const char* SCREEN_STAGE_DIR_NAME = ".vantorel-gate-screen";

struct GateCandidate {
  std::filesystem::path path;         // as the caller passed it
  std::string_view text;              // the bytes being gated
  std::filesystem::path project_dir;  // where references not found beside the candidate are looked for
};

// The folders mesh references of `candidate` are found from, in order: its
// own folder ("." for a bare name), then the project's.
std::vector<std::filesystem::path> mesh_folders(const GateCandidate& candidate);

// The file a mesh reference names in `folders` (the first that has it): a
// relative name below a folder, "package://<pkg>/<rest>" below a folder
// <pkg> inside it or else below its nearest ancestor named <pkg>, every link followed and the file kept
// inside (util::resolves_inside); nullopt for anything else.
std::optional<std::filesystem::path> find_mesh(std::string_view reference,
                                               const std::vector<std::filesystem::path>& folders);

// Screens the staged candidate with `simulate` (validate::simulate_urdf by
// default). XML errors of the text propagate; the screen's own failures are
// in its report.
using ScreenUrdf = std::function<validate::SimReport(const std::filesystem::path& urdf)>;
validate::SimReport screen_candidate(const GateCandidate& candidate, const ScreenUrdf& simulate = {});

}  // namespace vantorel::fleet
