/*
 * Derives one size factor per axis from a measured and a wanted robot, and multiplies such factors
 * into the numbers of a URDF tree. The first step reads JSON and touches no tree; the two rescale
 * functions edit attributes in place through the shared walker `each`. Values are parsed,
 * multiplied and written back with six significant digits. Neither rescale leaves a mark in the
 * tree, so a second call multiplies again.
 */
#include "vantorel/ros2/adapt/rescale.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "vantorel/ros2/model/prepare.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::ros2::adapt {
namespace {

using model::set_attribute;

// A value that counts: a number that is not zero.
std::optional<double> counted(const Json& map, const char* key) {
  // Missing, non-numeric and zero values all end up as nullopt, so a caller may divide by whatever
  // comes back.
  if (!map.is_object()) return std::nullopt;
  const auto it = map.find(key);
  if (it == map.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  return v != 0.0 ? std::optional<double>(v) : std::nullopt;
}

// Reads one side of the measured box, with 0, 1 and 2 for x, y and z. The length is checked before
// indexing, so a short array counts as no measurement, and a zero side is refused because the
// result is used as a divisor.
std::optional<double> box_extent(const Json& measured, std::size_t axis) {
  if (!measured.is_object()) return std::nullopt;
  const auto it = measured.find("bbox_m");
  if (it == measured.end() || !it->is_array() || it->size() <= axis || !(*it)[axis].is_number()) return std::nullopt;
  const double v = (*it)[axis].get<double>();
  return v != 0.0 ? std::optional<double>(v) : std::nullopt;
}

// A spacing ratio needs both sides: target 0.5 over measured 0.25 gives 2, whatever length is
// stated. If either is missing the extent pair is tried, never a spacing against a box side, since
// those measure different things. A null `extent_key` turns that fallback off.
double axis_factor(const Json& measured, const Json& target, const char* spacing, const char* extent_key,
                   std::size_t axis) {
  const auto stated = counted(target, spacing);
  const auto measured_spacing = counted(measured, spacing);
  if (stated && measured_spacing) return *stated / *measured_spacing;
  if (extent_key == nullptr) return 1.0;
  const auto extent_stated = counted(target, extent_key);
  const auto extent = box_extent(measured, axis);
  if (extent_stated && extent) return *extent_stated / *extent;
  return 1.0;
}

// Splits on any whitespace, so blank text gives an empty vector; a word that is no number throws
// from py_float.
std::vector<double> numbers(const std::string& text) {
  std::vector<double> out;
  std::istringstream words(text);
  for (std::string word; words >> word;) out.push_back(util::py_float(word));
  return out;
}

// Absent and empty text both take the fallback, but text of blanks only does not: it yields no
// numbers and throws.
std::array<double, 3> triple(const std::string* text, std::string_view fallback, const char* what) {
  const std::vector<double> v = numbers(text != nullptr && !text->empty() ? *text : std::string(fallback));
  if (v.size() != 3) {
    throw std::invalid_argument(std::string(what) + " needs three numbers, got '" + (text ? *text : "") + "'");
  }
  return {v[0], v[1], v[2]};
}

// Only a missing attribute counts as zero. An empty one is still parsed, and so throws.
double real_or_zero(const std::string* text) { return text != nullptr ? util::py_float(*text) : 0.0; }

// Visits matching descendants in document order, parents before children, and never `root` itself.
// Children are pushed in reverse so that the first one is popped first. The stack holds pointers
// into the child lists, so `visit` may change attributes but must not add or remove siblings of
// the element it gets.
template <class Visit>
void each(xml::Element& root, std::string_view tag, Visit visit) {
  std::vector<xml::Element*> stack{&root};
  while (!stack.empty()) {
    xml::Element* e = stack.back();
    stack.pop_back();
    if (e != &root && e->tag == tag) visit(*e);
    for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) stack.push_back(&*it);
  }
}

}  // namespace

