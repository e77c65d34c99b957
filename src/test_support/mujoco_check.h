#pragma once
// MuJoCo as the consumer of a written model: the model loads, survives 500
// steps of 2 ms with finite joint positions and velocities, and at its
// reference configuration matches the URDF it came from, read by urdfdom and
// placed by KDL: every body at its link's frame, every collision geom where
// the URDF puts it (mesh vertices one by one, primitives by pose and size; a
// mesh may be missing only when MuJoCo refuses it on its own), every joint
// with the URDF's anchor, axis and range.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vantorel/validate/mujoco_model.h"

namespace vantorel::test_support {

// MuJoCo in this process: its warnings printed, a fatal error an abort
// (MuJoCo's default would exit the test binary quietly). Installed once.
void quiet_mujoco();

// The MJCF file at `mjcf`, loaded from disk by MuJoCo (its meshes read by
// MuJoCo from the folder the file names), against the URDF at `urdf`. One
// line per problem; empty when all holds.
std::vector<std::string> mjcf_mismatches(const std::filesystem::path& mjcf, const std::filesystem::path& urdf,
                                         double tolerance = 1e-6);

// The URDF itself, compiled by MuJoCo from the copy the MJCF exporter hands
// it (validate::mjcf_input), against itself.
std::vector<std::string> urdf_in_mujoco_mismatches(const std::filesystem::path& urdf, double tolerance = 1e-6);

// What MuJoCo loads from the MJCF file at `mjcf` (from disk, as a user
// opens it, includes and meshes read by MuJoCo itself): one line per body
// ("body <name>"), joint ("joint <name> <free|ball|slide|hinge>"), geom
// ("geom <name> <plane|box|mesh|...>") and actuator ("actuator <name>
// <joint>"); one line "error: <MuJoCo's message>" when it does not load.
std::vector<std::string> mujoco_scene_summary(const std::filesystem::path& mjcf);

// The URDF compiled by MuJoCo as the MJCF exporter hands it (fixed links
// kept as bodies of their own, refused meshes left out), with a 2 ms time
// step. Throws validate::ModelInputError or validate::MujocoError.
std::unique_ptr<validate::MujocoModel> compile_urdf_as_exported(const std::filesystem::path& urdf);

}  // namespace vantorel::test_support
