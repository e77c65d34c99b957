/*
 * Projects part meshes through an orthographic camera and paints them on a Canvas, either as
 * whole-assembly views or as a sheet of single parts. For each picture a Projector is fitted to a
 * cube around the geometry, the triangles are collected, sorted by depth and filled, and axis
 * lines and text go on top. Helpers report bad data by throwing; the two public render functions
 * catch that and return an empty result, so drawing has to stay inside their try blocks.
 */
#include "vantorel/vlm/render.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <stdexcept>

#include <Eigen/Geometry>

#include "vantorel/vlm/canvas.h"

namespace vantorel::vlm {
namespace {

using Eigen::Vector2d;
using Eigen::Vector3d;
using models::AssemblyPart;
using models::JointKind;

// The qualitative 20-colour table the views colour parts by, in order.
constexpr std::array<const char*, 20> kTab20 = {
    "1f77b4", "aec7e8", "ff7f0e", "ffbb78", "2ca02c", "98df8a", "d62728", "ff9896", "9467bd", "c5b0d5",
    "8c564b", "c49c94", "e377c2", "f7b6d2", "7f7f7f", "c7c7c7", "bcbd22", "dbdb8d", "17becf", "9edae5"};

// Views: 6.4 in square at 120 dpi.
constexpr double kViewInches = 6.4;
constexpr double kViewDpi = 120.0;
// Sheet cells: 2.2 x 2.4 in at 110 dpi.
constexpr double kCellWidthIn = 2.2;
constexpr double kCellHeightIn = 2.4;
constexpr double kSheetDpi = 110.0;
constexpr double kCropMarginIn = 0.05;
// Share of the plot area the projected cube may fill.
constexpr double kFill = 0.9;

bool movable(JointKind kind) {
  return kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS || kind == JointKind::PRISMATIC;
}

// A rectangle in canvas pixels with (x0, y0) its top left corner, as y grows downwards.
struct Area {
  double x0, y0, width, height;
};

// World points to canvas pixels: the cube of side `span` around `centre`
// fills `area` (kFill of its shorter side), centred.
class Projector {
 public:
  // The bits of corner pick the signs, so 5 (binary 101) is (+, -, +). The smaller of the two
  // ratios serves both directions, which keeps proportions. For the first view on a 768 pixel
  // square the cube measures about 1.414 by 1.457 spans on screen, so the height decides: 0.9 *
  // 768 / 1.457 is about 474 pixels per span. span must be above zero, or the extent would be
  // zero.
  Projector(const Camera& camera, const Vector3d& centre, double span, const Area& area) : camera_(camera) {
    Vector2d lo = Vector2d::Constant(std::numeric_limits<double>::infinity());
    Vector2d hi = -lo;
    for (int corner = 0; corner < 8; ++corner) {
      const Vector3d offset((corner & 1) ? 0.5 : -0.5, (corner & 2) ? 0.5 : -0.5, (corner & 4) ? 0.5 : -0.5);
      const Vector2d s = camera.screen(centre + offset * span);
      lo = lo.cwiseMin(s);
      hi = hi.cwiseMax(s);
    }
    const Vector2d extent = hi - lo;
    scale_ = kFill * std::min(area.width / extent.x(), area.height / extent.y());
    mid_ = (lo + hi) / 2.0;
    target_ = Vector2d(area.x0 + area.width / 2.0, area.y0 + area.height / 2.0);
  }
  Vector2d operator()(const Vector3d& p) const {
    const Vector2d s = camera_.screen(p) - mid_;
    return {target_.x() + scale_ * s.x(), target_.y() - scale_ * s.y()};
  }
  const Camera& camera() const { return camera_; }

