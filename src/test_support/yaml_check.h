#pragma once
// The YAML files we write, read back by yaml-cpp, an independent YAML
// parser: the document must load, and each value must come back as the type
// a ROS 2 parameter reader gives it (a name must stay a string, a rate a
// number).

#include <filesystem>
#include <string>

#include <yaml-cpp/yaml.h>

namespace vantorel::test_support {

// yaml-cpp's document of `text`. Throws std::runtime_error with yaml-cpp's
// message (line and column) when it does not load.
YAML::Node load_yaml(const std::string& text);
YAML::Node load_yaml_file(const std::filesystem::path& path);

// libyaml's error for `text` ("<problem> at line L, column C"), or empty when
// it parses: the parser of ROS 2's parameter files, stricter than yaml-cpp
// (an implicit key of more than 1024 characters is refused, for one).
std::string libyaml_error(const std::string& text);

// The type a scalar resolves to: "str" for a quoted scalar and for plain
// text that is none of the others; "int", "float", "bool" (YAML 1.2's
// true/false and the YAML 1.1 words yes/no/on/off that ROS 2's parameter
// reader also takes) and "null" for plain scalars that read as such. "map",
// "seq" or "undefined" for a node that is no scalar.
std::string yaml_type(const YAML::Node& node);

}  // namespace vantorel::test_support
