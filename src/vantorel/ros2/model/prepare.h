#pragma once
// An outside URDF (uploaded, a template robot's, a retrieved one) brought to
// this system's joint naming, "j_" plus the child link's name, which every
// ROS 2 generator uses to find a joint again from its child link; and the
// flat, re-indented file the URDF doctor takes as it is.
//
// Only direct <joint> children of the root are renamed. A reference to a
// renamed joint follows it wherever a reader resolves one: a <mimic joint>
// at any depth, and a <joint name> inside a <transmission> or
// <ros2_control> block at any depth (those name the actuated joints; left
// behind, every driven joint would read passive). Links are never touched.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/dataset/xacro_expand.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::model {

// Sets `name` on `e`: in its place when it is there, else after the others.
void set_attribute(xml::Element& e, std::string_view name, std::string value);

// Old joint name to new, only for joints whose name changed, in the
// document order of their first appearance; a repeated old name keeps its
// first place and takes the later joint's new name.
using RenameMap = std::vector<std::pair<std::string, std::string>>;

// Renames, in place, each direct <joint> child of `root` that has a name and
// a <child link> (first <child>, non-empty link) to "j_" + that link, then
// points every reference to an old name at its new name. Each reference is
// looked up once, after all renames, so with j_b (child c) and k (child b)
// a reference to j_b lands on j_c and one to k on j_b. No uniqueness check.
RenameMap normalize_joint_names(xml::Element& root);

// The file name of the prepared copy of `urdf_path`: its stem (last
// extension removed unless the name starts with that dot), every ".urdf"
// removed, ".prepared.urdf" appended ("robot.urdf.xacro" gives
// "robot.prepared.urdf").
std::string prepared_file_name(const std::filesystem::path& urdf_path);

// The declaration line of every URDF this module writes.
inline constexpr std::string_view kUrdfDeclaration = "<?xml version=\"1.0\"?>";

// The tree as the text of a written URDF: re-indented in place by two
// spaces, the declaration line, no line feed after the root's end tag,
// comments and processing instructions already gone with the parse.
std::string urdf_file_text(xml::Element& root);

// Creates `out_dir` (with parents), expands `urdf_path` when it needs xacro
// (by name or content), normalises its joint names and writes it to
// out_dir / prepared_file_name(urdf_path), replacing a file there; returns
// that path. Throws errors::ModelFromUrdfError "could not prepare <path>:
// <expansion error>" or "<path> does not parse as URDF: <parser reason>";
// undecodable bytes (dataset::NotUtf8Error) and file-system failures pass
// through. Nothing is written on failure.
// `renamed`, when given, receives the rename map of the joint names.
std::filesystem::path prepare_urdf_for_doctor(const std::filesystem::path& urdf_path,
                                              const std::filesystem::path& out_dir,
                                              const dataset::XacroEngine& engine = dataset::default_xacro_engine(),
                                              RenameMap* renamed = nullptr);

}  // namespace vantorel::ros2::model