 private:
  // A reference, not a copy: the camera has to outlive the projector, so callers keep it in a
  // named local.
  const Camera& camera_;
  double scale_ = 1.0;
  Vector2d mid_, target_;
};

struct Triangle {
  Vector2d a, b, c;
  double depth;
  int colour;
};

// The part's kept triangles, projected; throws on a face index outside its
// vertex array.
void collect_triangles(const models::PartMesh& mesh, const Projector& project, int colour,
                       std::vector<Triangle>& out) {
  if (!mesh.faces || mesh.faces->rows() == 0) return;
  const auto& faces = *mesh.faces;
  const auto& v = mesh.vertices;
  for (const std::int64_t row : subsample_rows(faces.rows(), kMaxFacesPerPart)) {
    std::array<Vector3d, 3> p;
    for (int k = 0; k < 3; ++k) {
      const std::int64_t index = faces(row, k);
      // Checked before v.row(), since Eigen does not check bounds when its assertions are off; the
      // throw ends in the empty result of the public functions.
      if (index < 0 || index >= v.rows()) throw std::out_of_range("face index outside the vertex array");
      p[k] = v.row(index).transpose();
    }
    const double depth = (project.camera().depth(p[0]) + project.camera().depth(p[1]) +
                          project.camera().depth(p[2])) / 3.0;
    out.push_back({project(p[0]), project(p[1]), project(p[2]), depth, colour});
  }
}

// Back to front, so nearer translucent faces cover farther ones.
void paint(Canvas& canvas, std::vector<Triangle>& triangles, const std::vector<Rgb>& palette, double alpha) {
  // Depth grows towards the eye, so ascending order puts the farthest first. The stable sort keeps
  // triangles of equal depth in collection order, which makes the picture repeatable.
  std::stable_sort(triangles.begin(), triangles.end(),
                   [](const Triangle& x, const Triangle& y) { return x.depth < y.depth; });
  for (const auto& t : triangles) canvas.fill_triangle(t.a, t.b, t.c, palette[t.colour], alpha);
}

Vector3d centroid(const models::PartMesh& mesh) { return mesh.vertices.colwise().mean().transpose(); }

// The pointers refer into parts, so the map is valid only while that vector is unchanged.
std::map<std::string, const AssemblyPart*> by_name(const Parts& parts) {
  std::map<std::string, const AssemblyPart*> out;
  for (const auto& p : parts) out[p.mesh.name] = &p;  // a later part of the same name wins
  return out;
}

struct Scene {
  Vector3d centre;
  double span;
};

// nullopt means that no part has a vertex. Bounds of -0.2 to 0.2 in x and y and 0 to 0.6 in z give
// centre (0, 0, 0.3) and span 0.6. A single point gets span 1.0, which keeps the projector from
// dividing by a zero extent.
std::optional<Scene> scene_bounds(const Parts& parts) {
  Vector3d lo = Vector3d::Constant(std::numeric_limits<double>::infinity());
  Vector3d hi = -lo;
  bool any = false;
  for (const auto& p : parts) {
    if (p.mesh.vertices.rows() == 0) continue;
    lo = lo.cwiseMin(p.mesh.vertices.colwise().minCoeff().transpose());
    hi = hi.cwiseMax(p.mesh.vertices.colwise().maxCoeff().transpose());
    any = true;
  }
  if (!any) return std::nullopt;
  const double largest = (hi - lo).maxCoeff();
  if (!std::isfinite(largest)) throw std::domain_error("vertex coordinates are not finite");
  return Scene{(lo + hi) / 2.0, largest > 0.0 ? largest : 1.0};
}

void draw_view(Canvas& canvas, const Parts& parts, const Joints& joints, const Scene& scene, const ViewAngles& view) {
  static const std::vector<Rgb> palette = [] {
    std::vector<Rgb> out;
    for (const char* hex : kTab20) out.push_back(rgb_from_hex(hex));
    return out;
  }();
  const Camera camera(view);
  const Projector project(camera, scene.centre, scene.span, {0, 0, double(canvas.width()), double(canvas.height())});
  // One list for all parts, so the depth sort also orders faces across parts.
  std::vector<Triangle> triangles;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Part 20 gets the colour of part 0. Parts without faces are counted too, so a part's colour
    // depends on its position alone.
    collect_triangles(parts[i].mesh, project, static_cast<int>(i % kTab20.size()), triangles);
  }
  paint(canvas, triangles, palette, 0.55);

