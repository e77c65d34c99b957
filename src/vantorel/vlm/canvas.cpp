/*
 * Draws flat shapes and text into an in-memory cairo image, then crops, shrinks and encodes it as
 * a PNG string. Each cairo call goes through a table of function pointers that the first use fills
 * with dlopen and dlsym; the headers supply only types and constants. A Canvas paints itself white
 * when built, and to_png later takes that white as empty when it looks for the drawn area. Errors
 * during drawing stay in the cairo context, which keeps its first one, until to_png turns it into
 * an exception. The font face is shared by all canvases of the process.
 */
#include "vantorel/vlm/canvas.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <dlfcn.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace vantorel::vlm {
namespace {

// libcairo, opened on the first picture rather than linked: only the
// joints' second opinion draws, and loading cairo with the dozen display
// libraries it pulls in cost every process of ours at its start.
#define VANTOREL_CAIRO_CALLS(X) \
  X(arc) X(close_path) X(create) X(destroy) X(fill) \
  X(font_extents) X(font_face_destroy) X(font_face_status) X(ft_font_face_create_for_ft_face) X(get_source) \
  X(image_surface_create) X(image_surface_get_data) X(image_surface_get_height) X(image_surface_get_stride) X(image_surface_get_width) \
  X(line_to) X(move_to) X(new_sub_path) X(paint) X(pattern_set_extend) \
  X(pattern_set_filter) X(scale) X(set_font_face) X(set_font_size) X(set_line_cap) \
  X(set_line_width) X(set_source_rgb) X(set_source_rgba) X(set_source_surface) X(show_text) \
  X(status) X(status_to_string) X(stroke) X(surface_destroy) X(surface_flush) \
  X(surface_status) X(surface_write_to_png_stream) X(text_extents) X(toy_font_face_create)

struct CairoLib {
// The list above makes both the members and their lookups, so a new cairo call needs just one
// entry there. decltype does not evaluate its operand, so naming the function here creates no link
// dependency.
#define VANTOREL_CAIRO_SLOT(name) decltype(&::cairo_##name) name;
  VANTOREL_CAIRO_CALLS(VANTOREL_CAIRO_SLOT)
#undef VANTOREL_CAIRO_SLOT
};

CairoLib open_cairo() {
  // RTLD_NOW resolves the library's symbols at once, so a broken dependency shows up here as a
  // null handle and not in the middle of a drawing. The handle stays open because the pointers in
  // the table are valid only while the library is loaded.
  void* handle = ::dlopen("libcairo.so.2", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw std::runtime_error(std::string("cannot open libcairo: ") + ::dlerror());
  CairoLib lib{};
  // One missing name fails the whole open, so a returned table has no null slot and callers need
  // not test any.
  const auto symbol = [handle](const char* name) {
    void* found = ::dlsym(handle, name);
    if (found == nullptr) throw std::runtime_error(std::string("libcairo has no ") + name);
    return found;
  };
#define VANTOREL_CAIRO_BIND(name) lib.name = reinterpret_cast<decltype(lib.name)>(symbol("cairo_" #name));
  VANTOREL_CAIRO_CALLS(VANTOREL_CAIRO_BIND)
#undef VANTOREL_CAIRO_BIND
  return lib;
}

#undef VANTOREL_CAIRO_CALLS

// Throws when libcairo cannot be opened (each call tries again).
const CairoLib& cairo_lib() {
  // Threads that race to the first call share one initialisation, and the later ones wait for it.
  static const CairoLib lib = open_cairo();
  return lib;
}

// Debian's fonts-dejavu-core puts the face here. Loading the file through
// FreeType keeps fontconfig (and its start-up scan and messages) out of it.
constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The one font face of every picture, made once and kept for the process
// (cairo needs the FreeType face to outlive it).
cairo_font_face_t* dejavu_face() {
  // The lambda's FreeType handles are local, but the objects behind them are not released: the
  // face belongs to the library object, and cairo goes on reading the face.
  static cairo_font_face_t* face = [] {
    FT_Library library = nullptr;
    FT_Face ft_face = nullptr;
    // With an error code, is_regular_file answers false on a file system error where the other
    // overload would throw.
    std::error_code ec;
    // FreeType is opened here, beside cairo, for the same reason; without
    // it the picture falls back to cairo's own font.
    void* freetype = ::dlopen("libfreetype.so.6", RTLD_NOW | RTLD_LOCAL);
    const auto init = freetype ? reinterpret_cast<decltype(&::FT_Init_FreeType)>(::dlsym(freetype, "FT_Init_FreeType"))
                               : nullptr;
    const auto open_face =
        freetype ? reinterpret_cast<decltype(&::FT_New_Face)>(::dlsym(freetype, "FT_New_Face")) : nullptr;
    // The order matters: both pointers are tested before they are called, and the library must be
    // initialised before a face can be opened in it. Any step that fails leads to the fallback
    // below.
    if (init != nullptr && open_face != nullptr && std::filesystem::is_regular_file(kDejaVuSans, ec) &&
        init(&library) == 0 && open_face(library, kDejaVuSans, 0, &ft_face) == 0) {
      cairo_font_face_t* made = cairo_lib().ft_font_face_create_for_ft_face(ft_face, 0);
      // Cairo reports a failed creation through an object in an error state, not a null pointer,
      // so the status decides and the failed object is still destroyed.
      if (cairo_lib().font_face_status(made) == CAIRO_STATUS_SUCCESS) return made;
      cairo_lib().font_face_destroy(made);
    }
    return cairo_lib().toy_font_face_create("DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  }();
  return face;
}

void check(cairo_status_t status, const char* what) {
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(std::string(what) + ": " + cairo_lib().status_to_string(status));
  }
}

// Cairo hands over the PNG in pieces, so each call appends. The closure must point to a
// std::string, and the explicit length keeps zero bytes in the data.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The width is x1 - x0 with nothing added: x0 = 2 and x1 = 5 cover columns 2, 3 and 4.
struct Box {
  int x0, y0, x1, y1;  // inclusive-exclusive
};

// The bounding box of the pixels that are not pure white; the whole surface
// when there is none.
Box content_box(cairo_surface_t* surface) {
  const int w = cairo_lib().image_surface_get_width(surface);
  const int h = cairo_lib().image_surface_get_height(surface);
  const int stride = cairo_lib().image_surface_get_stride(surface);
  const unsigned char* data = cairo_lib().image_surface_get_data(surface);
  // The box starts inside out, so the first drawn pixel sets all four sides: a single pixel at (3,
  // 7) gives {3, 7, 4, 8}.
  Box box{w, h, 0, 0};
  for (int y = 0; y < h; ++y) {
    // The stride counts bytes and may exceed four times the width, so the row is found in bytes
    // before it is read as 32-bit pixels.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      // RGB24 leaves the top byte unused, so it is masked out. The test is exact: a pale
      // anti-aliased edge pixel such as 0x00FFFFFE counts as drawn.
      if ((row[x] & 0x00FFFFFFu) == 0x00FFFFFFu) continue;
      box.x0 = std::min(box.x0, x);
      box.x1 = std::max(box.x1, x + 1);
      box.y0 = std::min(box.y0, y);
      box.y1 = std::max(box.y1, y + 1);
    }
  }
  if (box.x1 <= box.x0) return Box{0, 0, w, h};
  return box;
}

}  // namespace

// "#ff8000" gives r = 1, g = 128 / 255 (about 0.502) and b = 0. The length test keeps each
// two-digit piece within the string.
Rgb rgb_from_hex(std::string_view hex) {
  if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  if (hex.size() != 6) throw std::invalid_argument("colour must be six hex digits");
  const auto channel = [&](std::size_t i) { return std::stoi(std::string(hex.substr(i, 2)), nullptr, 16) / 255.0; };
  return Rgb{channel(0), channel(2), channel(4)};
}

struct Canvas::Impl {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  // The null tests serve a Canvas constructor that throws partway. If libcairo could not be
  // opened, both pointers are null and cairo_lib() must not be called here, as it would throw
  // again from a destructor.
  ~Impl() {
    if (cr) cairo_lib().destroy(cr);
    if (surface) cairo_lib().surface_destroy(surface);
  }
};

Canvas::Canvas(int width_px, int height_px, double dpi)
    : impl_(std::make_unique<Impl>()), width_(width_px), height_(height_px), dpi_(dpi) {
  impl_->surface = cairo_lib().image_surface_create(CAIRO_FORMAT_RGB24, width_px, height_px);
  check(cairo_lib().surface_status(impl_->surface), "cannot make the picture surface");
  impl_->cr = cairo_lib().create(impl_->surface);
  check(cairo_lib().status(impl_->cr), "cannot draw on the picture surface");
  // A new image surface starts zeroed, which is black in RGB24. Without this paint, content_box
  // would find drawing everywhere and crop nothing.
  cairo_lib().set_source_rgb(impl_->cr, 1, 1, 1);
  cairo_lib().paint(impl_->cr);
}

// Defaulted here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
Canvas::~Canvas() = default;

void Canvas::fill_triangle(const Eigen::Vector2d& a, const Eigen::Vector2d& b, const Eigen::Vector2d& c,
                           const Rgb& colour, double alpha) {
  cairo_t* cr = impl_->cr;
  cairo_lib().move_to(cr, a.x(), a.y());
  cairo_lib().line_to(cr, b.x(), b.y());
  cairo_lib().line_to(cr, c.x(), c.y());
  cairo_lib().close_path(cr);
  // The alpha stays in the context after the fill; the other drawing methods set their own opaque
  // source, so it does not reach them.
  cairo_lib().set_source_rgba(cr, colour.r, colour.g, colour.b, alpha);
  cairo_lib().fill(cr);
}

void Canvas::dot(const Eigen::Vector2d& centre, double diameter_pt, const Rgb& colour) {
  cairo_t* cr = impl_->cr;
  // A fresh sub-path keeps cairo from joining a leftover current point to the start of the arc
  // with a line.
  cairo_lib().new_sub_path(cr);
  cairo_lib().arc(cr, centre.x(), centre.y(), px(diameter_pt) / 2.0, 0.0, 2.0 * M_PI);
  cairo_lib().set_source_rgb(cr, colour.r, colour.g, colour.b);
  cairo_lib().fill(cr);
}

void Canvas::line(const Eigen::Vector2d& from, const Eigen::Vector2d& to, double width_pt, const Rgb& colour) {
  cairo_t* cr = impl_->cr;
  cairo_lib().move_to(cr, from.x(), from.y());
  cairo_lib().line_to(cr, to.x(), to.y());
  cairo_lib().set_line_width(cr, px(width_pt));
  cairo_lib().set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
  cairo_lib().set_source_rgb(cr, colour.r, colour.g, colour.b);
  cairo_lib().stroke(cr);
}

void Canvas::text(const Eigen::Vector2d& anchor, std::string_view text, double size_pt, const Rgb& colour,
                  TextAnchor where) {
  cairo_t* cr = impl_->cr;
  cairo_lib().set_font_face(cr, dejavu_face());
  cairo_lib().set_font_size(cr, px(size_pt));
  cairo_lib().set_source_rgb(cr, colour.r, colour.g, colour.b);
  cairo_font_extents_t font;
  cairo_lib().font_extents(cr, &font);
  // Cairo places text by its baseline, so for kCentreTop the ascent moves the first baseline down
  // until the line's top sits at the anchor.
  double baseline = where == TextAnchor::kCentreTop ? anchor.y() + font.ascent : anchor.y();
  std::size_t start = 0;
  // The test is <= so that a final empty line gets its pass: "a\n" runs with start 0 and 2, then
  // stops at 3. Empty text makes one pass that draws nothing.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line(text.substr(start, end - start));
    double x = anchor.x();
    if (where == TextAnchor::kCentreTop) {
      cairo_text_extents_t extents;
      cairo_lib().text_extents(cr, line.c_str(), &extents);
      // Each line is centred by its own advance width, so lines of different lengths share the
      // anchor's x as their middle.
      x -= extents.x_advance / 2.0;
    }
    cairo_lib().move_to(cr, x, baseline);
    cairo_lib().show_text(cr, line.c_str());
    baseline += font.height;
    start = end + 1;
  }
}

