#pragma once
// The one URDF reader of the project. `parse_urdf_file` never throws on a
// file's content: an unreadable file, unexpanded xacro, malformed XML or a
// missing robot element becomes `ParsedRobot::error`; malformed numbers and
// missing pieces become defaults or absent values.

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "vantorel/corpus/records.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::corpus {

// Reads one URDF file. `name` is the robot element's name attribute (the file
// stem when it has none or the read fails), `path` the path as given in
// normal form. Error texts: "read failed: <why>", "unexpanded-xacro",
// "xml parse error: <parser message with line and column>",
// "no <robot> root (got <tag>)".
ParsedRobot parse_urdf_file(const std::filesystem::path& path);

// The same for a file whose text (decoded with malformed bytes dropped) the
// caller has already read.
ParsedRobot parse_urdf_text(const std::filesystem::path& path, std::string_view text);

// The reading steps of parse_urdf_file up to the robot element, for readers
// that need more of the document than the records hold (all visuals with
// their origins, for one). Fills `robot.name`, `robot.path` and, on failure,
// `robot.error`; returns the document and the robot element inside it, or
// nullopt on failure.
struct UrdfDocument {
  xml::Element document;
  // The robot element: the document element or its first direct <robot>
  // child (found again on each call, so the record can be moved).
  const xml::Element& robot() const;
};
std::optional<UrdfDocument> read_urdf_document(const std::filesystem::path& path, ParsedRobot& robot);

// The readers of single elements. parse_joint always gives a Joint;
// parse_geometry is absent when `node` has no <geometry> child;
// parse_inertial is absent when the link has no <inertial> child.
Joint parse_joint(const xml::Element& node);
std::optional<Geometry> parse_geometry(const xml::Element& node);
std::optional<Inertial> parse_inertial(const xml::Element& link);

// True when `text` still holds xacro markup ("${" or "<xacro:") outside XML
// comments. Markers that only a comment mentions do not count: published flat
// URDFs often keep the xacro command line in a comment.
bool has_unexpanded_xacro(std::string_view text);

// True when any of `needles` occurs in `text` outside XML comments (an
// unclosed comment runs to the end).
bool occurs_outside_comments(std::string_view text, std::initializer_list<std::string_view> needles);

}  // namespace vantorel::corpus
