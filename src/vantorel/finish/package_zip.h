#pragma once
// The package ZIP of one conversion: the URDF, the sibling exports and the
// provenance manifest that exist, the mesh folder and the two ROS 2 package
// folders, in a fixed member order, every file deflated.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::finish {

// Writes "<robot_name>.zip" in `out_dir` and returns its path. Members: the
// URDF under its own name; "<robot>" + ".sdf", ".mjcf.xml", ".usd",
// ".dmd.yaml", ".world.sdf", ".provenance.json" when each is a regular file;
// each mesh file the descriptions name, under its reference
// ("meshes/<robot>/<file>", referenced_mesh_files, which refuses a reference
// that is not a plain path to a regular file below "meshes" in `out_dir`);
// then every regular file below
// the description and MoveIt package folders (exporters::ros2_package_name
// and moveit_package_name of the robot) by its path relative to `out_dir`
// (sorted component by component). Symbolic links are not followed.
// With SOURCE_DATE_EPOCH set, every member carries that time, so two runs
// give the same bytes. The archive is built in a temporary file beside it and renamed into place,
// so a failure (unreadable URDF or member: std::runtime_error) leaves any
// earlier archive as it was.
// `meshes` must be referenced_mesh_files' answer for the robot (read once
// for the pruning and the package): that is what keeps files from
// elsewhere out of it.
std::filesystem::path write_package_zip(const std::filesystem::path& out_dir, const std::filesystem::path& urdf_path,
                                        const std::string& robot_name,
                                        const std::vector<std::pair<std::filesystem::path, std::string>>& meshes);

}  // namespace vantorel::finish
