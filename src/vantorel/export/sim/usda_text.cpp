/*
 * Builds USDA text by appending to a string the caller owns; Writer holds it by reference, so the
 * string must outlive the Writer. The header comes first, then prims nest through paired begin and
 * end calls that keep the indentation depth and a stack of content flags in step. Property values
 * arrive as finished text, which the free functions produce from numbers, vectors and quaternions.
 */
#include "vantorel/export/sim/usda_text.h"

#include <array>
#include <charconv>
#include <cmath>

#include "vantorel/export/number_text.h"

namespace vantorel::exporters::usda {

void Writer::header(std::initializer_list<std::string_view> metadata) {
  out_ += "#usda 1.0\n(\n";
  for (const std::string_view line : metadata) {
    out_ += "    ";
    out_ += line;
    out_ += '\n';
  }
  out_ += ")\n";
  // Seeds the file level as already having content, so the first prim is set off from the header
  // by a blank line.
  has_content_ = {true};
}

void Writer::indent() { out_.append(static_cast<std::size_t>(depth_) * 4, ' '); }

void Writer::begin_prim(std::string_view type, std::string_view name, const std::vector<std::string>& api_schemas) {
  // The enclosing level's flag is tested before it is set: a prim directly after its parent's
  // opening brace gets no blank line, but one after a property or sibling does.
  if (!has_content_.empty() && has_content_.back()) out_ += '\n';
  if (!has_content_.empty()) has_content_.back() = true;
  indent();
  out_ += "def ";
  if (!type.empty()) {
    out_ += type;
    out_ += ' ';
  }
  out_ += string_text(name);
  if (!api_schemas.empty()) {
    out_ += " (\n";
    ++depth_;
    indent();
    out_ += "prepend apiSchemas = [";
    for (std::size_t i = 0; i < api_schemas.size(); ++i) {
      if (i > 0) out_ += ", ";
      out_ += string_text(api_schemas[i]);
    }
    out_ += "]\n";
    --depth_;
    indent();
    out_ += ')';
  }
  out_ += '\n';
  indent();
  out_ += "{\n";
  ++depth_;
  has_content_.push_back(false);
}

void Writer::end_prim() {
  --depth_;
  has_content_.pop_back();
  indent();
  out_ += "}\n";
}

std::string& Writer::begin_property(std::string_view declaration) {
  // Needs an open level, since back() on an empty stack is undefined.
  has_content_.back() = true;
  indent();
  out_ += declaration;
  out_ += " = ";
  return out_;
}

void Writer::property(std::string_view declaration, std::string_view value) {
  begin_property(declaration) += value;
  end_line();
}

void Writer::relationships(std::string_view name, const std::vector<std::string>& targets) {
  std::string& out = begin_property("rel " + std::string(name));
  out += '[';
  for (std::size_t i = 0; i < targets.size(); ++i) {
    out += i ? ", <" : "<";
    out += targets[i];
    out += '>';
  }
  out += ']';
  end_line();
}

void Writer::relationship(std::string_view name, std::string_view target) {
  std::string& out = begin_property("rel " + std::string(name));
  out += '<';
  out += target;
  out += '>';
  end_line();
}

void append_float(std::string& out, float x) {
  // to_chars may write a sign or payload with a NaN, so every NaN is reduced to the bare word
  // here.
  if (std::isnan(x)) {
    out += "nan";
    return;
  }
  std::array<char, 32> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x);
  out.append(buffer.data(), result.ptr);
}

void append_int(std::string& out, long long i) {
  // The longest long long takes 20 characters with its sign, so the conversion cannot run out of
  // room.
  std::array<char, 24> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), i);
  out.append(buffer.data(), result.ptr);
}

std::string float_text(double x) {
  std::string out;
  // Narrowing comes first so the shortest digits are those of the float.
  append_float(out, static_cast<float>(x));
  return out;
}

std::string float_tuple(std::initializer_list<double> values) {
  std::string out = "(";
  for (const double v : values) {
    // A size above 1 means a value already follows the opening parenthesis.
    if (out.size() > 1) out += ", ";
    append_float(out, static_cast<float>(v));
  }
  return out + ")";
}

std::string float_tuple(const models::Vec3& v) { return float_tuple({v.x(), v.y(), v.z()}); }

std::string double_tuple(const models::Vec3& v) {
  return "(" + shortest_double(v.x()) + ", " + shortest_double(v.y()) + ", " + shortest_double(v.z()) + ")";
}

// Eigen stores coefficients as x, y, z, w, so the parts are named one by one to put w first.
std::string quat_text(const Eigen::Quaterniond& q) { return float_tuple({q.w(), q.x(), q.y(), q.z()}); }

std::string string_text(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace vantorel::exporters::usda
