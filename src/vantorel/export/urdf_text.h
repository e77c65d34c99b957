#pragma once
// What the package exporters read of a URDF text without parsing it as a
// whole, and how they add to it. The link rules use two patterns only, so a
// document that is not well-formed still yields names; the splice is plain
// text replacement.

#include <string>
#include <string_view>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::exporters {

// Whether the joint is listed in ros2_control files: revolute, continuous
// and prismatic joints are; fixed, spherical, planar and screw joints are not.
bool is_movable(models::JointKind kind);

// A double-quoted attribute's text as found in a document, read back the way
// an XML reader reads it ("a&amp;b" is "a&b", a line feed a blank); kept as
// found when it is no valid attribute text.
std::string attribute_text(std::string_view raw);

// The names of the links the text declares (`<link`, whitespace, `name="…"`),
// in document order, duplicates kept. Entity and character references in a
// name are read as an XML reader reads them, so a name comes back as the
// writer was given it ("a&amp;b" is "a&b").
std::vector<std::string> declared_link_names(std::string_view urdf_text);

// The root link: the first declared link that is no joint's child (a child
// being a self-closing `<child link="…"/>`); the first declared link when
// every one is a child; "base_link" when none is declared. Never fails.
std::string urdf_root_link(std::string_view urdf_text);

// `urdf_text` with the mesh folder of its MuJoCo compiler element (the
// `meshdir` of a `<compiler` element) set to `meshdir`, so a copy of the
// URDF in another folder still loads in MuJoCo, which looks for every mesh
// by its file name in that folder; unchanged when it has no such attribute.
std::string with_mujoco_meshdir(std::string_view urdf_text, std::string_view meshdir);

// `urdf_text` with `block`, a line feed and "</robot>" in place of every
// "</robot>"; unchanged when it has none.
std::string splice_before_robot_end(std::string_view urdf_text, std::string_view block);

}  // namespace vantorel::exporters