  // Marks over the parts: dots, then axis lines, then labels on top.
  const auto names = by_name(parts);
  const double arrow_len = scene.span * 0.28;
  // Marks are collected first and drawn in three passes, so no dot or line covers another joint's
  // label. label points at the child string in joints, which outlives the call.
  struct Mark {
    Vector3d origin;
    std::optional<Vector3d> dir;
    Vector3d label_at;
    const std::string* label;
  };
  std::vector<Mark> marks;
  for (const auto& j : joints) {
    if (!movable(j.kind)) continue;
    const auto found = names.find(j.child);
    // A joint whose child is not a part gets no mark at all, whereas one without a usable axis
    // still gets its dot and label.
    if (found == names.end()) continue;
    const auto& mesh = found->second->mesh;
    const Vector3d label_at = mesh.vertices.rows() > 0 ? centroid(mesh) : Vector3d(j.origin_xyz);
    marks.push_back({j.origin_xyz, axis_vec(j.axis), label_at, &j.child});
  }
  const Rgb black{0, 0, 0};
  const Rgb red{1, 0, 0};
  for (const auto& m : marks) canvas.dot(project(m.origin), std::sqrt(18.0), black);
  for (const auto& m : marks) {
    if (!m.dir) continue;
    canvas.line(project(m.origin - *m.dir * arrow_len / 2.0), project(m.origin + *m.dir * arrow_len / 2.0), 2.2, red);
  }
  for (const auto& m : marks) canvas.text(project(m.label_at), *m.label, 6.5, black, TextAnchor::kLeftBaseline);
}

// One tile of the contact sheet: the child part alone in its own cube.
void draw_tile(Canvas& canvas, const Area& cell, const models::JointPrediction& j, const AssemblyPart* part) {
  static const std::vector<Rgb> blue{rgb_from_hex("4C8BF5")};
  const Rgb black{0, 0, 0};
  const double title_pt = 6.0;
  const Vector2d title_at(cell.x0 + cell.width / 2.0, cell.y0 + canvas.px(2.0));
  if (!part || part->mesh.vertices.rows() == 0) {
    canvas.text(title_at, j.child + "\n(no mesh)", title_pt, black, TextAnchor::kCentreTop);
    return;
  }
  const auto& v = part->mesh.vertices;
  const Vector3d lo = v.colwise().minCoeff().transpose();
  const Vector3d hi = v.colwise().maxCoeff().transpose();
  const double largest = (hi - lo).maxCoeff();
  const double span = largest > 0.0 ? largest : 1.0;
  // Room for the 2 point gap and two title lines at 1.2 line spacing, 16.4 points in all; the part
  // is fitted below it.
  const double title_h = canvas.px(2.0) + 2.0 * canvas.px(title_pt) * 1.2;
  const Camera camera({20.0, 40.0});
  const Projector project(camera, (lo + hi) / 2.0, span,
                          {cell.x0, cell.y0 + title_h, cell.width, cell.height - title_h});
  std::vector<Triangle> triangles;
  collect_triangles(part->mesh, project, 0, triangles);
  paint(canvas, triangles, blue, 0.6);
  if (const auto d = axis_vec(j.axis)) {
    const Vector3d c = centroid(part->mesh);
    // Runs through the part's centroid, not the joint origin, and is 1.2 spans long. Unlike in the
    // views, no joint kind is filtered out here.
    canvas.line(project(c - 0.6 * span * *d), project(c + 0.6 * span * *d), 1.8, Rgb{1, 0, 0});
  }
  canvas.text(title_at, j.child + "\n[" + std::string(models::to_string(j.kind)) + "]", title_pt, black,
              TextAnchor::kCentreTop);
}

}  // namespace