Scale resolve_scale_factors(const Json& measured, const Json& target) {
  // z has no spacing source: the box is its only measure.
  const double sz = [&] {
    const auto height = counted(target, "height_m");
    const auto extent = box_extent(measured, 2);
    return height && extent ? *height / *extent : 1.0;
  }();
  return {axis_factor(measured, target, "wheelbase_m", "length_m", 0),
          axis_factor(measured, target, "track_m", "width_m", 1), sz};
}

// A blank is written only once something precedes it, so there is none at either end, and an empty
// span gives an empty string.
std::string numbers_text(std::span<const double> values) {
  std::string out;
  for (const double v : values) {
    if (!out.empty()) out += ' ';
    out += util::format_general(v, 6);
  }
  return out;
}

void rescale_urdf(xml::Element& root, std::span<const double> scale_xyz) {
  if (scale_xyz.size() != 3) {
    throw std::invalid_argument("a rescale needs three factors, got " + std::to_string(scale_xyz.size()));
  }
  const double sx = scale_xyz[0], sy = scale_xyz[1], sz = scale_xyz[2];
  const auto scaled = [&](const std::array<double, 3>& v) {
    const std::array<double, 3> out{v[0] * sx, v[1] * sy, v[2] * sz};
    return numbers_text(out);
  };
  each(root, "origin", [&](xml::Element& e) {
    const std::string* xyz = e.get("xyz");
    // Leaving here keeps an origin that has only rpy from gaining an xyz attribute.
    if (xyz == nullptr || xyz->empty()) return;
    set_attribute(e, "xyz", scaled(triple(xyz, "", "origin xyz")));
  });
  each(root, "mesh", [&](xml::Element& e) { set_attribute(e, "scale", scaled(triple(e.get("scale"), "1 1 1", "mesh scale"))); });
  each(root, "box", [&](xml::Element& e) { set_attribute(e, "size", scaled(triple(e.get("size"), "0 0 0", "box size"))); });
  // A cylinder has a single radius and cannot become elliptical, so the x and y factors are
  // averaged: {2, 1, 1} gives 1.5 and turns radius 0.1 into 0.15.
  const double radial = (sx + sy) / 2.0;
  each(root, "cylinder", [&](xml::Element& e) {
    // Both texts are parsed before either is written, so a bad length leaves the radius unchanged
    // as well.
    const double radius = real_or_zero(e.get("radius"));
    const double length = real_or_zero(e.get("length"));
    set_attribute(e, "radius", util::format_general(radius * radial, 6));
    set_attribute(e, "length", util::format_general(length * sz, 6));
  });
  // The same compromise over three axes: {2, 1, 1} gives 4/3, so radius 0.3 becomes 0.4.
  const double spherical = (sx + sy + sz) / 3.0;
  each(root, "sphere", [&](xml::Element& e) {
    set_attribute(e, "radius", util::format_general(real_or_zero(e.get("radius")) * spherical, 6));
  });
}

void rescale_link_geometry(xml::Element& root, const std::vector<std::string>& links, double factor) {
  const auto times = [&](const std::array<double, 3>& v) {
    const std::array<double, 3> out{v[0] * factor, v[1] * factor, v[2] * factor};
    return numbers_text(out);
  };
  for (xml::Element& link : root.children) {
    const std::string* name = link.tag == "link" ? link.get("name") : nullptr;
    // A membership test, so a name listed twice in `links` still scales its link once, and a name
    // that matches no link is passed over.
    if (name == nullptr || std::find(links.begin(), links.end(), *name) == links.end()) continue;
    each(link, "mesh", [&](xml::Element& e) { set_attribute(e, "scale", times(triple(e.get("scale"), "1 1 1", "mesh scale"))); });
    each(link, "box", [&](xml::Element& e) { set_attribute(e, "size", times(triple(e.get("size"), "0 0 0", "box size"))); });
    // Only the radius is touched for either shape. Visual and collision geometry are both below
    // the link, so they stay the same size as each other.
    for (const char* round : {"cylinder", "sphere"}) {
      each(link, round, [&](xml::Element& e) {
        set_attribute(e, "radius", util::format_general(real_or_zero(e.get("radius")) * factor, 6));
      });
    }
  }
}

}  // namespace vantorel::ros2::adapt
