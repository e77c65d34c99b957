#pragma once
// Standing a performance robot on the ground: its root link welded to a
// `world` link (or put on a forward rail for walking) at the height that
// puts its lowest rest-pose collision point just above z = 0. A
// position-controlled humanoid without a balance controller would topple;
// pinned, its limbs perform in place.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vantorel/xml/element_tree.h"

namespace vantorel::exporters {

// The prismatic rail joint of a walking robot's base.
inline constexpr std::string_view WALK_RAIL_JOINT = "j_base_forward";

// Whether the text already declares a world link: `<link`, white space, then
// `name="world"`.
bool has_world_link(std::string_view urdf_text);

// `urdf_text` with the pinning block before every "</robot>": a `world`
// link and a fixed joint "world_fixed_joint" placing `root_link` at height
// `lift` (metres, written with 4 decimals) turned by `yaw` about the
// vertical (radians, 6 decimals); with `walk`, a near-massless
// "base_carriage" welded there instead ("world_anchor_joint", kept from
// fixed-joint lumping) and the prismatic rail WALK_RAIL_JOINT from it to the
// root link along its x axis, within +/-1000 m. Unchanged when the text has
// a world link already or no "</robot>". The root link's name is escaped for
// the attribute it lands in.
std::string pin_base_to_world(std::string_view urdf_text, std::string_view root_link, double lift,
                               double yaw = 0.0, bool walk = false);

// The file a reference names below `meshes_dir` by its path after the
// "meshes/" segment (a relative "meshes/<robot>/x.stl" or
// "package://<pkg>/meshes/<robot>/x.stl"), as this system's own exports lay
// meshes out; only a regular file that resolves inside the folder (links
// followed) counts; nullopt otherwise, a reference climbing out included.
std::optional<std::filesystem::path> nested_mesh_file(const std::filesystem::path& meshes_dir,
                                                      std::string_view reference);

// The mesh file a URDF mesh reference stands for: the file named by its last
// path component directly in `meshes_dir`, whatever prefix it carries
// (package://, meshes/, a bare name); failing that, nested_mesh_file.
std::optional<std::filesystem::path> export_mesh_file(const std::filesystem::path& meshes_dir,
                                                      std::string_view reference);

// The height at which the root link must sit so that the lowest vertex of
// the robot at rest (every joint at zero) lies `margin` metres above z = 0:
// `margin` minus the lowest z, in the root link's frame, over the first
// <collision> (else first <visual>) mesh of every link reachable from the
// root link. Mesh files are looked up by export_mesh_file in
// `<export_dir>/meshes` and read by mesh::load_mesh as stored: the mesh's
// `scale` is not applied, nor a Collada file's unit or up axis. Links
// without such a file, or with a primitive shape there, are skipped; a link
// reached twice (two parents, a loop) is posed once. Never throws: any
// error (a number that does not parse, a joint without parent or child, a
// mesh that does not load or has no vertices) gives `fallback`, and so does
// a robot with no mesh measured.
double rest_pose_ground_lift(const xml::Element& root, const std::filesystem::path& export_dir,
                              double margin = 0.01, double fallback = 0.05);

}  // namespace vantorel::exporters
