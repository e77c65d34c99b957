/*
 * Reads YAML text with two independent parsers and names the type a node resolves to. The loaders
 * turn yaml-cpp's exceptions into std::runtime_error, while libyaml_error runs libyaml over the
 * whole event stream and returns its complaint as text.
 */
#include "test_support/yaml_check.h"

#include <stdexcept>

#include <yaml.h>

#include "vantorel/util/files.h"
#include "vantorel/util/regex.h"

namespace vantorel::test_support {

YAML::Node load_yaml(const std::string& text) {
  try {
    return YAML::Load(text);
  } catch (const YAML::Exception& e) {
    throw std::runtime_error(std::string("yaml-cpp: ") + e.what());
  }
}

YAML::Node load_yaml_file(const std::filesystem::path& path) { return load_yaml(util::read_text_file(path)); }

std::string libyaml_error(const std::string& text) {
  yaml_parser_t parser;
  if (yaml_parser_initialize(&parser) == 0) throw std::runtime_error("libyaml: cannot make a parser");
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::string error;
  for (bool done = false; !done;) {
    yaml_event_t event;
    // A failed parse leaves no event to free, so the loop breaks out before yaml_event_delete; the
    // parser itself is freed below on both paths.
    if (yaml_parser_parse(&parser, &event) == 0) {
      error = std::string(parser.problem != nullptr ? parser.problem : "error") + " at line " +
              std::to_string(parser.problem_mark.line + 1) + ", column " + std::to_string(parser.problem_mark.column + 1);
      break;
    }
    done = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  return error;
}

std::string yaml_type(const YAML::Node& node) {
  if (!node.IsDefined()) return "undefined";
  if (node.IsMap()) return "map";
  if (node.IsSequence()) return "seq";
  if (node.IsNull()) return "null";
  // yaml-cpp tags a plain scalar "?", and only such a scalar may resolve to another type: 12 is an
  // int, "12" in quotes a string.
  if (node.Tag() != "?") return "str";  // quoted, or explicitly tagged
  static const util::Regex kBool("true|True|TRUE|false|False|FALSE|yes|Yes|YES|no|No|NO|on|On|ON|off|Off|OFF");
  static const util::Regex kInt("[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+");
  static const util::Regex kFloat(
      R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?|[-+]?\.(inf|Inf|INF)|\.nan|\.NaN|\.NAN)");
  const std::string& text = node.Scalar();
  if (kBool.fullmatch(text)) return "bool";
  // Must come before the float test, whose pattern also matches whole numbers such as 12. Matching
  // the full text keeps 10ms a string.
  if (kInt.fullmatch(text)) return "int";
  if (kFloat.fullmatch(text)) return "float";
  return "str";
}

}  // namespace vantorel::test_support
