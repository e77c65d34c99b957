#pragma once
// Writing USDA, the text encoding of a USD layer, for the subset the USD
// stage writer needs: typed and untyped "def" prims with applied API
// schemas, attributes of scalar, tuple and array values, relationships to
// one target. Four spaces per nesting level, as USD writes its text layers.
// Numbers are written in their shortest round-trip form (export/number_text.h).
// Internal to the USD writer.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/models.h"

namespace vantorel::exporters::usda {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // The layer header: "#usda 1.0", then the layer metadata lines
  // ("defaultPrim = \"World\"", ...).
  void header(std::initializer_list<std::string_view> metadata);
  // Opens `def <type> "<name>"` (an untyped def for an empty type) with
  // `prepend apiSchemas = [...]` when `api_schemas` is not empty.
  void begin_prim(std::string_view type, std::string_view name, const std::vector<std::string>& api_schemas = {});
  void end_prim();
  // One property line "<declaration> = <value>", e.g. ("float physics:mass", "2.5").
  void property(std::string_view declaration, std::string_view value);
  // "rel <name> = </target>".
  void relationship(std::string_view name, std::string_view target);
  // "rel <name> = [</a>, </b>]".
  void relationships(std::string_view name, const std::vector<std::string>& targets);
  // Starts a property line "<declaration> = " whose value the caller appends
  // to out() (for the long arrays), then ends it with end_line().
  std::string& begin_property(std::string_view declaration);
  void end_line() { out_ += '\n'; }

 private:
  void indent();
  std::string& out_;
  int depth_ = 0;
  // Whether the prim at each open level has written a child prim or
  // property yet (a blank line separates a child prim from what precedes it).
  std::vector<bool> has_content_;
};

// A single-precision float's text.
std::string float_text(double x);
// "(a, b, c)" of the values as single-precision floats.
std::string float_tuple(std::initializer_list<double> values);
std::string float_tuple(const models::Vec3& v);
// "(a, b, c)" as doubles.
std::string double_tuple(const models::Vec3& v);
// A quaternion as USD writes it: "(w, x, y, z)" in single precision.
std::string quat_text(const Eigen::Quaterniond& q);
// "\"text\"" (the texts written here are names and tokens of ASCII letters,
// digits and underscores only).
std::string string_text(std::string_view text);

// Appends the shortest round-trip text of `x` as a float, and of `i`.
void append_float(std::string& out, float x);
void append_int(std::string& out, long long i);

}  // namespace vantorel::exporters::usda
