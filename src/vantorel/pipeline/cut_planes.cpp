/*
 * Translates cut planes between two forms against one bounding box: resolve_planes turns slider
 * positions into a point and normal, and enrich_planes derives slider values back from a point and
 * normal. Both build a new list and leave their input as it was. Because resolve_planes can drop
 * entries, an index in its output, or in an error raised by enrich_planes on that output, may not
 * match the index in the original request.
 */
#include "vantorel/pipeline/cut_planes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <string>

#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::pipeline {
namespace {

constexpr const char* kAxisLetters[3] = {"x", "y", "z"};

// The axis index of a slider's "axis" value, -1 for anything else.
int axis_index(const Json& spec) {
  // A value that is not text is judged by its JSON dump, so null becomes "null" and fails the
  // one-character test, as empty text does.
  const auto it = spec.find("axis");
  std::string letter = "x";
  if (it != spec.end()) letter = it->is_string() ? it->get<std::string>() : it->dump();
  if (letter.size() != 1) return -1;
  const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(letter[0])));
  return c == 'x' ? 0 : c == 'y' ? 1 : c == 'z' ? 2 : -1;
}

double slider_fraction(const Json& spec, std::size_t index) {
  const auto it = spec.find("t");
  if (it == spec.end()) return 0.5;
  // Booleans need their own branch because JSON does not count them as numbers; true puts the cut
  // on the upper face.
  if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) {
    if (const auto t = util::parse_py_float(it->get<std::string>())) return *t;
  }
  throw std::invalid_argument("cut plane " + std::to_string(index) + ": \"t\" must be a number, got " + it->dump());
}

mesh::Vec3 three_numbers(const Json& plane, const char* key, std::size_t index) {
  const auto it = plane.is_object() ? plane.find(key) : plane.end();
  if (it == plane.end() || !it->is_array() || it->size() != 3) {
    throw std::invalid_argument("cut plane " + std::to_string(index) + ": \"" + key + "\" must hold three numbers");
  }
  mesh::Vec3 v;
  for (int k = 0; k < 3; ++k) {
    const Json& x = (*it)[static_cast<std::size_t>(k)];
    if (!x.is_number()) {
      throw std::invalid_argument("cut plane " + std::to_string(index) + ": \"" + key + "\" must hold three numbers");
    }
    v[k] = x.get<double>();
  }
  return v;
}

}  // namespace

std::vector<Json> resolve_planes(const std::vector<Json>& planes, const mesh::Bounds& box) {
  std::vector<Json> out;
  for (std::size_t i = 0; i < planes.size(); ++i) {
    const Json& spec = planes[i];
    if (!spec.is_object()) throw std::invalid_argument("cut plane " + std::to_string(i) + " is not a mapping");
    // The values are copied unchecked here; three_numbers tests their shape once enrich_planes
    // reads them. With only one of the two keys, the entry is handled as a slider.
    if (spec.contains("point") && spec.contains("normal")) {
      out.push_back(Json{{"point", spec["point"]}, {"normal", spec["normal"]}});
      continue;
    }
    const int axis = axis_index(spec);
    // Leaving before "t" is read means an unknown axis drops the entry even when its "t" would
    // throw.
    if (axis < 0) continue;
    const double t = slider_fraction(spec, i);
    mesh::Vec3 point = (box.min + box.max) / 2.0;
    // On an axis from 2 to 6, t = 0.25 gives 3, and t = 1.5 gives 8, beyond the box.
    point[axis] = box.min[axis] + t * (box.max[axis] - box.min[axis]);
    mesh::Vec3 normal = mesh::Vec3::Zero();
    normal[axis] = 1.0;
    out.push_back(Json{{"point", {point.x(), point.y(), point.z()}}, {"normal", {normal.x(), normal.y(), normal.z()}}});
  }
  return out;
}

std::vector<Json> enrich_planes(const std::vector<Json>& planes, const mesh::Bounds& box) {
  std::vector<Json> out;
  out.reserve(planes.size());
  for (std::size_t i = 0; i < planes.size(); ++i) {
    const mesh::Vec3 normal = three_numbers(planes[i], "normal", i);
    const mesh::Vec3 point = three_numbers(planes[i], "point", i);
    int axis = 0;
    for (int k = 1; k < 3; ++k) {
      // Sign is ignored: (0, -3, 2) selects y, just as (0, 3, 2) does.
      if (std::abs(normal[k]) > std::abs(normal[axis])) axis = k;
    }
    double span = box.max[axis] - box.min[axis];
    // Avoids dividing by zero on a flat box.
    if (span == 0.0) span = 1.0;
    const double t = std::clamp((point[axis] - box.min[axis]) / span, 0.0, 1.0);
    Json enriched = planes[i];
    enriched["axis"] = kAxisLetters[axis];
    enriched["t"] = util::py_round(t, 4);
    out.push_back(std::move(enriched));
  }
  return out;
}

}  // namespace vantorel::pipeline