// Angles of 0 and 0 give eye (1, 0, 0), right (0, 1, 0) and up (0, 0, 1). At an elevation of 90
// degrees the eye is parallel to z and the first cross product has no usable direction, so
// elevations must stay short of that.
Camera::Camera(const ViewAngles& view) {
  const double e = view.elevation_deg * std::numbers::pi / 180.0;
  const double a = view.azimuth_deg * std::numbers::pi / 180.0;
  eye_ = Vector3d(std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e));
  // Right of the line of sight with z up; up completes the screen frame.
  right_ = (-eye_).cross(Vector3d::UnitZ()).normalized();
  up_ = right_.cross(-eye_);
}

std::vector<std::int64_t> subsample_rows(std::int64_t n, std::int64_t cap) {
  std::vector<std::int64_t> rows;
  if (n <= cap) {
    rows.resize(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    for (std::int64_t i = 0; i < n; ++i) rows[static_cast<std::size_t>(i)] = i;
    return rows;
  }
  rows.reserve(static_cast<std::size_t>(cap));
  // step is above 1 here because n > cap, so truncation cannot repeat a row. 5000 rows under a cap
  // of 1200 give 4999 / 1199, about 4.169: k = 6 gives 25.02 and so row 25.
  const double step = static_cast<double>(n - 1) / static_cast<double>(cap - 1);
  for (std::int64_t k = 0; k + 1 < cap; ++k) rows.push_back(static_cast<std::int64_t>(static_cast<double>(k) * step));
  rows.push_back(n - 1);
  return rows;
}

std::optional<Vector3d> axis_vec(const std::optional<Vector3d>& axis) {
  if (!axis) return std::nullopt;
  const double length = axis->norm();
  // Written as a negated > so that a NaN length is refused too.
  if (!(length > 1e-9)) return std::nullopt;
  return *axis / length;
}

std::pair<int, int> sheet_grid(int tiles) {
  const int n = std::clamp(tiles, 1, kMaxSheetParts);
  const int columns = std::min(4, n);
  // Rounds up: 5 tiles in 4 columns give (5 + 3) / 4 = 2 rows.
  return {columns, (n + columns - 1) / columns};
}

std::vector<std::string> render_assembly_views(const Parts& parts, const Joints& joints, int max_images,
                                               const ViewHook& after_view) {
  if (parts.empty() || max_images < 1) return {};
  try {
    const auto scene = scene_bounds(parts);
    if (!scene) return {};
    const int side = static_cast<int>(std::lround(kViewInches * kViewDpi));
    // The check for max_images < 1 has to come before this, as a negative value cast to size_t
    // would become huge.
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(max_images), kViews.size());
    std::vector<std::string> pngs;
    for (std::size_t v = 0; v < count; ++v) {
      Canvas canvas(side, side, kViewDpi);
      draw_view(canvas, parts, joints, *scene, kViews[v]);
      if (after_view) after_view(v);
      pngs.push_back(canvas.to_png(kCropMarginIn, kOutPx));
    }
    return pngs;
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<std::string> render_candidate_sheet(const Parts& parts, const Joints& /*joints*/,
                                                  const std::vector<const models::JointPrediction*>& cands) {
  if (cands.empty()) return std::nullopt;
  try {
    const auto names = by_name(parts);
    const int n = static_cast<int>(std::min<std::size_t>(cands.size(), kMaxSheetParts));
    const auto [columns, rows] = sheet_grid(n);
    const double cell_w = kCellWidthIn * kSheetDpi;
    const double cell_h = kCellHeightIn * kSheetDpi;
    Canvas canvas(static_cast<int>(std::lround(columns * cell_w)), static_cast<int>(std::lround(rows * cell_h)),
                  kSheetDpi);
    for (int idx = 0; idx < n; ++idx) {
      const auto& j = *cands[static_cast<std::size_t>(idx)];
      const auto found = names.find(j.child);
      // Filled row by row: idx 5 in 4 columns is column 1, row 1, so its corner is at (242, 264).
      const Area cell{(idx % columns) * cell_w, (idx / columns) * cell_h, cell_w, cell_h};
      draw_tile(canvas, cell, j, found == names.end() ? nullptr : found->second);
    }
    return canvas.to_png(kCropMarginIn, kOutPx + 200);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace vantorel::vlm
