#pragma once
// Our own xacro expander: a closed implementation of the xacro language that
// turns a description file with properties, macros, conditionals, arguments,
// includes and expressions into a flat document. Nothing runs code: the
// expressions are read by our parser and evaluated by our tree walker
// (evaluate.h) over plain values, `$(env ...)` is refused and `$(optenv X d)`
// gives its default without reading the environment, so an expanded file
// never carries the expanding machine's keys or secrets.
//
// The language, as the expander reads it (elements by the literal "xacro:"
// prefix, whatever URI the file binds it to):
// - property (value, default, remove, scope="parent"|"global", lazy_eval,
//   and blocks: a property without a value keeps its content for
//   insert_block); values are typed as written: int, then float, then bool,
//   else text ('quoted' text stays text), and print as Python prints them
//   (100, 21.0, True);
// - macro with params (name, name:=default, name:=^, name:=^|default,
//   *block, **content) and calls as <xacro:name>, <xacro:ns.name> or
//   <xacro:call macro="...">; insert_block; a macro body sees its caller's
//   properties;
// - include (relative to the including file, globs, ns, optional), reached
//   only when the expansion gets there (not under a false if);
// - if / unless, arg, element, attribute;
// - ${expression}, $(arg x), $(find pkg), $(dirname), $(cwd), $(eval expr),
//   $(optenv X default), nested as `${$(arg x) * 2}` and `$(arg ${name})`;
//   "$${" and "$$(" stand for literal "${" and "$(".
// Comments and processing instructions are not kept.
//
// Every failure is an `Error` (errors.h) of kind "XacroException",
// "ExpatError" or "YamlError" whose message says what and where.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "vantorel/xacro/errors.h"
#include "vantorel/xacro/packages.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::xacro {

// What one expansion may spend. A file that reaches a limit fails with a
// message naming it, so recursion, include cycles and blow-ups end in an
// error, never in a hang or a crash.
struct Limits {
  // Macro calls, includes and property references nested in one another.
  int max_depth = 100;
  // Each file read, all files read together, any text an expression makes
  // and all text the expansion writes.
  std::size_t max_bytes = std::size_t{64} << 20;
  // Elements read, copied by macro calls and blocks, or made, together; also
  // the most items of one list or dict.
  std::size_t max_elements = 1'000'000;
  // Elements nested in one another in any document.
  std::size_t max_nesting = 1000;
};

struct Options {
  // Values of `xacro:arg`s, taking the place of their defaults.
  std::map<std::string, std::string> args;
  // Where `$(find pkg)` looks (packages.h). The package that holds the input
  // (the nearest folder above it with a package.xml) is found by its name
  // as well, after the caller's map.
  PackageResolver packages;
  // Folders beyond the input's own tree that includes and load_yaml may read.
  // The input's tree is the package folder that holds it, or its folder when
  // no package does; the folders of the packages `$(find)` finds are allowed
  // too when the caller's map gives them or the input's package.xml declares
  // them (any found package for an input in no package). The resolver's
  // search paths only find packages: nothing else below them is read.
  std::vector<std::filesystem::path> include_roots;
  Limits limits;
};

// Expands the xacro file at `file` and returns its document element.
xml::Element expand_file(const std::filesystem::path& file, const Options& options = {});

// The expanded document as text: `<?xml version="1.0" ?>`, a line feed and the
// document indented by two blanks per level (xml::indent, xml::document_text).
std::string process_file(const std::filesystem::path& file, const Options& options = {});

}  // namespace vantorel::xacro

// The module at large (its place in the map, its rules and what it leans on):
//
// Our own closed xacro expander (`vantorel::xacro`, front door `xacro.h`: `expand_file`,
// `process_file`, `Options`, `Limits`, `Error` of kind "XacroException", "ExpatError" or
// "YamlError"): the document it rewrites (`document`), scopes of properties, blocks and macros
// (`symbols`), the expansion of elements, properties, macros, blocks and conditionals (`expander`)
// and of includes, globs, `$(...)` substitutions and file containment (`expander_files`), `$(find
// pkg)` through the caller's map, package.xml folders below given paths and the ament index
// (`packages`); the expressions without any interpreter: values printed as Python prints them
// (`value`), the parser (`expression`), the tree walker with its budget (`evaluate`), operators
// (`operators`), builtins, `math` and `xacro.load_yaml` (`builtins`), methods of values
// (`methods`), `%`, `format` and `str.format` (`text_format`), YAML read on yaml-cpp, the one file
// that includes it (`yaml_values`); the language it reads in docs/formats/xacro.md; may use
// `util`, `xml`.
//
// Its place in the module order: our own xacro expander, over `util` and `xml`.
