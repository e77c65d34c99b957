#pragma once
// The one escaping of names that the ROS 2 and simulator texts carry, one
// function per target language. Names come from part and file names, so a
// crafted one must never end the literal, scalar or argument that holds it
// (a quote ending a Python string, a newline adding YAML keys, a "<" adding a
// Gazebo plugin). XML goes through xml::escape_attribute (attribute values)
// and xml::escape_text (element text).
//
// Names made of ASCII letters, digits, "_", "-", "." and "/" that cannot be
// read as anything but a name come out unchanged, so ordinary output keeps
// the exact shape of the templates.

#include <string>
#include <string_view>

namespace vantorel::exporters {

// Text for the inside of an XML comment: xml::escape_text'd, and every "--"
// (which a comment may not hold) broken up as "- -".
std::string xml_comment_text(std::string_view text);

// A YAML scalar that every YAML reader takes back as this exact string: the
// text itself when it is plainly safe (non-empty, only the name characters
// above, starting with a letter, "_" or "/", and not a word YAML 1.1 reads
// as a boolean or null such as "yes", "off", "null"); otherwise
// yaml_quoted(text).
std::string yaml_scalar(std::string_view text);

// The longest implicit mapping key YAML readers take, in characters.
inline constexpr std::size_t kYamlImplicitKeyMax = 1024;

// A mapping key and its colon, for a line that starts at `indent`: the key
// as yaml_scalar writes it and ":" when it fits in kYamlImplicitKeyMax
// characters; a longer one as an explicit key, "? " and yaml_quoted(text),
// then ":" on a line of its own at `indent`, so the mapping stays valid
// whatever the name's length.
std::string yaml_key(std::string_view text, std::string_view indent);

// A double-quoted YAML scalar, quotes included, one line whatever the text
// holds: backslash and double quote escaped, tab, line feed and carriage
// return as \t, \n, \r, the other C0 controls and DEL as \xNN, C1 controls,
// U+2028, U+2029 and U+FEFF as \uNNNN, everything else as it is.
std::string yaml_quoted(std::string_view text);

// The inside of a Python string literal (single-, double- or triple-quoted):
// backslash and both quotes get a backslash, control characters and the
// Unicode line separators become \n, \r, \t, \xNN or \uNNNN escapes.
// Names of the safe characters come out unchanged.
std::string python_str_body(std::string_view text);

// One CMake command argument: the text itself when it consists of the safe
// name characters only, otherwise a quoted argument (one argument whatever it
// holds) in which backslash, double quote and "$" are escaped, so that no
// variable reference is expanded, and tab, carriage return and line feed are
// written as \t, \r, \n.
std::string cmake_argument(std::string_view text);

// Text that xacro takes back as itself, for an attribute or element of a
// file xacro expands (before XML escaping): "${" and "$(" open a
// substitution there, so a "$" run before "{" or "(" gets one "$" more
// ("$${x}" reads as "${x}"), and a run of two or more "$" before anything
// else, which xacro refuses, is written one "${'$'}" per "$". Other text
// comes out unchanged.
std::string xacro_literal(std::string_view text);

// The inside of a C++ narrow string literal ("..."): backslash and double
// quote get a backslash, "?" is written \? (no trigraph or digraph can
// form), control characters and DEL become three-digit octal escapes, which
// never run on into a following digit. Other bytes (UTF-8 included) stay.
// Names of the safe characters come out unchanged.
std::string cpp_string_body(std::string_view text);

}  // namespace vantorel::exporters
