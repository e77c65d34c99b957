#pragma once
// Coloured and textured mesh files written in code for the colour tests:
// Collada with a diffuse colour or a texture, glTF with an embedded texture,
// and the two-tone texture they sample.

#include <filesystem>
#include <string>

#include "vantorel/models.h"

namespace vantorel::test_support {

// A 4 x 2 PNG: its left half opaque red, its right half opaque blue.
void write_two_tone_png(const std::filesystem::path& path);

// A Collada file of one unit box (node "solid_block") whose material's
// diffuse colour is `colour`.
std::string coloured_dae(const models::Rgba& colour);

// A Collada file of three unit boxes one metre apart along x whose material
// samples the texture `texture` (a path as the file names it): "left_block"
// with texture coordinates in the left half (u 0.05..0.45), "right_block"
// in the right half (0.55..0.95) and "across_block" over both (0.25..0.75).
std::string textured_dae(const std::string& texture);

// A glTF file (text, buffers and picture as data URIs) of one unit box whose
// material has baseColorFactor (0.5, 1, 1, `alpha`), the alpha mode
// `alpha_mode` (none when empty) and the two-tone texture embedded, sampled
// in its right (blue) half.
std::string textured_gltf_with_embedded_png(double alpha = 1.0, const std::string& alpha_mode = "");

}  // namespace vantorel::test_support
