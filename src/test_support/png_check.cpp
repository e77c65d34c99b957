#include "test_support/png_check.h"

#include <stb/stb_image.h>

#include <memory>
#include <stdexcept>

namespace vantorel::test_support {

std::array<unsigned char, 3> DecodedPng::at(int x, int y) const {
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

DecodedPng decode_png(const std::string& bytes) {
  static const std::string kSignature("\x89PNG\r\n\x1a\n", 8);
  if (bytes.size() < 33 || bytes.compare(0, 8, kSignature) != 0 || bytes.compare(12, 4, "IHDR") != 0) {
    throw std::runtime_error("not a PNG file");
  }
  DecodedPng out;
  out.bit_depth = static_cast<unsigned char>(bytes[24]);
  out.colour_type = static_cast<unsigned char>(bytes[25]);
  int channels = 0;
  std::unique_ptr<unsigned char, decltype(&stbi_image_free)> pixels(
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                            &out.width, &out.height, &channels, 3),
      stbi_image_free);
  if (!pixels) throw std::runtime_error(std::string("PNG does not decode: ") + stbi_failure_reason());
  out.rgb.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(out.width) * out.height * 3);
  return out;
}

}  // namespace vantorel::test_support
