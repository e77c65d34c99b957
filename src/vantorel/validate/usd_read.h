#pragma once
// A reader of exactly the USDA subset the USD stage writer produces: layer
// metadata, nested "def" prims with a type name and prepended API schemas,
// attributes with scalar, tuple, array and string values, and relationships
// to one target or a list of targets. For the tests and the round-trip check of exports; anything
// outside that subset is refused with the line it was met on, never guessed.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::validate {

struct UsdProperty {
  std::string type;  // "float", "point3f[]", "token[]", "rel", ...
  bool uniform = false;
  std::string name;  // "physics:mass"
  // Every number of the value in reading order (tuples and arrays flattened).
  std::vector<double> numbers;
  // String and token values in order; a relationship's target paths.
  std::vector<std::string> strings;
};

struct UsdPrim {
  std::string path;       // "/World/base"
  std::string type_name;  // "Xform", "PhysicsRevoluteJoint"; empty for an untyped def
  std::vector<std::string> api_schemas;
  std::vector<UsdProperty> properties;
  // The property of that name, or nullptr.
  const UsdProperty* property(std::string_view name) const;
};

struct UsdStage {
  std::string default_prim;
  std::string up_axis;
  double meters_per_unit = 0.0;
  // Every prim, parents before their children, siblings in file order.
  std::vector<UsdPrim> prims;
  // The prim at `path`, or nullptr.
  const UsdPrim* prim(std::string_view path) const;
};

class UsdReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws UsdReadError "USDA line L: <what>" for text outside the subset.
UsdStage read_usda(std::string_view text);
// The same on a file's bytes; file-system errors propagate.
UsdStage read_usda_file(const std::filesystem::path& path);

}  // namespace vantorel::validate
