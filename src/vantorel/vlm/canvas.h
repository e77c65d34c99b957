#pragma once
// A small off-screen drawing surface for the second opinion's pictures:
// flat translucent triangles, dots, lines and DejaVu text on white, then a
// tight crop, a shrink and an 8-bit RGB PNG. Cairo (and FreeType for the
// font file) stay inside canvas.cpp, opened on the first picture. Headless and CPU-only; prints nothing.

#include <Eigen/Core>

#include <memory>
#include <string>
#include <string_view>

namespace vantorel::vlm {

struct Rgb {
  double r = 0, g = 0, b = 0;  // 0..1
};

// "#rrggbb" or "rrggbb".
Rgb rgb_from_hex(std::string_view hex);

enum class TextAnchor { kLeftBaseline, kCentreTop };

class Canvas {
 public:
  // A white canvas of `width_px` x `height_px` pixels at `dpi` dots per inch
  // (sizes in points convert at dpi / 72). Throws std::runtime_error when
  // the surface cannot be made.
  Canvas(int width_px, int height_px, double dpi);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  double dpi() const { return dpi_; }
  double px(double points) const { return points * dpi_ / 72.0; }

  // Pixel coordinates, y down.
  void fill_triangle(const Eigen::Vector2d& a, const Eigen::Vector2d& b, const Eigen::Vector2d& c, const Rgb& colour,
                     double alpha);
  void dot(const Eigen::Vector2d& centre, double diameter_pt, const Rgb& colour);
  void line(const Eigen::Vector2d& from, const Eigen::Vector2d& to, double width_pt, const Rgb& colour);
  // Text of one or more lines ("\n"), DejaVu Sans at `size_pt`.
  void text(const Eigen::Vector2d& anchor, std::string_view text, double size_pt, const Rgb& colour,
            TextAnchor where);

  // The drawing cropped to its non-white pixels plus `margin_in` inches on
  // each side, shrunk (aspect kept, never enlarged) to fit `max_side`
  // pixels, encoded as an 8-bit RGB PNG. Throws std::runtime_error when the
  // drawing or the encoding failed.
  std::string to_png(double margin_in, int max_side) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int width_;
  int height_;
  double dpi_;
};

}  // namespace vantorel::vlm
