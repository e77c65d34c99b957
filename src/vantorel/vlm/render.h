#pragma once
// Headless pictures of an assembly for the vision-language model: up to two
// views of the whole assembly (every part its own colour, every movable
// joint marked with a dot at its origin, a red line along its axis and its
// child's name) and one contact sheet with each candidate's child part
// alone. CPU only, no display. Fail-soft: a failure anywhere yields no
// picture, never an error, and nothing is printed.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "vantorel/joints/results.h"

namespace vantorel::vlm {

using joints::Joints;
using joints::Parts;

// Bound on each side of a view, pixels; the sheet's bound is 200 more.
inline constexpr int kOutPx = 760;
// Most triangles drawn for one part, chosen evenly over its faces.
inline constexpr std::int64_t kMaxFacesPerPart = 1200;
// Most tiles on the contact sheet.
inline constexpr int kMaxSheetParts = 12;

// A camera direction: the eye lies from the centre towards
// (cos e cos a, cos e sin a, sin e), z up.
struct ViewAngles {
  double elevation_deg;
  double azimuth_deg;
};
inline constexpr std::array<ViewAngles, 2> kViews = {{{22.0, 45.0}, {22.0, 200.0}}};

// An orthographic camera: screen x to the right, screen y up, depth towards
// the eye.
class Camera {
 public:
  explicit Camera(const ViewAngles& view);
  Eigen::Vector2d screen(const Eigen::Vector3d& p) const { return {p.dot(right_), p.dot(up_)}; }
  double depth(const Eigen::Vector3d& p) const { return p.dot(eye_); }

 private:
  Eigen::Vector3d eye_, right_, up_;
};

// The face rows kept of `n` rows under `cap`: all of them when n <= cap,
// else rows trunc(k (n-1)/(cap-1)) for k < cap-1 and row n-1 last.
std::vector<std::int64_t> subsample_rows(std::int64_t n, std::int64_t cap);

// The axis as a unit vector; nullopt when absent or not longer than 1e-9.
std::optional<Eigen::Vector3d> axis_vec(const std::optional<Eigen::Vector3d>& axis);

// (columns, rows) of a sheet of `tiles` tiles (capped at kMaxSheetParts).
std::pair<int, int> sheet_grid(int tiles);

// Called after each view is drawn and before it is encoded, with the view's
// position; what it throws fails the whole call (for tests).
using ViewHook = std::function<void(std::size_t)>;

// PNG views, in kViews order: the first min(max_images, 2); [] when parts is
// empty, max_images < 1, no vertex exists, or anything fails (all views or
// none).
std::vector<std::string> render_assembly_views(const Parts& parts, const Joints& joints, int max_images = 2,
                                               const ViewHook& after_view = {});

// One PNG with a tile per candidate (the first kMaxSheetParts): the child
// part alone, titled "<child>\n[<kind>]", or "<child>\n(no mesh)" when it
// has no part or no vertex. nullopt when `cands` is empty or anything fails.
std::optional<std::string> render_candidate_sheet(const Parts& parts, const Joints& joints,
                                                  const std::vector<const models::JointPrediction*>& cands);

}  // namespace vantorel::vlm