std::string Canvas::to_png(double margin_in, int max_side) const {
  // Cairo may hold back drawing, so the flush must come before content_box reads the pixels
  // directly.
  cairo_lib().surface_flush(impl_->surface);
  check(cairo_lib().status(impl_->cr), "drawing failed");
  Box box = content_box(impl_->surface);
  const int margin = static_cast<int>(std::lround(margin_in * dpi_));
  // The margin is cut off at the canvas edge, so a drawing that touches the edge gets none on that
  // side.
  box = Box{std::max(0, box.x0 - margin), std::max(0, box.y0 - margin), std::min(width_, box.x1 + margin),
            std::min(height_, box.y1 + margin)};
  const int w = box.x1 - box.x0;
  const int h = box.y1 - box.y0;
  // A 3000 x 1500 crop with max_side 1000 gives a scale of 1/3 and a 1000 x 500 picture. A 3000 x
  // 1 crop would round to height 0, which the clamp below raises to 1.
  const double scale = std::max(w, h) > max_side ? static_cast<double>(max_side) / std::max(w, h) : 1.0;
  const int out_w = std::clamp(static_cast<int>(std::lround(w * scale)), 1, max_side);
  const int out_h = std::clamp(static_cast<int>(std::lround(h * scale)), 1, max_side);

  cairo_surface_t* out = cairo_lib().image_surface_create(CAIRO_FORMAT_RGB24, out_w, out_h);
  // The owner takes the surface before the check, so a throw still releases it.
  std::unique_ptr<cairo_surface_t, decltype(&::cairo_surface_destroy)> out_owner(out, cairo_lib().surface_destroy);
  check(cairo_lib().surface_status(out), "cannot make the output surface");
  cairo_t* cr = cairo_lib().create(out);
  std::unique_ptr<cairo_t, decltype(&::cairo_destroy)> cr_owner(cr, cairo_lib().destroy);
  cairo_lib().set_source_rgb(cr, 1, 1, 1);
  cairo_lib().paint(cr);
  // The ratios come from the rounded sizes and not from scale, so the crop fills the output
  // exactly on both axes.
  cairo_lib().scale(cr, static_cast<double>(out_w) / w, static_cast<double>(out_h) / h);
  // The offset is in crop pixels because the scaling is already in force; it brings the crop's
  // corner to the origin.
  cairo_lib().set_source_surface(cr, impl_->surface, -box.x0, -box.y0);
  // Filter and extend belong to the current source pattern, so they must follow
  // set_source_surface. Padding repeats the edge pixels where the filter reaches past the surface,
  // which would otherwise count as transparent.
  cairo_lib().pattern_set_filter(cairo_lib().get_source(cr), CAIRO_FILTER_BEST);
  cairo_lib().pattern_set_extend(cairo_lib().get_source(cr), CAIRO_EXTEND_PAD);
  cairo_lib().paint(cr);
  check(cairo_lib().status(cr), "cannot shrink the picture");
  cairo_lib().surface_flush(out);

  std::string png;
  check(cairo_lib().surface_write_to_png_stream(out, append_bytes, &png), "cannot encode the picture");
  return png;
}

}  // namespace vantorel::vlm
