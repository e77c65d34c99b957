#pragma once
// PNG files read back by an independent decoder (stb_image) for the tests of
// generated pictures: size, the header's bit depth and colour type, pixels.

#include <array>
#include <string>
#include <vector>

namespace vantorel::test_support {

struct DecodedPng {
  int width = 0;
  int height = 0;
  int bit_depth = 0;    // from IHDR
  int colour_type = 0;  // from IHDR: 2 is RGB, 6 RGBA
  std::vector<unsigned char> rgb;  // row-major, three bytes a pixel

  std::array<unsigned char, 3> at(int x, int y) const;
};

// Throws std::runtime_error when `bytes` is not a PNG the decoder accepts.
DecodedPng decode_png(const std::string& bytes);

}  // namespace vantorel::test_support
