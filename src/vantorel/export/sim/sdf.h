#pragma once
// The SDFormat 1.9 model of a finished conversion, written straight from the
// parts and joints (not from the URDF), so that the loop-closing joints a
// URDF tree cannot hold are kept: a link may be the child of several joints.
// Links, frames and welds follow export/sim/link_plan.h; link contents
// export/sim/sdf_link.h; joints export/sim/sdf_joint.h.

#include <filesystem>
#include <string>
#include <vector>

#include "vantorel/export/sim/link_plan.h"
#include "vantorel/export/sim/mass.h"
#include "vantorel/models.h"

namespace vantorel::exporters {

// Writes the model `robot_name` to `out_path` (whose folder must exist) and
// returns `out_path`. Creates `mesh_dir` and writes into it the merged visual
// mesh of every part that has no visual file there yet, updating the part's
// `visual_path`. Collision mesh files are referenced by name, as
// "meshes/<file>". Mass properties come from `mass_properties`, afresh per
// link. The file is written in one piece after the whole model is built:
// on failure no new file appears (mesh files already written stay). Throws
// std::invalid_argument for no parts, a joint into a missing part, an
// unknown primitive shape or a screw without a usable lead; file-system and
// mass-property errors propagate.
// `setup` places the root frame and, when `fixed_base` is true, welds the
// root to the world with a fixed joint "j_<root>" whose parent is "world"
// (so the world file, which embeds the model, holds it too). Gazebo lets no
// two links of one model collide unless the model asks for it (it does not
// here), so no contact needs excluding.
std::filesystem::path export_sdf(const std::string& robot_name, std::vector<models::AssemblyPart>& parts,
                                 const std::vector<models::JointPrediction>& joints,
                                 const std::filesystem::path& mesh_dir, const std::filesystem::path& out_path,
                                 const std::vector<models::JointPrediction>& loop_joints = {},
                                 const MassPropertiesFn& mass_properties = default_mass_properties(),
                                 const RobotSetup& setup = {});

}  // namespace vantorel::exporters
